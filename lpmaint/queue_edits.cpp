// SPDX-License-Identifier: Apache-2.0
// Giving a queue maintenance and taking it away again.
#include "queue_edits.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ppd_check.h"
#include "printer_language.h"
#include "queue_meaning.h"
#include "shown_text.h"

namespace lpmaint {

// Says that a class cannot be given maintenance or have it taken away, and what to do instead.
int refuseClass(const Response& attributes, const std::string& queue, const char* command) {
    const std::vector<std::string> members = attributes.texts("member-names");
    return fail("%s is a class, not a queue: %s each of its queues instead (%s).", queue.c_str(),
                command, members.empty() ? "it has none" : joined(members, ", ").c_str());
}

// A job that keeps the queue from changing now: one it prints, one waiting to print on a queue
// that is not paused, which may start at any moment, and one whose document is still coming in:
// the scheduler made it before new jobs were held, and it waits to print as soon as the document
// is whole. Named as the scheduler names it: by the queue or class it was sent to.
struct BusyJob {
    std::string name;
    bool printing = false;
};

// The job that keeps the queue busy, if any; ok is false, with the reason told, when the jobs
// cannot be looked at (and then the queue must not change).
std::optional<BusyJob> busyJob(Scheduler& scheduler, const std::string& queue, bool paused,
                               bool& ok) {
    ipp_t* request = newRequest(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    const char* const wanted[] = {"job-id", "job-state", "job-printer-uri", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  wanted);
    const Response response(cupsDoRequest(scheduler.http(), request, "/"));
    ok = response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    if (!ok) {
        fail("Unable to look at the jobs of %s - %s. Nothing changed.", queue.c_str(),
             lastFailure().c_str());
        return std::nullopt;
    }
    int id = 0, state = 0;
    bool incoming = false;
    std::string destination;
    // Each job's attributes form a group; a separator, or the end, closes it.
    for (ipp_attribute_t* a = ippFirstAttribute(response.get());;
         a = ippNextAttribute(response.get())) {
        const char* name = a != nullptr ? ippGetName(a) : nullptr;
        if (name == nullptr) {
            const bool busy = state == IPP_JSTATE_PROCESSING ||
                              ((state == IPP_JSTATE_PENDING || incoming) && !paused);
            if (id != 0 && busy)
                return BusyJob{
                    (destination.empty() ? queue : destination) + "-" + std::to_string(id),
                    state == IPP_JSTATE_PROCESSING};
            if (a == nullptr) return std::nullopt;
            id = state = 0;
            incoming = false;
            continue;
        }
        if (std::strcmp(name, "job-id") == 0) id = ippGetInteger(a, 0);
        if (std::strcmp(name, "job-state") == 0) state = ippGetInteger(a, 0);
        for (int i = 0; std::strcmp(name, "job-state-reasons") == 0 && i < ippGetCount(a); ++i) {
            const char* reason = ippGetString(a, i, nullptr);
            incoming = incoming || (reason != nullptr && std::strcmp(reason, "job-incoming") == 0);
        }
        if (std::strcmp(name, "job-printer-uri") == 0)
            destination = jobDestination(ippGetString(a, 0, nullptr));
    }
}

// The stop signal (Ctrl-C, SIGTERM, SIGHUP) that came while they were held, taken, or 0.
int pendingStop() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, number) != 1) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        int taken = 0;
        sigwait(&one, &taken);
        return number;
    }
    return 0;
}

// Changing the PPD file of a queue while it prints makes the scheduler print that job again from
// the start. With new jobs held, waits up to waitSeconds for the queue to have no job that
// prints, or waits to print on a queue that is not paused; true once it has none. Otherwise says
// which job keeps it busy and to come back once the queue is idle, or that a stop signal ended
// the wait, and returns false.
bool awaitIdle(Scheduler& scheduler, const Response& attributes, const std::string& queue,
               const char* command, int waitSeconds) {
    const bool paused = attributes.integer("printer-state") == IPP_PSTATE_STOPPED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        bool ok = false;
        const std::optional<BusyJob> job = busyJob(scheduler, queue, paused, ok);
        if (!ok) return false;
        if (!job) return true;
        if (const int stop = pendingStop()) {
            fail("The wait for %s to finish job %s was interrupted (%s); nothing changed.",
                 queue.c_str(), job->name.c_str(), strsignal(stop));
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string after =
                waitSeconds > 0 ? " after " + counted(waitSeconds, "second") : "";
            fail("%s %s job %s%s: changing its PPD file while a job prints would make the "
                 "scheduler print that job again from the start. Nothing changed; run lpmaint %s "
                 "%s once the queue is idle (lpstat -p %s).",
                 queue.c_str(), job->printing ? "is printing" : "has waiting", job->name.c_str(),
                 after.c_str(), command, queue.c_str(), queue.c_str());
            return false;
        }
        const timespec pause{0, 500000000L};
        nanosleep(&pause, nullptr);
    }
}

// Holds the queue's new jobs for as long as it lives, so that none starts between the look at
// the queue and the change, and releases them when it goes, on every path out: Ctrl-C, SIGTERM
// and SIGHUP take effect once they are released. A queue left holding (lpmaint was killed) is
// released here too.
class NewJobsHeld {
public:
    NewJobsHeld(Scheduler& scheduler, const std::string& queue, const char* command)
        : scheduler_(scheduler), queue_(queue) {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
        sigprocmask(SIG_BLOCK, &stops, &previous_);
        const Response response(
            cupsDoRequest(scheduler.http(), newRequest(IPP_OP_HOLD_NEW_JOBS, queue), "/admin/"));
        held_ = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
        if (held_) return;
        if (refusedForRights()) {
            fail("%s needs an administrator of the scheduler: run it as root (sudo lpmaint %s %s).",
                 command, command, queue.c_str());
        } else {
            fail("Unable to hold the new jobs of %s for the change - %s. Nothing changed.",
                 queue.c_str(), lastFailure().c_str());
        }
    }
    ~NewJobsHeld() {
        if (held_) {
            const Response response(cupsDoRequest(
                scheduler_.http(), newRequest(IPP_OP_RELEASE_HELD_NEW_JOBS, queue_), "/admin/"));
            if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
                fail("Unable to release the new jobs of %s - %s. They wait until lpmaint enable or "
                     "disable %s runs again.",
                     queue_.c_str(), lastFailure().c_str(), queue_.c_str());
            }
        }
        std::fflush(stdout);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    NewJobsHeld(const NewJobsHeld&) = delete;
    NewJobsHeld& operator=(const NewJobsHeld&) = delete;
    bool held() const { return held_; }

private:
    Scheduler& scheduler_;
    const std::string& queue_;
    sigset_t previous_{};
    bool held_ = false;
};

// Releases the new jobs of a queue that holds them, as lpmaint leaves one that it was killed
// while changing, where enable or disable has nothing else to change.
void releaseLeftHold(Scheduler& scheduler, const Response& attributes, const std::string& queue,
                     const char* command) {
    const std::vector<std::string> reasons = attributes.texts("printer-state-reasons");
    if (std::find(reasons.begin(), reasons.end(), "hold-new-jobs") == reasons.end()) return;
    const NewJobsHeld released(scheduler, queue, command);
}

// A PPD file with a line that starts like lpmaint's mark but is no block lpmaint wrote (a
// vendor's line, or a block cut or changed by hand): lpmaint cannot tell what is its own, so it
// changes nothing and says so.
bool refuseForeignMark(const std::string& ppd, const std::string& queue, const char* command) {
    if (maintenanceMark(ppd) != MaintenanceMark::Foreign) return false;
    fail("The PPD file of %s has a *%%lpmaint-begin line that is no block lpmaint wrote whole, so "
         "%s changed nothing. Look at it (lpstat -l -p %s shows its file), and give the queue a "
         "PPD file without it (lpadmin -p %s -P FILE).",
         queue.c_str(), command, queue.c_str(), queue.c_str());
    return true;
}

extern "C" char** environ;  // what diff gets

// Runs diff with the arguments and returns what it wrote, its status in status (-1 when it could
// not be run).
std::string runDiff(const char* const* arguments, int& status) {
    status = -1;
    int output[2];
    if (pipe(output) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t child = 0;
    const bool started = posix_spawnp(&child, "diff", &actions, nullptr,
                                      const_cast<char* const*>(arguments), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while (started && (got = read(output[0], chunk, sizeof chunk)) != 0) {
        if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
        if (got < 0 && errno != EINTR) break;
    }
    close(output[0]);
    if (started && waitpid(child, &status, 0) != child) status = -1;
    return text;
}

// Writes the diff: as it is where a program reads it (patch applies it to the queue's file,
// control bytes and all), escaped line by line on a terminal.
void writeDiff(const std::string& diff) {
    if (!isatty(STDOUT_FILENO)) {
        std::fwrite(diff.data(), 1, diff.size(), stdout);
        return;
    }
    for (std::size_t start = 0; start < diff.size();) {
        std::size_t end = diff.find('\n', start);
        if (end == std::string::npos) end = diff.size();
        std::printf("%s\n", shownText(diff.substr(start, end - start)).c_str());
        start = end + 1;
    }
}

// Shows the change from one PPD text to another as a unified diff, with the system's diff, on
// standard output. False with the reason told when it cannot.
bool showChange(const std::string& queue, const std::string& before, const std::string& after) {
    char beforePath[1024], afterPath[1024];
    const int beforeFd = cupsTempFd(beforePath, sizeof beforePath);
    const int afterFd = cupsTempFd(afterPath, sizeof afterPath);
    bool written =
        beforeFd >= 0 && afterFd >= 0 &&
        write(beforeFd, before.data(), before.size()) == static_cast<ssize_t>(before.size()) &&
        write(afterFd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
    const int writeError = errno;
    if (beforeFd >= 0) close(beforeFd);
    if (afterFd >= 0) close(afterFd);
    int status = -1;
    if (written) {
        const std::string now = queue + ".ppd (now)", then = queue + ".ppd (after enable)";
        const char* const arguments[] = {"diff",      "-u",      "--label",
                                         now.c_str(), "--label", then.c_str(),
                                         beforePath,  afterPath, nullptr};
        const std::string diff = runDiff(arguments, status);
        written = status != -1;
        if (written && WIFEXITED(status) && WEXITSTATUS(status) <= 1) writeDiff(diff);
    }
    if (beforeFd >= 0) unlink(beforePath);
    if (afterFd >= 0) unlink(afterPath);
    // diff says 1 for texts that differ.
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        fail("Unable to show the change with diff - %s",
             std::strerror(written ? ECHILD : writeError));
        return false;
    }
    return true;
}

// What enable and disable start from: the queue's attributes and its PPD file (none for a raw
// queue).
struct QueueToChange {
    Response attributes;
    std::optional<std::string> ppd;
};

// Reads the queue for the command; nothing, with the reason told, for a queue that cannot be
// read, a class, or a PPD file with a mark that is not lpmaint's.
std::optional<QueueToChange> readQueueToChange(Scheduler& scheduler, const std::string& queue,
                                               const char* command) {
    std::optional<Response> attributes = queueAttributes(scheduler, queue);
    if (!attributes) return std::nullopt;
    if (isClass(*attributes)) {
        refuseClass(*attributes, queue, command);
        return std::nullopt;
    }
    bool ok = false;
    std::optional<std::string> ppd = fetchPpd(scheduler, queue, *attributes, ok);
    if (!ok || (ppd && refuseForeignMark(*ppd, queue, command))) return std::nullopt;
    return QueueToChange{std::move(*attributes), std::move(ppd)};
}

int enable(Scheduler& scheduler, const std::string& queue, std::optional<PrinterLanguage> asked,
           bool dryRun, int idleWaitSeconds) {
    const std::optional<QueueToChange> read = readQueueToChange(scheduler, queue, "enable");
    if (!read) return failed;
    const Response& attributes = read->attributes;
    const std::optional<std::string>& ppd = read->ppd;
    // A wrong language gives a printer bytes it prints as garbage: without certainty, refuse.
    const std::string makeAndModel = attributes.text("printer-make-and-model");
    const std::optional<PrinterLanguage> language =
        asked ? asked : queueLanguage(ppd, makeAndModel, attributes.text("printer-device-id"));
    if (!language) {
        return fail("The printer language of %s is not certain from its make and model (%s), PPD "
                    "file or device ID. If the printer takes ESC/P2 remote-mode commands, run: "
                    "lpmaint enable %s --language escp2; if it takes BJL commands: lpmaint "
                    "enable %s --language bjl.",
                    queue.c_str(), makeAndModel.c_str(), queue.c_str(), queue.c_str());
    }
    const std::string given = ppd ? enableMaintenance(*ppd, *language) : rawQueuePpd(*language);
    // A dry run keeps standard output for the diff alone, so that it can go to patch.
    std::FILE* said = dryRun ? stderr : stdout;
    if (ppd && given == *ppd) {
        if (!dryRun) releaseLeftHold(scheduler, attributes, queue, "enable");
        std::fprintf(said, "%s: maintenance is already on, through %s; nothing changed.\n",
                     shownText(queue).c_str(), filterFor(*language));
        return succeeded;
    }
    // The scheduler's own reader must see the change as lpmaint means it.
    const std::string wrong = checkEdit(ppd, given, filterFor(*language));
    if (dryRun) {
        std::fprintf(said,
                     "%s: lpmaint enable would give it maintenance, through %s (%s); nothing "
                     "changed:\n",
                     shownText(queue).c_str(), filterFor(*language), languageName(*language));
        if (!showChange(queue, ppd ? *ppd : "", given)) return failed;
    }
    if (!wrong.empty()) {
        return fail("%s cannot have maintenance as its PPD file reads: %s. Nothing changed%s.",
                    shownText(queue).c_str(), wrong.c_str(),
                    dryRun ? "" : " (lpmaint enable --dry-run shows the change it would make)");
    }
    if (dryRun) return succeeded;
    const NewJobsHeld held(scheduler, queue, "enable");
    if (!held.held() || !awaitIdle(scheduler, attributes, queue, "enable", idleWaitSeconds) ||
        !storePpd(scheduler, queue, given, "enable"))
        return failed;
    std::printf("%s: maintenance on, through %s (%s).\n", shownText(queue).c_str(),
                filterFor(*language), languageName(*language));
    return succeeded;
}

// Once a queue has had a filter for command files, the scheduler keeps the commands bit of its
// printer type for as long as it runs and in its saved state, and keeps advertising commands
// (the PPD file's list, else AutoConfigure, Clean, PrintSelfTestPage) that no job can carry out
// any more: no request clears it, not even making the queue raw. Says so when it is the case
// after disable, and what clears it. A raw queue takes every format, command files too, and
// lists no commands, but the bit stays in its printer type all the same.
void tellCommandsLeft(Scheduler& scheduler, const std::string& queue, bool raw) {
    const std::optional<Response> after = queueAttributes(scheduler, queue);
    if (!after) return;
    if (raw) {
        if ((after->integer("printer-type") & CUPS_PRINTER_COMMANDS) == 0) return;
        std::printf("%s: the scheduler still marks the queue as one that takes maintenance "
                    "commands (its printer type keeps the commands bit), though no filter carries "
                    "them out: it keeps that once a queue has had a filter for them, and a raw "
                    "queue sends their command files to the printer as they are. lpmaint(8) says "
                    "how to clear it.\n",
                    shownText(queue).c_str());
        return;
    }
    if (takesCommandFiles(*after)) return;
    const std::vector<std::string> commands = after->texts("printer-commands");  // escaped
    if (commands.empty() || commands[0] == "none") return;
    std::printf("%s: the scheduler still advertises the commands %s, though the queue takes no "
                "command files: it keeps them once a queue has had a filter for them. Their "
                "jobs are refused. lpmaint(8) says how to clear it.\n",
                shownText(queue).c_str(), joined(commands, ", ").c_str());
}

int disable(Scheduler& scheduler, const std::string& queue, int idleWaitSeconds) {
    const std::optional<QueueToChange> read = readQueueToChange(scheduler, queue, "disable");
    if (!read) return failed;
    const std::optional<std::string>& ppd = read->ppd;
    if (!ppd || !givenLanguage(*ppd)) {
        releaseLeftHold(scheduler, read->attributes, queue, "disable");
        std::printf("%s: no maintenance given by lpmaint; nothing changed.\n",
                    shownText(queue).c_str());
        return succeeded;
    }
    const std::string before = disableMaintenance(*ppd);
    const NewJobsHeld held(scheduler, queue, "disable");
    if (!held.held() ||
        !awaitIdle(scheduler, read->attributes, queue, "disable", idleWaitSeconds) ||
        !storePpd(scheduler, queue, before, "disable"))
        return failed;
    std::printf("%s: maintenance off; the queue is as it was before%s.\n", shownText(queue).c_str(),
                before.empty() ? " (raw)" : "");
    tellCommandsLeft(scheduler, queue, before.empty());
    return succeeded;
}

}  // namespace lpmaint
