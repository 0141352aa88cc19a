// SPDX-License-Identifier: Apache-2.0
// The kept facts of queues' PPD files.
#include "ppd_facts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ppd_edit.h"
#include "whole_file.h"

namespace lpmaint {

namespace {

// The folder the facts are kept in, made when missing; empty when there is none.
std::string cacheFolder() {
    std::string folder;
    if (const char* systemd = std::getenv("CACHE_DIRECTORY"); systemd != nullptr && *systemd) {
        folder = systemd;
    } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
        folder = std::string(xdg) + "/lpmaint";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        mkdir((std::string(home) + "/.cache").c_str(), 0700);
        folder = std::string(home) + "/.cache/lpmaint";
    } else {
        return "";
    }
    mkdir(folder.c_str(), 0700);
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? folder : "";
}

// Whether a text can stand in a tab-separated line.
bool plain(const std::string& text) { return text.find_first_of("\t\n") == std::string::npos; }

}  // namespace

PpdFactsCache::PpdFactsCache() {
    const std::string folder = cacheFolder();
    if (folder.empty()) return;
    path_ = folder + "/ppd-facts";
    server_ = std::string(cupsServer()) + ":" + std::to_string(ippPort());
    // One line a queue: scheduler, queue, change time, filter (empty: none), "lpmaint" or "-".
    std::ifstream file(path_);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string server, queue, changed, filter, ours;
        if (!std::getline(fields, server, '\t') || !std::getline(fields, queue, '\t') ||
            !std::getline(fields, changed, '\t') || !std::getline(fields, filter, '\t') ||
            !std::getline(fields, ours))
            continue;
        if (server != server_) {
            others_ += line + "\n";
            continue;
        }
        kept_[queue] = {std::atol(changed.c_str()), {filter, ours == "lpmaint"}};
    }
}

PpdFactsCache::~PpdFactsCache() {
    if (!dirty_ || path_.empty()) return;
    // The other schedulers' lines stay; this one's are the ones known now.
    std::string text = others_;
    for (const auto& [queue, kept] : kept_) {
        text += server_ + "\t" + queue + "\t" + std::to_string(kept.changed) + "\t" +
                kept.facts.filter + "\t" + (kept.facts.ours ? "lpmaint" : "-") + "\n";
    }
    // Whole or not at all: a run beside this one reads the old file or the new one. A file that
    // cannot be written costs the next run its reading of the PPD files, nothing more.
    writeWhole(path_, text, 0644);
}

PpdFacts PpdFactsCache::factsOf(Scheduler& scheduler, const std::string& queue,
                                const Response& attributes, bool& ok) {
    ok = true;
    const long changed = attributes.integer("printer-config-change-time");
    const auto found = kept_.find(queue);
    if (changed > 0 && found != kept_.end() && found->second.changed == changed)
        return found->second.facts;
    const std::optional<std::string> ppd = fetchPpd(scheduler, queue, attributes, ok);
    if (!ok) return {};
    PpdFacts facts;
    if (ppd) {
        facts.filter = commandFilter(*ppd);
        facts.ours = givenLanguage(*ppd).has_value();
    }
    // A change within the same second would leave the time as it is: the facts are kept only
    // once that second has passed on the scheduler's clock.
    ipp_attribute_t* now = ippFindAttribute(attributes.get(), "printer-current-time", IPP_TAG_DATE);
    const bool settled = now != nullptr && ippDateToTime(ippGetDate(now, 0)) > changed + 1;
    if (!path_.empty() && changed > 0 && settled && plain(queue) && plain(facts.filter)) {
        kept_[queue] = {changed, facts};
        dirty_ = true;
    } else if (found != kept_.end()) {
        kept_.erase(found);
        dirty_ = true;
    }
    return facts;
}

}  // namespace lpmaint
