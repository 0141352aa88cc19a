// SPDX-License-Identifier: Apache-2.0
// What a queue's attributes mean: its inks and where each stands, its alerts in words, whether it
// takes command files, offers a command or can return ink levels. Every form that shows a queue
// (terminal, tab-separated, JSON, Prometheus, a monitoring check) and every command that acts on
// one reads the attributes through here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler.h"

namespace lpmaint {

// One ink of a queue, as the scheduler holds it from the printer's last answer.
struct Ink {
    std::string name, colour, type;
    int level;
    int lowLevel;  // below 0 when the queue gives none
};

// The queue's inks.
std::vector<Ink> inks(const Response& attributes);

// Whether a level is a percent (the scheduler also holds -1 and -2 for unknown ones).
bool known(int level);

// "empty", "low", "ok" or "unknown": where the ink stands against its low level.
const char* inkState(const Ink& ink);

// The queue's alerts: its printer-state-reasons but "none".
std::vector<std::string> alerts(const Response& attributes);

// An alert in words: "an ink is low" for marker-supply-low-warning; one the list does not know
// reads as its keyword with spaces ("door open (warning)").
std::string alertWords(const std::string& alert);

// Whether the queue has the alert.
bool hasAlert(const std::vector<std::string>& alerts, const std::string& alert);

// The queue's state in a word: "idle", "printing" or "paused".
const char* stateWord(const Response& attributes);

// Whether the device's backend passes the printer's answers back: not a file, nor the spooler's
// lpd, ipp or smb backends, nor a dnssd device that resolves to one of those (the filter's list).
bool deviceAnswers(const std::string& uri);

// Whether the queue takes command files at all; one that does not has no maintenance, and its
// PPD file need not be read to tell.
bool takesCommandFiles(const Response& attributes);

// Whether the queue advertises the maintenance command.
bool advertises(const Response& attributes, const std::string& keyword);

// The value of a queue default that lpadmin -o NAME=VALUE set, as text; "" when it has none.
std::string queueDefault(const Response& attributes, const char* name);

// The queue's own low level (ink-low-level-default) when the filter cannot use it, which then
// takes 20 and warns in every job: the value as set. Nothing when it is unset or usable.
std::optional<std::string> unusableLowLevel(const Response& attributes);

}  // namespace lpmaint
