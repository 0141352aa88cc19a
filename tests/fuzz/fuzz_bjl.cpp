// SPDX-License-Identifier: Apache-2.0
// Fuzz target: maintbjlscript's front end and BJL back end.
#include "bjl_command_set.h"
#include "fuzz_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzOneJob<BjlCommandSet>(data, size, checkBjlStream);
}
