// SPDX-License-Identifier: Apache-2.0
// The front end on its own: line handling, keyword matching, integer reading, and the wait's
// handling of what comes back, with a reader of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "answer_wait.h"
#include "command_filter.h"
#include "support.h"
#include "text.h"

namespace {

using namespace std::string_literals;

// Records every call as text, and writes the same text to out when it is given; answers
// Invalid for SetAlignment so the report path shows.
class RecordingCommandSet final : public PrinterCommandSet {
public:
    explicit RecordingCommandSet(std::FILE* out = nullptr) : out_(out) {}
    std::string calls;
    void beginJob() override { record("begin|"); }
    CommandResult handleCommand(CommandKeyword keyword, const char* commandText) override {
        record(std::string(keywordSpellings[static_cast<int>(keyword)].text) + ':' + commandText +
               '|');
        return keyword == CommandKeyword::SetAlignment ? CommandResult::Invalid
                                                       : CommandResult::Accepted;
    }
    void endJob() override { record("end"); }

private:
    void record(const std::string& text) {
        calls += text;
        if (out_ != nullptr) std::fwrite(text.data(), 1, text.size(), out_);
    }
    std::FILE* out_;
};

struct LineCase {
    const char* name;
    std::string input;
    std::string calls;        // between "begin|" and "end"
    std::string diagnostics;  // everything written to the diagnostics stream
};

std::string invalid(const std::string& commandText) {
    return "ERROR: Invalid printer command \"" + commandText + "\"!\n";
}

const std::string filler1018(1018, 'x');
const std::string byteOrderMark = "\xEF\xBB\xBF";

const LineCase lineCases[] = {
    {"empty input", "", "", ""},
    {"comments, blank lines and white space", "#CUPS-COMMAND\n\n   \n\t# indented\n \v\f\r\n", "",
     ""},
    {"command with argument", "Clean black\n", "Clean:Clean black|", ""},
    {"leading white space dropped, trailing kept", " \t Clean #remark \n", "Clean:Clean #remark |",
     ""},
    {"hash after the start is ordinary text", "ReportLevels # now\n",
     "ReportLevels:ReportLevels # now|", ""},
    {"last line without line feed", "Clean\nPrintSelfTestPage",
     "Clean:Clean|PrintSelfTestPage:PrintSelfTestPage|", ""},
    {"keyword followed by more letters", "Cleanse\nPrintSelfTestPages\n",
     "Clean:Cleanse|PrintSelfTestPage:PrintSelfTestPages|", ""},
    {"keyword in other case", "clean\nCLEAN\n", "", invalid("clean") + invalid("CLEAN")},
    {"shorter than any keyword", "PrintAlignmentPag\nReport\n", "",
     invalid("PrintAlignmentPag") + invalid("Report")},
    {"unknown command keeps trailing white space", "  Purge heads  \t\n", "",
     invalid("Purge heads  \t")},
    {"back end refusal reported with keyword", "SetAlignment 5\n", "SetAlignment:SetAlignment 5|",
     invalid("SetAlignment 5")},
    {"carriage return stays in the command text", "Clean\r\n\r\nPurge\r\n", "Clean:Clean\r|",
     invalid("Purge\r")},
    {"carriage return stays at the end of a last line", "Clean\nPurge\r", "Clean:Clean|",
     invalid("Purge\r")},
    {"NUL at the start skips the line", "\0Clean\n"s, "", ""},
    {"NUL inside ends the command text", "Clean\0 junk\nPu\0rge\n"s, "Clean:Clean|", invalid("Pu")},
    {"byte-order mark is not skipped", byteOrderMark + "Clean\n", "",
     invalid(byteOrderMark + "Clean")},
    // 0x85 and 0xA0, written in octal so that the letters after them stay letters.
    {"high bytes are not white space", "\205Clean\n\240Clean\n", "",
     invalid("\205Clean") + invalid("\240Clean")},
    {"percent signs are text, not format", "%s%n%x\n", "", invalid("%s%n%x")},
    {"line of 1023 bytes is whole", "Clean" + filler1018 + "\nReportLevels\n",
     "Clean:Clean" + filler1018 + "|ReportLevels:ReportLevels|", ""},
    {"line of 1024 bytes is cut after 1023", "Clean" + filler1018 + "ReportLevels\n",
     "Clean:Clean" + filler1018 + "|ReportLevels:ReportLevels|", ""},
    {"cut remainder is reported on its own", "Clean" + filler1018 + "yz\n",
     "Clean:Clean" + filler1018 + "|", invalid("yz")},
};

TEST(FrontEnd, LineHandling) {
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.name);
        std::FILE* input = streamOf(c.input);
        std::FILE* output = std::tmpfile();
        std::FILE* diagnostics = std::tmpfile();
        RecordingCommandSet commandSet(output);

        const JobEnd end = processCommandFile(input, commandSet, output, diagnostics);
        EXPECT_EQ(end.readError, 0);
        EXPECT_EQ(end.writeError, 0);
        EXPECT_EQ(commandSet.calls, "begin|" + c.calls + "end");
        EXPECT_EQ(readBack(output), commandSet.calls);
        EXPECT_EQ(readBack(diagnostics), c.diagnostics);
        std::fclose(input);
        std::fclose(output);
        std::fclose(diagnostics);
    }
}

TEST(FrontEnd, KeywordsMatchInTableOrder) {
    ASSERT_NE(matchKeyword("SetAlignmentX 1 2"), nullptr);
    EXPECT_EQ(matchKeyword("SetAlignmentX 1 2")->keyword, CommandKeyword::SetAlignment);
    EXPECT_EQ(matchKeyword("PrintAlignmentPage2")->keyword, CommandKeyword::PrintAlignmentPage);
    EXPECT_EQ(matchKeyword(""), nullptr);
    EXPECT_STREQ(argumentText(CommandKeyword::PrintSelfTestPage, "PrintSelfTestPage 5"), " 5");
}

struct IntegerCase {
    const char* text;
    bool found;
    std::int32_t value;
    int consumed;  // bytes up to the reading's end
};

const IntegerCase integerCases[] = {
    {"", false, 0, 0},
    {"abc", false, 0, 0},
    {"- 5", false, 0, 0},
    {"+", false, 0, 0},
    {" \t\n\v\f\r42x", true, 42, 8},
    {"+7", true, 7, 2},
    {"-0", true, 0, 2},
    {"02", true, 2, 2},
    {"0x2", true, 0, 1},
    {"1.5", true, 1, 1},
    {"1-2", true, 1, 1},
    {"\xA0 5", false, 0, 0},  // 0xA0 is no white space
    {"2147483647", true, INT32_MAX, 10},
    {"2147483648", true, INT32_MAX, 10},
    {"-2147483648", true, INT32_MIN, 11},
    {"-2147483649", true, INT32_MIN, 11},
    {"4294967298", true, INT32_MAX, 10},
    {"-4294967298", true, INT32_MIN, 11},
    {"99999999999999999999999999999999", true, INT32_MAX, 32},
    {"00000000000000000000000000000001", true, 1, 32},
};

TEST(FrontEnd, IntegerReadingClampsAndNeverWraps) {
    for (const IntegerCase& c : integerCases) {
        SCOPED_TRACE(c.text);
        const IntegerReading reading = readInteger(c.text);
        EXPECT_EQ(reading.found, c.found);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.end - c.text, c.consumed);
    }
}

// Output to a full disk through a stream buffer of bufferSize bytes (at least 128: the C library
// writes smaller buffers' data straight through).
struct OutputFailureCase {
    const char* name;
    std::string input;
    std::size_t bufferSize;
    std::string calls;  // what the back end was asked to do before the job stopped
};

// "begin|" and ten "Clean:Clean|" fill 126 bytes of a 128-byte buffer.
const OutputFailureCase outputFailureCases[] = {
    // Everything fits the buffer: the failure shows only when the job flushes it.
    {"at the final flush", "Clean\n", 256, "begin|Clean:Clean|end"},
    // The epilogue's write fails and empties the buffer, so the flush after it succeeds.
    {"in the epilogue's write", times(10, "Clean\n"), 128,
     "begin|" + times(10, "Clean:Clean|") + "end"},
    // The eleventh command overflows the buffer: no further line is read, no epilogue written.
    {"in the middle of the job", times(11, "Clean\n") + "Purge\nClean\n", 128,
     "begin|" + times(11, "Clean:Clean|")},
};

TEST(FrontEnd, AFailedWriteEndsTheJobAndIsReportedOnce) {
    for (const OutputFailureCase& c : outputFailureCases) {
        SCOPED_TRACE(c.name);
        std::FILE* input = streamOf(c.input);
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::vector<char> buffer(c.bufferSize);  // with no buffer given, the size is not used
        std::setvbuf(full, buffer.data(), _IOFBF, buffer.size());
        std::FILE* diagnostics = std::tmpfile();
        RecordingCommandSet commandSet(full);

        const JobEnd end = processCommandFile(input, commandSet, full, diagnostics);
        EXPECT_EQ(commandSet.calls, c.calls);
        EXPECT_EQ(end.writeError, ENOSPC);
        EXPECT_EQ(reportJobEnd(end, diagnostics), 1);
        EXPECT_EQ(readBack(diagnostics),
                  "ERROR: Unable to write printer data - No space left on device\n");
        std::fclose(input);
        std::fclose(full);
        std::fclose(diagnostics);
    }
}

TEST(FrontEnd, OneMessageForAJobThatFailedSeveralWays) {
    struct Case {
        JobEnd end;
        const char* message;
    };
    const Case cases[] = {
        {{0, 0, 0}, ""},
        {{EISDIR, 0, 0}, "ERROR: Unable to read command file - Is a directory\n"},
        {{0, 0, SIGTERM}, "ERROR: Job cancelled - Terminated\n"},
        {{EAGAIN, EPIPE, SIGHUP}, "ERROR: Unable to write printer data - Broken pipe\n"},
        {{EIO, 0, SIGINT}, "ERROR: Unable to read command file - Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::FILE* diagnostics = std::tmpfile();
        EXPECT_EQ(reportJobEnd(c.end, diagnostics), *c.message == '\0' ? 0 : 1);
        EXPECT_EQ(readBack(diagnostics), c.message);
        std::fclose(diagnostics);
    }
}

// A reader that keeps every byte until it sees "OK", the whole answer.
class OkReader final : public AnswerReader {
public:
    AnswerScan read(const char* bytes, std::size_t length, char* report,
                    std::size_t reportSize) const override {
        for (std::size_t i = 0; i + 1 < length; ++i) {
            if (bytes[i] == 'O' && bytes[i + 1] == 'K') {
                std::snprintf(report, reportSize, "ATTR: ok\n");
                return {AnswerState::Complete, i + 2};
            }
        }
        return {AnswerState::Incomplete, 0};
    }
};

// Bytes that fill the buffer without an answer's end make room, one at a time, for what follows:
// a full buffer is never taken for the back channel's end.
TEST(AnswerWait, AFullBufferMakesRoomForTheAnswer) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::FILE* output = std::tmpfile();
    std::FILE* diagnostics = std::tmpfile();
    char pending[16];
    const volatile std::sig_atomic_t cancel = 0;
    BackChannel channel{pipeFds[0], output, diagnostics, &cancel, pending, sizeof pending};
    // After the query has gone out: what was there before is passed over.
    std::thread printer([&] {
        usleep(100000);
        const std::string answer = std::string(100, 'x') + "OK";
        EXPECT_EQ(write(pipeFds[1], answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));
    });
    awaitAnswer(channel, OkReader());
    printer.join();
    EXPECT_EQ(readBack(diagnostics), "ATTR: ok\n");
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::fclose(output);
    std::fclose(diagnostics);
}

}  // namespace
