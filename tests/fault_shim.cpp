// SPDX-License-Identifier: Apache-2.0
// Faults in the calls of the wait for a printer's answer, for the tests: preloaded into a filter
// (LD_PRELOAD), it makes the call that MAINT_FAULT names fail, or raises a cancel at the worst
// moment. Reads of descriptors other than the back channel, 3, go through untouched.
//   read-eagain, read-eintr   every read of the back channel fails so
//   pselect-eintr             every wait fails so
//   pselect-enomem            every wait fails so
//   cancel-before-wait        SIGTERM arrives just before the first wait begins
//   cancel-with-answer        SIGTERM arrives with the first bytes read from the back channel
//   zero-wait                 no fault: a wait of no time at all says so on standard error, as
//                             one that counted its time left in whole seconds would spin through
//                             its last second
// The C library's fortified read() is an inline wrapper of the same name: this file defines the
// call itself, so it is built without them.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool faultIs(const char* name) {
    const char* fault = getenv("MAINT_FAULT");
    return fault != nullptr && strcmp(fault, name) == 0;
}

// The next definition of a call, the C library's.
template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* bytes, size_t size) {
    static bool cancelled;
    const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fd == 3 && (faultIs("read-eagain") || faultIs("read-eintr"))) {
        errno = faultIs("read-eagain") ? EAGAIN : EINTR;
        return -1;
    }
    const ssize_t got = real(fd, bytes, size);
    if (fd == 3 && got > 0 && faultIs("cancel-with-answer") && !cancelled) {
        cancelled = true;
        kill(getpid(), SIGTERM);
    }
    return got;
}

extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                       const struct timespec* timeout, const sigset_t* mask) {
    static bool cancelled;
    const auto real =
        next<int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*)>(
            "pselect");
    if (faultIs("pselect-eintr") || faultIs("pselect-enomem")) {
        errno = faultIs("pselect-eintr") ? EINTR : ENOMEM;
        return -1;
    }
    static bool saidZero;
    if (faultIs("zero-wait") && !saidZero && timeout != nullptr && timeout->tv_sec == 0 &&
        timeout->tv_nsec == 0) {
        saidZero = true;
        constexpr char said[] = "a wait of no time\n";
        if (write(2, said, sizeof said - 1) < 0) _exit(99);
    }
    if (faultIs("cancel-before-wait") && !cancelled) {
        cancelled = true;
        kill(getpid(), SIGTERM);
    }
    return real(count, readable, writable, failed, timeout, mask);
}
