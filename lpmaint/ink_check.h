// SPDX-License-Identifier: Apache-2.0
// lpmaint check: the ink levels of queues as a check of a monitoring system reads them (Nagios,
// Icinga, Checkmk): one status line, performance data, exit 0, 1, 2 or 3.
#pragma once

#include "command_line.h"

namespace lpmaint {

// The check's states, which are its exit statuses.
enum class CheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// Checks the queues named (or, with --all, every queue with maintenance whose device can return
// levels) and prints the one status line; returns the worst state: critical, then warning, then
// unknown, then ok. A scheduler that cannot be reached is unknown.
int checkInk(const Invocation& run);

}  // namespace lpmaint
