// SPDX-License-Identifier: Apache-2.0
// ReportLevels against a simulated printer: the built maintremotejet with a back channel as
// descriptor 3, and on its other end a printer that reads the stream as it arrives and answers
// each "IQ" packet. The printer bytes are always those of the run without a back channel; the
// answer becomes one "ATTR: " line, and a missing or unreadable one a "WARNING: " line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

const std::string remote = REMOTE_PROGRAM;
const std::vector<std::string> spoolerArguments = {"9", "carol", "Ink levels", "1", ""};
const std::string inkQuery("\x49\x51\x01\x00\x01", 5);

enum class Channel {
    Socket,       // a socket pair, as the spooler's backends may hand over
    Pipe,         // a pipe, as the scheduler hands over
    RegularFile,  // no back channel: run by hand with descriptor 3 a file
    DevNull,      // no back channel: /dev/null
};

enum class Printer {
    Answers,          // sends each query's answer, in pieces where it holds '|', then waits
    AnswersHangsUp,   // sends the first answer, then closes the back channel
    HangsUpAtOnce,    // closes the back channel before the job starts
    Silent,           // never answers and never closes
    SilentCancelled,  // never answers; the job gets SIGTERM while it waits
};

struct LevelsCase {
    const char* name;
    std::string commands;
    std::vector<std::string> answers;  // one per query, the last one repeated
    Printer printer;
    Channel channel;
    std::string deviceUri;
    std::string err;  // all of standard error
    int status;
};

const std::string fourInks =
    "ATTR: marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00 marker-levels=70,50,42,20"
    " marker-names=Black,Cyan,Magenta,Yellow marker-types=ink,ink,ink,ink\n";
const std::string ended = "WARNING: No answer from the printer - the back channel ended\n";
const std::string unreadable = "WARNING: The printer's answer could not be read\n";
const std::string flood(100000, 'x');

const LevelsCase levelsCases[] = {
    {"four inks",
     "ReportLevels\n",
     {"IQ:46322A14;"},
     Printer::Answers,
     Channel::Socket,
     "",
     fourInks,
     0},
    {"four inks through a pipe",
     "ReportLevels\n",
     {"IQ:46322a14\r\n"},
     Printer::Answers,
     Channel::Pipe,
     "socket://printer:9100",
     fourInks,
     0},
    {"six inks after status noise",
     "ReportLevels\n",
     {"@BDC ST2\r\nST:01;\r\nIQ:6432281E0A05\f"},
     Printer::Answers,
     Channel::Socket,
     "",
     "ATTR: marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00,#80FFFF,#FF80FF"
     " marker-levels=100,50,40,30,10,5"
     " marker-names=Black,Cyan,Magenta,Yellow,\"Light Cyan\",\"Light Magenta\""
     " marker-types=ink,ink,ink,ink,ink,ink\n",
     0},
    {"an answer in slow pieces",
     "ReportLevels\n",
     {"noise I|Q|:4|6|322|A1|4|;"},
     Printer::Answers,
     Channel::Socket,
     "",
     fourInks,
     0},
    {"two inks get neutral names",
     "ReportLevels\n",
     {"IQ:4632."},
     Printer::Answers,
     Channel::Socket,
     "",
     "ATTR: marker-colors=none,none marker-levels=70,50 marker-names=\"Ink 1\",\"Ink 2\""
     " marker-types=ink,ink\n",
     0},
    {"a value above 100 is unknown",
     "ReportLevels\n",
     {"IQ:FF322A65;"},
     Printer::Answers,
     Channel::Socket,
     "",
     "ATTR: marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00 marker-levels=-2,50,42,-2"
     " marker-names=Black,Cyan,Magenta,Yellow marker-types=ink,ink,ink,ink\n",
     0},
    {"odd digits",
     "ReportLevels\n",
     {"IQ:46322A1;"},
     Printer::Answers,
     Channel::Socket,
     "",
     unreadable,
     0},
    {"no digits", "ReportLevels\n", {"IQ:;"}, Printer::Answers, Channel::Socket, "", unreadable, 0},
    {"no IQ:, then the printer hangs up",
     "ReportLevels\n",
     {"@BDC ST2\r\nST:01;\r\n"},
     Printer::AnswersHangsUp,
     Channel::Socket,
     "",
     ended,
     0},
    {"a flood, then the answer",
     "ReportLevels\n",
     {flood + "IQ:46322A14;"},
     Printer::Answers,
     Channel::Socket,
     "",
     fourInks,
     0},
    {"a flood without an answer",
     "ReportLevels\n",
     {flood},
     Printer::AnswersHangsUp,
     Channel::Socket,
     "",
     ended,
     0},
    {"a back channel that ends at once",
     "ReportLevels\n",
     {},
     Printer::HangsUpAtOnce,
     Channel::Socket,
     "",
     ended,
     0},
    {"two queries, two answers",
     "ReportLevels\nClean\nReportLevels\n",
     {"IQ:46322A14;", "IQ:00000000;"},
     Printer::Answers,
     Channel::Socket,
     "",
     fourInks + "ATTR: marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00 marker-levels=0,0,0,0"
                " marker-names=Black,Cyan,Magenta,Yellow marker-types=ink,ink,ink,ink\n",
     0},
    {"a silent printer: the bound holds",
     "ReportLevels\nClean\n",
     {},
     Printer::Silent,
     Channel::Socket,
     "",
     "WARNING: No answer from the printer within 10 seconds\n",
     0},
    {"a file device is never waited for",
     "ReportLevels\n",
     {},
     Printer::Silent,
     Channel::Pipe,
     "file:///dev/null",
     "",
     0},
    {"descriptor 3 a regular file",
     "ReportLevels\n",
     {},
     Printer::Silent,
     Channel::RegularFile,
     "",
     "",
     0},
    {"descriptor 3 /dev/null", "ReportLevels\n", {}, Printer::Silent, Channel::DevNull, "", "", 0},
    {"a cancel while waiting",
     "ReportLevels\nPrintSelfTestPage\n",
     {},
     Printer::SilentCancelled,
     Channel::Socket,
     "",
     "ERROR: Job cancelled - Terminated\n",
     1},
};

// Sends one answer down a socket or a pipe, pausing where it holds '|'; false once the job has
// gone.
bool sendAnswer(int fd, const std::string& answer) {
    std::size_t start = 0;
    while (start <= answer.size()) {
        std::size_t bar = answer.find('|', start);
        if (bar == std::string::npos) bar = answer.size();
        const std::string piece = answer.substr(start, bar - start);
        for (std::size_t sent = 0; sent < piece.size();) {
            const ssize_t n = write(fd, piece.data() + sent, piece.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        if (bar < answer.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        start = bar + 1;
    }
    return true;
}

// Runs the job with the case's back channel and printer.
ProgramRun runWithPrinter(const LevelsCase& c) {
    const int in = captureFile();
    if (write(in, c.commands.data(), c.commands.size()) != static_cast<ssize_t>(c.commands.size()))
        throw std::runtime_error("cannot write the command file");
    lseek(in, 0, SEEK_SET);
    const int err = captureFile();
    int stream[2];
    if (pipe(stream) != 0) throw std::runtime_error("pipe failed");

    int jobEnd = -1, printerEnd = -1;  // the back channel's two ends
    if (c.channel == Channel::Socket) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
        jobEnd = pair[0], printerEnd = pair[1];
    } else if (c.channel == Channel::Pipe) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        jobEnd = fds[0], printerEnd = fds[1];
    } else {
        jobEnd = c.channel == Channel::RegularFile ? captureFile() : open("/dev/null", O_RDONLY);
    }
    if (c.printer == Printer::HangsUpAtOnce) close(printerEnd), printerEnd = -1;

    ChildStreams streams;
    streams.in = in;
    streams.out = stream[1];
    streams.err = err;
    streams.backChannel = jobEnd;
    streams.deviceUri = c.deviceUri;
    const int pid = startProgram(remote, spoolerArguments, streams);
    close(stream[1]);
    close(jobEnd);

    // The printer: reads the stream as it comes and answers each query once it is whole.
    std::atomic<bool> queried{false};
    std::string received;
    std::thread printer([&] {
        std::size_t answered = 0;
        char chunk[4096];
        ssize_t n;
        while ((n = read(stream[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<std::size_t>(n));
            for (; answered < occurrences(received, inkQuery); ++answered) {
                queried = true;
                if (printerEnd < 0 || c.answers.empty()) continue;
                const std::string& answer = c.answers[std::min(answered, c.answers.size() - 1)];
                if (!sendAnswer(printerEnd, answer)) break;
                if (c.printer == Printer::AnswersHangsUp) close(printerEnd), printerEnd = -1;
            }
        }
    });

    if (c.printer == Printer::SilentCancelled) {
        // Waiting: the query is out, and the job sleeps with its handler in place.
        EXPECT_TRUE(eventually([&] { return queried && sleeping(pid); }, 5))
            << "the job never waited for the printer's answer";
        kill(pid, SIGTERM);
    }
    // A cancel ends the wait at once: a job still there after half the bound waited it out.
    const int status = waitForExit(pid, c.printer == Printer::SilentCancelled ? 5 : 20);
    printer.join();
    close(stream[0]);
    if (printerEnd >= 0) close(printerEnd);
    close(in);
    return {received, readDescriptor(err), status};
}

TEST(ReportLevels, ASimulatedPrinterAnswersEachQuery) {
    std::signal(SIGPIPE, SIG_IGN);  // the printer may write to a job that has gone
    for (const LevelsCase& c : levelsCases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runWithPrinter(c);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // A cancelled job still sends the whole job: its one query line ran before the signal.
        const std::string ran =
            c.printer == Printer::SilentCancelled ? "ReportLevels\n" : c.commands;
        EXPECT_EQ(hex(run.out), hex(runProgram(remote, spoolerArguments, ran).out));
    }
}

}  // namespace
