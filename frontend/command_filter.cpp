// Runs one maintenance job: checks arguments, opens the input, feeds its lines to the back end.
#include "command_filter.h"

#include <cerrno>
#include <cstring>

#include "stream_calls.h"
#include "text.h"

namespace {

// 1023 bytes of text and the terminator; a longer line is read as several.
constexpr int lineBufferSize = 1024;

void reportInvalidCommand(std::FILE* diagnostics, const char* commandText) {
    std::fprintf(diagnostics, "ERROR: Invalid printer command \"%s\"!\n", commandText);
}

// Turns one raw line into its command text and hands it on; blank and comment lines do nothing.
void handleLine(char* line, PrinterCommandSet& commandSet, std::FILE* diagnostics) {
    // The text ends at the first NUL byte, even if fgets read further.
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';

    const char* commandText = skipWhiteSpace(line);
    if (*commandText == '\0' || *commandText == '#') return;

    const KeywordSpelling* match = matchKeyword(commandText);
    if (match == nullptr ||
        commandSet.handleCommand(match->keyword, commandText) == CommandResult::Invalid) {
        reportInvalidCommand(diagnostics, commandText);
    }
}

void writeUsage(const char* programName) {
    std::fputs("ERROR: ", stderr);
    std::fputs(programName, stderr);
    std::fputs(" job-id user title copies options [file]\n", stderr);
}

}  // namespace

int processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* diagnostics) {
    char line[lineBufferSize];
    commandSet.beginJob();
    while (readLine(line, sizeof line, input) != nullptr) {
        handleLine(line, commandSet, diagnostics);
    }
    // Captured before endJob, whose writes may touch errno.
    const int readError = std::ferror(input) ? (errno != 0 ? errno : EIO) : 0;
    commandSet.endJob();
    return readError;
}

int finishOutput(std::FILE* output, std::FILE* diagnostics) {
    errno = 0;
    const bool flushFailed = std::fflush(output) != 0;
    const int flushError = errno;
    if (!flushFailed && !std::ferror(output)) return 0;
    // An earlier write may have failed with the buffer since emptied: then errno tells nothing.
    if (flushFailed && flushError != 0) {
        std::fprintf(diagnostics, "ERROR: Unable to write printer data - %s\n",
                     std::strerror(flushError));
    } else {
        std::fputs("ERROR: Unable to write printer data\n", diagnostics);
    }
    return 1;
}

int runCommandFilter(int argc, const char* const* argv, const char* programName,
                     PrinterCommandSet& commandSet) {
    if (argc != 6 && argc != 7) {
        writeUsage(programName);
        return 1;
    }
    std::FILE* input = stdin;
    if (argc == 7) {
        // The name is used as given: "-" is a file called "-", not standard input.
        input = std::fopen(argv[6], "r");
        if (input == nullptr) {
            std::fprintf(stderr, "ERROR: Unable to open command file - %s\n", std::strerror(errno));
            return 1;
        }
    }

    const int readError = processCommandFile(input, commandSet, stderr);
    if (input != stdin) std::fclose(input);

    int status = 0;
    if (readError != 0) {
        std::fprintf(stderr, "ERROR: Unable to read command file - %s\n", std::strerror(readError));
        status = 1;
    }
    if (finishOutput(stdout, stderr) != 0) status = 1;
    return status;
}
