// SPDX-License-Identifier: Apache-2.0
// What lpmaint shows of queues: their maintenance, commands, ink levels and alerts, for people,
// scripts, JSON readers and Prometheus.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "command_line.h"
#include "scheduler.h"

namespace lpmaint {

// One ink of a queue, as the scheduler holds it from the printer's last answer.
struct Ink {
    std::string name, colour;
    int level;
    int lowLevel;  // below 0 when the queue gives none
};

// When levels were read, and how long ago ("2026-12-13 10:00:00 (3 minutes ago)"), marked old
// after a day.
std::string readAt(time_t then);

// The queue's inks.
std::vector<Ink> inks(const Response& attributes);

// The queue's alerts: its printer-state-reasons but "none".
std::vector<std::string> alerts(const Response& attributes);

// Draws the inks as bars, one a line, in colour on a terminal that shows it.
void drawLevels(const std::vector<Ink>& found);

// Whether the device's backend passes the printer's answers back: not a file, nor the spooler's
// lpd, ipp or smb backends, nor a dnssd device that resolves to one of those (the filter's list).
bool deviceAnswers(const std::string& uri);

// Whether the queue takes command files at all; one that does not has no maintenance, and its
// PPD file need not be read to tell.
bool takesCommandFiles(const Response& attributes);

// Whether the queue advertises the maintenance command.
bool advertises(const Response& attributes, const std::string& keyword);

// Shows the queues named, or every queue: then their attributes come in one request, and only
// the PPD files of queues that take command files are read.
int status(Scheduler& scheduler, const std::vector<std::string>& queues, StatusForm form);

}  // namespace lpmaint
