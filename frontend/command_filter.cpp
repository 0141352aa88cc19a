// SPDX-License-Identifier: Apache-2.0
// Runs one maintenance job: checks arguments, opens the input, feeds its lines to the back end.
#include "command_filter.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "job_internals.h"
#include "stream_calls.h"
#include "text.h"

namespace {

// 1023 bytes of text and the terminator; a longer line is read as several.
constexpr int lineBufferSize = 1024;
// The printer data's buffer: what glibc takes for a pipe or a file.
constexpr std::size_t outputBufferSize = 4096;
// What is kept of the bytes that come back from the printer; an answer is far shorter, and a
// flood of other bytes moves through it in reads of this size.
constexpr std::size_t answerBufferSize = 4096;

// The one piece of process-wide state: set by the cancel handler, read by the line loop.
volatile std::sig_atomic_t cancelSignal = 0;

void noteCancel(int number) { cancelSignal = number; }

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

// The errno of the stream call that just failed; with none set, still a failure.
int failureReason() { return errno != 0 ? errno : EIO; }

// Turns one raw line into its command text and hands it on; blank and comment lines do nothing.
// After a query the back end may wait for the printer's answer.
void handleLine(char* line, PrinterCommandSet& commandSet, BackChannel& backChannel) {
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
        writeMessage(backChannel.diagnostics, "ERROR: Invalid printer command \"%s\"!\n",
                     commandText);
    } else if (result == CommandResult::Query) {
        commandSet.answerQuery(backChannel);
    }
}

// Reads and handles lines until the input ends, a read or write fails, or the job is cancelled.
// Every command is one write, checked before the next line is read: once one fails, nothing
// follows it.
void runLines(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
              std::FILE* diagnostics, int backChannelFd, const char* options, JobEnd& end) {
    char line[lineBufferSize];
    char answerBytes[answerBufferSize];
    BackChannel backChannel{backChannelFd,      output, diagnostics, &cancelSignal, answerBytes,
                            sizeof answerBytes, 0,      options};
    while (!streamFailed(output)) {
        if (cancelSignal != 0) return;
        // A read error ends the line read so far too (a read that would block returns what it
        // has): only a line ended by its line feed, the buffer's end or the input's end runs.
        if (readLine(line, sizeof line, input) == nullptr || streamFailed(input)) {
            if (streamFailed(input)) end.readError = failureReason();
            return;
        }
        if (cancelSignal != 0) return;  // the line came after the job was cancelled
        handleLine(line, commandSet, backChannel);
    }
    end.writeError = failureReason();
}

}  // namespace

void writeMessage(std::FILE* diagnostics, const char* format, ...) {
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

JobEnd processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
                          std::FILE* diagnostics, int backChannel, const char* options) {
    JobEnd end;
    commandSet.beginJob();
    runLines(input, commandSet, output, diagnostics, backChannel, options, end);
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

namespace {

// Whether descriptor 3 is the spooler's back channel: a pipe or a socket. Run by hand it may be
// closed, a terminal or a file. Asked before the job opens any file, which could take the number.
bool spoolerGaveBackChannel() {
    struct stat status {};
    return fstat(spoolerBackChannelFd, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

int runJob(int argc, const char* const* argv, const char* programName,
           PrinterCommandSet& commandSet) {
    if (argc != 6 && argc != 7) {
        writeMessage(stderr, "ERROR: %s job-id user title copies options [file]\n", programName);
        return 1;
    }
    // Descriptor 3 as the spooler opened it: started with it closed, the command file would take
    // its number, and is never the printer's back channel.
    const int backChannel = spoolerGaveBackChannel() ? spoolerBackChannel : noBackChannel;
    std::FILE* input = stdin;
    if (argc == 7) {
        // The name is used as given: "-" is a file called "-", not standard input.
        input = std::fopen(argv[6], "r");
        if (input == nullptr) {
            writeMessage(stderr, "ERROR: Unable to open command file - %s\n", std::strerror(errno));
            return 1;
        }
    }
    const JobEnd end = processCommandFile(input, commandSet, stdout, stderr, backChannel, argv[5]);
    if (input != stdin) std::fclose(input);
    return reportJobEnd(end, stderr);
}

}  // namespace

int runCommandFilter(int argc, const char* const* argv, const char* programName,
                     PrinterCommandSet& commandSet) {
    prepareSignals();
    // The printer data goes out through this buffer, fully buffered from the first byte, on
    // every C library (some buffer by line until their first write, and their own buffers differ
    // in size), so a job shorter than a buffer reaches the printer in one write everywhere
    // (musl keeps 8 bytes of a given buffer for itself, so a longer job splits 8 bytes earlier
    // there). The buffer lives in this frame: standard output is closed before it ends. The
    // job's end has flushed it and reported any failure.
    char outputBuffer[outputBufferSize];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    const int status = runJob(argc, argv, programName, commandSet);
    std::fclose(stdout);
    return status;
}
