// SPDX-License-Identifier: Apache-2.0
// What status needs of a queue's PPD file (the filter its command files reach, and whether
// lpmaint gave that), kept between runs so that a fleet of queues costs no more than listing
// them: a queue's facts are read again whenever the scheduler says its configuration changed.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "scheduler.h"

namespace lpmaint {

struct PpdFacts {
    std::string filter;  // the filter command files reach, empty for none
    bool ours = false;   // given by lpmaint
};

class PpdFactsCache {
public:
    // Reads the kept facts, for the scheduler lpmaint talks to; keeps none where there is no
    // folder for them ($CACHE_DIRECTORY, else $XDG_CACHE_HOME/lpmaint or ~/.cache/lpmaint).
    PpdFactsCache();
    // Keeps what changed, written whole.
    ~PpdFactsCache();
    PpdFactsCache(const PpdFactsCache&) = delete;
    PpdFactsCache& operator=(const PpdFactsCache&) = delete;

    // The queue's facts: the kept ones while its configuration is unchanged, else read from its
    // PPD file (and kept when the change is old enough to be the last of its second). ok is
    // false, with the reason told, when the file cannot be read.
    PpdFacts factsOf(Scheduler& scheduler, const std::string& queue, const Response& attributes,
                     bool& ok);

private:
    struct Kept {
        long changed;  // the queue's printer-config-change-time
        PpdFacts facts;
    };
    std::string path_;  // empty: nothing is kept
    std::string server_;
    std::string others_;  // the lines of other schedulers' queues, kept as they are
    std::map<std::string, Kept> kept_;
    bool dirty_ = false;
};

}  // namespace lpmaint
