// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes from the printer on the back channel, read by the front end's
// wait and the remote-mode back end after each of two ink level queries. Every line written to
// standard error must be well formed, and the printer stream too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "command_filter.h"
#include "remote_mode_command_set.h"
#include "stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole answer waits in a pipe that then ends, so no wait lasts longer than its reads.
    int channel[2];
    if (size > 65536 || pipe(channel) != 0) return 0;
    if (write(channel[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(channel[1]);

    static char commands[] = "ReportLevels\nClean\nReportLevels\n";
    char* outBytes = nullptr;
    char* errBytes = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* input = fmemopen(commands, sizeof commands - 1, "r");
    std::FILE* out = open_memstream(&outBytes, &outSize);
    std::FILE* err = open_memstream(&errBytes, &errSize);
    if (input == nullptr || out == nullptr || err == nullptr) std::abort();

    RemoteModeCommandSet commandSet(out);
    const JobEnd end = processCommandFile(input, commandSet, out, err, channel[0]);
    if (end.readError != 0 || end.writeError != 0 || end.cancelSignal != 0) std::abort();
    close(channel[0]);
    std::fclose(input);
    std::fclose(out);
    std::fclose(err);

    std::string problem = checkRemoteModeStream(std::string_view(outBytes, outSize));
    if (problem.empty()) problem = checkLevelsMessages(std::string_view(errBytes, errSize));
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed output: %s\n", problem.c_str());
        std::abort();
    }
    std::free(outBytes);
    std::free(errBytes);
    return 0;
}
