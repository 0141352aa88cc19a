// SPDX-License-Identifier: Apache-2.0
// One fuzz input as one whole job: arbitrary bytes as the command file, through the real front
// end and a real back end, and the printer stream must still be well formed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_filter.h"
#include "stream_check.h"

template <typename CommandSet>
int fuzzOneJob(const std::uint8_t* data, std::size_t size, std::string (*check)(std::string_view)) {
    static std::FILE* const diagnostics = std::fopen("/dev/null", "w");
    char* outBytes = nullptr;
    std::size_t outSize = 0;
    std::FILE* input = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    std::FILE* out = open_memstream(&outBytes, &outSize);
    if (input == nullptr || out == nullptr || diagnostics == nullptr) std::abort();

    CommandSet commandSet(out);
    const JobEnd end = processCommandFile(input, commandSet, out, diagnostics);
    if (end.readError != 0 || end.writeError != 0 || end.cancelSignal != 0) std::abort();
    std::fclose(input);
    std::fclose(out);

    const std::string problem = check(std::string_view(outBytes, outSize));
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed printer stream: %s\n", problem.c_str());
        std::abort();
    }
    std::free(outBytes);
    return 0;
}
