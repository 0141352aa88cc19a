// SPDX-License-Identifier: Apache-2.0
// Runs one maintenance job: checks arguments, opens the input, feeds its lines to the back end.
#include "command_filter.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "stream_calls.h"
#include "text.h"

namespace {

// 1023 bytes of text and the terminator; a longer line is read as several.
constexpr int lineBufferSize = 1024;
// The longest message is an invalid-command error around a whole line of text.
constexpr int messageBufferSize = 1280;
// What is kept of the bytes that come back while a query waits; an answer is far shorter, and a
// flood of other bytes only moves through it.
constexpr std::size_t answerBufferSize = 256;
// The spooler hands a filter the back channel as descriptor 3.
constexpr int spoolerBackChannelFd = 3;

// The one piece of process-wide state: set by the cancel handler, read by the line loop.
volatile std::sig_atomic_t cancelSignal = 0;

void noteCancel(int number) { cancelSignal = number; }

constexpr int cancelSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A gone reader (SIGPIPE) or a file-size limit (SIGXFSZ) would kill the job mid-packet with no
// word; ignored, they make the write fail, which the job reports. A cancel signal only marks the
// job: the loop stops at the next line and the printer data is finished. SA_RESTART lets a
// blocked write or read go on, so no packet is cut short by the signal itself.
void prepareSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction cancel {};
    cancel.sa_handler = noteCancel;
    cancel.sa_flags = SA_RESTART;
    sigemptyset(&cancel.sa_mask);
    for (const int number : cancelSignals) {
        // A signal ignored when the job starts stays ignored, as nohup and background jobs expect.
        struct sigaction inherited {};
        if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &cancel, nullptr);
    }
}

// Formats one whole message line and hands it over with one write, so that another process
// writing to the same pipe cannot split it.
[[gnu::format(printf, 2, 3)]] void writeMessage(std::FILE* diagnostics, const char* format, ...) {
    char message[messageBufferSize];
    std::va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length >= messageBufferSize) {  // cut, but still one line
        length = messageBufferSize - 1;
        message[length - 1] = '\n';
    }
    std::fwrite(message, 1, static_cast<std::size_t>(length), diagnostics);
}

// The errno of the stream call that just failed; with none set, still a failure.
int failureReason() { return errno != 0 ? errno : EIO; }

// The spooler's back channel, when there is one to wait on: descriptor 3 as a pipe or a socket
// (run by hand it may be closed, a terminal or a file), for a device that can answer (a file
// device's back channel is a pipe that never carries data and never ends).
int findSpoolerBackChannel() {
    struct stat status {};
    if (fstat(spoolerBackChannelFd, &status) != 0 ||
        !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        return noBackChannel;
    }
    const char* device = std::getenv("DEVICE_URI");
    if (device != nullptr && std::strncmp(device, "file:", 5) == 0) return noBackChannel;
    return spoolerBackChannelFd;
}

// Time left until deadline, or zero when it has passed.
timespec timeLeft(const timespec& deadline) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) left.tv_sec -= 1, left.tv_nsec += 1000000000L;
    if (left.tv_sec < 0) left = {0, 0};
    return left;
}

// Waits for the printer's answer to the query just flushed, at most answerBoundSeconds, and
// writes its report, or one line saying why there is none; a cancel ends the wait at once and
// says nothing, since the job's end reports it. The cancel signals are blocked but inside
// ppoll, so one that arrives just before the wait still ends it.
void awaitAnswer(int backChannel, PrinterCommandSet& commandSet, std::FILE* diagnostics) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int number : cancelSignals) sigaddset(&blocked, number);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += answerBoundSeconds;

    char bytes[answerBufferSize];
    std::size_t length = 0;
    char report[messageBufferSize];
    int failure = 0;         // errno of a failed wait or read
    bool ended = false;      // the back channel ended
    bool timedOut = false;
    AnswerState state = AnswerState::Incomplete;
    while (cancelSignal == 0) {
        timespec left = timeLeft(deadline);
        pollfd channel{backChannel, POLLIN, 0};
        const int ready = (left.tv_sec | left.tv_nsec) != 0 ? ppoll(&channel, 1, &left, &previous) : 0;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        const ssize_t got = read(backChannel, bytes + length, sizeof bytes - length);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failure = errno;
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        length += static_cast<std::size_t>(got);
        report[0] = '\0';
        const AnswerScan scan = commandSet.readAnswer(bytes, length, report, sizeof report);
        report[sizeof report - 1] = '\0';
        state = scan.state;
        if (state != AnswerState::Incomplete) break;
        // Keep what may still begin an answer; a buffer that holds nothing else loses a byte.
        std::size_t drop = scan.unneeded < length ? scan.unneeded : length;
        if (drop == 0 && length == sizeof bytes) drop = 1;
        std::memmove(bytes, bytes + drop, length - drop);
        length -= drop;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    if (state == AnswerState::Complete) {
        std::fwrite(report, 1, std::strlen(report), diagnostics);
    } else if (state == AnswerState::Unreadable) {
        writeMessage(diagnostics, "WARNING: The printer's answer could not be read\n");
    } else if (timedOut) {
        writeMessage(diagnostics, "WARNING: No answer from the printer within %d seconds\n",
                     answerBoundSeconds);
    } else if (ended) {
        writeMessage(diagnostics, "WARNING: No answer from the printer - the back channel ended\n");
    } else if (failure != 0) {
        writeMessage(diagnostics, "WARNING: No answer from the printer - %s\n",
                     std::strerror(failure));
    }
}

// Turns one raw line into its command text and hands it on; blank and comment lines do nothing.
// A query is flushed to the printer and its answer waited for, where a back channel brings one.
void handleLine(char* line, PrinterCommandSet& commandSet, std::FILE* output,
                std::FILE* diagnostics, int& backChannel) {
    // The text ends at the first NUL byte, even if fgets read further.
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';

    const char* commandText = skipWhiteSpace(line);
    if (*commandText == '\0' || *commandText == '#') return;

    const KeywordSpelling* match = matchKeyword(commandText);
    const CommandResult result = match == nullptr
                                     ? CommandResult::Invalid
                                     : commandSet.handleCommand(match->keyword, commandText);
    if (result == CommandResult::Invalid) {
        writeMessage(diagnostics, "ERROR: Invalid printer command \"%s\"!\n", commandText);
    } else if (result == CommandResult::Query) {
        if (backChannel == spoolerBackChannel) backChannel = findSpoolerBackChannel();
        // A failed flush leaves the stream's error set, which ends the job before the next line.
        if (backChannel >= 0 && std::fflush(output) == 0) {
            awaitAnswer(backChannel, commandSet, diagnostics);
        }
    }
}

// Reads and handles lines until the input ends, a read or write fails, or the job is cancelled.
// Every command is one write, checked before the next line is read: once one fails, nothing
// follows it.
void runLines(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
              std::FILE* diagnostics, int backChannel, JobEnd& end) {
    char line[lineBufferSize];
    while (!streamFailed(output)) {
        if (cancelSignal != 0) return;
        // A read error ends the line read so far too (a read that would block returns what it
        // has): only a line ended by its line feed, the buffer's end or the input's end runs.
        if (readLine(line, sizeof line, input) == nullptr || streamFailed(input)) {
            if (streamFailed(input)) end.readError = failureReason();
            return;
        }
        if (cancelSignal != 0) return;  // the line came after the job was cancelled
        handleLine(line, commandSet, output, diagnostics, backChannel);
    }
    end.writeError = failureReason();
}

}  // namespace

JobEnd processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
                          std::FILE* diagnostics, int backChannel) {
    JobEnd end;
    commandSet.beginJob();
    runLines(input, commandSet, output, diagnostics, backChannel, end);
    if (end.writeError == 0) {
        commandSet.endJob();
        // The epilogue's write may fail and empty the buffer, so the stream's error state is
        // looked at before the flush, which would then succeed with nothing left to write.
        if (streamFailed(output) || std::fflush(output) != 0) end.writeError = failureReason();
    }
    end.cancelSignal = cancelSignal;
    return end;
}

int reportJobEnd(const JobEnd& end, std::FILE* diagnostics) {
    if (end.writeError != 0) {
        writeMessage(diagnostics, "ERROR: Unable to write printer data - %s\n",
                     std::strerror(end.writeError));
    } else if (end.readError != 0) {
        writeMessage(diagnostics, "ERROR: Unable to read command file - %s\n",
                     std::strerror(end.readError));
    } else if (end.cancelSignal != 0) {
        writeMessage(diagnostics, "ERROR: Job cancelled - %s\n", strsignal(end.cancelSignal));
    } else {
        return 0;
    }
    return 1;
}

int runCommandFilter(int argc, const char* const* argv, const char* programName,
                     PrinterCommandSet& commandSet) {
    prepareSignals();
    if (argc != 6 && argc != 7) {
        writeMessage(stderr, "ERROR: %s job-id user title copies options [file]\n", programName);
        return 1;
    }
    std::FILE* input = stdin;
    if (argc == 7) {
        // The name is used as given: "-" is a file called "-", not standard input.
        input = std::fopen(argv[6], "r");
        if (input == nullptr) {
            writeMessage(stderr, "ERROR: Unable to open command file - %s\n", std::strerror(errno));
            return 1;
        }
    }
    const JobEnd end = processCommandFile(input, commandSet, stdout, stderr, spoolerBackChannel);
    if (input != stdin) std::fclose(input);
    return reportJobEnd(end, stderr);
}
