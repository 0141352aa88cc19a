// SPDX-License-Identifier: Apache-2.0
// Runs built programs with redirected streams through fork and exec.
#include "support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

// Each byte becomes two upper-case hex digits, with single spaces between bytes: "A\n" gives "41
// 0A".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Flushes first so that buffered writes are read too; the stream is left at its end.
std::string readBack(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, n);
    return bytes;
}

std::string times(int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
}

// Returned at position zero, ready to be read by the code under test; the caller closes it.
std::FILE* streamOf(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

// Each TempFile gets a fresh folder holding one file, "commands", with the given bytes.
TempFile::TempFile(const std::string& content) {
    char pattern[] = "/tmp/maintfilter-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ + "/commands";
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot create " + path_);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// The file goes first, since rmdir only removes an empty folder.
TempFile::~TempFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
}

// An anonymous read-write file: gone from the folder at once, from the disk on close.
int captureFile() {
    char pattern[] = "/tmp/maintfilter-io-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(pattern);
    return fd;
}

// Seeks to the start because the child's writes left the shared offset at the end. It closes fd,
// so each descriptor can be read back only once.
std::string readDescriptor(int fd) {
    std::string bytes;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

// Returns the child's pid for waitForExit; argv and environment point into the given strings and
// this process's environ.
int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildStreams& streams) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The environment is built before the fork: the child of a process with threads may call
    // nothing that allocates.
    const std::string device = "DEVICE_URI=" + streams.deviceUri;
    std::vector<char*> environment;
    // Any inherited DEVICE_URI is dropped, so only a non-empty streams.deviceUri sets it; entries
    // from streams.environment come after.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "DEVICE_URI=", 11) != 0) environment.push_back(*variable);
    }
    if (!streams.deviceUri.empty()) environment.push_back(const_cast<char*>(device.c_str()));
    for (const std::string& variable : streams.environment)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The test's own descriptors are all above 2, so no dup2 overwrites another's source.
        const int targets[] = {streams.in, streams.out, streams.err};
        for (int fd = 0; fd < 3; ++fd) {
            // A negative target leaves that standard stream closed in the program.
            if (targets[fd] < 0) {
                close(fd);
            } else {
                dup2(targets[fd], fd);
            }
        }
        // The back channel becomes descriptor 3, which the close loop below then keeps.
        if (streams.backChannel >= 0) dup2(streams.backChannel, 3);
        // Nothing else of the test's reaches the program: no stray end of a pipe it is tested on.
        for (int fd = streams.backChannel >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);

        // An ignored signal stays ignored across exec; the program must meet the defaults.
        for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
        // Set after the reset, so a test can have the program start with exactly one ignored
        // signal.
        if (streams.ignoredSignal != 0) signal(streams.ignoredSignal, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        // The blocked-signal mask also survives exec, so it is emptied.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A negative limit keeps the inherited one; otherwise the soft and hard limits are set
        // alike, so the program cannot raise its own.
        if (streams.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(streams.fileSizeLimit),
                               static_cast<rlim_t>(streams.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program.c_str(), argv.data(), environment.data());
        // Reached only when execve fails, which waitForExit then reports as 127.
        _exit(127);
    }
    return pid;
}

// Polls every millisecond. An exit gives its code, 0 to 255; a signal gives its negated number
// (SIGKILL gives -9); a timeout gives -1000 after the child is killed and reaped.
int waitForExit(int pid, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int wstatus = 0;
    pid_t ended;
    while ((ended = waitpid(pid, &wstatus, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return -1000;
        }
        usleep(1000);
    }
    if (ended < 0) throw std::runtime_error("waitpid failed");
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdinBytes, double timeoutSeconds) {
    const int in = captureFile();
    // The input goes into a file rather than a pipe, so a large input cannot block the write;
    // rewinding lets the child read from the first byte.
    if (write(in, stdinBytes.data(), stdinBytes.size()) != static_cast<ssize_t>(stdinBytes.size()))
        throw std::runtime_error("cannot write standard input");
    lseek(in, 0, SEEK_SET);
    const int out = captureFile();
    const int err = captureFile();

    ChildStreams streams;
    streams.in = in;
    streams.out = out;
    streams.err = err;
    const int status = waitForExit(startProgram(program, arguments, streams), timeoutSeconds);
    // out and err are closed by readDescriptor instead.
    close(in);
    return {readDescriptor(out), readDescriptor(err), status};
}

// The value of one "Name:\t..." line of /proc/PID/status.
std::string statusField(int pid, const std::string& name) {
    // Returns empty when the process or the field does not exist.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 is a prefix test; substr skips the name, the colon and the tab.
        if (line.rfind(name + ":\t", 0) == 0) return line.substr(name.size() + 2);
    }
    return "";
}

// True when the process state starts with S; false for a process that has gone.
bool sleeping(int pid) { return statusField(pid, "State").rfind("S", 0) == 0; }

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    // Searching again one byte past each match counts overlapping matches: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}
