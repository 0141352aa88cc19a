// SPDX-License-Identifier: Apache-2.0
// Keeping idle inkjets healthy: an exercise for a queue only where it sat unused.
#include "keep_alive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "maintenance_jobs.h"
#include "queue_meaning.h"
#include "shown_text.h"
#include "whole_file.h"

namespace lpmaint {

namespace {

// lpmaint's record of its exercises: each queue's last one, when and whether it was done.
struct Exercise {
    // Seconds since 1970, as written to and read from the record.
    time_t when = 0;
    bool done = false;
};
using Record = std::map<std::string, Exercise>;

// Written as the first line of every record. readRecord passes over it, like any line starting
// with '#'.
constexpr char recordHead[] =
    "# lpmaint keep-alive: each queue's last exercise: the queue, when (seconds since 1970, "
    "UTC), done or failed\n";

// The record's folder: the one systemd gives the service (StateDirectory=, the first where it
// names several), else the one the build names.
std::string recordFolder() {
    // STATE_DIRECTORY may list several folders separated by colons. Only the text before the first
    // colon is used, so /var/lib/a:/var/lib/b gives /var/lib/a.
    const char* given = std::getenv("STATE_DIRECTORY");
    if (given != nullptr && *given != '\0') {
        const std::string folders = given;
        return folders.substr(0, folders.find(':'));
    }
    return MAINT_STATE_DIR;
}

std::string recordPath() { return recordFolder() + "/keep-alive"; }

// The record as it stands; lines that are not its own are passed over.
Record readRecord() {
    Record record;
    // A missing or unreadable file gives no lines, and so an empty record.
    std::ifstream file(recordPath());
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string queue, when, how;
        // A line needs a queue, a tab, an all-digit time, a tab and a word. Other lines are
        // skipped. Any word but "done" counts as failed, and a later line for the same queue
        // replaces an earlier one.
        if (!std::getline(fields, queue, '\t') || !std::getline(fields, when, '\t') ||
            !std::getline(fields, how) || when.empty() ||
            when.find_first_not_of("0123456789") != std::string::npos)
            continue;
        record[queue] = {static_cast<time_t>(std::strtoll(when.c_str(), nullptr, 10)),
                         how == "done"};
    }
    return record;
}

// Whether lpmaint can write its record, made if missing; says why not.
bool recordWritable() {
    const std::string folder = recordFolder();
    // Makes only the last folder of the path. A folder that already exists is fine.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        fail("Unable to make the folder of lpmaint's record of exercises, %s - %s; nothing sent.",
             folder.c_str(), std::strerror(errno));
        return false;
    }
    // Checked before anything is sent, so an exercise is not sent when it could not be recorded
    // afterwards.
    if (access(folder.c_str(), W_OK) != 0) {
        fail("Unable to write lpmaint's record of exercises in %s - %s; nothing sent. Run "
             "keep-alive as root, as its service does.",
             folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Writes the record whole, so that a reader sees the old record or the new one, never a part.
bool writeRecord(const Record& record) {
    // The map keeps queues in name order, so the record is written sorted by queue.
    std::string text = recordHead;
    for (const auto& [queue, exercise] : record) {
        text += queue + "\t" + std::to_string(static_cast<long long>(exercise.when)) + "\t" +
                (exercise.done ? "done" : "failed") + "\n";
    }
    const std::string path = recordPath();
    // errno from the failed write feeds the message below.
    if (writeWhole(path, text, 0644)) return true;
    fail("Unable to write lpmaint's record of exercises, %s - %s", path.c_str(),
         std::strerror(errno));
    return false;
}

// "2026-12-13 10:00 (3 days ago)", "2026-12-20 10:00 (in 6 days)".
std::string stamp(time_t then) {
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::localtime(&then));
    // Positive for a time still to come, negative for one past.
    const long apart = static_cast<long>(then - std::time(nullptr));
    // What has passed counts whole units; what is to come, the nearest (a week away is 7 days).
    const long seconds = apart < 0 ? -apart
                                   : apart + (apart < 3600     ? 30
                                              : apart < 172800 ? 1800
                                                               : 43200);
    if (seconds < 60) return std::string(when) + " (just now)";
    // Minutes are used below an hour, hours below two days (172800 seconds), and days from then
    // on. So 30 hours away shows as hours.
    const std::string span = seconds < 3600     ? counted(seconds / 60, "minute")
                             : seconds < 172800 ? counted(seconds / 3600, "hour")
                                                : counted(seconds / 86400, "day");
    return std::string(when) + " (" + (apart < 0 ? span + " ago" : "in " + span) + ")";
}

// The exercise's job line, its keyword, and what the administrator would type.
Order exerciseOrder(const std::string& queue, const std::string& exercise) {
    // The fields are the queue, the job line, the keyword the queue must advertise, and what the
    // administrator would type. Any exercise other than "clean" becomes the nozzle check.
    if (exercise == "clean") return {queue, "Clean all", "Clean", "clean"};
    return {queue, "PrintSelfTestPage", "PrintSelfTestPage", "nozzle-check"};
}

// Why a queue whose exercise is due is not exercised now, or "" when nothing keeps it.
std::string reasonToWait(const Response& attributes, const QueueUse& use,
                         const std::string& keyword, const std::string& queue) {
    // Only the first reason that applies is given, tested in this order.
    if (!advertises(attributes, keyword)) return "it does not offer " + keyword;
    if (attributes.integer("printer-state") == IPP_PSTATE_STOPPED)
        return "paused (cupsenable " + queue + " resumes it)";
    if (!attributes.boolean("printer-is-accepting-jobs"))
        return "it does not accept jobs (cupsaccept " + queue + " lets it take them)";
    if (attributes.integer("printer-state") == IPP_PSTATE_PROCESSING) return "it is printing";
    if (use.jobsOpen) return "it holds jobs that have not printed yet";
    return "";
}

// Says what keep-alive does with one queue; the order of its exercise where one is due now.
std::optional<Order> decide(const std::string& queue, const Response& attributes,
                            const QueueUse& use, const Invocation& run, int& result) {
    // The unescaped name goes to fail(); shown goes to what is printed.
    const char* name = queue.c_str();  // escaped where it is shown
    const std::string shown = shownText(queue);
    if (isClass(attributes)) {
        std::printf("%s: a class: each of its queues is kept on its own; nothing sent.\n",
                    shown.c_str());
        return std::nullopt;
    }
    if (!takesCommandFiles(attributes)) {
        std::printf("%s: no maintenance (lpmaint enable %s gives it some); nothing sent.\n",
                    shown.c_str(), shown.c_str());
        return std::nullopt;
    }
    const KeepAliveSettings settings = keepAliveSettings(attributes, run);
    if (!settings.problem.empty()) {
        // A setting that cannot be used marks the run as failed, but the other queues are still
        // decided.
        fail("%s: %s; skipped.", name, settings.problem.c_str());
        result = failed;
        return std::nullopt;
    }
    if (settings.exercise == "none") {
        std::printf("%s: left out (exercise none); nothing sent.\n", shown.c_str());
        return std::nullopt;
    }
    const std::string idle = durationText(settings.idleSeconds);
    const time_t used = lastUse(use);
    // Dereferencing is sound here: nextExercise returns nothing only on a problem or on "none",
    // and both returned earlier.
    const time_t due = *nextExercise(use, settings);
    // A failed exercise with no use since it waits one idle time before the next try. That wait is
    // reported here, instead of as a use within the idle time.
    if (due != 0 && use.exerciseFailed && use.exercised >= used) {
        std::printf("%s: its last exercise, %s, failed (the printer may be off); the next try is "
                    "due %s; nothing sent.\n",
                    shown.c_str(), stamp(use.exercised).c_str(), stamp(due).c_str());
        return std::nullopt;
    }
    if (due != 0) {
        std::printf("%s: used %s, within its idle time of %s; nothing sent, the next exercise is "
                    "due %s.\n",
                    shown.c_str(), stamp(used).c_str(), idle.c_str(), stamp(due).c_str());
        return std::nullopt;
    }
    const Order order = exerciseOrder(queue, settings.exercise);
    const std::string wait = reasonToWait(attributes, use, order.keyword, queue);
    // used is 0 only when there is neither a completed job in the history nor an exercise that was
    // done.
    const std::string why =
        used == 0 ? "no use known (no completed job in the scheduler's "
                    "history, no exercise in lpmaint's record)"
                  : "unused since " + stamp(used) + ", longer than its idle time of " + idle;
    if (!wait.empty()) {
        std::printf("%s: %s, but skipped: %s; nothing sent.\n", shown.c_str(), why.c_str(),
                    shownText(wait).c_str());
        return std::nullopt;
    }
    if (run.dryRun) {
        std::printf("%s: %s: lpmaint keep-alive would send %s; nothing sent (--dry-run).\n",
                    shown.c_str(), why.c_str(), order.typed.c_str());
        return std::nullopt;
    }
    std::printf("%s: %s: %s.\n", shown.c_str(), why.c_str(), order.typed.c_str());
    // Only this path hands back an order. Every other path prints why nothing is sent.
    return order;
}

}  // namespace

time_t lastUse(const QueueUse& use) {
    // A failed exercise is not use. With lastJob 100 and exercised 200, the result is 200 if the
    // exercise was done and 100 if it failed.
    return std::max(use.lastJob, use.exerciseFailed ? time_t{0} : use.exercised);
}

std::optional<std::map<std::string, QueueUse>> queueUses(Scheduler& scheduler) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    char every[HTTP_MAX_URI];
    // A single Get-Jobs request at the scheduler's root URI, with which-jobs all, covers every
    // queue's history at once.
    httpAssembleURI(HTTP_URI_CODING_ALL, every, sizeof every, "ipp", nullptr, "localhost",
                    ippPort(), "/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, every);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* const wanted[] = {"job-printer-uri", "job-state", "time-at-completed", "job-name",
                                  "document-format"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr,
                  wanted);
    const Response response(cupsDoRequest(scheduler.http(), request, "/"));
    // Without the history, a queue used yesterday would look unused: nothing is sent then.
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        fail("Unable to read the scheduler's job history - %s", lastFailure().c_str());
        return std::nullopt;
    }
    std::map<std::string, QueueUse> uses;
    std::string queue, name, format;
    int state = 0;
    time_t completed = 0;
    // Each job's attributes form a group; a separator, or the end, closes it.
    for (ipp_attribute_t* a = ippFirstAttribute(response.get());;
         a = ippNextAttribute(response.get())) {
        const char* attribute = a != nullptr ? ippGetName(a) : nullptr;
        // A null name marks a separator between groups. The leading operation group has no
        // job-printer-uri, so it records nothing.
        if (attribute == nullptr) {
            // Reading the ink levels moves no ink: the daily reading must not count as use.
            const bool levelsRead = format == CUPS_FORMAT_COMMAND && name == "ReportLevels";
            // Only completed jobs count as use, and the latest completion time wins.
            if (!queue.empty() && state == IPP_JSTATE_COMPLETED && !levelsRead)
                uses[queue].lastJob = std::max(uses[queue].lastJob, completed);
            // Every state from pending up to, but not including, canceled counts as open: pending,
            // held, processing and stopped.
            if (!queue.empty() && state >= IPP_JSTATE_PENDING && state < IPP_JSTATE_CANCELED)
                uses[queue].jobsOpen = true;
            if (a == nullptr) break;
            // Resets the fields so that one job's values never carry into the next job's group.
            queue.clear(), name.clear(), format.clear(), state = 0, completed = 0;
            continue;
        }
        const auto text = [a] {
            const char* value = ippGetString(a, 0, nullptr);
            return std::string(value != nullptr ? value : "");
        };
        if (std::strcmp(attribute, "job-printer-uri") == 0)
            queue = jobDestination(ippGetString(a, 0, nullptr));
        if (std::strcmp(attribute, "job-state") == 0) state = ippGetInteger(a, 0);
        if (std::strcmp(attribute, "time-at-completed") == 0) completed = ippGetInteger(a, 0);
        if (std::strcmp(attribute, "job-name") == 0) name = text();
        if (std::strcmp(attribute, "document-format") == 0) format = text();
    }
    // Exercises in the record are merged in afterwards. A queue with no history still gets an
    // entry.
    for (const auto& [recorded, exercise] : readRecord()) {
        uses[recorded].exercised = exercise.when;
        uses[recorded].exerciseFailed = !exercise.done;
    }
    return uses;
}

KeepAliveSettings keepAliveSettings(const Response& attributes, const Invocation& run) {
    KeepAliveSettings settings;
    const std::string idle = queueDefault(attributes, "keep-alive-idle-default");
    // An idleSeconds of 0 means none was given. The precedence is the invocation, then the queue's
    // default, then the struct's 7 days.
    if (run.idleSeconds != 0) {
        settings.idleSeconds = run.idleSeconds;
    } else if (!idle.empty()) {
        const std::optional<long> seconds = durationSeconds(idle);
        if (seconds) settings.idleSeconds = *seconds;
        // A default that does not parse leaves idleSeconds at 7 days and sets problem, which
        // callers treat as "do not exercise".
        if (!seconds)
            settings.problem =
                "keep-alive-idle-default=" + idle + " is no duration such as 7d, 36h or 90s";
    }
    const std::string exercise = queueDefault(attributes, "keep-alive-exercise-default");
    if (!run.exercise.empty()) {
        settings.exercise = run.exercise;
    } else if (!exercise.empty()) {
        if (isExercise(exercise)) settings.exercise = exercise;
        // An unusable exercise replaces any problem with the idle time, so only the last problem
        // is told.
        if (!isExercise(exercise))
            settings.problem =
                "keep-alive-exercise-default=" + exercise + " is not nozzle-check, clean or none";
    }
    return settings;
}

std::optional<time_t> nextExercise(const QueueUse& use, const KeepAliveSettings& settings) {
    if (!settings.problem.empty() || settings.exercise == "none") return std::nullopt;
    const time_t used = lastUse(use);
    // Due one idle time after last use. With no use known at all, it is due now.
    time_t due = used == 0 ? 0 : used + settings.idleSeconds;
    // A failed exercise (the printer off, say) is tried again once per idle time, no more.
    if (use.exerciseFailed && use.exercised + settings.idleSeconds > due)
        due = use.exercised + settings.idleSeconds;
    // Any time already reached or past is reported as 0, meaning due now.
    return due <= std::time(nullptr) ? 0 : due;
}

std::string keepAliveText(const QueueUse& use, const KeepAliveSettings& settings) {
    if (!settings.problem.empty()) return settings.problem;
    if (settings.exercise == "none") return "left out (exercise none)";
    const time_t used = lastUse(use);
    // Dereferencing is sound: the problem and "none" cases returned above.
    const time_t due = *nextExercise(use, settings);
    return std::string(used == 0 ? "no use known" : "last used " + stamp(used)) + "; " +
           settings.exercise + " every " + durationText(settings.idleSeconds) + " unused, " +
           (due == 0 ? "due now" : "next due " + stamp(due));
}

int keepAlive(Scheduler& scheduler, const Invocation& run) {
    std::vector<std::string> queues;
    QueuesRead listed;  // their attributes, which the exercises need not ask for again
    int result = succeeded;
    if (run.all) {
        auto all = allQueueAttributes(scheduler);
        if (!all) return failed;
        for (auto& [queue, attributes] : *all) {
            // Classes and queues without command-file maintenance are dropped silently under
            // --all. Named queues go on to decide(), which says why.
            if (isClass(attributes) || !takesCommandFiles(attributes)) continue;
            queues.push_back(queue);
            listed.emplace(queue, std::move(attributes));
        }
    } else {
        for (const std::string& queue : run.queues) {
            std::optional<Response> attributes = queueAttributes(scheduler, queue);
            if (!attributes) {
                // A named queue that cannot be read fails the run, but the rest still go ahead.
                result = failed;
                continue;
            }
            queues.push_back(queue);
            listed.emplace(queue, std::move(*attributes));
        }
    }
    const std::optional<std::map<std::string, QueueUse>> uses = queueUses(scheduler);
    // Without the history, every queue could look unused, so nothing is sent.
    if (!uses) return failed;
    if (!run.dryRun && !queues.empty() && !recordWritable()) return failed;
    std::vector<Order> orders;
    for (const std::string& queue : queues) {
        const auto found = uses->find(queue);
        // A queue that is in neither the history nor the record gets an empty QueueUse, so no use
        // is known and its exercise is due now.
        const QueueUse use = found != uses->end() ? found->second : QueueUse{};
        if (std::optional<Order> order = decide(queue, listed.at(queue), use, run, result))
            orders.push_back(std::move(*order));
    }
    if (orders.empty()) return result;
    // Flushes the decisions printed so far, so they appear before anything written while the
    // orders run.
    std::fflush(stdout);
    // One send time is recorded for every order in this run.
    const time_t sent = std::time(nullptr);
    const std::vector<int> results = runOrders(scheduler, orders, false, listed);
    // Read again just before writing, so the entries of queues not exercised now are kept.
    Record record = readRecord();
    for (std::size_t i = 0; i < orders.size(); ++i) {
        // Only a job that was sent counts, done or not: one that never left is tried next time.
        if (results[i] != notSent) record[orders[i].queue] = {sent, results[i] == succeeded};
        // An order that was never sent still counts as a failure of the run, even though it is
        // left out of the record.
        result = worse(result, results[i] == notSent ? failed : results[i]);
    }
    // A record that cannot be written fails the run, even when every exercise was done.
    if (!writeRecord(record)) result = failed;
    return result;
}

}  // namespace lpmaint
