// SPDX-License-Identifier: Apache-2.0
// Job events from the scheduler's D-Bus notifier: for a job whose subscription names the
// recipient "dbus://", the scheduler signals each change of its state on the system bus, where
// lpmaint hears the end of its jobs the moment it comes instead of asking over and over.
#pragma once

#include <string>
#include <vector>

class JobEvents {
public:
    // With listen, listens on the system bus for the notifier's signals, where a bus can be
    // reached (and lpmaint was built with D-Bus); else listens to nothing.
    explicit JobEvents(bool listen);
    ~JobEvents();
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    // Whether it listens, on a bus still connected.
    bool listening() const;

    // What the signals told: the jobs that have stopped or ended, the jobs of any signal, and
    // the queues that went idle or stopped (signals of anyone's subscription, such as a desktop
    // tool's, tell that much).
    struct Heard {
        std::vector<int> jobs;
        std::vector<int> seen;
        std::vector<std::string> queues;
        bool empty() const { return jobs.empty() && seen.empty() && queues.empty(); }
    };

    // Waits at most the milliseconds for signals; returns what they told (nothing on a time-out,
    // or when a caught signal interrupts the wait).
    Heard wait(int milliseconds);

    // The recipient a job's subscription names for these events.
    static const char* recipient() { return "dbus://"; }

private:
    void* connection_ = nullptr;  // the bus connection, private to this object
};
