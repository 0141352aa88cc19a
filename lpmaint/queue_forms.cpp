// SPDX-License-Identifier: Apache-2.0
// The forms lpmaint shows queues in.
#include "queue_forms.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "terminal_bars.h"

namespace lpmaint {

namespace {

// "3 minutes ago", for a time of the scheduler's clock.
std::string age(time_t then) {
    // Seconds from then to now on this host's clock, cut to whole units: 150 gives 150 / 60 = 2
    // minutes ago, 7200 gives 2 hours ago, and hours go on up to 47 before days take over at
    // 172800. A time ahead of the clock gives a negative count, and so "just now".
    const long seconds = static_cast<long>(std::time(nullptr) - then);
    if (seconds < 60) return "just now";
    if (seconds < 3600) return counted(seconds / 60, "minute") + " ago";
    if (seconds < 2 * 86400) return counted(seconds / 3600, "hour") + " ago";
    return counted(seconds / 86400, "day") + " ago";
}

// A level known() accepts shows as its number with a percent sign (45 gives "45%"); any other
// value shows as "unknown".
std::string levelText(int level) { return known(level) ? std::to_string(level) + "%" : "unknown"; }

// The word beside a low or empty ink, standing out where colour is on; empty for the others.
std::string inkMark(const Ink& ink, ColourDepth depth) {
    // Only the states "low" and "empty" get a word, and only "empty" is emphasised in the strong
    // form.
    const std::string state = inkState(ink);
    if (state != "low" && state != "empty") return "";
    return emphasised(state, state == "empty", depth);
}

// Prints a line, broken at spaces to the width; its further lines indented under its text.
// Without a width (off a terminal) lines stay whole, for grep and the like.
void printLine(const std::string& line, std::size_t width) {
    // Width 0 is the off-terminal case: the line goes out whole, with its own line feed.
    if (width == 0) {
        std::printf("%s\n", line.c_str());
        return;
    }
    // wrapped() is trusted to end its text with a line feed, since fputs adds none; six spaces
    // indent the broken-off lines under the text after the queue name.
    std::fputs(wrapped(line, width, "      ").c_str(), stdout);
}

// The versions of the JSON and the tab-separated forms: they grow only by new members or fields
// at the end, and change only when one changes its meaning.
constexpr int jsonFormat = 1;
// printScriptHead writes this as the first line, "format" then a tab then 1, ahead of any queue
// lines.
constexpr int scriptFormat = 1;

nlohmann::json timeOrNull(bool known, time_t when) {
    // Null rather than 0 lets a reader of the JSON tell "not known" from a real time at the epoch.
    return known ? nlohmann::json(static_cast<long long>(when)) : nlohmann::json(nullptr);
}

nlohmann::json inksJson(const std::vector<Ink>& inks) {
    nlohmann::json list = nlohmann::json::array();
    for (const Ink& ink : inks) {
        // level and low_level start as null and are filled only when known(), so every entry
        // always carries all six keys.
        nlohmann::json entry = {{"name", ink.name},       {"colour", ink.colour},
                                {"level", nullptr},       {"low_level", nullptr},
                                {"state", inkState(ink)}, {"type", ink.type}};
        if (known(ink.level)) entry["level"] = ink.level;
        if (known(ink.lowLevel)) entry["low_level"] = ink.lowLevel;
        list.push_back(entry);
    }
    return list;
}

nlohmann::json jsonOf(const QueueStatus& queue) {
    // "maintenance" is derived from a non-empty filter, and "filter" is null rather than "" when
    // it is empty; "state" is null for a class; value_or(0) only fills the time argument that
    // timeOrNull ignores when next_exercise is not known.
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
        {"levels_read", timeOrNull(!queue.inks.empty(), queue.levelsRead)},
        {"inks", inksJson(queue.inks)},
        {"last_used", timeOrNull(queue.keptAlive && queue.lastUsed != 0, queue.lastUsed)},
        {"next_exercise", timeOrNull(queue.keptAlive && queue.nextExercise.has_value(),
                                     queue.nextExercise.value_or(0))},
        {"unusable_low_level", queue.unusableLowLevel ? nlohmann::json(*queue.unusableLowLevel)
                                                      : nlohmann::json(nullptr)}};
}

void printDocument(const nlohmann::json& document) {
    // Every text in it is escaped already (Response), and so is UTF-8.
    std::printf("%s\n",
                document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// A label value as Prometheus' text format writes it: backslash, quote and line feed escaped.
std::string promLabel(const std::string& text) {
    std::string escaped;
    // A backslash or quote gets a backslash before it; a line feed becomes the two characters \n.
    // Example: a"b\c gives a\"b\\c.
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

// A percent as a ratio: 45 -> "0.45".
std::string ratio(int percent) {
    char text[16];
    // %g drops trailing zeros: 45 gives 0.45, 100 gives 1, 5 gives 0.05. Sixteen bytes hold any
    // int percent.
    std::snprintf(text, sizeof text, "%g", percent / 100.0);
    return text;
}

// Whether a queue has series: it takes maintenance, or holds ink levels all the same.
bool exported(const QueueStatus& queue) {
    // A class never has series, even with ink levels.
    return !queue.isClass && (!queue.filter.empty() || !queue.inks.empty());
}

// The labels of each ink of a queue: its name, and a count after a name seen before in it, so
// that no two series are the same.
std::vector<std::string> inkLabels(const QueueStatus& queue) {
    std::vector<std::string> labels;
    std::map<std::string, int> seen;
    for (const Ink& ink : queue.inks) {
        // The count goes up per name within this queue only: inks named Black, Cyan, Black give
        // the labels Black, Cyan and "Black (2)".
        const int count = ++seen[ink.name];
        const std::string name =
            count == 1 ? ink.name : ink.name + " (" + std::to_string(count) + ")";
        // The braces are left out: the caller opens with "{" and the sample closes with "}" after
        // any labels of its own.
        labels.push_back("queue=\"" + promLabel(queue.name) + "\",ink=\"" + promLabel(name) + "\"");
    }
    return labels;
}

}  // namespace

std::string readAt(time_t then) {
    char when[64];
    // Local time, in a sortable form.
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&then));
    // Levels of more than a day ago may no longer be the printer's.
    const bool old = std::time(nullptr) - then > 86400;
    return std::string(when) + " (" + age(then) + (old ? ", old" : "") + ")";
}

Output standardOutput() {
    Output output;
    // Colour as the terminal says it shows (none off a terminal or with NO_COLOR), block
    // characters in a UTF-8 locale.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    // NO_COLOR, TERM and COLORTERM decide the depth alongside whether output is a terminal.
    output.style.depth = colourDepth(terminal, std::getenv("NO_COLOR"), std::getenv("TERM"),
                                     std::getenv("COLORTERM"));
    // setlocale with "" takes the locale from the environment; when that fails the codeset is "",
    // and so block characters stay off.
    const char* codeset = setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : "";
    output.style.blocks = std::strcmp(codeset, "UTF-8") == 0;
    // Off a terminal no width is measured, so lines are not broken.
    if (!terminal) return output;
    winsize size{};
    const char* columns = std::getenv("COLUMNS");
    const long wanted = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    // The terminal's own column count wins; failing that, COLUMNS if it is from 20 to 1000
    // (COLUMNS=120 gives 120, COLUMNS=5 gives 80); else 80.
    output.width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                   : wanted >= 20 && wanted <= 1000 ? static_cast<std::size_t>(wanted)
                                                    : 80;
    return output;
}

void drawLevels(const std::vector<Ink>& found, const Output& output) {
    const BarStyle& style = output.style;
    std::size_t name = 0;
    // The widest name in display cells, so that every bar starts in the same column.
    for (const Ink& ink : found) name = std::max(name, cells(ink.name));
    // "  NAME  [BAR] 100% empty": the bar takes what the line leaves, 10 to 40 cells.
    const long room =
        output.width == 0 ? 40 : static_cast<long>(output.width) - static_cast<long>(name) - 17;
    const int width = static_cast<int>(std::clamp(room, 10L, 40L));
    std::vector<std::pair<int, std::string>> levels;
    for (const Ink& ink : found) levels.emplace_back(ink.level, ink.colour);
    // drawBars gives one bar per ink, in the order of found, so bars[i] belongs to found[i].
    const std::vector<std::string> bars = drawBars(levels, style, width);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Ink& ink = found[i];
        const std::string mark = inkMark(ink, style.depth);
        // Never negative, since name is the largest cells() among these inks.
        const std::string padding(name - cells(ink.name), ' ');
        std::printf("  %s%s  %s %s%s%s\n", ink.name.c_str(), padding.c_str(), bars[i].c_str(),
                    levelText(ink.level).c_str(), mark.empty() ? "" : " ", mark.c_str());
    }
}

void printHuman(const QueueStatus& queue, const Output& output) {
    // Every line goes through show, so each is wrapped to the width on a terminal and left whole
    // off it.
    const auto show = [&output](const std::string& line) { printLine(line, output.width); };
    const std::string& name = queue.name;
    if (queue.isClass) {
        show(name + ": a class of queues (" +
             (queue.members.empty() ? "none" : joined(queue.members, ", ")) +
             "); each has its own maintenance");
    } else if (queue.filter.empty()) {
        show(name + ": maintenance off");
    } else {
        show(name + ": maintenance on, through " + queue.filter +
             (queue.ours ? " (given by lpmaint)" : ""));
    }
    show("  commands: " +
         (queue.commands.empty() ? std::string("none") : joined(queue.commands, " ")));
    if (queue.inks.empty()) {
        show("  ink levels: none known");
    } else {
        const ColourDepth depth = output.style.depth;
        std::string levels;
        for (const Ink& ink : queue.inks) {
            const std::string mark = inkMark(ink, depth);
            levels += (levels.empty() ? "" : ", ") + ink.name + " " + levelText(ink.level) +
                      (mark.empty() ? "" : " (" + mark + ")");
        }
        show("  ink levels, read " + readAt(queue.levelsRead) + ": " + levels);
    }
    if (!queue.isClass) {
        show("  queue: " + queue.state + ", " +
             (queue.accepting ? "accepting jobs" : "not accepting jobs") + "; its device " +
             (queue.deviceAnswers ? "can return" : "cannot return") + " ink levels");
    }
    if (!queue.alerts.empty()) {
        // Different alerts can read as the same words; each wording is shown once, in the order
        // first met.
        std::vector<std::string> said;
        for (const std::string& alert : queue.alerts) {
            const std::string words = alertWords(alert);
            if (std::find(said.begin(), said.end(), words) == said.end()) said.push_back(words);
        }
        show("  alerts: " + joined(said, ", "));
    }
    if (queue.unusableLowLevel) {
        // The text states that a job falls back to 20 when this value is unusable; the line also
        // names the lpadmin call that replaces it.
        show("  low level: ink-low-level-default=\"" + *queue.unusableLowLevel +
             "\" is not a whole number from 0 to 100, so every job uses 20 and warns; "
             "lpadmin -p " +
             name + " -o ink-low-level-default=N sets a usable one");
    }
    if (queue.keptAlive) show("  keep-alive: " + queue.keepAlive);
    // The hold-new-jobs alert is what lpmaint enable and disable release when they find it.
    if (hasAlert(queue.alerts, "hold-new-jobs")) {
        show("  new jobs: held, as lpmaint leaves them when it is killed while it changes the "
             "queue; lpmaint disable " +
             name + " or lpmaint enable " + name + " releases them");
    }
}

void printScriptHead() { std::printf("format\t%d\n", scriptFormat); }

void printScript(const QueueStatus& queue) {
    // An unknown time is written as "-", as every empty field is, so no field is ever empty and
    // splitting on tabs keeps the count.
    const auto timeField = [](bool known, time_t when) {
        return known ? std::to_string(static_cast<long long>(when)) : std::string("-");
    };
    // The position of each field is the tab-separated format: new fields go only after the last,
    // and scriptFormat changes only when one changes meaning.
    const std::string fields[] = {
        queue.name,
        queue.isClass          ? "class"
        : queue.filter.empty() ? "off"
                               : "on",
        queue.filter.empty() ? "-" : queue.filter,
        queue.ours ? "lpmaint" : "-",
        queue.commands.empty() ? "-" : joined(queue.commands, ","),
        queue.alerts.empty() ? "-" : joined(queue.alerts, ","),
        queue.isClass ? "-" : queue.state,
        queue.isClass         ? "-"
        : queue.deviceAnswers ? "levels"
                              : "no-levels",
        // Fields added later, always at the end.
        queue.accepting ? "accepting" : "not-accepting",
        timeField(!queue.inks.empty(), queue.levelsRead),
        timeField(queue.keptAlive && queue.lastUsed != 0, queue.lastUsed),
        timeField(queue.keptAlive && queue.nextExercise.has_value(),
                  queue.nextExercise.value_or(0)),
        queue.unusableLowLevel ? *queue.unusableLowLevel : "-",
    };
    std::string line = "queue";
    for (const std::string& field : fields) line += "\t" + field;
    std::printf("%s\n", line.c_str());
    // One line per ink after its queue line, numbered from 1, with level and low level as their
    // raw integers even where known() rejects them, and the queue's read time repeated on each.
    for (std::size_t i = 0; i < queue.inks.size(); ++i) {
        const Ink& ink = queue.inks[i];
        std::printf("ink\t%s\t%zu\t%s\t%s\t%d\t%ld\t%d\t%s\t%s\n", queue.name.c_str(), i + 1,
                    ink.name.c_str(), ink.colour.c_str(), ink.level,
                    static_cast<long>(queue.levelsRead), ink.lowLevel, inkState(ink),
                    ink.type.c_str());
    }
}

void printJson(const std::vector<QueueStatus>& queues) {
    nlohmann::json list = nlohmann::json::array();
    for (const QueueStatus& queue : queues) list.push_back(jsonOf(queue));
    // The same top level, format and queues, as the levels document below, so one reader can take
    // either.
    printDocument({{"format", jsonFormat}, {"queues", list}});
}

void printLevelsJson(const std::vector<LevelsRead>& read) {
    nlohmann::json list = nlohmann::json::array();
    for (const LevelsRead& levels : read) {
        list.push_back({{"name", levels.queue},
                        {"answered", levels.answered},
                        {"message", levels.answered ? nlohmann::json(nullptr)
                                                    : nlohmann::json(levels.message)},
                        {"levels_read", timeOrNull(!levels.inks.empty(), levels.read)},
                        {"inks", inksJson(levels.inks)},
                        {"alerts", levels.alerts}});
    }
    printDocument({{"format", jsonFormat}, {"queues", list}});
}

std::string prometheusText(const std::vector<QueueStatus>& queues, bool reached, time_t ran) {
    using Sample = std::optional<std::string>;
    std::string text;
    const auto head = [&text](const char* name, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    };
    // A metric with a series for each ink of each exported queue; sample gives what follows the
    // ink's labels (more labels, then "} " and the value), or nothing for no series.
    const auto eachInk = [&](const char* name, const char* help, auto sample) {
        // HELP and TYPE are written even when no queue gives a series, so every metric is declared
        // in each export.
        head(name, help);
        for (const QueueStatus& queue : queues) {
            if (!exported(queue)) continue;
            const std::vector<std::string> labels = inkLabels(queue);
            for (std::size_t i = 0; i < queue.inks.size(); ++i) {
                if (const Sample rest = sample(queue.inks[i]))
                    text += name + ("{" + labels[i]) + *rest + "\n";
            }
        }
    };
    // A metric with a series for each queue that value gives one for.
    const auto eachQueue = [&](const char* name, const char* help, auto value) {
        head(name, help);
        for (const QueueStatus& queue : queues) {
            if (const Sample shown = value(queue))
                text += name + ("{queue=\"" + promLabel(queue.name)) + "\"} " + *shown + "\n";
        }
    };
    const auto ratioOf = [](int percent) {
        // An unknown level gives no series at all, rather than a value that would read as a real
        // level.
        return known(percent) ? Sample("} " + ratio(percent)) : Sample();
    };
    const auto ofExported = [](const QueueStatus& queue, bool yes) {
        // An exported queue gets 0 or 1; any other queue gets no series.
        return exported(queue) ? Sample(yes ? "1" : "0") : Sample();
    };
    eachInk("lpmaint_ink_level_ratio",
            "Ink left, from 0 to 1, as the printer last answered; inks of unknown level left out.",
            [&](const Ink& ink) { return ratioOf(ink.level); });
    eachInk("lpmaint_ink_low_level_ratio",
            "The level, from 0 to 1, at or below which an ink is low.",
            [&](const Ink& ink) { return ratioOf(ink.lowLevel); });
    eachInk("lpmaint_ink_info", "An ink of a queue, with its colour and type; always 1.",
            [](const Ink& ink) {
                return Sample(",colour=\"" + promLabel(ink.colour) + "\",type=\"" +
                              promLabel(ink.type) + "\"} 1");
            });
    eachQueue("lpmaint_ink_low_alert",
              "1 while the queue has the alert that an ink is low, else 0.",
              [&](const QueueStatus& queue) {
                  return ofExported(queue, hasAlert(queue.alerts, "marker-supply-low-warning"));
              });
    eachQueue("lpmaint_ink_empty_alert",
              "1 while the queue has the alert that an ink is empty, else 0.",
              [&](const QueueStatus& queue) {
                  return ofExported(queue, hasAlert(queue.alerts, "marker-supply-empty-warning"));
              });
    eachQueue("lpmaint_ink_levels_read_timestamp_seconds",
              "When the printer last answered with ink levels; 0 when it never did.",
              [](const QueueStatus& queue) {
                  return exported(queue)
                             ? Sample(std::to_string(static_cast<long>(queue.levelsRead)))
                             : Sample();
              });
    eachQueue("lpmaint_device_returns_levels",
              "1 where the queue's device can pass the printer's ink levels back, else 0.",
              [&](const QueueStatus& queue) { return ofExported(queue, queue.deviceAnswers); });
    eachQueue("lpmaint_last_used_timestamp_seconds",
              "When the queue last completed a job or an exercise; 0 when no use is known.",
              [](const QueueStatus& queue) {
                  // Unlike the metrics above, this one depends only on keep-alive, not on the
                  // queue being exported, and writes lastUsed even when it is 0.
                  return queue.keptAlive ? Sample(std::to_string(static_cast<long>(queue.lastUsed)))
                                         : Sample();
              });
    head("lpmaint_export_success",
         "1 when this export read every queue from the scheduler, 0 when it could not.");
    // Always written, so a scrape can tell a failed read of the scheduler (0) from an export with
    // no queues.
    text += std::string("lpmaint_export_success ") + (reached ? "1" : "0") + "\n";
    head("lpmaint_export_timestamp_seconds", "When this export ran.");
    text += "lpmaint_export_timestamp_seconds " + std::to_string(static_cast<long>(ran)) + "\n";
    return text;
}

}  // namespace lpmaint
