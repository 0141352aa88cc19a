// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes from the printer, read by the remote-mode back end's answer reader
// the way the front end's wait hands them over (each answer taken out in turn, with the low
// level taken from the input's first byte), and on the back channel of a whole job of two ink
// level queries. Every report line must be well formed, and the printer stream too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "command_filter.h"
#include "remote_mode_command_set.h"
#include "stream_check.h"

namespace {

// Hands the bytes to the reader as the wait does: answer after answer, until none is whole.
void readAnswers(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const LevelsAnswerReader reader(data[0] % 101);
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    std::size_t length = size - 1;
    for (;;) {
        char report[1280] = "";
        const AnswerScan scan = reader.read(bytes, length, report, sizeof report);
        if (scan.consumed > length) std::abort();
        if (scan.state == AnswerState::Complete) {
            const std::string problem = checkLevelsMessages(report);
            if (!problem.empty()) {
                std::fprintf(stderr, "malformed report: %s\n", problem.c_str());
                std::abort();
            }
        }
        if (scan.state == AnswerState::Incomplete) return;
        bytes += scan.consumed;
        length -= scan.consumed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAnswers(data, size);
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
