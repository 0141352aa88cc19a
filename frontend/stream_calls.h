// SPDX-License-Identifier: Apache-2.0
// Stream calls of the line loop. A job runs on one thread and no other thread touches its
// streams, so where the C library offers calls that skip the stream lock, they are used;
// building with MAINT_PLAIN_STDIO selects the plain calls that every C library has. The unlocked
// calls have no fortified twin (hardening-check lists them as unprotected); every buffer handed
// to them here is a fixed array whose size the call is given.
#pragma once

#include <cstddef>
#include <cstdio>

#if defined(__GLIBC__) && !defined(MAINT_PLAIN_STDIO)
#define MAINT_UNLOCKED_STDIO 1
#endif

inline char* readLine(char* buffer, int size, std::FILE* input) {
#ifdef MAINT_UNLOCKED_STDIO
    return fgets_unlocked(buffer, size, input);
#else
    return std::fgets(buffer, size, input);
#endif
}

inline void writeBytes(const void* bytes, std::size_t count, std::FILE* output) {
#ifdef MAINT_UNLOCKED_STDIO
    fwrite_unlocked(bytes, 1, count, output);
#else
    std::fwrite(bytes, 1, count, output);
#endif
}

// Whether a read from or a write to the stream has failed.
inline bool streamFailed(std::FILE* stream) {
#ifdef MAINT_UNLOCKED_STDIO
    return ferror_unlocked(stream) != 0;
#else
    return std::ferror(stream) != 0;
#endif
}
