// SPDX-License-Identifier: Apache-2.0
// Maintenance jobs: sent to queues, waited for side by side, and reported.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "queue_forms.h"
#include "scheduler.h"

namespace lpmaint {

// The longest a maintenance job may take before lpmaint cancels it, from when it was sent, on
// the monotonic clock: a levels job waits at most 15 s for the printer, and the backend may take
// a few seconds to reach it. --wait sets another.
extern int jobWaitSeconds;

// One maintenance command for one queue: the line its job carries, the keyword the queue must
// offer, and the command as the administrator would type it ("clean black"), for the report.
struct Order {
    std::string queue;
    std::string line;
    std::string keyword;
    std::string typed;
};

// The status of an order whose job was never sent (the queue may not receive it, or a stop
// signal came first).
constexpr int notSent = -1;

// The attributes of queues read in one request, by name.
using QueuesRead = std::map<std::string, Response>;

// Sends each order's job to its queue where the queue may receive it (saying why not where it
// may not), waits for all the jobs side by side, and reports each; each order's status, in
// order, notSent for one whose job was never sent. The queues' attributes are the ones listed
// where the caller has read them already. With levels, the report is the ink levels the job
// read; with collected, they are kept there instead of shown.
std::vector<int> runOrders(Scheduler& scheduler, const std::vector<Order>& orders, bool levels,
                           const QueuesRead& listed, std::vector<LevelsRead>* collected = nullptr);

// Sends the command (levels: ReportLevels) to every queue that may receive it, waits for all
// the jobs side by side, and reports each; the status is the worst of theirs.
int runJobs(Scheduler& scheduler, const std::vector<std::string>& queues, const Invocation& run,
            const QueuesRead& listed);

// The queues --all means for the command: for maintenance and levels, every queue that offers
// the command and takes command files (for levels, only those whose device can answer), their
// attributes kept in listed; for disable, every queue that lpmaint gave maintenance. Classes
// never.
std::optional<std::vector<std::string>> queuesForAll(Scheduler& scheduler, const Invocation& run,
                                                     QueuesRead& listed);

}  // namespace lpmaint
