// SPDX-License-Identifier: Apache-2.0
// A changed PPD text, read by the spooler's own PPD reader as the scheduler will read it, before
// lpmaint sends it.
#pragma once

#include <optional>
#include <string>

// What is wrong with giving a queue the PPD text `after` in place of `before` (none for a queue
// without a PPD file) so that command files reach `filter`: "" when the reader loads it, routes
// command files to `filter` alone, and sees every other filter line of `before` the same;
// otherwise the reason, in words that end a sentence.
std::string checkEdit(const std::optional<std::string>& before, const std::string& after,
                      const char* filter);
