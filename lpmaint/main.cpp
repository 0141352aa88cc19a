// SPDX-License-Identifier: Apache-2.0
// lpmaint: a queue's maintenance in one command.
#include "lpmaint.h"

int main(int argc, char** argv) { return runLpmaint(argc, argv); }
