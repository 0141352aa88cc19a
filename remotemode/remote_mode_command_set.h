// SPDX-License-Identifier: Apache-2.0
// The ESC/P2 remote-mode back end of maintremotejet.
#pragma once

#include <cstdio>
#include <cstring>

#include "command_filter.h"
#include "stream_calls.h"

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
    // Waits for the printer's answer to the "IQ" packet: "IQ:", then two hexadecimal digits per
    // ink, the percent left, ended by the first other byte; bytes before "IQ:" are passed over.
    // Its report is one "ATTR: " line with the marker colours, levels, names and types.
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
};
