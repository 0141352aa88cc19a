// SPDX-License-Identifier: Apache-2.0
// Keeping idle inkjets healthy: when a queue was last used, its idle time and exercise, and the
// exercise sent to a queue that sat unused for longer than its idle time.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "command_line.h"
#include "scheduler.h"

namespace lpmaint {

// What tells when a queue was last used: its last completed job in the scheduler's history
// (whoever sent it), whether it has jobs not yet completed, and its last exercise in lpmaint's
// own record, which outlasts a purged history.
struct QueueUse {
    time_t lastJob = 0;     // 0: none in the history
    bool jobsOpen = false;  // pending, held, printing or stopped jobs
    time_t exercised = 0;   // 0: none in the record
    bool exerciseFailed = false;
};

// When the queue was last used, as far as anything tells; 0 when nothing does.
time_t lastUse(const QueueUse& use);

// Every queue's use: the scheduler's job history in one request, and lpmaint's record; nothing,
// with the reason told, when the history cannot be read.
std::optional<std::map<std::string, QueueUse>> queueUses(Scheduler& scheduler);

// A queue's idle time and exercise ("nozzle-check", "clean" or "none"): --idle and --exercise,
// else the queue's defaults (lpadmin -p QUEUE -o keep-alive-idle-default=7d -o
// keep-alive-exercise-default=clean), else 7 days and the nozzle check. problem names a value
// that cannot be used, and then the others are not to be trusted.
struct KeepAliveSettings {
    long idleSeconds = 7 * 86400L;
    std::string exercise = "nozzle-check";
    std::string problem;
};
KeepAliveSettings keepAliveSettings(const Response& attributes, const Invocation& run);

// When the queue's next exercise is due: 0 when it is due now, nothing when it never is (left
// out, or a setting that cannot be used).
std::optional<time_t> nextExercise(const QueueUse& use, const KeepAliveSettings& settings);

// What status says of a queue's keep-alive: its last use, and when its exercise is next due.
std::string keepAliveText(const QueueUse& use, const KeepAliveSettings& settings);

// Exercises every queue named (or, with --all, every queue with maintenance) that sat unused for
// longer than its idle time, says for each what it did and why, and records each exercise.
int keepAlive(Scheduler& scheduler, const Invocation& run);

}  // namespace lpmaint
