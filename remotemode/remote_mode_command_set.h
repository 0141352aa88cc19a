// SPDX-License-Identifier: Apache-2.0
// The ESC/P2 remote-mode back end of maintremotejet.
#pragma once

#include <cstdio>
#include <cstring>

#include "answer_wait.h"
#include "command_filter.h"
#include "stream_calls.h"

// The low level of every ink when the job's options set none: what print-server monitoring warns
// at by default (20 %), so that the queue's alert and the monitoring's warning agree.
constexpr int defaultInkLowLevel = 20;

// Reads the printer's answer to the "IQ" packet: "IQ:", then two hexadecimal digits per ink, the
// percent left, ended by the first other byte; bytes before "IQ:" are passed over in bulk. Its
// report is one "ATTR: " line with the marker colours, high levels, levels, low levels, names
// and types, then one "STATE: " line for each of marker-supply-low-warning (some ink at or below
// lowLevel) and marker-supply-empty-warning (some ink empty): "+" sets it, "-" clears it.
class LevelsAnswerReader final : public AnswerReader {
public:
    explicit LevelsAnswerReader(int lowLevel = defaultInkLowLevel) : lowLevel_(lowLevel) {}
    AnswerScan read(const char* bytes, std::size_t length, char* report,
                    std::size_t reportSize) const override;

private:
    int lowLevel_;
};

// The ink low level that the job's options set ("ink-low-level=N", a whole number from 0 to
// 100), or defaultInkLowLevel; any other value gets one "WARNING: " line on diagnostics.
int readInkLowLevel(const char* options, std::FILE* diagnostics);

// Writes one remote-mode job: reset and remote-mode entry, one or two packets per accepted
// command, then remote-mode exit, a page end when a page was printed, and a final reset.
// ReportLevels is a query: the printer answers it with its ink levels.
class RemoteModeCommandSet final : public PrinterCommandSet {
public:
    explicit RemoteModeCommandSet(std::FILE* out = stdout) : out_(out) {}

    void beginJob() override;
    // Invalid only for a SetAlignment line without two integers; then nothing is written.
    CommandResult handleCommand(CommandKeyword keyword, const char* commandText) override;
    void endJob() override;
    // Waits for the printer's answer to the "IQ" packet and reports it (LevelsAnswerReader),
    // with the low level the job's options set, read at the job's first query.
    void answerQuery(BackChannel& channel) override;

private:
    // Writes the sequences back to back with one call: one stream call per command, not per
    // packet, since the line loop's cost is mostly stream calls.
    template <std::size_t... N>
    void write(const unsigned char (&... sequences)[N]) {
        unsigned char bytes[(N + ...)];
        std::size_t filled = 0;
        ((std::memcpy(bytes + filled, sequences, N), filled += N), ...);
        writeBytes(bytes, sizeof bytes, out_);
    }

    std::FILE* out_;
    bool pagePrinted_ = false;  // set by a page command, read by endJob
    int inkLowLevel_ = -1;      // read from the options at the first query; -1 until then
};
