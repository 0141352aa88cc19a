// SPDX-License-Identifier: Apache-2.0
// The forms lpmaint shows queues in: for people on a terminal, tab-separated for scripts, JSON,
// and Prometheus' text format. Each draws what the queue's attributes mean (queue_meaning.h);
// none asks the scheduler anything.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "queue_meaning.h"
#include "terminal_bars.h"

namespace lpmaint {

// What status shows of one queue.
struct QueueStatus {
    std::string name;
    std::string filter;  // the filter command files reach, empty for none
    bool ours = false;   // maintenance given by lpmaint
    std::vector<std::string> commands;
    std::vector<Ink> inks;
    time_t levelsRead = 0;  // 0: never
    std::vector<std::string> alerts;
    bool isClass = false;  // a class of queues: the maintenance is its queues'
    std::vector<std::string> members;
    std::string state;           // "idle", "printing" or "paused"
    bool accepting = false;      // takes jobs
    bool deviceAnswers = false;  // its device can pass the printer's answers (ink levels) back
    // Its own low level, when the filter cannot use it.
    std::optional<std::string> unusableLowLevel;
    bool keptAlive = false;  // a queue with maintenance whose use is known: the three below
    std::string keepAlive;   // its last use and next exercise, in words
    time_t lastUsed = 0;     // 0: no use known
    std::optional<time_t> nextExercise;  // 0: due now; nothing: never
};

// What one reading of a queue's levels found, for levels --json.
struct LevelsRead {
    std::string queue;
    bool answered = false;  // the printer answered this time
    std::string message;    // why not, when it did not
    std::vector<Ink> inks;  // the levels the queue holds now
    time_t read = 0;
    std::vector<std::string> alerts;
};

// When levels were read, and how long ago ("2026-12-13 10:00:00 (3 minutes ago)"), marked old
// after a day.
std::string readAt(time_t then);

// How standard output shows text, read once for all it shows: the columns a line may take (the
// terminal's, else COLUMNS, else 80; 0, no bound, off a terminal), and the bars' colours and
// characters.
struct Output {
    std::size_t width = 0;
    BarStyle style;
};
Output standardOutput();

// Draws the inks as bars, one a line, in colour on a terminal that shows it.
void drawLevels(const std::vector<Ink>& found, const Output& output);

// A queue for people: a few lines, none wider than the terminal.
void printHuman(const QueueStatus& queue, const Output& output);

// A queue for scripts: one line for it and one for each ink, tab-separated, after a first
// "format" line (printScriptHead).
void printScriptHead();
void printScript(const QueueStatus& queue);

// The queues as one JSON document.
void printJson(const std::vector<QueueStatus>& queues);

// The levels read, as one JSON document.
void printLevelsJson(const std::vector<LevelsRead>& read);

// The queues in Prometheus' text exposition format, with whether the export could read every
// queue it was asked for (reached) and when it ran.
std::string prometheusText(const std::vector<QueueStatus>& queues, bool reached, time_t ran);

}  // namespace lpmaint
