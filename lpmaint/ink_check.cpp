// SPDX-License-Identifier: Apache-2.0
// The ink levels of queues as a monitoring system's check reads them.
#include "ink_check.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "queue_meaning.h"
#include "scheduler.h"

namespace lpmaint {

namespace {

// Used when the invocation's criticalPercent is negative, which means no value was given. An ink
// at or below this level is critical.
constexpr int defaultCritical = 10;  // percent
// This is the last of three sources for the warning threshold. The invocation's warningPercent
// comes first, then the ink's own lowLevel, then this value.
constexpr int defaultWarning = 20;   // the filters' low level, where a queue gives none

// The return after the switch gives UNKNOWN for any value outside the four named states.
const char* stateName(CheckState state) {
    switch (state) {
    case CheckState::Ok: return "OK";
    case CheckState::Warning: return "WARNING";
    case CheckState::Critical: return "CRITICAL";
    case CheckState::Unknown: return "UNKNOWN";
    }
    return "UNKNOWN";
}

// The worse of two states: critical, then warning, then unknown, then ok.
CheckState worseState(CheckState a, CheckState b) {
    // Each state has its own rank, so a queue that cannot be read (unknown) never hides a low ink
    // on another queue (warning or critical).
    auto rank = [](CheckState s) {
        return s == CheckState::Critical  ? 3
               : s == CheckState::Warning ? 2
               : s == CheckState::Unknown ? 1
                                          : 0;
    };
    // A tie can only mean a equals b, so returning a then loses nothing.
    return rank(a) >= rank(b) ? a : b;
}

// A performance label as the plugin guidelines quote it: in single quotes, one doubled.
std::string perfLabel(const std::string& text) {
    std::string label = "'";
    // Every single quote is doubled and every other character is copied, so it's becomes 'it''s'
    // once the outer quotes are added.
    for (const char c : text) label += c == '\'' ? std::string("''") : std::string(1, c);
    return label + "'";
}

// The status line's text holds no '|', which would start the performance data.
std::string lineText(std::string text) {
    // A queue named a|b shows as a/b. A bare | would make the monitoring system read the rest of
    // the line as performance data.
    for (char& c : text) {
        if (c == '|') c = '/';
    }
    return text;
}

// Holds one queue's share of the status line. checkInk merges the state with worseState and joins
// said and perf across all queues.
struct QueueCheck {
    CheckState state = CheckState::Ok;
    std::string said;  // what the line says of the queue
    std::string perf;  // its performance data
};

// Checks one queue's inks against the thresholds; labels carry the queue's name where several
// queues are checked.
QueueCheck checkQueue(const std::string& queue, const Response& attributes, const Invocation& run,
                      bool named) {
    QueueCheck check;
    // No inks at all gives unknown rather than ok, so a queue whose levels were never read does
    // not pass unnoticed.
    const std::vector<Ink> found = inks(attributes);
    if (found.empty()) {
        check.state = CheckState::Unknown;
        check.said = queue + ": no ink levels known (lpmaint levels " + queue + " reads them)";
        return check;
    }
    const int critical = run.criticalPercent >= 0 ? run.criticalPercent : defaultCritical;
    std::vector<std::string> low, shown;
    for (const Ink& ink : found) {
        // A level outside 0 to 100 is unknown. It is written as U in the performance data and
        // plays no part in the state or the text.
        const bool known = ink.level >= 0 && ink.level <= 100;
        // The warning threshold is chosen per ink. With no invocation value, an ink with lowLevel
        // 15 is ok at 18%, while an ink with no lowLevel warns at 20%.
        const int warning = run.warningPercent >= 0 ? run.warningPercent
                            : ink.lowLevel >= 0     ? ink.lowLevel
                                                    : defaultWarning;
        // named is true only when a single queue is listed, so the label is just the ink's name.
        // With several queues, the queue name is put in front to keep labels apart.
        const std::string label = named ? ink.name : queue + " " + ink.name;
        // Black at 18%, with warning 20 and critical 10, gives 'Black'=18%;20;10;0;100. The fields
        // are value, warning, critical, minimum and maximum.
        check.perf += (check.perf.empty() ? "" : " ") + perfLabel(label) + "=" +
                      (known ? std::to_string(ink.level) + "%" : std::string("U")) + ";" +
                      std::to_string(warning) + ";" + std::to_string(critical) + ";0;100";
        if (!known) continue;
        shown.push_back(ink.name + " " + std::to_string(ink.level) + "%");
        // Critical is tested first, so a level at or below both thresholds counts only as
        // critical. With critical 10 and warning 20, 10% is critical and 20% is warning.
        if (ink.level <= critical) {
            check.state = worseState(check.state, CheckState::Critical);
            low.push_back(ink.name + " " + std::to_string(ink.level) + "% (critical at " +
                          std::to_string(critical) + "%)");
        } else if (ink.level <= warning) {
            check.state = worseState(check.state, CheckState::Warning);
            low.push_back(ink.name + " " + std::to_string(ink.level) + "% (warning at " +
                          std::to_string(warning) + "%)");
        }
    }
    // Names only the low inks when any are low, otherwise every known level.
    check.said = queue + ": " + joined(low.empty() ? shown : low, ", ");
    const long age =
        static_cast<long>(std::time(nullptr) - attributes.integer("marker-change-time"));
    // A maxAgeSeconds of zero or less turns the age test off. Old levels raise the state to
    // warning only when oldAs is exactly "warning", and to unknown otherwise. They never lower a
    // worse state.
    if (run.maxAgeSeconds > 0 && age > run.maxAgeSeconds) {
        check.state = worseState(
            check.state, run.oldAs == "warning" ? CheckState::Warning : CheckState::Unknown);
        check.said += "; levels read " + durationText(age) + " ago, older than " +
                      durationText(run.maxAgeSeconds);
    }
    return check;
}

// The queues --all means: every queue with maintenance that can read levels.
bool checked(const Response& attributes) {
    // A queue is left out if any one of these fails.
    return !isClass(attributes) && takesCommandFiles(attributes) &&
           advertises(attributes, "ReportLevels") && deviceAnswers(attributes.text("device-uri"));
}

// Adds the " | " separator only when there is performance data. Returns the state's number as the
// exit status.
int finish(CheckState state, const std::string& said, const std::string& perf) {
    std::printf("INK %s - %s%s%s\n", stateName(state), lineText(said).c_str(),
                perf.empty() ? "" : " | ", perf.c_str());
    return static_cast<int>(state);
}

}  // namespace

int checkInk(const Invocation& run) {
    Scheduler scheduler;
    // An unreachable scheduler ends the check at once as unknown, with no performance data.
    if (!connectTo(scheduler))
        return finish(CheckState::Unknown,
                      "the scheduler at " + Scheduler::where() + " cannot be reached", "");
    // The attributes are optional so that a named queue that cannot be read stays in the list and
    // is reported rather than dropped.
    std::vector<std::pair<std::string, std::optional<Response>>> queues;
    if (run.all) {
        auto all = allQueueAttributes(scheduler);
        if (!all) return finish(CheckState::Unknown, "the queues cannot be listed", "");
        for (auto& [queue, attributes] : *all) {
            if (checked(attributes)) queues.emplace_back(queue, std::move(attributes));
        }
        // With --all, finding no queue to check is unknown, so a check that watches nothing gets
        // noticed.
        if (queues.empty()) return finish(CheckState::Unknown, "no queue reads ink levels", "");
    } else {
        for (const std::string& queue : run.queues)
            queues.emplace_back(queue, queueAttributes(scheduler, queue));
    }
    CheckState state = CheckState::Ok;
    std::vector<std::string> said;
    std::string perf;
    for (const auto& [queue, attributes] : queues) {
        const std::string name = shownText(queue);
        if (!attributes || isClass(*attributes)) {
            state = worseState(state, CheckState::Unknown);
            // A named class or an unreadable queue makes the whole result at least unknown, but
            // the other queues are still checked.
            said.push_back(name + (attributes ? ": a class, not a queue" : ": cannot be read"));
            continue;
        }
        // The size counts every listed queue, unreadable ones too. So one readable queue among two
        // named ones still gets labels that carry its name.
        const QueueCheck check = checkQueue(name, *attributes, run, queues.size() == 1);
        state = worseState(state, check.state);
        said.push_back(check.said);
        perf += (perf.empty() ? "" : " ") + check.perf;
    }
    return finish(state, joined(said, "; "), perf);
}

}  // namespace lpmaint
