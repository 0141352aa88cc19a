// SPDX-License-Identifier: Apache-2.0
// Giving a queue maintenance and taking it away again, through the scheduler.
#pragma once

#include <optional>
#include <string>

#include "ppd_edit.h"
#include "scheduler.h"

namespace lpmaint {

int enable(Scheduler& scheduler, const std::string& queue, std::optional<PrinterLanguage> asked,
           bool dryRun);

int disable(Scheduler& scheduler, const std::string& queue);

}  // namespace lpmaint
