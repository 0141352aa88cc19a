// SPDX-License-Identifier: Apache-2.0
// The built filters run as a spooler runs them: arguments, input, exact bytes, messages, status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "stream_check.h"
#include "support.h"

namespace {

const std::string remote = REMOTE_PROGRAM;
const std::string bjl = BJL_PROGRAM;
// These are the five arguments a spooler gives; a sixth, when present, names the command file, and
// without it the program reads standard input.
const std::vector<std::string> spoolerArguments = {"42", "alice", "Weekly check", "1", "a=b c=d"};

// Expected output is written in the form hex gives: two uppercase digits per byte, separated by
// single spaces.
const std::string remotePrologue = "1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31";
// This is the whole output of a remote job in which no command produces bytes: the prologue, then
// the closing bytes.
const std::string remoteEmpty = remotePrologue + " 1B 00 00 00 1B 40";
const std::string bjlHeader = "1B 5B 4B 02 00 00 1F 42 4A 4C 53 54 41 52 54 0A";
// This is the whole output of a BJL job in which no command produces bytes.
const std::string bjlEmpty = bjlHeader + " 42 4A 4C 45 4E 44 0A";

// The exact message for one rejected line, quoting the line as the program kept it.
std::string invalid(const std::string& commandText) {
    return "ERROR: Invalid printer command \"" + commandText + "\"!\n";
}

// Reads in binary so that CR bytes and NULs come through unchanged.
std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string hexOf(const std::string& text) { return hex(text); }

// One job run both ways a spooler may hand over the command file: by name and on standard input.
struct JobCase {
    const char* name;
    // Compared by address with &remote to pick the stream checker, so it must point at one of the
    // two program globals.
    const std::string* program;
    std::string commands;
    std::string out;  // hex
    std::string err;
};

// Leading spaces are dropped from a quoted invalid line and trailing ones kept: "  ReportInk  " is
// quoted as "ReportInk  ". Commands are case-sensitive, so "clean" is refused. In the last case,
// 4294967298 is 2^32 + 2, which cut to 32 bits would read as 2, a page the worked example selects,
// yet nothing follows the header.
const JobCase jobCases[] = {
    {"remote: worked example", &remote, "Clean\nPrintAlignmentPage 1\nSetAlignment 2 5\n",
     remotePrologue + " 43 48 02 00 00 00 44 54 03 00 00 01 00 44 41 04 00 00 02 00 05 53 56 00 00"
                      " 1B 00 00 00 0D 0A 0C 1B 40",
     ""},
    {"remote: empty file", &remote, "", remoteEmpty, ""},
    {"remote: only comments and blank lines", &remote, "#CUPS-COMMAND\n\n  # note\n\r\n",
     remoteEmpty, ""},
    {"remote: only invalid lines", &remote, "Purge\nSetAlignment 5\n", remoteEmpty,
     invalid("Purge") + invalid("SetAlignment 5")},
    {"remote: no page end without a page command", &remote, "Clean\nReportLevels\nSetAlignment 1 2",
     remotePrologue + " 43 48 02 00 00 00 49 51 01 00 01 44 41 04 00 00 01 00 02 53 56 00 00"
                      " 1B 00 00 00 1B 40",
     ""},
    {"remote: two self tests, one page end", &remote, "PrintSelfTestPage\nPrintSelfTestPage\n",
     remotePrologue + " 56 49 02 00 00 00 4E 43 02 00 00 00 56 49 02 00 00 00 4E 43 02 00 00 00"
                      " 1B 00 00 00 0D 0A 0C 1B 40",
     ""},
    {"remote: invalid SetAlignment keeps the page and leaves no byte", &remote,
     "PrintSelfTestPage\nSetAlignment\nclean\nClean\n",
     remotePrologue + " 56 49 02 00 00 00 4E 43 02 00 00 00 43 48 02 00 00 00"
                      " 1B 00 00 00 0D 0A 0C 1B 40",
     invalid("SetAlignment") + invalid("clean")},
    {"remote: the longest invalid-command message arrives whole", &remote,
     std::string(1023, 'x') + "\n", remoteEmpty, invalid(std::string(1023, 'x'))},
    {"bjl: worked example", &bjl,
     "#weekly maintenance\nClean black\nPrintAlignmentPage 2\n\nPrintSelfTestPage\nClean\n",
     bjlHeader + " " +
         hexOf("@Cleaning=1K\n@TestPrint=Manual2\n@TestPrint=NozzleCheck\n"
               "@Cleaning=1ALL\nBJLEND\n"),
     ""},
    {"bjl: empty file", &bjl, "", bjlEmpty, ""},
    {"bjl: only invalid lines", &bjl, "Purge\n  ReportInk  \n", bjlEmpty,
     invalid("Purge") + invalid("ReportInk  ")},
    {"bjl: a command twice", &bjl, "PrintSelfTestPage\nPrintSelfTestPage\n",
     bjlHeader + " " + hexOf("@TestPrint=NozzleCheck\n@TestPrint=NozzleCheck\nBJLEND\n"), ""},
    {"bjl: invalid and silent lines leave no trace", &bjl,
     "Purge\nClean all\nReportLevels\nSetAlignment 1\nClean colour\nPrintAlignmentPage 1\n",
     bjlHeader + " " + hexOf("@Cleaning=1ALL\n@TestPrint=Manual1\nBJLEND\n"), invalid("Purge")},
    {"bjl: stale buffer bytes after a last short line", &bjl, "Clean  black\nClean",
     bjlHeader + " " + hexOf("@Cleaning=1K\n@Cleaning=1ALL\nBJLEND\n"), ""},
    {"bjl: the longest invalid-command message arrives whole", &bjl, std::string(1023, 'x') + "\n",
     bjlEmpty, invalid(std::string(1023, 'x'))},
    {"bjl: number beyond 32 bits selects no page", &bjl, "PrintAlignmentPage 4294967298\n",
     bjlEmpty, ""},
};

// Each case runs twice: once with the commands on standard input and five arguments, and once with
// the file named as a sixth argument and empty input. Both runs must give the same bytes, messages
// and status.
TEST(Programs, JobsGiveTheSameBytesFromAFileAndFromStandardInput) {
    for (const JobCase& c : jobCases) {
        SCOPED_TRACE(c.name);
        // The file lives to the end of the iteration, past both runs.
        TempFile file(c.commands);
        std::vector<std::string> named = spoolerArguments;
        named.push_back(file.path());

        for (const ProgramRun& run : {runProgram(*c.program, spoolerArguments, c.commands),
                                      runProgram(*c.program, named, "")}) {
            EXPECT_EQ(hex(run.out), c.out);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.status, 0);
            // An empty result from the stream checker is a pass.
            EXPECT_EQ(
                c.program == &remote ? checkRemoteModeStream(run.out) : checkBjlStream(run.out),
                "");
        }
    }
}

// Each example file, by name and on standard input, does what its name says: the same bytes as
// its commands alone.
TEST(Programs, ExampleCommandFiles) {
    // Each example file's name is paired with the commands it should hold.
    const std::pair<const char*, const char*> examples[] = {
        {"weekly-maintenance.cmd",
         "Clean black\nPrintSelfTestPage\nPrintAlignmentPage 1\nSetAlignment 2 5\nReportLevels\n"},
        {"ink-levels.cmd", "ReportLevels\n"},
        {"clean.cmd", "Clean all\n"},
        {"nozzle-check.cmd", "PrintSelfTestPage\n"},
    };
    for (const auto& [name, commands] : examples) {
        const std::string path = std::string(EXAMPLES_DIR "/") + name;
        std::vector<std::string> named = spoolerArguments;
        named.push_back(path);
        for (const std::string* program : {&remote, &bjl}) {
            SCOPED_TRACE(*program + " " + name);
            // The expected bytes come from the listed commands on standard input, so each file is
            // checked against its commands rather than against bytes written out by hand.
            const std::string expected = hex(runProgram(*program, spoolerArguments, commands).out);
            for (const ProgramRun& run : {runProgram(*program, named, ""),
                                          runProgram(*program, spoolerArguments, slurp(path))}) {
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(hex(run.out), expected);
            }
        }
    }
}

// Failures before the job starts: a message, status 1, and not one printer byte.
struct StartFailure {
    const char* name;
    std::vector<std::string> arguments;
    // Only the usage message carries the program name; the BJL filter's text is derived by
    // swapping the name.
    std::string remoteErr;  // the BJL filter's is the same with its own name
};

const std::string missing = "/nonexistent/commands";

// Fewer than five or more than six arguments give the usage message. An empty name and "-" are
// taken as file names, not as standard input, so both fail to open.
const StartFailure startFailures[] = {
    {"no arguments", {}, "ERROR: maintremotejet job-id user title copies options [file]\n"},
    {"four arguments",
     {"1", "u", "t", "1"},
     "ERROR: maintremotejet job-id user title copies options [file]\n"},
    {"seven arguments",
     {"1", "u", "t", "1", "", "file", "extra"},
     "ERROR: maintremotejet job-id user title copies options [file]\n"},
    {"missing file",
     {"1", "u", "t", "1", "", missing},
     "ERROR: Unable to open command file - No such file or directory\n"},
    {"empty file name",
     {"1", "u", "t", "1", "", ""},
     "ERROR: Unable to open command file - No such file or directory\n"},
    {"dash is a file name",
     {"1", "u", "t", "1", "", "-"},
     "ERROR: Unable to open command file - No such file or directory\n"},
};

TEST(Programs, StartFailuresWriteNoPrinterData) {
    for (const StartFailure& c : startFailures) {
        SCOPED_TRACE(c.name);
        // Standard input holds a valid command, so empty output comes from the failure and not
        // from a lack of input.
        ProgramRun run = runProgram(remote, c.arguments, "Clean\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.remoteErr);
        EXPECT_EQ(run.status, 1);

        std::string bjlErr = c.remoteErr;
        const std::string name = "maintremotejet";
        // Open-failure messages have no name to swap and are expected unchanged.
        if (bjlErr.find(name) != std::string::npos) {
            bjlErr.replace(bjlErr.find(name), name.size(), "maintbjlscript");
        }
        run = runProgram(bjl, c.arguments, "Clean\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, bjlErr);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Programs, UsageMessageIsSixtyTwoBytes) {
    // One argument gives the usage message. Seven bytes of "ERROR: ", the 14-character name, 40
    // bytes of argument list and the newline make 62; both program names are 14 characters.
    EXPECT_EQ(runProgram(remote, {"a"}, "").err.size(), 62u);
    EXPECT_EQ(runProgram(bjl, {"a"}, "").err.size(), 62u);
}

// Standard error as a socket that keeps each write a record of its own: a message handed over
// in several writes could be split by another process writing to the same pipe.
TEST(Programs, EveryMessageIsOneWrite) {
    // The file's one invalid line gives the invalid-command message; folder() names a directory,
    // which gives the read error.
    TempFile folder("Purge\n");
    const std::vector<std::vector<std::string>> runs = {
        {"a"},                                          // usage
        {"1", "u", "t", "1", "", "/nonexistent/file"},  // open failure
        {"1", "u", "t", "1", "", folder.path()},        // invalid command
        {"1", "u", "t", "1", "", folder.folder()},      // read error
    };
    for (const std::string* program : {&remote, &bjl}) {
        for (const std::vector<std::string>& arguments : runs) {
            SCOPED_TRACE(*program + " " + arguments.back());
            int records[2];
            // A SOCK_SEQPACKET pair keeps record boundaries, so each recv returns exactly one
            // write of the child's.
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, records), 0);
            ChildStreams streams;
            // Printer output is not checked here and is discarded.
            streams.out = open("/dev/null", O_WRONLY);
            streams.err = records[1];
            waitForExit(startProgram(*program, arguments, streams));
            // The parent's copy of the write end must be closed, or recv would never see the end
            // of the stream after the child exits.
            close(streams.out);
            close(records[1]);

            std::vector<std::string> writes;
            char record[4096];
            ssize_t n;
            while ((n = recv(records[0], record, sizeof record, 0)) > 0) {
                writes.emplace_back(record, static_cast<size_t>(n));
            }
            close(records[0]);
            ASSERT_FALSE(writes.empty());
            for (const std::string& write : writes) {
                EXPECT_EQ(write.rfind("ERROR: ", 0), 0u) << write;
                // Each record must start with "ERROR: " and have its only newline as its last
                // byte: one whole message per write.
                EXPECT_EQ(write.find('\n'), write.size() - 1) << write;
            }
        }
    }
}

// A named command file past 2 GiB, mostly a hole that reads as NUL bytes (empty lines), ending
// in one command: every build, 32-bit ones too, must open and read it to its end. Reading 2 GiB
// takes seconds, and far more on a busy machine or under a sanitizer, so it gets ten minutes.
TEST(Programs, CommandFilesOver2GiB) {
    TempFile file("");
    const int fd = open(file.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The leading newline ends the line of NUL bytes before the command.
    const std::string tail = "\nClean\n";
    // 1 << 31 is 2147483648, one past the largest signed 32-bit offset, so the file ends up
    // 2147483655 bytes, all but the last seven a hole.
    const off_t past2GiB = off_t{1} << 31;
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), past2GiB), static_cast<ssize_t>(tail.size()));
    close(fd);
    std::vector<std::string> named = spoolerArguments;
    named.push_back(file.path());

    for (const std::string* program : {&remote, &bjl}) {
        SCOPED_TRACE(*program);
        // The last argument, 600, is the ten minutes the run is given.
        const ProgramRun run = runProgram(*program, named, "", 600);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        // The output must equal that of the lone Clean command, so the NUL bytes must produce no
        // output of their own.
        EXPECT_EQ(hex(run.out), hex(runProgram(*program, spoolerArguments, "Clean\n").out));
    }
}

// A directory opens but cannot be read: the printer still leaves its mode, and the job fails.
TEST(Programs, ReadErrorFailsTheJobAfterTheEpilogue) {
    TempFile file("");
    std::vector<std::string> named = spoolerArguments;
    named.push_back(file.folder());

    ProgramRun run = runProgram(remote, named, "");
    // Even on a read failure, the output holds the full bytes of an empty job, prologue and
    // closing bytes, before the status of 1.
    EXPECT_EQ(hex(run.out), remoteEmpty);
    EXPECT_EQ(run.err, "ERROR: Unable to read command file - Is a directory\n");
    EXPECT_EQ(run.status, 1);

    run = runProgram(bjl, named, "");
    EXPECT_EQ(hex(run.out), bjlEmpty);
    EXPECT_EQ(run.err, "ERROR: Unable to read command file - Is a directory\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
