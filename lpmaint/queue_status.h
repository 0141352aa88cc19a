// SPDX-License-Identifier: Apache-2.0
// lpmaint status: reads the queues' attributes (one request for them all) and the PPD files of
// those that take command files, and shows them in the form asked for.
#pragma once

#include "command_line.h"
#include "scheduler.h"

namespace lpmaint {

// Shows the queues named, or every queue; with --output, writes the Prometheus form to the file
// whole.
int status(Scheduler& scheduler, const Invocation& run);

// What status does when the scheduler cannot be reached: the Prometheus form still says so.
int statusUnreached(const Invocation& run);

}  // namespace lpmaint
