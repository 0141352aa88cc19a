// SPDX-License-Identifier: Apache-2.0
// The front end's wait for a printer's answer, offered to back ends whose commands ask the
// printer something: back channel, deadline, cancel and a bounded buffer. The answer's grammar
// is the back end's.
#pragma once

#include <cstddef>

#include "command_filter.h"

// How far the bytes that came back from the printer hold an answer.
enum class AnswerState {
    Incomplete,  // no whole answer yet
    Complete,    // a whole answer: its report line is written
    Unreadable,  // an answer that cannot be read: no report
};

struct AnswerScan {
    AnswerState state;
    // Leading bytes that are done with: for a complete or unreadable answer, up to its end; for
    // no whole answer yet, those no answer can begin in.
    std::size_t consumed;
};

// Reads one back end's answers. read() looks for the first answer in bytes, what has come back
// and is not yet consumed. For a complete answer it writes its report into report: whole lines,
// each ended by a line feed, then a NUL, built from the values read, never from the printer's
// bytes.
class AnswerReader {
public:
    virtual AnswerScan read(const char* bytes, std::size_t length, char* report,
                            std::size_t reportSize) const = 0;

protected:
    AnswerReader() = default;
    AnswerReader(const AnswerReader&) = default;
    AnswerReader& operator=(const AnswerReader&) = default;
    ~AnswerReader() = default;
};

// Where the spooler gives a back channel (or channel.fd names one), flushes the query to the
// printer and waits at most answerBoundSeconds for its answer, handing what arrives to reader.
// An answer tells what the printer holds when it sends it, so the first whole answer that comes
// after the flush is this query's, even one a printer sends late for an earlier query; what
// came back before the query's last byte left the job is passed over, also while a slow reader
// holds the flush up. Writes the answer's report, or one "WARNING: " line
// when none came or it could not be read, or when the device passes no answers back; a cancel
// ends the wait at once and writes nothing. Without a back channel it does nothing at all. A
// failed flush leaves the output's error set for the job to report.
void awaitAnswer(BackChannel& channel, const AnswerReader& reader);
