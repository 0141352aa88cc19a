// SPDX-License-Identifier: Apache-2.0
// Test helpers: hex dumps, stream capture, and running a built filter as a spooler would.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// "1B 40 0A": what a mismatch shows on both sides.
std::string hex(const std::string& bytes);

// Everything written to a stream opened with tmpfile(), from its start.
std::string readBack(std::FILE* stream);

// text, count times over.
std::string times(int count, const std::string& text);

// A tmpfile() stream holding bytes, positioned at its start.
std::FILE* streamOf(const std::string& bytes);

struct ProgramRun {
    std::string out;
    std::string err;
    int status;  // exit status, or minus the number of the signal that killed the program
};

// Runs program with the given arguments after the invocation name, stdinBytes as standard input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdinBytes, double timeoutSeconds = 20);

// The descriptors a started program gets as its standard streams; -1 leaves that stream closed.
// The program starts with every signal at its default action, as a spooler starts a filter,
// but for ignoredSignal, which it starts with ignored, as nohup leaves SIGHUP.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
    long fileSizeLimit = -1;  // bytes, or -1 for none
    int ignoredSignal = 0;
    int backChannel = -1;   // descriptor 3, where the printer's answers come back; -1: closed
    std::string deviceUri;  // DEVICE_URI; empty: not set
    std::vector<std::string> environment;  // further "NAME=value" variables
};

// Starts program with the given arguments after the invocation name; returns its process id.
int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildStreams& streams);

// Waits for the program to end: its exit status, or minus the number of the signal that killed
// it. A program still running after timeoutSeconds is killed and reported as -1000. The default
// only ends a program that hangs: a loaded build machine may take many times an idle one's time.
int waitForExit(int pid, double timeoutSeconds = 300);

// The value of one "Name:\t..." line of /proc/PID/status, or "" when there is none.
std::string statusField(int pid, const std::string& name);

// The process sleeps: blocked in a system call (a read, a write, a wait), or between two.
bool sleeping(int pid);

// Polls until condition holds; false after seconds, a bound that only ends a test that would
// otherwise hang.
template <typename Condition>
bool eventually(Condition condition, int seconds = 300) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How many times needle occurs in haystack, overlaps included.
std::size_t occurrences(const std::string& haystack, const std::string& needle);

// An anonymous read-write file (gone from the folder at once) and reading one back from its start.
int captureFile();
std::string readDescriptor(int fd);

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};
