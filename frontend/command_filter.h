// SPDX-License-Identifier: Apache-2.0
// The shared front end of the maintenance filters: arguments, input, line handling, diagnostics.
#pragma once

#include <csignal>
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
    Query,     // carried out, and its bytes ask the printer something: answerQuery follows
};

// Where the printer's answers come back: a descriptor to wait on, none, or the spooler's back
// channel, descriptor 3 when it was a pipe or a socket at the start, used from the first query
// on for a device whose backend passes the printer's answers on.
constexpr int noBackChannel = -1;
constexpr int spoolerBackChannel = -2;
constexpr int spoolerBackChannelFd = 3;

// The longest wait for a printer's answer, from the flush of the query: 10 s for the printer
// itself, and 5 s more for the spooler's network backend, which asks the printer over SNMP
// (about 4 s when the printer does not answer that) before it passes the query on.
constexpr int answerBoundSeconds = 15;

// What a back end's query needs of the job: where the printer's answers come back, the stream
// that carries the query to the printer, where the answer's report goes, what has come back so
// far, and the job's options. An answer may come in pieces, so the bytes live as long as the job.
struct BackChannel {
    int fd;                                    // a descriptor, noBackChannel or spoolerBackChannel
    std::FILE* output;                         // flushed before the wait, so the query goes out
    std::FILE* diagnostics;                    // the answer's report, or why there is none
    const volatile std::sig_atomic_t* cancel;  // set by a cancel signal: ends the wait at once
    char* pending;                             // what came back and is not dealt with yet
    std::size_t pendingSize;
    std::size_t pendingLength = 0;
    const char* options = "";  // the job's options argument, as the spooler passed it
};

// One printer language. The front end calls beginJob once, handleCommand once per matched
// line in input order, and endJob once; the object keeps whatever state the job needs.
class PrinterCommandSet {
public:
    virtual void beginJob() = 0;
    // commandText starts with the keyword's bytes and is valid only during the call.
    virtual CommandResult handleCommand(CommandKeyword keyword, const char* commandText) = 0;
    virtual void endJob() = 0;
    // Called after each command that answered Query. A back end whose commands ask the printer
    // something waits here for the answer with awaitAnswer() (answer_wait.h); one that asks
    // nothing never answers Query, and its program does not even link the wait.
    virtual void answerQuery(BackChannel& channel) { (void)channel; }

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

// Runs beginJob, every whole line of an already open input, and endJob, then flushes output,
// the stream the back end writes to; invalid-command errors go to diagnostics. A line cut short
// by a read error is not run. After a failed write nothing more is read or written, not even
// the epilogue, so output holds a prefix of the job's stream. A cancelled job reads no further
// line but still writes its epilogue. After a Query command the back end's answerQuery gets
// backChannel and the job's options. No stream is closed.
JobEnd processCommandFile(std::FILE* input, PrinterCommandSet& commandSet, std::FILE* output,
                          std::FILE* diagnostics, int backChannel = noBackChannel,
                          const char* options = "");

// Writes one "ERROR: " line for a failed job (the failed write first, then the failed read,
// then the cancellation) and returns 1; returns 0 and writes nothing for a job that ran whole.
int reportJobEnd(const JobEnd& end, std::FILE* diagnostics);
