// The ESC/P2 remote-mode back end of maintremotejet.
#pragma once

#include <cstdio>

#include "command_filter.h"

// Writes one remote-mode job: reset and remote-mode entry, one or two packets per accepted
// command, then remote-mode exit, a page end when a page was printed, and a final reset.
class RemoteModeCommandSet final : public PrinterCommandSet {
public:
    explicit RemoteModeCommandSet(std::FILE* out = stdout) : out_(out) {}

    void beginJob() override;
    // Invalid only for a SetAlignment line without two integers; then nothing is written.
    CommandResult handleCommand(CommandKeyword keyword, const char* commandText) override;
    void endJob() override;

private:
    template <std::size_t N>
    void write(const unsigned char (&bytes)[N]) {
        std::fwrite(bytes, 1, N, out_);
    }

    std::FILE* out_;
    bool pagePrinted_ = false;  // set by a page command, read by endJob
};
