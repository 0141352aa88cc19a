// SPDX-License-Identifier: Apache-2.0
// The shared front end of the maintenance filters: arguments, input, line handling, diagnostics.
#pragma once

#include <cstddef>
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
    Query,     // carried out, and its bytes ask the printer something: the front end waits for
               // the answer on the back channel, if there is one, and hands it to readAnswer
};

// How far the bytes that came back from the printer hold the answer to a query.
enum class AnswerState {
    Incomplete,  // no whole answer yet
    Complete,    // a whole answer: its report line is written
    Unreadable,  // an answer that cannot be read: no report
};

struct AnswerScan {
    AnswerState state;
    std::size_t unneeded;  // Incomplete: leading bytes no answer can begin in, which may be dropped
};

// One printer language. The front end calls beginJob once, handleCommand once per matched
// line in input order, and endJob once; the object keeps whatever state the job needs.
class PrinterCommandSet {
public:
    virtual void beginJob() = 0;
    // commandText starts with the keyword's bytes and is valid only during the call.
    virtual CommandResult handleCommand(CommandKeyword keyword, const char* commandText) = 0;
    virtual void endJob() = 0;
    // Looks for the answer to the last Query command in bytes, all that has come back from the
    // printer since the query (less what earlier calls called unneeded). For a complete answer
    // it writes one line, ended by a line feed and a NUL, into report: built from the values
    // read, never from the printer's bytes. Only a back end that answers Query overrides it.
    virtual AnswerScan readAnswer(const char* bytes, std::size_t length, char* report,
                                  std::size_t reportSize) {
        (void)bytes, (void)report, (void)reportSize;
        return {AnswerState::Unreadable, length};
    }

protected:
    PrinterCommandSet() = default;
    PrinterCommandSet(const PrinterCommandSet&) = default;
    PrinterCommandSet& operator=(const PrinterCommandSet&) = default;
    ~PrinterCommandSet() = default;
};

// Runs one job as the spooler starts it: argv holds the invocation name, job-id, user, title,
// copies, options and optionally the command file (standard input otherwise). programName is
// shown in the usage message. Returns the exit status: 0 when the whole command file was read
// and every printer byte reached standard output, 1 otherwise, after one "ERROR: " line.
// SIGPIPE and SIGXFSZ are ignored, so a gone reader or a file-size limit is a failed write;
// SIGTERM, SIGINT and SIGHUP cancel the job, which still finishes its printer data.
int runCommandFilter(int argc, const char* const* argv, const char* programName,
                     PrinterCommandSet& commandSet);

// How a job's input and output ended; all zero for a job that ran to the end of its input.
struct JobEnd {
    int readError = 0;     // errno of the read that cut the input short
    int writeError = 0;    // errno of the first failed write of printer data
    int cancelSignal = 0;  // the signal that cancelled the job
};

// Where the printer's answers come back: a descriptor to wait on, none, or the spooler's back
// channel, descriptor 3, looked at when the first query is sent (a pipe or a socket, unless
// DEVICE_URI names a file, which never answers).
constexpr int noBackChannel = -1;
constexpr int spoolerBackChannel = -2;

// The longest wait for a printer's answer, from the flush of the query. The spooler's network
// backend passes an answer on about 4 s after the query, since it asks the printer over SNMP first.
constexpr int answerBoundSeconds = 10;

// Runs beginJob, every whole line of an already open input, and endJob, then flushes output,
// the stream the back end writes to; invalid-command errors go to diagnostics. A line cut short
// by a read error is not run. After a failed write nothing more is read or written, not even
// the epilogue, so output holds a prefix of the job's stream. A cancelled job reads no further
// line but still writes its epilogue. After a Query command the output is flushed and the answer
// waited for on backChannel, at most answerBoundSeconds; the answer's report, or one "WARNING: " line when none
// came, goes to diagnostics. No stream is closed.
JobEnd processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
                          std::FILE* diagnostics, int backChannel = noBackChannel);

// Writes one "ERROR: " line for a failed job (the failed write first, then the failed read,
// then the cancellation) and returns 1; returns 0 and writes nothing for a job that ran whole.
int reportJobEnd(const JobEnd& end, std::FILE* diagnostics);
