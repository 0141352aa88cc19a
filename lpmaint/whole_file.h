// SPDX-License-Identifier: Apache-2.0
// Files that a reader sees whole: lpmaint's record of exercises, the metrics file, the kept
// facts of PPD files.
#pragma once

#include <sys/types.h>

#include <string>

namespace lpmaint {

// Writes the text to the file as a whole or not at all: into a file beside it (a name with a
// leading dot and a random end, which neither the node exporter's *.prom nor lpmaint reads),
// synced, then renamed over it, so a reader sees the old file or the new one, never a part. The
// file gets the mode. False, with errno telling why and nothing left beside, when it cannot.
bool writeWhole(const std::string& path, const std::string& text, mode_t mode);

}  // namespace lpmaint
