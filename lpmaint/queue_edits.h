// SPDX-License-Identifier: Apache-2.0
// Giving a queue maintenance and taking it away again, through the scheduler.
#pragma once

#include <optional>
#include <string>

#include "ppd_edit.h"
#include "scheduler.h"

namespace lpmaint {

// Give the queue maintenance, or take it away. The scheduler holds the queue's new jobs for the
// look and the change; a job the queue prints, or that may start now, keeps it from changing:
// they wait up to idleWaitSeconds for it to end (0: not at all), then refuse and change nothing.
int enable(Scheduler& scheduler, const std::string& queue, std::optional<PrinterLanguage> asked,
           bool dryRun, int idleWaitSeconds);

int disable(Scheduler& scheduler, const std::string& queue, int idleWaitSeconds);

}  // namespace lpmaint
