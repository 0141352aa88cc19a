// SPDX-License-Identifier: Apache-2.0
// maintremotejet: turns a maintenance command file into ESC/P2 remote-mode packets.
#include "command_filter.h"
#include "remote_mode_command_set.h"

int main(int argc, char** argv) {
    RemoteModeCommandSet commandSet;
    return runCommandFilter(argc, argv, "maintremotejet", commandSet);
}
