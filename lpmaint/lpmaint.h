// SPDX-License-Identifier: Apache-2.0
// lpmaint's command line: what main runs.
#pragma once

// Runs lpmaint with its arguments; returns its exit status.
int runLpmaint(int argc, char** argv);
