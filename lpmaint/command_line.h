// SPDX-License-Identifier: Apache-2.0
// lpmaint's command line: what the words ask for, read without touching the scheduler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ppd_edit.h"

enum class StatusForm { Human, Script, Json, Prometheus };

// What one run of lpmaint is asked to do.
struct Invocation {
    std::string command;  // "enable", "clean", ...; empty with --help or --version alone
    std::vector<std::string> queues;  // the queues named, in order
    bool all = false;                 // --all: every queue with maintenance
    std::optional<PrinterLanguage> language;
    StatusForm form = StatusForm::Human;
    std::string job;                  // the one command line a maintenance command sends
    std::string keyword;              // its keyword, which the queue must offer
    std::string typed;                // the maintenance command as typed: "clean black"
    std::optional<std::string> host;  // -h, --host SERVER[:PORT]
    std::optional<std::string> user;  // -U, --user
    bool encrypt = false;             // -E, --encrypt
    int waitSeconds = 0;              // --wait; 0: the default
    int timeoutSeconds = 0;           // --timeout; 0: the default
    bool dryRun = false;              // --dry-run: show the change, make none
    long idleSeconds = 0;             // keep-alive --idle; 0: the queue's own
    std::string exercise;             // keep-alive --exercise; empty: the queue's own
    int warningPercent = -1;          // check -w; below 0: each ink's low level
    int criticalPercent = -1;         // check -c; below 0: 10
    long maxAgeSeconds = 2 * 86400L;  // check --max-age: older levels are not trusted
    std::string oldAs = "unknown";    // check --old: what levels older than that count as
    std::string output;               // status --output: the file the Prometheus form goes to
    bool help = false;                // --help: the tool's, or the command's
    bool version = false;             // --version
    std::string error;                // a wrong or missing argument, in one line; empty when none
};

// Reads lpmaint's arguments (without the program's name): options anywhere, long and short
// forms, "--" ends them.
Invocation readCommandLine(const std::vector<std::string>& words);

// A duration as people write it: numbers each with its unit, w, d, h, m or s ("7d", "36h",
// "1d12h", "90s"); its seconds, or nothing for anything else, 0 or more than ten years.
std::optional<long> durationSeconds(const std::string& text);

// A duration in words: "7 days", "1 day 12 hours", "90 seconds".
std::string durationText(long seconds);

// The exercises keep-alive knows.
bool isExercise(const std::string& word);

// The whole usage, one command's, and one command's help: its usage and what it does and what its
// arguments mean.
const char* toolUsage();
std::string commandUsage(const std::string& command);
std::string commandHelp(const std::string& command);
