// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes from the printer, read by the remote-mode back end's answer reader
// the way the front end's wait hands them over (each answer taken out in turn, with the low
// level taken from the input's first byte), and on the back channel of a whole job of two ink
// level queries with options from the input, partly waiting before the job and partly sent once
// the first query has gone out. Every report line must be well formed, and the printer stream
// too.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The printer's end of the job's output: once the first ink query reaches it, the bytes that
// come after the query go down the back channel, which then ends, so that the wait reads them
// as they arrive after the flush and never waits out its bound.
struct Printer {
    int channel;
    const char* answer;
    std::size_t answerSize;
    std::string stream;
};

ssize_t takeStream(void* cookie, const char* bytes, std::size_t size) {
    auto* printer = static_cast<Printer*>(cookie);
    printer->stream.append(bytes, size);
    static constexpr char inkQuery[] = {'I', 'Q', 0x01, 0x00, 0x01};
    if (printer->channel >= 0 &&
        printer->stream.find(std::string_view(inkQuery, sizeof inkQuery)) != std::string::npos) {
        if (write(printer->channel, printer->answer, printer->answerSize) !=
            static_cast<ssize_t>(printer->answerSize))
            std::abort();
        close(printer->channel);
        printer->channel = -1;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

// The input: its first byte, the options' length (up to 64); its second, the share of the
// printer's bytes that is already waiting before the job starts (in 255ths); then the options,
// then the printer's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAnswers(data, size);
    if (size < 2 || size > 65536) return 0;
    const std::size_t optionsLength = std::min<std::size_t>(data[0] % 65, size - 2);
    char options[65] = "";
    std::memcpy(options, data + 2, optionsLength);
    options[optionsLength] = '\0';
    const char* bytes = reinterpret_cast<const char*>(data) + 2 + optionsLength;
    const std::size_t length = size - 2 - optionsLength;
    const std::size_t early = length * data[1] / 255;

    int channel[2];
    if (pipe(channel) != 0) return 0;
    if (write(channel[1], bytes, early) != static_cast<ssize_t>(early)) std::abort();
    Printer printer{channel[1], bytes + early, length - early, {}};
    static char commands[] = "ReportLevels\nClean\nReportLevels\n";
    char* errBytes = nullptr;
    std::size_t errSize = 0;
    std::FILE* input = fmemopen(commands, sizeof commands - 1, "r");
    std::FILE* out = fopencookie(&printer, "w", {nullptr, takeStream, nullptr, nullptr});
    std::FILE* err = open_memstream(&errBytes, &errSize);
    if (input == nullptr || out == nullptr || err == nullptr) std::abort();

    RemoteModeCommandSet commandSet(out);
    const JobEnd end = processCommandFile(input, commandSet, out, err, channel[0], options);
    if (end.readError != 0 || end.writeError != 0 || end.cancelSignal != 0) std::abort();
    if (printer.channel >= 0) std::abort();  // the query never reached the printer
    close(channel[0]);
    std::fclose(input);
    std::fclose(out);
    std::fclose(err);

    std::string problem = checkRemoteModeStream(printer.stream);
    if (problem.empty()) problem = checkLevelsMessages(std::string_view(errBytes, errSize));
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed output: %s\n%.*s", problem.c_str(),
                     static_cast<int>(errSize), errBytes);
        std::abort();
    }
    std::free(errBytes);
    return 0;
}
