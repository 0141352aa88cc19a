// The BJL back end of maintbjlscript.
#pragma once

#include <cstdio>

#include "command_filter.h"

// Writes one BJL job: the start header, at most one "@" line per command line, the end line.
// It holds no state between lines and accepts every command; what it cannot use writes nothing.
class BjlCommandSet final : public PrinterCommandSet {
public:
    explicit BjlCommandSet(std::FILE* out = stdout) : out_(out) {}

    void beginJob() override;
    CommandResult handleCommand(CommandKeyword keyword, const char* commandText) override;
    void endJob() override;

private:
    template <std::size_t N>
    void write(const char (&line)[N]) {
        std::fwrite(line, 1, N - 1, out_);  // without the literal's terminator
    }

    std::FILE* out_;
};
