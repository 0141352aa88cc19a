// SPDX-License-Identifier: Apache-2.0
// The built filters when the world around a job fails: a reader that has gone, a file-size
// limit, a full disk, non-blocking streams, a cancel signal. Whatever happens, the printer gets
// a prefix of the job's stream or a whole job, and the job ends with one message and status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "stream_check.h"
#include "support.h"

namespace {

const std::string remote = REMOTE_PROGRAM;
const std::string bjl = BJL_PROGRAM;
const std::vector<std::string> spoolerArguments = {"7", "bob", "Head check", "1", ""};

enum class Scenario {
    GoneReader,          // standard output is a pipe whose reader has gone
    ClosedOutput,        // standard output is not open at all
    FileSizeLimit,       // standard output is a file under a 1000-byte size limit
    FullDisk,            // standard output is /dev/full
    FullDiskInputEnds,   // the same, and the input ends, so that the epilogue is written
    NonBlockingOutput,   // a non-blocking pipe that nobody reads while the job runs
    NonBlockingInput,    // a non-blocking pipe holding a line whose end has not come yet
    CancelWhileWriting,  // a signal while the job is blocked on a full pipe
    CancelTwice,         // the same, and a second signal once the first has been taken
    CancelIdleInput,     // a signal while the job is blocked writing its last line's bytes, with
                         // the input a pipe that is open and empty: it must not wait for more
    CancelWhileReading,  // a signal while the job is blocked on a slow input
    IgnoredAtStart,      // the same signal, ignored when the job started: the job goes on
};

enum class Received {
    Nothing,   // no byte can be read back (the reader has gone, or a full disk)
    Prefix,    // the first bytes of the whole job's stream, cut anywhere
    WholeJob,  // prologue, whole packets of the first lines, epilogue
};

struct JobEndCase {
    const char* name;
    Scenario scenario;
    int signal;            // the cancel scenarios' signal
    std::string input;     // everything the job is given (the cancel-while-reading one excepted)
    std::string ranLines;  // WholeJob: when set, exactly these lines' job must be received
    std::string message;   // the one line on standard error
    Received received;
};

// 48 KiB of input fits an empty pipe, so a test can hand it all over before the job starts;
// both filters write more than 8 KiB for it, a small pipe's capacity plus the stream buffer.
const std::string manyLines = times(2000, "Clean\nPrintSelfTestPage\n");
const std::string writeFailed = "ERROR: Unable to write printer data - ";
const std::string cancelled = "ERROR: Job cancelled - ";

const JobEndCase jobEndCases[] = {
    {"reader gone", Scenario::GoneReader, 0, manyLines, "", writeFailed + "Broken pipe\n",
     Received::Nothing},
    {"standard output closed", Scenario::ClosedOutput, 0, manyLines, "",
     writeFailed + "Bad file descriptor\n", Received::Nothing},
    {"file-size limit", Scenario::FileSizeLimit, 0, manyLines, "", writeFailed + "File too large\n",
     Received::Prefix},
    // For maintremotejet the stream buffer is one byte short of full before the epilogue, whose
    // failed write empties it: the flush after it finds nothing to write.
    {"full disk, failure in the last write", Scenario::FullDiskInputEnds, 0,
     times(340, "PrintSelfTestPage\n"), "", writeFailed + "No space left on device\n",
     Received::Nothing},
    {"full disk, failure mid-job", Scenario::FullDisk, 0, manyLines, "",
     writeFailed + "No space left on device\n", Received::Nothing},
    {"non-blocking output, slow reader", Scenario::NonBlockingOutput, 0, manyLines, "",
     writeFailed + "Resource temporarily unavailable\n", Received::Prefix},
    {"non-blocking input, line in two parts", Scenario::NonBlockingInput, 0,
     "Clean\nPrintAlignmentPage 1", "Clean\n",
     "ERROR: Unable to read command file - Resource temporarily unavailable\n", Received::WholeJob},
    {"SIGTERM while writing", Scenario::CancelWhileWriting, SIGTERM, manyLines, "",
     cancelled + "Terminated\n", Received::WholeJob},
    {"SIGINT while writing", Scenario::CancelWhileWriting, SIGINT, manyLines, "",
     cancelled + "Interrupt\n", Received::WholeJob},
    {"SIGHUP while writing", Scenario::CancelWhileWriting, SIGHUP, manyLines, "",
     cancelled + "Hangup\n", Received::WholeJob},
    {"SIGTERM twice while writing", Scenario::CancelTwice, SIGTERM, manyLines, "",
     cancelled + "Terminated\n", Received::WholeJob},
    {"SIGTERM while writing the last line, input idle", Scenario::CancelIdleInput, SIGTERM, "", "",
     cancelled + "Terminated\n", Received::WholeJob},
    {"SIGTERM while reading", Scenario::CancelWhileReading, SIGTERM, "", "Clean\n",
     cancelled + "Terminated\n", Received::WholeJob},
    {"SIGINT while reading", Scenario::CancelWhileReading, SIGINT, "", "Clean\n",
     cancelled + "Interrupt\n", Received::WholeJob},
    {"SIGHUP while reading", Scenario::CancelWhileReading, SIGHUP, "", "Clean\n",
     cancelled + "Hangup\n", Received::WholeJob},
    {"SIGHUP ignored at start, as under nohup", Scenario::IgnoredAtStart, SIGHUP, manyLines,
     manyLines, "", Received::WholeJob},
};

bool inMask(int pid, const std::string& field, int signal) {
    const std::string mask = statusField(pid, field);
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (signal - 1) & 1) != 0;
}

bool catches(int pid, int signal) { return inMask(pid, "SigCgt", signal); }

// The signal has been taken: it is pending neither for the thread nor for the process.
bool taken(int pid, int signal) {
    return !inMask(pid, "SigPnd", signal) && !inMask(pid, "ShdPnd", signal);
}

int bytesInPipe(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() { closeRead(), closeWrite(); }
    void closeRead() { read = read >= 0 ? close(read), -1 : -1; }
    void closeWrite() { write = write >= 0 ? close(write), -1 : -1; }
};

void setFlag(int fd, int flag) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | flag); }

// Everything until the pipe ends; a job that never lets it end is given five minutes.
std::string drain(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t n = 1;
    pollfd wait{fd, POLLIN, 0};
    while (n > 0 && poll(&wait, 1, 300000) > 0 && (n = read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

void writeAll(int fd, const std::string& bytes) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot hand the job its input");
}

// The epilogue that ends a whole job's stream: remote-mode exit, page end if any, reset; BJLEND.
std::size_t epilogueSize(const std::string& program, const std::string& stream) {
    if (program == bjl) return 7;
    const std::string withPage("\x1B\x00\x00\x00\r\n\f\x1B@", 9);
    return stream.size() >= 9 && stream.compare(stream.size() - 9, 9, withPage) == 0 ? 9 : 6;
}

// Just enough "PrintSelfTestPage" lines for the job's bytes before its epilogue to pass 4096,
// a pipe's stream buffer, with the last line.
std::string linesToOverflow(const std::string& program) {
    const std::string line = "PrintSelfTestPage\n";
    const auto body = [&](int count) {
        const std::string out = runProgram(program, spoolerArguments, times(count, line)).out;
        return out.size() - epilogueSize(program, out);
    };
    const std::size_t perLine = body(2) - body(1);
    const std::size_t prologue = body(1) - perLine;
    return times(static_cast<int>((4096 - prologue) / perLine + 1), line);
}

// Runs one scenario. The input pipe mostly stays open until the job has ended, so a job that
// went on reading after its failure would never end, and waitForExit would report it.
ProgramRun runScenario(const std::string& program, const JobEndCase& c) {
    Pipe input;
    Pipe output;
    fcntl(output.write, F_SETPIPE_SZ, 4096);  // the job's output fills it soon
    const int file = captureFile();
    const int err = captureFile();
    const int full = open("/dev/full", O_WRONLY);
    ChildStreams streams;
    streams.in = input.read;
    streams.out = output.write;
    streams.err = err;
    std::string received;
    int pid = -1;

    switch (c.scenario) {
    case Scenario::GoneReader:
        output.closeRead();
        writeAll(input.write, c.input);
        pid = startProgram(program, spoolerArguments, streams);
        break;
    case Scenario::ClosedOutput:
    case Scenario::FileSizeLimit:
    case Scenario::FullDisk:
    case Scenario::FullDiskInputEnds:
        streams.out = c.scenario == Scenario::FileSizeLimit  ? file
                      : c.scenario == Scenario::ClosedOutput ? -1
                                                             : full;
        streams.fileSizeLimit = c.scenario == Scenario::FileSizeLimit ? 1000 : -1;
        writeAll(input.write, c.input);
        if (c.scenario == Scenario::FullDiskInputEnds) input.closeWrite();
        pid = startProgram(program, spoolerArguments, streams);
        break;
    case Scenario::NonBlockingOutput:
        setFlag(output.write, O_NONBLOCK);
        writeAll(input.write, c.input);
        pid = startProgram(program, spoolerArguments, streams);
        break;
    case Scenario::NonBlockingInput:
        setFlag(input.read, O_NONBLOCK);
        streams.out = file;
        writeAll(input.write, c.input);
        pid = startProgram(program, spoolerArguments, streams);
        break;
    case Scenario::CancelWhileWriting:
    case Scenario::CancelTwice:
    case Scenario::IgnoredAtStart:
        writeAll(file, c.input);
        lseek(file, 0, SEEK_SET);
        streams.in = file;  // a file never blocks: the job can block only on its output
        if (c.scenario == Scenario::IgnoredAtStart) streams.ignoredSignal = c.signal;
        pid = startProgram(program, spoolerArguments, streams);
        // Blocked writing, the job has long set up its signals.
        if (!eventually([&] {
                return (c.scenario == Scenario::IgnoredAtStart || catches(pid, c.signal)) &&
                       sleeping(pid);
            }))
            ADD_FAILURE() << "the job never blocked writing";
        kill(pid, c.signal);
        if (c.scenario == Scenario::CancelTwice) {
            // A handler reset by the first signal would let the second one kill the job
            // mid-packet.
            if (!eventually([&] { return taken(pid, c.signal); }))
                ADD_FAILURE() << "signal not taken";
            kill(pid, c.signal);
        }
        output.closeWrite();
        received = drain(output.read);
        break;
    case Scenario::CancelIdleInput: {
        // The pipe is full before the job starts, and the job's input is just enough lines for
        // its output buffer to overflow on the last one: it blocks writing with nothing left to
        // read. Once the write goes through, it must end, not wait for a line.
        const std::string filler(4096, 'f');
        writeAll(output.write, filler);
        writeAll(input.write, linesToOverflow(program));
        pid = startProgram(program, spoolerArguments, streams);
        if (!eventually([&] {
                return catches(pid, c.signal) && sleeping(pid) && bytesInPipe(input.read) == 0;
            }))
            ADD_FAILURE() << "the job never blocked writing with its input read";
        kill(pid, c.signal);
        output.closeWrite();
        received = drain(output.read).substr(filler.size());
        break;
    }
    case Scenario::CancelWhileReading:
        streams.out = file;  // a file never blocks: the job can block only on its input
        pid = startProgram(program, spoolerArguments, streams);
        if (!eventually([&] { return catches(pid, c.signal); }))
            ADD_FAILURE() << "no handler for the signal";
        writeAll(input.write, "Clean\n");
        if (!eventually([&] { return bytesInPipe(input.write) == 0 && sleeping(pid); }))
            ADD_FAILURE() << "the job never blocked reading";
        kill(pid, c.signal);
        // The job must notice the signal no later than the next line, with the input still open.
        writeAll(input.write, "PrintSelfTestPage\n");
        break;
    }
    output.closeWrite();
    const int status = waitForExit(pid);
    if (c.scenario == Scenario::NonBlockingOutput) received = drain(output.read);
    if (streams.out == file) received = readDescriptor(file);
    close(full);
    return {received, readDescriptor(err), status};
}

TEST(JobEnds, EveryFailureLeavesAPrefixOrAWholeJobAndOneMessage) {
    std::signal(SIGPIPE, SIG_IGN);  // this process writes to pipes whose reader may have gone
    for (const std::string* program : {&remote, &bjl}) {
        for (const JobEndCase& c : jobEndCases) {
            SCOPED_TRACE(*program + ": " + c.name);
            const ProgramRun run = runScenario(*program, c);
            EXPECT_EQ(run.status, c.message.empty() ? 0 : 1);
            EXPECT_EQ(run.err, c.message);

            // The idle-input row's lines depend on the program; all of them run.
            const std::string ranLines =
                c.scenario == Scenario::CancelIdleInput ? linesToOverflow(*program) : c.ranLines;
            const std::string full = runProgram(*program, spoolerArguments, c.input).out;
            const std::string& got = run.out;
            switch (c.received) {
            case Received::Nothing: EXPECT_EQ(got, ""); break;
            case Received::Prefix:
                EXPECT_LT(got.size(), full.size());
                EXPECT_EQ(hex(got), hex(full.substr(0, got.size())));
                break;
            case Received::WholeJob: {
                EXPECT_EQ(*program == remote ? checkRemoteModeStream(got) : checkBjlStream(got),
                          "");
                if (!ranLines.empty()) {
                    EXPECT_EQ(hex(got), hex(runProgram(*program, spoolerArguments, ranLines).out));
                    break;
                }
                // Cut short: the lines handled before the signal, then the epilogue.
                const std::size_t body = got.size() - epilogueSize(*program, got);
                EXPECT_LT(got.size(), full.size());
                EXPECT_EQ(hex(got.substr(0, body)), hex(full.substr(0, body)));
                break;
            }
            }
        }
    }
}

}  // namespace
