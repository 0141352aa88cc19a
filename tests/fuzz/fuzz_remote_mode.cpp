// SPDX-License-Identifier: Apache-2.0
// Fuzz target: maintremotejet's front end and remote-mode back end.
#include "fuzz_job.h"
#include "remote_mode_command_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzOneJob<RemoteModeCommandSet>(data, size, checkRemoteModeStream);
}
