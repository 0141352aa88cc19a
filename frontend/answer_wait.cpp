// SPDX-License-Identifier: Apache-2.0
// Waits on the back channel for the printer's answer to a query, within a bound.
#include "answer_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "job_internals.h"

// The filters bind every C library function they name when they start, about 860 instructions
// each. Where the system's calls are known (Linux on x86), the wait makes its five through the
// one syscall(), so that a job without a query costs what it did before there was a wait; the
// plain-stdio build and other systems use the C library's calls.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && !defined(MAINT_PLAIN_STDIO)
#include <sys/syscall.h>
#define MAINT_RAW_WAIT 1
#endif

namespace {

// What is kept of the bytes that come back while a query waits; an answer is far shorter, and
// a flood of other bytes only moves through it.
constexpr std::size_t answerBufferSize = 256;
// The spooler hands a filter the back channel as descriptor 3.
constexpr int spoolerBackChannelFd = 3;

#ifdef MAINT_RAW_WAIT
// The kernel's signal set (64 signals) and time span, as its calls take them.
struct SignalSet {
    unsigned long words[64 / (8 * sizeof(unsigned long))];
};
struct TimeSpan {
    long seconds;
    long nanoseconds;
};

bool isPipeOrSocket(int fd) {
#ifdef SYS_fstat64
    struct stat64 status {};
    if (syscall(SYS_fstat64, fd, &status) != 0) return false;
#else
    struct stat status {};
    if (syscall(SYS_fstat, fd, &status) != 0) return false;
#endif
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

// Keeps the cancel signals blocked but inside poll(), so that one arriving just before the
// wait still ends it, and counts down the bound: the kernel's ppoll leaves the time left.
class Wait {
public:
    Wait() {
        constexpr int bitsPerWord = 8 * sizeof(unsigned long);
        SignalSet cancels{};
        for (const int number : cancelSignals) {
            cancels.words[(number - 1) / bitsPerWord] |= 1ul << ((number - 1) % bitsPerWord);
        }
        syscall(SYS_rt_sigprocmask, SIG_BLOCK, &cancels, &previous_, sizeof(SignalSet));
    }
    ~Wait() { syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous_, nullptr, sizeof(SignalSet)); }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // Above zero when fd has bytes or has ended, zero when the bound has passed, below zero on
    // a failure or a signal (errno EINTR).
    int poll(int fd) {
        if (left_.seconds == 0 && left_.nanoseconds == 0) return 0;
        pollfd channel{fd, POLLIN, 0};
        return static_cast<int>(
            syscall(SYS_ppoll, &channel, 1, &left_, &previous_, sizeof(SignalSet)));
    }
    long read(int fd, char* bytes, std::size_t size) { return syscall(SYS_read, fd, bytes, size); }

private:
    SignalSet previous_{};
    TimeSpan left_{answerBoundSeconds, 0};
};
#else
bool isPipeOrSocket(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Keeps the cancel signals blocked but inside ppoll(), so that one arriving just before the
// wait still ends it; the deadline is taken once from the monotonic clock.
class Wait {
public:
    Wait() {
        sigset_t cancels;
        sigemptyset(&cancels);
        for (const int number : cancelSignals) sigaddset(&cancels, number);
        sigprocmask(SIG_BLOCK, &cancels, &previous_);
        clock_gettime(CLOCK_MONOTONIC, &deadline_);
        deadline_.tv_sec += answerBoundSeconds;
    }
    ~Wait() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // Above zero when fd has bytes or has ended, zero when the bound has passed, below zero on
    // a failure or a signal (errno EINTR).
    int poll(int fd) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline_.tv_sec - now.tv_sec, deadline_.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) left.tv_sec -= 1, left.tv_nsec += 1000000000L;
        if (left.tv_sec < 0) return 0;
        pollfd channel{fd, POLLIN, 0};
        return ppoll(&channel, 1, &left, &previous_);
    }
    long read(int fd, char* bytes, std::size_t size) { return ::read(fd, bytes, size); }

private:
    sigset_t previous_{};
    timespec deadline_{};
};
#endif

// The spooler's back channel, when there is one to wait on: descriptor 3 as a pipe or a socket
// (run by hand it may be closed, a terminal or a file), for a device that can answer (a file
// device's back channel is a pipe that never carries data and never ends).
int findSpoolerBackChannel() {
    if (!isPipeOrSocket(spoolerBackChannelFd)) return noBackChannel;
    const char* device = std::getenv("DEVICE_URI");
    if (device != nullptr && std::strncmp(device, "file:", 5) == 0) return noBackChannel;
    return spoolerBackChannelFd;
}

// How a wait ended without an answer.
struct NoAnswer {
    bool timedOut = false;
    bool ended = false;  // the back channel ended
    int failure = 0;     // errno of a failed wait or read
};

void reportNoAnswer(const NoAnswer& why, std::FILE* diagnostics) {
    if (why.timedOut) {
        writeMessage(diagnostics, "WARNING: No answer from the printer within %d seconds\n",
                     answerBoundSeconds);
    } else if (why.ended) {
        writeMessage(diagnostics, "WARNING: No answer from the printer - the back channel ended\n");
    } else if (why.failure != 0) {
        writeMessage(diagnostics, "WARNING: No answer from the printer - %s\n",
                     std::strerror(why.failure));
    }
}

// Reads what comes back until a whole answer, an unreadable one, the bound, the channel's end,
// a failure or a cancel; keeps only what may still begin an answer.
AnswerState collectAnswer(const BackChannel& channel, AnswerReader read, char* report,
                          std::size_t reportSize, NoAnswer& why) {
    char bytes[answerBufferSize];
    std::size_t length = 0;
    Wait wait;
    while (*channel.cancel == 0) {
        const int ready = wait.poll(channel.fd);
        if (ready == 0) {
            why.timedOut = true;
            break;
        }
        // A failed wait counts as a failed read, with the wait's errno.
        const long got =
            ready < 0 ? -1 : wait.read(channel.fd, bytes + length, sizeof bytes - length);
        if (got == 0) {
            why.ended = true;
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;  // a signal: look at the cancel flag
            why.failure = errno;
            break;
        }
        length += static_cast<std::size_t>(got);
        const AnswerScan scan = read(bytes, length, report, reportSize);
        if (scan.state != AnswerState::Incomplete) return scan.state;
        // A buffer that holds nothing but the start of an answer loses its first byte.
        std::size_t drop = scan.unneeded < length ? scan.unneeded : length;
        if (drop == 0 && length == sizeof bytes) drop = 1;
        // A loop, not memmove: each C library function named is bound at every start-up.
        for (std::size_t i = drop; i < length; ++i) bytes[i - drop] = bytes[i];
        length -= drop;
    }
    return AnswerState::Incomplete;
}

}  // namespace

void awaitAnswer(BackChannel& channel, AnswerReader read) {
    if (channel.fd == spoolerBackChannel) channel.fd = findSpoolerBackChannel();
    if (channel.fd < 0 || *channel.cancel != 0 || std::fflush(channel.output) != 0) return;

    char report[messageBufferSize] = "";
    NoAnswer why;
    const AnswerState state = collectAnswer(channel, read, report, sizeof report, why);
    report[sizeof report - 1] = '\0';
    if (*channel.cancel != 0) return;  // the job's end reports the cancel
    if (state == AnswerState::Complete) {
        std::fwrite(report, 1, std::strlen(report), channel.diagnostics);
    } else if (state == AnswerState::Unreadable) {
        writeMessage(channel.diagnostics, "WARNING: The printer's answer could not be read\n");
    } else {
        reportNoAnswer(why, channel.diagnostics);
    }
}
