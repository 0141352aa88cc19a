// SPDX-License-Identifier: Apache-2.0
// What a queue's attributes mean.
#include "queue_meaning.h"

#include <algorithm>

#include "device_kinds.h"
#include "shown_text.h"

namespace lpmaint {

// Pairs the marker arrays by index: the count is the shorter of names and levels, so three names
// with two levels give two inks. A missing colour reads as "none", a missing type as "unknown" and
// a missing low level as -1.
std::vector<Ink> inks(const Response& attributes) {
    const std::vector<std::string> names = attributes.texts("marker-names");
    const std::vector<std::string> colours = attributes.texts("marker-colors");
    const std::vector<std::string> types = attributes.texts("marker-types");
    const std::vector<int> levels = attributes.integers("marker-levels");
    const std::vector<int> lowLevels = attributes.integers("marker-low-levels");
    std::vector<Ink> found;
    for (std::size_t i = 0; i < names.size() && i < levels.size(); ++i) {
        found.push_back({names[i], i < colours.size() ? colours[i] : "none",
                         i < types.size() ? types[i] : "unknown", levels[i],
                         i < lowLevels.size() ? lowLevels[i] : -1});
    }
    return found;
}

// Any value outside 0 to 100, such as -1 or -2, counts as unknown.
bool known(int level) { return level >= 0 && level <= 100; }

// The order of the checks matters. An unknown level wins first, then 0 reads as empty even when
// the low level is also 0. Low needs a known low level: level 15 against low 20 is "low", while
// against -1 it is "ok".
const char* inkState(const Ink& ink) {
    if (!known(ink.level)) return "unknown";
    if (ink.level == 0) return "empty";
    if (known(ink.lowLevel) && ink.level <= ink.lowLevel) return "low";
    return "ok";
}

// Only the literal keyword "none" is dropped; the others keep the scheduler's order and any
// duplicates.
std::vector<std::string> alerts(const Response& attributes) {
    std::vector<std::string> reasons;
    for (const std::string& reason : attributes.texts("printer-state-reasons")) {
        if (reason != "none") reasons.push_back(reason);
    }
    return reasons;
}

std::string alertWords(const std::string& alert) {
    // The alerts a queue with maintenance meets most; each in the words a person would use.
    static const std::pair<const char*, const char*> words[] = {
        {"marker-supply-low-warning", "an ink is low"},
        {"marker-supply-low-report", "an ink is low"},
        {"marker-supply-empty-warning", "an ink is empty"},
        {"marker-supply-empty-error", "an ink is empty"},
        {"toner-low-warning", "toner is low"},
        {"toner-empty-error", "toner is empty"},
        {"media-empty-error", "out of paper"},
        {"media-empty-warning", "out of paper"},
        {"media-needed-error", "needs paper"},
        {"media-jam-error", "paper jam"},
        {"cover-open-error", "a cover is open"},
        {"door-open-error", "a door is open"},
        {"offline-report", "the printer does not answer"},
        {"connecting-to-device", "connecting to the printer"},
        {"paused", "paused"},
        {"hold-new-jobs", "new jobs held"},
        {"cups-missing-filter-warning", "a filter is missing"},
        {"cups-insecure-filter-warning", "a filter is not safe to run"},
    };
    // The keyword must match exactly, so a suffix variant missing from the list falls through to
    // the generic wording below.
    for (const auto& [keyword, said] : words) {
        if (alert == keyword) return said;
    }
    // Another one: its words, and how grave the printer calls it.
    std::string text = alert, grade;
    // The first suffix that matches is stripped and becomes the grade, without its dash. The size
    // check needs text left before the suffix, so an alert that is only "-error" stays whole. For
    // example, "door-open-warning" becomes "door-open" graded "warning".
    for (const char* suffix : {"-error", "-warning", "-report"}) {
        const std::size_t size = std::char_traits<char>::length(suffix);
        if (text.size() > size && text.compare(text.size() - size, size, suffix) == 0) {
            grade = suffix + 1;
            text.resize(text.size() - size);
            break;
        }
    }
    // The rest of the keyword's hyphens become spaces, so "door-open-warning" ends as "door open
    // (warning)". An alert without a known suffix ends as its spaced keyword alone.
    std::replace(text.begin(), text.end(), '-', ' ');
    return grade.empty() ? text : text + " (" + grade + ")";
}

bool hasAlert(const std::vector<std::string>& alerts, const std::string& alert) {
    return std::find(alerts.begin(), alerts.end(), alert) != alerts.end();
}

// Any printer-state other than processing or stopped reads as "idle".
const char* stateWord(const Response& attributes) {
    switch (attributes.integer("printer-state")) {
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "paused";
    default: return "idle";
    }
}

// The device answers exactly when silentDevice returns null for its URI.
bool deviceAnswers(const std::string& uri) { return silentDevice(uri.c_str()) == nullptr; }

// The queue must list CUPS_FORMAT_COMMAND exactly among its supported formats.
bool takesCommandFiles(const Response& attributes) {
    const std::vector<std::string> formats = attributes.texts("document-format-supported");
    return std::find(formats.begin(), formats.end(), CUPS_FORMAT_COMMAND) != formats.end();
}

bool advertises(const Response& attributes, const std::string& keyword) {
    const std::vector<std::string> commands = attributes.texts("printer-commands");
    return std::find(commands.begin(), commands.end(), keyword) != commands.end();
}

// Only the first value is read. An integer comes back in decimal, and any other type as its string
// passed through shownText.
std::string queueDefault(const Response& attributes, const char* name) {
    ipp_attribute_t* attribute = ippFindAttribute(attributes.get(), name, IPP_TAG_ZERO);
    if (attribute == nullptr) return "";
    if (ippGetValueTag(attribute) == IPP_TAG_INTEGER)
        return std::to_string(ippGetInteger(attribute, 0));
    const char* value = ippGetString(attribute, 0, nullptr);
    return value != nullptr ? shownText(value) : "";
}

// Presence is checked first, so an unset default gives nothing, while one set to an empty string
// is returned as unusable.
std::optional<std::string> unusableLowLevel(const Response& attributes) {
    if (ippFindAttribute(attributes.get(), "ink-low-level-default", IPP_TAG_ZERO) == nullptr)
        return std::nullopt;
    const std::string value = queueDefault(attributes, "ink-low-level-default");
    // The filter takes digits alone, leading zeros too, up to 100.
    const std::size_t first = value.find_first_not_of('0');
    // Leading zeros are dropped before the range check: "020" becomes "20", and "000" becomes "0".
    const std::string digits = first == std::string::npos ? "0" : value.substr(first);
    // The checks run left to right, so stoi only sees at most three digits and cannot overflow.
    // "-5" and "101" are unusable, while "0020" is usable.
    const bool usable = !value.empty() &&
                        value.find_first_not_of("0123456789") == std::string::npos &&
                        digits.size() <= 3 && std::stoi(digits) <= 100;
    if (usable) return std::nullopt;
    return value;
}

}  // namespace lpmaint
