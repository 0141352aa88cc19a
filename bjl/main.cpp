// SPDX-License-Identifier: Apache-2.0
// maintbjlscript: turns a maintenance command file into BJL text commands.
#include "bjl_command_set.h"
#include "command_filter.h"

int main(int argc, char** argv) {
    BjlCommandSet commandSet;
    return runCommandFilter(argc, argv, "maintbjlscript", commandSet);
}
