// SPDX-License-Identifier: Apache-2.0
// lpmaint: gives a queue maintenance, takes it away again, shows it, and runs it, talking to the
// scheduler through the spooler's client library.
#include "lpmaint.h"

#include <cups/cups.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "ink_check.h"
#include "keep_alive.h"
#include "maintenance_jobs.h"
#include "queue_edits.h"
#include "queue_status.h"
#include "scheduler.h"
#include "shown_text.h"

using namespace lpmaint;

int runLpmaint(int argc, char** argv) {
    const Invocation run = readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!run.error.empty()) {
        std::fprintf(stderr, "lpmaint: %s\n%s", shownText(run.error).c_str(),
                     commandUsage(run.command).c_str());
        // A monitoring system takes any other status for a state of what is checked.
        return run.command == "check" ? static_cast<int>(CheckState::Unknown) : misused;
    }
    if (run.help) {
        std::fputs(run.command.empty() ? toolUsage() : commandHelp(run.command).c_str(), stdout);
        return succeeded;
    }
    if (run.version) {
        std::printf("lpmaint %s\n", MAINT_VERSION);
        return succeeded;
    }
    if (run.host) cupsSetServer(run.host->c_str());
    if (run.user) cupsSetUser(run.user->c_str());
    if (run.encrypt) cupsSetEncryption(HTTP_ENCRYPTION_REQUIRED);
    if (run.waitSeconds != 0) jobWaitSeconds = run.waitSeconds;
    if (run.timeoutSeconds != 0) connectSeconds = requestSeconds = run.timeoutSeconds;

    if (run.command == "check") return checkInk(run);
    Scheduler scheduler;
    if (!connectTo(scheduler)) return run.command == "status" ? statusUnreached(run) : failed;
    if (run.command == "status") return status(scheduler, run);
    if (run.command == "keep-alive") return keepAlive(scheduler, run);
    std::vector<std::string> queues = run.queues;
    QueuesRead listed;  // the attributes --all read, which the jobs need not ask for again
    if (run.all) {
        const std::optional<std::vector<std::string>> found = queuesForAll(scheduler, run, listed);
        if (!found) return failed;
        queues = *found;
    }
    if (run.command == "levels" || !run.job.empty()) return runJobs(scheduler, queues, run, listed);
    // Each queue gets its own outcome; the status is the worst of them.
    int result = succeeded;
    for (const std::string& queue : queues) {
        result =
            worse(result, run.command == "enable"
                              ? enable(scheduler, queue, run.language, run.dryRun, run.waitSeconds)
                              : disable(scheduler, queue, run.waitSeconds));
    }
    return result;
}
