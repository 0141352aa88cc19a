// Stream calls of the line loop. A job runs on one thread and no other thread touches its
// streams, so where the C library offers calls that skip the stream lock, they are used.
#pragma once

#include <cstddef>
#include <cstdio>

inline char* readLine(char* buffer, int size, std::FILE* input) {
#if defined(__GLIBC__)
    return fgets_unlocked(buffer, size, input);
#else
    return std::fgets(buffer, size, input);
#endif
}

inline void writeBytes(const void* bytes, std::size_t count, std::FILE* output) {
#if defined(__GLIBC__)
    fwrite_unlocked(bytes, 1, count, output);
#else
    std::fwrite(bytes, 1, count, output);
#endif
}
