// SPDX-License-Identifier: Apache-2.0
// The edits lpmaint makes to a queue's PPD file.
#include "ppd_edit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr char commandType[] = "application/vnd.cups-command";
// The marks of lpmaint's own lines. A comment line of the file that happens to start like one is
// kept as a taken-out line, so that nothing of the original is ever read as a mark.
constexpr char markPrefix[] = "*%lpmaint-";
constexpr char removedMark[] = "*%lpmaint-removed: ";
constexpr char moreMark[] = "*%lpmaint-more: ";  // the rest of a taken-out line too long for one
constexpr char beginMark[] = "*%lpmaint-begin ";
constexpr char endMark[] = "*%lpmaint-end";
// Words of the begin line after the language.
constexpr char rawWord[] = " raw";                    // the queue had no PPD file
constexpr char unterminatedWord[] = " unterminated";  // the text had no final line feed: one
constexpr char unterminatedCrlfWord[] = " unterminated-crlf";  // was added, or a CR LF, or a CR
constexpr char unterminatedCrWord[] = " unterminated-cr";
// The longest line the PPD reader takes, line ending not counted: the scheduler cannot load a file
// with a longer one.
constexpr std::size_t longestLine = 255;

// The file lpmaint gives a queue that had none, before its maintenance block.
const std::string rawQueueBase =
    "*PPD-Adobe: \"4.3\"\n"
    "*% Made by lpmaint for a queue without a PPD file: raw jobs, plain text and untyped\n"
    "*% files pass to the device unchanged, and maintenance command files go to the filter.\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"LPMAINT.PPD\"\n"
    "*Manufacturer: \"Generic\"\n"
    "*Product: \"(Printer)\"\n"
    "*ModelName: \"Raw printer with maintenance\"\n"
    "*ShortNickName: \"Raw printer with maintenance\"\n"
    "*NickName: \"Raw printer with maintenance\"\n"
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4: \"0 0 595 842\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4: \"595 842\"\n"
    "*cupsFilter2: \"text/plain application/vnd.cups-raw 0 -\"\n"
    "*cupsFilter2: \"application/octet-stream application/vnd.cups-raw 0 -\"\n";

// The file's lines, each with its line ending: LF, CR LF or CR, as the PPD reader ends them.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        } else {
            end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool sameCaseless(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The line without its line ending (a line holds no CR or LF but its ending).
std::string content(const std::string& line) { return line.substr(0, line.find_first_of("\r\n")); }

std::string lineEnding(const std::string& line) { return line.substr(content(line).size()); }

// The main keyword of a PPD line ("*cupsFilter2" of *cupsFilter2: "..."), or "".
std::string keyword(const std::string& line) {
    if (line.size() < 2 || line[0] != '*' || line[1] == '%') return "";
    const std::size_t end = line.find_first_of(" \t:\r\n");
    return line.substr(0, end);
}

// The keywords as the PPD reader matches them: the newer filter line and the command list without
// regard to case, the older filter line exactly.
bool isNewerFilter(const std::string& word) { return sameCaseless(word, "*cupsFilter2"); }
bool isOlderFilter(const std::string& word) { return word == "*cupsFilter"; }
bool isCommandList(const std::string& word) { return sameCaseless(word, "*cupsCommands"); }

// The first word of the line's quoted value, after the colon that ends its keywords.
std::string firstValueWord(const std::string& line) {
    std::size_t start = line.find(':');
    if (start == std::string::npos) return "";
    start = line.find('"', start);
    if (start == std::string::npos) return "";
    start = line.find_first_not_of(" \t", start + 1);
    if (start == std::string::npos) return "";
    const std::size_t end = line.find_first_of(" \t\"\r\n", start);
    return line.substr(start, end - start);
}

// What stands between the first quote after the line's colon and the last quote on the line;
// nothing when the line has no such pair.
std::optional<std::string> quotedValue(const std::string& line) {
    const std::string text = content(line);
    const std::size_t open = text.find('"', text.find(':'));
    const std::size_t close = text.rfind('"');
    if (open == std::string::npos || close == open) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
}

// Whether a filter line routes command files (MIME types are matched without regard to case).
bool routesCommands(const std::string& line) {
    const std::string word = keyword(line);
    return (isOlderFilter(word) || isNewerFilter(word)) &&
           sameCaseless(firstValueWord(line), commandType);
}

// Whether a quoted value is open after the line, given whether it was before. Like the PPD reader,
// a '"' counts only after the first colon of a line (an inch mark in an option keyword, as in
// 4x6", is none) and not in a comment; inside a value, every one counts.
bool valueOpenAfter(const std::string& line, bool inValue) {
    std::size_t from = 0;
    if (!inValue) {
        if (startsWith(line, "*%")) return false;
        from = line.find(':');
        if (from == std::string::npos) return false;
    }
    std::size_t quotes = 0;
    for (std::size_t i = from; i < line.size(); ++i) quotes += line[i] == '"';
    return inValue != (quotes % 2 != 0);
}

// A line taken out as a comment, in as many pieces as it takes for each to fit the reader's limit.
std::string takenOut(const std::string& line, const std::string& fileEnding) {
    const std::string text = content(line), ending = lineEnding(line);
    const std::string between = ending.empty() ? fileEnding : ending;
    std::string result = removedMark;
    std::size_t room = longestLine - std::strlen(removedMark), start = 0;
    while (text.size() - start > room) {
        result += text.substr(start, room) + between + moreMark;
        start += room;
        room = longestLine - std::strlen(moreMark);
    }
    return result + text.substr(start) + ending;
}

// What a begin line says: the language, and the words after it.
struct Begin {
    std::optional<PrinterLanguage> language;
    bool raw = false;
    std::size_t addedEnding = 0;  // the bytes of the line ending added before the block
};

Begin readBegin(const std::string& line) {
    const std::string words = content(line).substr(std::strlen(beginMark)) + " ";
    Begin begin;
    begin.language = languageNamed(words.substr(0, words.find(' ')));
    begin.raw = words.find(std::string(rawWord) + " ") != std::string::npos;
    for (const char* word : {unterminatedWord, unterminatedCrWord}) {
        if (words.find(std::string(word) + " ") != std::string::npos) begin.addedEnding = 1;
    }
    if (words.find(std::string(unterminatedCrlfWord) + " ") != std::string::npos)
        begin.addedEnding = 2;
    return begin;
}

// The lines that give maintenance. The filter lines of a file are all of the newer form or all of
// the older one (one newer line makes the scheduler ignore every older one), so the filter's line
// takes the form of the file's own. A file with none is a PostScript printer's, which the
// scheduler passes PostScript to unchanged only while no filter line names another way: that
// line goes in with the filter's.
enum class FilterForm { Newer, Older, None };

std::string maintenanceLines(PrinterLanguage language, FilterForm form, const std::string& ending) {
    std::string lines;
    if (form == FilterForm::None) {
        lines += "*cupsFilter: \"application/vnd.cups-postscript 0 -\"" + ending;
    }
    if (form == FilterForm::Newer) {
        lines += std::string("*cupsFilter2: \"") + commandType + " application/vnd.cups-raw 0 " +
                 filterFor(language) + "\"";
    } else {
        lines += std::string("*cupsFilter: \"") + commandType + " 0 " + filterFor(language) + "\"";
    }
    lines += ending + "*cupsCommands: \"" + commandsFor(language) + "\"" + ending;
    return lines;
}

// Where the file's maintenance block stands, and whether lpmaint wrote it.
struct Block {
    std::size_t begin = 0, end = 0;  // the begin and end lines, inclusive
    Begin info;
    MaintenanceMark mark = MaintenanceMark::None;
};

// Finds the block lpmaint appends. It is lpmaint's only when it holds exactly the lines lpmaint
// writes for its language, in one of the filter forms, ended by the end line, and it is the
// file's only begin line: a line that merely starts like a mark (a vendor's, or a cut-down
// block) is foreign.
Block findBlock(const std::vector<std::string>& lines) {
    Block block;
    std::size_t begins = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsWith(lines[i], beginMark)) continue;
        if (begins++ == 0) block.begin = i;
    }
    if (begins == 0) return block;
    block.mark = MaintenanceMark::Foreign;
    block.info = readBegin(lines[block.begin]);
    if (begins != 1 || !block.info.language) return block;
    const std::string& line = lines[block.begin];
    const std::string ending = lineEnding(line);
    if (ending.empty()) return block;
    for (const FilterForm form : {FilterForm::Newer, FilterForm::Older, FilterForm::None}) {
        const std::string expected =
            maintenanceLines(*block.info.language, form, ending) + endMark + ending;
        std::string found;
        std::size_t i = block.begin + 1;
        while (i < lines.size() && found.size() < expected.size()) found += lines[i++];
        if (found == expected) {
            block.end = i - 1;
            block.mark = MaintenanceMark::Ours;
            return block;
        }
    }
    return block;
}

std::string enableMarked(const std::string& ppd, PrinterLanguage language, bool raw) {
    const std::vector<std::string> lines = splitLines(ppd);
    std::string ending = lines.empty() ? "\n" : lineEnding(lines[0]);
    if (ending.empty()) ending = "\n";
    std::string result;
    // A newer filter line makes the scheduler ignore every older one; one that is taken out counts
    // too, since the older lines must stay ignored once it has gone.
    bool newForm = false, oldForm = false;
    // A quoted value may run on over more lines: they go with the line it starts on.
    bool inValue = false, valueTakenOut = false;
    for (const std::string& line : lines) {
        if (!inValue) {
            const std::string word = keyword(line);
            valueTakenOut = routesCommands(line) || isCommandList(word);
            newForm = newForm || isNewerFilter(word);
            oldForm = oldForm || (isOlderFilter(word) && !valueTakenOut);
        }
        // A line that starts like a mark is kept as a taken-out line wherever it stands.
        result += valueTakenOut || startsWith(line, markPrefix) ? takenOut(line, ending) : line;
        inValue = valueOpenAfter(line, inValue);
    }
    const bool unterminated = !lines.empty() && lineEnding(lines.back()).empty();
    if (unterminated) result += ending;  // the block starts on a line of its own
    result += beginMark;
    result += languageName(language);
    if (raw) result += rawWord;
    if (unterminated) {
        result += ending == "\r\n" ? unterminatedCrlfWord
                  : ending == "\r" ? unterminatedCrWord
                                   : unterminatedWord;
    }
    result += ending;
    const FilterForm form = newForm   ? FilterForm::Newer
                            : oldForm ? FilterForm::Older
                                      : FilterForm::None;
    result += maintenanceLines(language, form, ending);
    result += endMark + ending;
    return result;
}

}  // namespace

const char* languageName(PrinterLanguage language) {
    return language == PrinterLanguage::Escp2 ? "escp2" : "bjl";
}

std::optional<PrinterLanguage> languageNamed(const std::string& name) {
    if (name == "escp2") return PrinterLanguage::Escp2;
    if (name == "bjl") return PrinterLanguage::Bjl;
    return std::nullopt;
}

const char* filterFor(PrinterLanguage language) {
    return language == PrinterLanguage::Escp2 ? "maintremotejet" : "maintbjlscript";
}

std::optional<PrinterLanguage> languageOfFilter(const std::string& filter) {
    for (const PrinterLanguage language : {PrinterLanguage::Escp2, PrinterLanguage::Bjl}) {
        if (filter == filterFor(language)) return language;
    }
    return std::nullopt;
}

const char* commandsFor(PrinterLanguage language) {
    return language == PrinterLanguage::Escp2
               ? "Clean PrintAlignmentPage PrintSelfTestPage ReportLevels SetAlignment"
               : "Clean PrintAlignmentPage PrintSelfTestPage";
}

MaintenanceMark maintenanceMark(const std::string& ppd) { return findBlock(splitLines(ppd)).mark; }

std::optional<PrinterLanguage> givenLanguage(const std::string& ppd) {
    const Block block = findBlock(splitLines(ppd));
    if (block.mark != MaintenanceMark::Ours) return std::nullopt;
    return block.info.language;
}

std::string enableMaintenance(const std::string& ppd, PrinterLanguage language) {
    if (maintenanceMark(ppd) == MaintenanceMark::Foreign) return ppd;
    const std::optional<PrinterLanguage> given = givenLanguage(ppd);
    if (given == language) return ppd;
    if (!given) return enableMarked(ppd, language, false);
    const std::string before = disableMaintenance(ppd);
    return before.empty() ? rawQueuePpd(language) : enableMarked(before, language, false);
}

std::string disableMaintenance(const std::string& ppd) {
    const std::vector<std::string> lines = splitLines(ppd);
    const Block block = findBlock(lines);
    if (block.mark != MaintenanceMark::Ours) return ppd;
    // Every line that is not the block's stays, wherever it stands: lines the scheduler,
    // lpadmin or an editor added after the block too.
    std::string before, after;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= block.begin && i <= block.end) continue;
        std::string line = lines[i];
        if (startsWith(line, removedMark)) {
            // A taken-out line, and the pieces it was cut into.
            std::string text = content(line).substr(std::strlen(removedMark));
            while (i + 1 < lines.size() && startsWith(lines[i + 1], moreMark))
                line = lines[++i], text += content(line).substr(std::strlen(moreMark));
            line = text + lineEnding(line);
        }
        (i < block.begin ? before : after) += line;
    }
    // The line ending added before the block goes again, unless lines now follow it.
    if (after.empty())
        before.resize(before.size() - std::min(block.info.addedEnding, before.size()));
    // A queue that had no PPD file is made raw again only when the file is still the one lpmaint
    // made for it.
    if (block.info.raw && before == rawQueueBase && after.empty()) return "";
    return before + after;
}

std::string rawQueuePpd(PrinterLanguage language) {
    return enableMarked(rawQueueBase, language, true);
}

std::string commandFilter(const std::string& ppd) {
    std::string found;
    bool newForm = false;
    for (const std::string& line : splitLines(ppd)) {
        if (!routesCommands(line)) continue;
        // The scheduler takes the newer form over the older one.
        const bool isNew = isNewerFilter(keyword(line));
        if (newForm && !isNew) continue;
        const std::optional<std::string> value = quotedValue(line);
        if (!value) continue;
        const std::string& inside = *value;
        const std::size_t lastSpace = inside.find_last_of(" \t");
        found = lastSpace == std::string::npos ? inside : inside.substr(lastSpace + 1);
        newForm = newForm || isNew;
    }
    return found == "-" ? "" : found;  // "-" passes command files on to the device as they are
}

std::string ppdDeviceId(const std::string& ppd) { return ppdValue(ppd, "*1284DeviceID"); }

std::string ppdValue(const std::string& ppd, const char* wanted) {
    for (const std::string& line : splitLines(ppd)) {
        if (keyword(line) != wanted) continue;
        if (const std::optional<std::string> value = quotedValue(line)) return *value;
    }
    return "";
}
