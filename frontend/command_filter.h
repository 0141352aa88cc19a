// The shared front end of the maintenance filters: arguments, input, line handling, diagnostics.
#pragma once

#include <cstdio>

// The command keywords, in the order lines are matched against them.
enum class CommandKeyword {
    Clean,
    PrintAlignmentPage,
    PrintSelfTestPage,
    ReportLevels,
    SetAlignment
};

// What a back end answers for one command line.
enum class CommandResult {
    Accepted,  // carried out; its bytes, if any, are written
    Invalid,   // arguments unusable; nothing written, the front end reports the line
};

// One printer language. The front end calls beginJob once, handleCommand once per matched
// line in input order, and endJob once; the object keeps whatever state the job needs.
class PrinterCommandSet {
public:
    virtual void beginJob() = 0;
    // commandText starts with the keyword's bytes and is valid only during the call.
    virtual CommandResult handleCommand(CommandKeyword keyword, const char* commandText) = 0;
    virtual void endJob() = 0;

protected:
    PrinterCommandSet() = default;
    PrinterCommandSet(const PrinterCommandSet&) = default;
    PrinterCommandSet& operator=(const PrinterCommandSet&) = default;
    ~PrinterCommandSet() = default;
};

// Runs one job as the spooler starts it: argv holds the invocation name, job-id, user, title,
// copies, options and optionally the command file (standard input otherwise). programName is
// shown in the usage message. Returns the exit status: 0 when the whole command file was read
// and every printer byte reached standard output, 1 otherwise.
int runCommandFilter(int argc, const char* const* argv, const char* programName,
                     PrinterCommandSet& commandSet);

// Runs beginJob, every line of an already open input, and endJob; invalid-command errors go to
// diagnostics. Returns 0 when the input was read to its end, or the errno of the read error
// that cut it short. Neither stream is closed or flushed.
int processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* diagnostics);

// Flushes output and checks that no write to it failed. On failure writes one "ERROR: " line
// to diagnostics and returns 1; otherwise returns 0.
int finishOutput(std::FILE* output, std::FILE* diagnostics);
