// SPDX-License-Identifier: Apache-2.0
// Waits on the back channel for the printer's answer to a query, within a bound.
#include "answer_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device_kinds.h"
#include "job_internals.h"

namespace {

// The spooler's back channel, for a device whose backend passes the printer's answers on. For
// one that does not, says so once.
int findSpoolerBackChannel(std::FILE* diagnostics) {
    const char* uri = std::getenv("DEVICE_URI");
    const char* silent = uri != nullptr ? silentDevice(uri) : nullptr;
    if (silent != nullptr) {
        writeMessage(diagnostics,
                     "WARNING: No answer from the printer - %s device passes no answers back\n",
                     silent);
        return noBackChannel;
    }
    return spoolerBackChannelFd;
}

void dropPending(BackChannel& channel, std::size_t count) {
    if (count > channel.pendingLength) count = channel.pendingLength;
    std::memmove(channel.pending, channel.pending + count, channel.pendingLength - count);
    channel.pendingLength -= count;
}

// Takes the first whole answer out of the pending bytes. Without one, drops what no answer can
// begin in (one byte more when the buffer is full of the start of an answer) and returns
// Incomplete.
AnswerState takeAnswer(BackChannel& channel, const AnswerReader& reader, char* report,
                       std::size_t reportSize) {
    const AnswerScan scan = reader.read(channel.pending, channel.pendingLength, report, reportSize);
    dropPending(channel, scan.consumed);
    if (scan.state == AnswerState::Incomplete && channel.pendingLength == channel.pendingSize)
        dropPending(channel, 1);
    return scan.state;
}

// Reads once into the room left in the pending bytes.
long readPending(BackChannel& channel) {
    const long got = ::read(channel.fd, channel.pending + channel.pendingLength,
                            channel.pendingSize - channel.pendingLength);
    if (got > 0) channel.pendingLength += static_cast<std::size_t>(got);
    return got;
}

// Drops what came back before the query goes out, as much as was there when it looked: none of
// it answers this query.
void passOverEarlierBytes(BackChannel& channel) {
    int waiting = 0;
    if (ioctl(channel.fd, FIONREAD, &waiting) != 0) waiting = 0;
    while (waiting > 0) {
        channel.pendingLength = 0;
        const long got = readPending(channel);
        if (got <= 0) break;
        waiting -= static_cast<int>(got);
    }
    channel.pendingLength = 0;
}

// Keeps the cancel signals blocked for its lifetime; a wait hands previous() to pselect(), so
// that a cancel arriving just before the wait still ends it.
class CancelsBlocked {
public:
    CancelsBlocked() {
        sigset_t cancels;
        sigemptyset(&cancels);
        for (const int number : cancelSignals) sigaddset(&cancels, number);
        sigprocmask(SIG_BLOCK, &cancels, &previous_);
    }
    ~CancelsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    CancelsBlocked(const CancelsBlocked&) = delete;
    CancelsBlocked& operator=(const CancelsBlocked&) = delete;
    const sigset_t* previous() const { return &previous_; }

private:
    sigset_t previous_{};
};

// Whether the output cannot take bytes now: a pipe or socket that is full.
bool outputFull(int out) {
    pollfd output{out, POLLOUT, 0};
    return poll(&output, 1, 0) == 0;
}

// Waits until the output can take bytes again, passing over what comes back meanwhile: the
// printer sent it before the query reached it, however long a slow reader holds the query up.
// False when a cancel came; a failed wait or an ended back channel leaves the rest to the flush.
bool awaitRoomPassingOver(BackChannel& channel, int out) {
    const CancelsBlocked blocked;
    while (*channel.cancel == 0) {
        if (channel.fd >= FD_SETSIZE || out >= FD_SETSIZE) return true;
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(channel.fd, &readable);
        FD_SET(out, &writable);
        const int count = (channel.fd > out ? channel.fd : out) + 1;
        if (pselect(count, &readable, &writable, nullptr, nullptr, blocked.previous()) < 0) {
            if (errno == EINTR) continue;  // a signal: look at the cancel flag
            return true;
        }
        if (FD_ISSET(channel.fd, &readable)) {
            channel.pendingLength = 0;
            const long got = readPending(channel);
            channel.pendingLength = 0;
            // An ended channel, or one that fails, is the wait's to report.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
        if (FD_ISSET(out, &writable)) return true;
    }
    return false;
}

// Sends the query to the printer. Returns false when the flush failed or a cancel came first.
bool sendQuery(BackChannel& channel) {
    passOverEarlierBytes(channel);
    const int out = fileno(channel.output);
    if (out >= 0 && outputFull(out) && !awaitRoomPassingOver(channel, out)) return false;
    return std::fflush(channel.output) == 0;
}

// Keeps the cancel signals blocked but inside pselect(), so that one arriving just before the
// wait still ends it, and holds the deadline, taken once from the monotonic clock.
class Wait {
public:
    Wait() {
        clock_gettime(CLOCK_MONOTONIC, &deadline_);
        deadline_.tv_sec += answerBoundSeconds;
    }

    // Whether the deadline has passed.
    bool over() {
        left_ = timeLeft();
        return left_.tv_sec < 0;
    }
    // Waits until fd has bytes or has ended (above zero), the time left by over() has passed
    // (zero), or a failure or a signal (below zero, errno EINTR).
    int ready(int fd) {
        if (fd >= FD_SETSIZE) return errno = EBADF, -1;
        fd_set channel;
        FD_ZERO(&channel);
        FD_SET(fd, &channel);
        return pselect(fd + 1, &channel, nullptr, nullptr, &left_, blocked_.previous());
    }

private:
    timespec timeLeft() const {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline_.tv_sec - now.tv_sec, deadline_.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) left.tv_sec -= 1, left.tv_nsec += 1000000000L;
        return left;
    }

    const CancelsBlocked blocked_;
    timespec deadline_{};
    timespec left_{};
};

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

// Reads what comes back until this query's answer, whole or unreadable, the bound, the channel's
// end, a failure or a cancel. Every pass, reads and reading included, counts against the bound,
// so neither a flood nor calls that fail again and again outlast it.
AnswerState collectAnswer(BackChannel& channel, const AnswerReader& reader, char* report,
                          std::size_t reportSize, NoAnswer& why) {
    Wait wait;
    while (*channel.cancel == 0) {
        const AnswerState state = takeAnswer(channel, reader, report, reportSize);
        if (state != AnswerState::Incomplete) return state;
        if (wait.over()) {
            why.timedOut = true;
            break;
        }
        const int ready = wait.ready(channel.fd);
        if (ready == 0) continue;  // the time is up: the next pass says so
        // A failed wait counts as a failed read, with the wait's errno.
        const long got = ready < 0 ? -1 : readPending(channel);
        if (got == 0) {
            why.ended = true;
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;  // a signal: look at the cancel flag
            why.failure = errno;
            break;
        }
    }
    return AnswerState::Incomplete;
}

}  // namespace

void awaitAnswer(BackChannel& channel, const AnswerReader& reader) {
    if (channel.fd == spoolerBackChannel) channel.fd = findSpoolerBackChannel(channel.diagnostics);
    if (channel.fd < 0 || *channel.cancel != 0) return;

    char report[messageBufferSize] = "";
    if (!sendQuery(channel)) return;
    NoAnswer why;
    const AnswerState state = collectAnswer(channel, reader, report, sizeof report, why);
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
