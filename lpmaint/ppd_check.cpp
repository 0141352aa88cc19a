// SPDX-License-Identifier: Apache-2.0
// The check of a changed PPD text with the spooler's PPD reader.
#include "ppd_check.h"

// The reader is marked deprecated for printing clients; the scheduler still reads every queue's
// PPD file with it, so it is the one to ask.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char commandType[] = "application/vnd.cups-command";

// What the reader makes of a PPD text: whether it loads (else why not), and the filter lines the
// scheduler goes by: the newer ones where there are any, else the older ones.
struct Reading {
    bool loaded = false;
    std::string failure;
    std::vector<std::string> filters;
};

Reading read(const std::string& text) {
    Reading reading;
    // The reader takes a file with a descriptor of its own: a nameless temporary one.
    std::FILE* file = std::tmpfile();
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        reading.failure = std::string("a temporary file failed - ") + std::strerror(errno);
        if (file != nullptr) std::fclose(file);
        return reading;
    }
    ppd_file_t* ppd = ppdOpen(file);
    std::fclose(file);
    if (ppd == nullptr) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        reading.failure = std::string(ppdErrorString(status)) + " on line " + std::to_string(line);
        return reading;
    }
    reading.loaded = true;
    for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsFilter2", nullptr); attr != nullptr;
         attr = ppdFindNextAttr(ppd, "cupsFilter2", nullptr)) {
        reading.filters.push_back(attr->value != nullptr ? attr->value : "");
    }
    if (reading.filters.empty()) {
        for (int i = 0; i < ppd->num_filters; ++i) reading.filters.push_back(ppd->filters[i]);
    }
    ppdClose(ppd);
    return reading;
}

bool routesCommands(const std::string& filter) {
    const std::size_t start = filter.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    const std::size_t end = std::min(filter.find_first_of(" \t", start), filter.size());
    // MIME types are matched without regard to case.
    return end - start == sizeof commandType - 1 &&
           strncasecmp(filter.c_str() + start, commandType, end - start) == 0;
}

std::string program(const std::string& filter) {
    const std::size_t end = filter.find_last_not_of(" \t");
    if (end == std::string::npos) return "";
    const std::size_t start = filter.find_last_of(" \t", end);
    return filter.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// The filter lines that are not for command files.
std::vector<std::string> printing(const std::vector<std::string>& filters) {
    std::vector<std::string> kept;
    for (const std::string& filter : filters) {
        if (!routesCommands(filter)) kept.push_back(filter);
    }
    return kept;
}

}  // namespace

std::string checkEdit(const std::optional<std::string>& before, const std::string& after,
                      const char* filter) {
    const Reading changed = read(after);
    if (!changed.loaded)
        return "the scheduler could not load the changed file (" + changed.failure + ")";
    std::size_t routes = 0, ours = 0;
    for (const std::string& line : changed.filters) {
        if (!routesCommands(line)) continue;
        ++routes;
        ours += program(line) == filter;
    }
    if (routes != 1 || ours != 1)
        return std::string("command files would not reach ") + filter + " alone";
    if (!before) return "";
    const Reading now = read(*before);
    if (!now.loaded)
        return "the scheduler cannot load the queue's PPD file as it is (" + now.failure + ")";
    const std::vector<std::string> printedNow = printing(now.filters);
    std::vector<std::string> printedAfter = printing(changed.filters);
    // A file without filter lines is a PostScript printer's: its pass-through line goes in
    // with the filter's, to keep PostScript passing unchanged as the scheduler passed it.
    if (printedNow.empty() && printedAfter.size() == 1 &&
        printedAfter[0] == "application/vnd.cups-postscript 0 -")
        printedAfter.clear();
    if (printedAfter != printedNow)
        return "the scheduler would print other documents through other filters";
    return "";
}
