// SPDX-License-Identifier: Apache-2.0
// The BJL back end of maintbjlscript.
#pragma once

#include <cstdio>
#include <string_view>

#include "command_filter.h"
#include "stream_calls.h"

// Writes one BJL job: the start header, at most one "@" line per command line, the end line.
// It holds no state between lines and accepts every command; what it cannot use writes nothing.
class BjlCommandSet final : public PrinterCommandSet {
public:
    explicit BjlCommandSet(std::FILE* out = stdout) : out_(out) {}

    void beginJob() override;
    CommandResult handleCommand(CommandKeyword keyword, const char* commandText) override;
    void endJob() override;

private:
    void write(std::string_view bytes) { writeBytes(bytes.data(), bytes.size(), out_); }

    std::FILE* out_;
};
