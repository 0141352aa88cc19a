// SPDX-License-Identifier: Apache-2.0
// What the front end's own parts share: the one-write message line and the cancel signals. A
// back end writes its own messages with writeMessage() too.
#pragma once

#include <csignal>
#include <cstdio>

// The longest message is an invalid-command error around a whole line of text.
constexpr int messageBufferSize = 1280;

// The signals that cancel a job.
constexpr int cancelSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Formats one whole message line and hands it over with one write, so that another process
// writing to the same pipe cannot split it; a line too long for the buffer is cut, still a line.
[[gnu::format(printf, 2, 3)]] void writeMessage(std::FILE* diagnostics, const char* format, ...);
