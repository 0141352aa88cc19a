// SPDX-License-Identifier: Apache-2.0
// What lpmaint shows of queues.
#include "queue_status.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "device_kinds.h"
#include "keep_alive.h"
#include "ppd_edit.h"
#include "shown_text.h"
#include "terminal_bars.h"

namespace lpmaint {

// "3 minutes ago", for a time of the scheduler's clock.
std::string age(time_t then) {
    const long seconds = static_cast<long>(std::time(nullptr) - then);
    if (seconds < 60) return "just now";
    if (seconds < 3600) return counted(seconds / 60, "minute") + " ago";
    if (seconds < 2 * 86400) return counted(seconds / 3600, "hour") + " ago";
    return counted(seconds / 86400, "day") + " ago";
}

std::string readAt(time_t then) {
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&then));
    // Levels of more than a day ago may no longer be the printer's.
    const bool old = std::time(nullptr) - then > 86400;
    return std::string(when) + " (" + age(then) + (old ? ", old" : "") + ")";
}

std::vector<Ink> inks(const Response& attributes) {
    const std::vector<std::string> names = attributes.texts("marker-names");
    const std::vector<std::string> colours = attributes.texts("marker-colors");
    const std::vector<int> levels = attributes.integers("marker-levels");
    const std::vector<int> lowLevels = attributes.integers("marker-low-levels");
    std::vector<Ink> found;
    for (std::size_t i = 0; i < names.size() && i < levels.size(); ++i) {
        found.push_back({names[i], i < colours.size() ? colours[i] : "none", levels[i],
                         i < lowLevels.size() ? lowLevels[i] : -1});
    }
    return found;
}

bool known(int level) { return level >= 0 && level <= 100; }

// "empty", "low", "ok" or "unknown": where the ink stands against its low level.
const char* inkState(const Ink& ink) {
    if (!known(ink.level)) return "unknown";
    if (ink.level == 0) return "empty";
    if (known(ink.lowLevel) && ink.level <= ink.lowLevel) return "low";
    return "ok";
}

// The mark beside a low or empty ink, or nothing.
std::string inkMark(const Ink& ink) {
    const std::string state = inkState(ink);
    return state == "low" || state == "empty" ? " " + state : "";
}

std::string levelText(int level) { return known(level) ? std::to_string(level) + "%" : "unknown"; }

// The queue's alerts: its printer-state-reasons but "none".
std::vector<std::string> alerts(const Response& attributes) {
    std::vector<std::string> reasons;
    for (const std::string& reason : attributes.texts("printer-state-reasons")) {
        if (reason != "none") reasons.push_back(reason);
    }
    return reasons;
}

// How bars are drawn on standard output: colour as the terminal says it shows (none off a
// terminal or with NO_COLOR), block characters in a UTF-8 locale.
BarStyle barStyle() {
    BarStyle style;
    style.depth = colourDepth(isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"),
                              std::getenv("TERM"), std::getenv("COLORTERM"));
    const char* codeset = setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : "";
    style.blocks = std::strcmp(codeset, "UTF-8") == 0;
    return style;
}

void drawLevels(const std::vector<Ink>& found) {
    const BarStyle style = barStyle();
    std::size_t width = 0;
    for (const Ink& ink : found) width = std::max(width, ink.name.size());
    for (const Ink& ink : found) {
        std::printf("  %-*s  %s %s%s\n", static_cast<int>(width), ink.name.c_str(),
                    drawBar(ink.level, ink.colour, style).c_str(), levelText(ink.level).c_str(),
                    inkMark(ink).c_str());
    }
}

// Whether the device's backend passes the printer's answers back: not a file, nor the spooler's
// lpd, ipp or smb backends, nor a dnssd device that resolves to one of those (the filter's list).
bool deviceAnswers(const std::string& uri) { return silentDevice(uri.c_str()) == nullptr; }

// What status shows of one queue.
struct QueueStatus {
    std::string name;
    std::string filter;  // the filter command files reach, empty for none
    bool ours = false;   // maintenance given by lpmaint
    std::vector<std::string> commands;
    std::vector<Ink> inks;
    time_t levelsRead = 0;
    std::vector<std::string> alerts;
    bool isClass = false;  // a class of queues: the maintenance is its queues'
    std::vector<std::string> members;
    std::string state;           // "idle", "printing" or "paused"
    bool accepting = false;      // takes jobs
    bool deviceAnswers = false;  // its device can pass the printer's answers (ink levels) back
    bool keptAlive = false;      // a queue with maintenance whose use is known: the three below
    std::string keepAlive;       // its last use and next exercise, in words
    time_t lastUsed = 0;         // 0: no use known
    std::optional<time_t> nextExercise;  // 0: due now; nothing: never
};

// The queue's state in a word.
const char* stateWord(const Response& attributes) {
    switch (attributes.integer("printer-state")) {
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "paused";
    default: return "idle";
    }
}

// Whether the queue takes command files at all; one that does not has no maintenance, and its
// PPD file need not be read to tell.
bool takesCommandFiles(const Response& attributes) {
    const std::vector<std::string> formats = attributes.texts("document-format-supported");
    return std::find(formats.begin(), formats.end(), CUPS_FORMAT_COMMAND) != formats.end();
}

// Whether the queue advertises the maintenance command.
bool advertises(const Response& attributes, const std::string& keyword) {
    const std::vector<std::string> commands = attributes.texts("printer-commands");
    return std::find(commands.begin(), commands.end(), keyword) != commands.end();
}

// What status shows of a queue whose attributes are read: its PPD file is read only when the
// queue takes command files (a class has none of its own).
std::optional<QueueStatus> statusOf(Scheduler& scheduler, const std::string& queue,
                                    const std::optional<Response>& attributes,
                                    const std::optional<std::map<std::string, QueueUse>>& uses) {
    if (!attributes) return std::nullopt;
    bool ok = true;
    const std::optional<std::string> ppd = isClass(*attributes) || !takesCommandFiles(*attributes)
                                               ? std::nullopt
                                               : fetchPpd(scheduler, queue, *attributes, ok);
    if (!ok) return std::nullopt;
    QueueStatus status;
    status.name = shownText(queue);
    status.isClass = isClass(*attributes);
    status.members = attributes->texts("member-names");
    status.filter = ppd ? shownText(commandFilter(*ppd)) : "";
    status.ours = ppd && givenLanguage(*ppd).has_value();
    status.commands = attributes->texts("printer-commands");
    status.inks = inks(*attributes);
    status.levelsRead = attributes->integer("marker-change-time");
    status.alerts = alerts(*attributes);
    status.state = stateWord(*attributes);
    status.accepting = attributes->boolean("printer-is-accepting-jobs");
    status.deviceAnswers = !status.isClass && deviceAnswers(attributes->text("device-uri"));
    if (uses && !status.isClass && !status.filter.empty()) {
        const auto found = uses->find(queue);
        const QueueUse use = found != uses->end() ? found->second : QueueUse{};
        const KeepAliveSettings settings = keepAliveSettings(*attributes, Invocation{});
        status.keptAlive = true;
        status.keepAlive = shownText(keepAliveText(use, settings));
        status.lastUsed = lastUse(use);
        status.nextExercise = nextExercise(use, settings);
    }
    return status;
}

void printHuman(const QueueStatus& queue) {
    const char* name = queue.name.c_str();
    if (queue.isClass) {
        std::printf("%s: a class of queues (%s); each has its own maintenance\n", name,
                    queue.members.empty() ? "none" : joined(queue.members, ", ").c_str());
    } else if (queue.filter.empty()) {
        std::printf("%s: maintenance off\n", name);
    } else {
        std::printf("%s: maintenance on, through %s%s\n", name, queue.filter.c_str(),
                    queue.ours ? " (given by lpmaint)" : "");
    }
    std::printf("  commands: %s\n",
                queue.commands.empty() ? "none" : joined(queue.commands, " ").c_str());
    if (queue.inks.empty()) {
        std::printf("  ink levels: none known\n");
    } else {
        std::string levels;
        for (const Ink& ink : queue.inks) {
            const std::string mark = inkMark(ink);
            levels += (levels.empty() ? "" : ", ") + ink.name + " " + levelText(ink.level) +
                      (mark.empty() ? "" : " (" + mark.substr(1) + ")");
        }
        std::printf("  ink levels, read %s: %s\n", readAt(queue.levelsRead).c_str(),
                    levels.c_str());
    }
    if (!queue.isClass) {
        std::printf("  queue: %s, %s; its device %s ink levels\n", queue.state.c_str(),
                    queue.accepting ? "accepting jobs" : "not accepting jobs",
                    queue.deviceAnswers ? "can return" : "cannot return");
    }
    if (!queue.alerts.empty()) std::printf("  alerts: %s\n", joined(queue.alerts, " ").c_str());
    if (queue.keptAlive) std::printf("  keep-alive: %s\n", queue.keepAlive.c_str());
    if (std::find(queue.alerts.begin(), queue.alerts.end(), "hold-new-jobs") !=
        queue.alerts.end()) {
        std::printf("  new jobs: held, as lpmaint leaves them when it is killed while it changes "
                    "the queue; lpmaint disable %s or lpmaint enable %s releases them\n",
                    name, name);
    }
}

// One line a queue and one an ink, tab-separated; new fields only ever come at the end.
void printScript(const QueueStatus& queue) {
    std::printf("queue\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", queue.name.c_str(),
                queue.isClass          ? "class"
                : queue.filter.empty() ? "off"
                                       : "on",
                queue.filter.empty() ? "-" : queue.filter.c_str(), queue.ours ? "lpmaint" : "-",
                queue.commands.empty() ? "-" : joined(queue.commands, ",").c_str(),
                queue.alerts.empty() ? "-" : joined(queue.alerts, ",").c_str(),
                queue.isClass ? "-" : queue.state.c_str(),
                queue.isClass         ? "-"
                : queue.deviceAnswers ? "levels"
                                      : "no-levels");
    for (std::size_t i = 0; i < queue.inks.size(); ++i) {
        const Ink& ink = queue.inks[i];
        std::printf("ink\t%s\t%zu\t%s\t%s\t%d\t%ld\t%d\t%s\n", queue.name.c_str(), i + 1,
                    ink.name.c_str(), ink.colour.c_str(), ink.level,
                    static_cast<long>(queue.levelsRead), ink.lowLevel, inkState(ink));
    }
}

// The versions of the JSON and the tab-separated forms: they grow only by new members or fields
// at the end, and change only when one changes its meaning.
constexpr int jsonFormat = 1;
constexpr int scriptFormat = 1;

nlohmann::json jsonOf(const QueueStatus& queue) {
    nlohmann::json inksJson = nlohmann::json::array();
    for (const Ink& ink : queue.inks) {
        nlohmann::json entry = {{"name", ink.name},
                                {"colour", ink.colour},
                                {"level", nullptr},
                                {"low_level", nullptr},
                                {"state", inkState(ink)}};
        if (known(ink.level)) entry["level"] = ink.level;
        if (known(ink.lowLevel)) entry["low_level"] = ink.lowLevel;
        inksJson.push_back(entry);
    }
    nlohmann::json levelsRead = nullptr;
    if (!queue.inks.empty()) levelsRead = static_cast<long long>(queue.levelsRead);
    return {
        {"name", queue.name},
        {"class", queue.isClass},
        {"maintenance", !queue.filter.empty()},
        {"filter", queue.filter.empty() ? nlohmann::json(nullptr) : nlohmann::json(queue.filter)},
        {"given_by_lpmaint", queue.ours},
        {"commands", queue.commands},
        {"alerts", queue.alerts},
        {"state", queue.isClass ? nlohmann::json(nullptr) : nlohmann::json(queue.state)},
        {"accepting", queue.accepting},
        {"device_returns_levels", queue.deviceAnswers},
        {"levels_read", levelsRead},
        {"inks", inksJson},
        {"last_used", queue.keptAlive && queue.lastUsed != 0
                          ? nlohmann::json(static_cast<long long>(queue.lastUsed))
                          : nlohmann::json(nullptr)},
        {"next_exercise", queue.keptAlive && queue.nextExercise
                              ? nlohmann::json(static_cast<long long>(*queue.nextExercise))
                              : nlohmann::json(nullptr)}};
}

// A label value as Prometheus' text format writes it: backslash, quote and line feed escaped.
std::string promLabel(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool hasAlert(const QueueStatus& queue, const char* reason) {
    return std::find(queue.alerts.begin(), queue.alerts.end(), reason) != queue.alerts.end();
}

// The ink levels, low levels, alerts and reading times of the queues that hold ink levels, in
// Prometheus' text exposition format: each metric's help and type, then its samples.
void printPrometheus(const std::vector<QueueStatus>& queues) {
    // What a metric reads: a level of each ink, an alert of the queue (0 or 1), or the time.
    enum class Reads { Level, LowLevel, Alert, ReadTime };
    struct Metric {
        const char* name;
        const char* help;
        Reads reads;
        const char* alert;  // the state reason, for Reads::Alert
    };
    constexpr Metric metrics[] = {
        {"lpmaint_ink_level_percent", "Ink left, as the printer last answered; unknown left out.",
         Reads::Level, nullptr},
        {"lpmaint_ink_low_level_percent", "The level at or below which an ink counts as low.",
         Reads::LowLevel, nullptr},
        {"lpmaint_ink_low_alert", "1 while the queue has the marker-supply-low-warning alert.",
         Reads::Alert, "marker-supply-low-warning"},
        {"lpmaint_ink_empty_alert", "1 while the queue has the marker-supply-empty-warning alert.",
         Reads::Alert, "marker-supply-empty-warning"},
        {"lpmaint_ink_levels_read_timestamp_seconds", "When the printer last answered.",
         Reads::ReadTime, nullptr},
    };
    for (const Metric& metric : metrics) {
        std::printf("# HELP %s %s\n# TYPE %s gauge\n", metric.name, metric.help, metric.name);
        for (const QueueStatus& queue : queues) {
            if (queue.inks.empty()) continue;
            const std::string labels = "queue=\"" + promLabel(queue.name) + "\"";
            if (metric.reads == Reads::Alert) {
                std::printf("%s{%s} %d\n", metric.name, labels.c_str(),
                            hasAlert(queue, metric.alert) ? 1 : 0);
            } else if (metric.reads == Reads::ReadTime) {
                std::printf("%s{%s} %ld\n", metric.name, labels.c_str(),
                            static_cast<long>(queue.levelsRead));
            } else {
                for (const Ink& ink : queue.inks) {
                    const int value = metric.reads == Reads::Level ? ink.level : ink.lowLevel;
                    if (!known(value)) continue;
                    std::printf("%s{%s,ink=\"%s\",colour=\"%s\"} %d\n", metric.name, labels.c_str(),
                                promLabel(ink.name).c_str(), promLabel(ink.colour).c_str(), value);
                }
            }
        }
    }
    constexpr char lastUsed[] = "lpmaint_last_used_timestamp_seconds";
    std::printf("# HELP %s When the queue last completed a job or an exercise; 0 when no use is "
                "known.\n# TYPE %s gauge\n",
                lastUsed, lastUsed);
    for (const QueueStatus& queue : queues) {
        if (!queue.keptAlive) continue;
        std::printf("%s{queue=\"%s\"} %ld\n", lastUsed, promLabel(queue.name).c_str(),
                    static_cast<long>(queue.lastUsed));
    }
}

// Shows the queues named, or every queue: then their attributes come in one request, and only
// the PPD files of queues that take command files are read.
int status(Scheduler& scheduler, const std::vector<std::string>& queues, StatusForm form) {
    std::vector<std::pair<std::string, std::optional<Response>>> listed;
    if (queues.empty()) {
        auto all = allQueueAttributes(scheduler);
        if (!all) return failed;
        for (auto& [name, attributes] : *all) listed.emplace_back(name, std::move(attributes));
    } else {
        for (const std::string& queue : queues) listed.emplace_back(queue, std::nullopt);
    }
    int result = succeeded;
    std::vector<QueueStatus> read;
    // Each queue's last use and next exercise, from the job history in one request; the
    // tab-separated form keeps its fields.
    std::optional<std::map<std::string, QueueUse>> uses;
    if (form != StatusForm::Script) uses = queueUses(scheduler);
    if (form == StatusForm::Script) std::printf("format\t%d\n", scriptFormat);
    for (const auto& [queue, attributes] : listed) {
        std::optional<QueueStatus> status =
            attributes ? statusOf(scheduler, queue, attributes, uses)
                       : statusOf(scheduler, queue, queueAttributes(scheduler, queue), uses);
        if (!status) {
            result = failed;
            continue;
        }
        if (form == StatusForm::Human) printHuman(*status);
        if (form == StatusForm::Script) printScript(*status);
        read.push_back(std::move(*status));
    }
    if (form == StatusForm::Prometheus) printPrometheus(read);
    if (form == StatusForm::Json) {
        nlohmann::json queuesJson = nlohmann::json::array();
        for (const QueueStatus& queue : read) queuesJson.push_back(jsonOf(queue));
        const nlohmann::json document = {{"format", jsonFormat}, {"queues", queuesJson}};
        // Every text in it is escaped already (Response), and so is UTF-8.
        std::printf("%s\n",
                    document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return result;
}

}  // namespace lpmaint
