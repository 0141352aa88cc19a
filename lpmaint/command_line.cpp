// SPDX-License-Identifier: Apache-2.0
// Reads lpmaint's command line as the spooler's own clients and git take theirs.
#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// One command: its usage line after "lpmaint [OPTIONS] ", the options it takes of its own, and
// what it does and what its arguments mean, for its help.
struct CommandSpec {
    // Matched whole and case-sensitively by findCommand, so "Clean" or "clean-heads" names no
    // command.
    const char* name;
    // Follows "lpmaint [OPTIONS] " both in the whole usage and in a command's own usage line.
    const char* usage;
    // Long names only. takeOption records -w and -c as --warning and --critical, and
    // readCommandLine rejects any recorded option missing here. The scheduler options, --help and
    // --version are never recorded, so every command takes them.
    std::vector<std::string> options;
    // Ends with a line feed, since commandHelp puts globalUsage straight after it.
    const char* meaning;
};

// The order here is the order of the lines in toolUsage.
const std::vector<CommandSpec> commands = {
    {"enable", "enable QUEUE... [--language escp2|bjl] [--dry-run]", {"--language", "--dry-run"},
     "Gives each QUEUE maintenance: its PPD file then sends maintenance command files to the\n"
     "filter for the printer's language, and everything else it printed prints as before.\n"
     "  --language escp2|bjl  the printer's language (ESC/P2 remote mode, or BJL), where lpmaint\n"
     "                        cannot tell it from the queue\n"
     "  --dry-run             print the change to the PPD file as a diff; change nothing\n"},
    {"disable", "disable QUEUE...|--all", {"--all"},
     "Takes away the maintenance lpmaint gave each QUEUE, restoring what its PPD file had.\n"
     "  --all  every queue lpmaint gave maintenance\n"},
    {"status", "status [--script|--json|--prometheus [--output FILE]] [QUEUE...]",
     {"--script", "--json", "--prometheus", "--output"},
     "Shows each QUEUE (default: every queue): its maintenance, commands, ink levels, alerts and\n"
     "last use.\n"
     "  --script      tab-separated lines for scripts\n"
     "  --json        one JSON document\n"
     "  --prometheus  Prometheus' text format, for a node exporter's text files\n"
     "  --output FILE with --prometheus: write FILE whole (a file beside it, then renamed)\n"},
    {"levels", "levels QUEUE...|--all [--json]", {"--all", "--json"},
     "Asks each QUEUE's printer for its ink levels and shows them; the queue keeps them, with\n"
     "alerts for low and empty inks.\n"
     "  --all   every queue with maintenance whose device can return levels\n"
     "  --json  one JSON document of what was read\n"},
    {"clean", "clean QUEUE...|--all [all|black]", {"--all"},
     "Cleans the print heads of each QUEUE's printer.\n"
     "  all    every colour's nozzles (the default)\n"
     "  black  the black nozzles only, which spends less ink (BJL printers; ESC/P2 printers\n"
     "         clean them all)\n"
     "  --all  every queue that offers cleaning\n"},
    {"nozzle-check", "nozzle-check QUEUE...|--all", {"--all"},
     "Prints the nozzle check pattern on each QUEUE's printer.\n"
     "  --all  every queue that offers it\n"},
    {"alignment-page", "alignment-page QUEUE... [0|1|2]", {},
     "Prints a print head alignment page on each QUEUE's printer.\n"
     "  0, 1, 2  which page (default 0): on BJL printers 0 the automatic one, 1 and 2 the\n"
     "           first and second page for alignment by eye; ESC/P2 printers take the number\n"},
    {"set-alignment", "set-alignment QUEUE A B", {},
     "Sets the print head alignment of QUEUE's printer to the patterns chosen on its alignment\n"
     "page.\n"
     "  A B  the numbers of the best patterns, whole numbers from -128 to 255\n"},
    {"check",
     "check QUEUE...|--all [-w PERCENT] [-c PERCENT] [--max-age DURATION] "
     "[--old unknown|warning]",
     {"--all", "--warning", "--critical", "--max-age", "--old"},
     "Checks the ink levels of each QUEUE for a monitoring system: one line, performance data,\n"
     "exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
     "  --all                  every queue with maintenance whose device can return levels\n"
     "  -w, --warning PERCENT  warning at or below (default: each ink's low level, else 20)\n"
     "  -c, --critical PERCENT critical at or below (default 10)\n"
     "  --max-age DURATION     levels read longer ago are not trusted (default 2d)\n"
     "  --old unknown|warning  what such levels count as (default unknown)\n"},
    {"keep-alive",
     "keep-alive QUEUE...|--all [--idle DURATION] [--exercise nozzle-check|clean|none] "
     "[--dry-run]",
     {"--all", "--idle", "--exercise", "--dry-run"},
     "Exercises each QUEUE's printer that has not been used for the idle time, so its ink\n"
     "does not dry in the nozzles.\n"
     "  --all                  every queue with maintenance\n"
     "  --idle DURATION        unused this long (7d, 36h, 90s; default: the queue's\n"
     "                         keep-alive-idle-default, else 7d)\n"
     "  --exercise nozzle-check|clean|none\n"
     "                         what it prints (default: the queue's keep-alive-exercise-default,\n"
     "                         else nozzle-check); none only reports\n"
     "  --dry-run              say what would be done; do nothing\n"},
    {"help", "help [COMMAND]", {}, "Shows lpmaint's usage, or what COMMAND does.\n"},
};

// Appended after every usage and help text, whether it is the whole tool's or one command's.
constexpr char globalUsage[] =
    "Options: -h, --host SERVER[:PORT]   the scheduler (default: CUPS_SERVER, else the local one)\n"
    "         -U, --user USER            the user name sent to the scheduler\n"
    "         -E, --encrypt              encrypt the connection\n"
    "         --wait SECONDS             the longest wait for a maintenance job (default 60);\n"
    "                                    enable, disable: for the job a queue prints (default 0)\n"
    "         --timeout SECONDS          the longest wait to connect and for each answer\n"
    "                                    (default 10 and 30)\n"
    "         --help, --version\n";

// Returns nullptr for an unknown name, which callers turn into an error or into the whole usage.
const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& spec : commands) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

// Options that take a value, with their long names.
const char* valueOption(const std::string& option) {
    // There are three answers: a long name for options with a short form, an empty name for value
    // options with only a long form, and nullptr for flags and unknown options. readCommandLine
    // only asks whether the answer is non-null, to decide whether to take the next word as the
    // value. takeOption uses the name so that -w is checked as --warning.
    if (option == "-h" || option == "--host") return "--host";
    if (option == "-U" || option == "--user") return "--user";
    if (option == "-w" || option == "--warning") return "--warning";
    if (option == "-c" || option == "--critical") return "--critical";
    if (option == "--wait" || option == "--timeout" || option == "--language" ||
        option == "--idle" || option == "--exercise" || option == "--max-age" ||
        option == "--old" || option == "--output")
        return "";
    return nullptr;
}

// A whole number of seconds from 1 to 99999, or 0.
int seconds(const std::string& text) {
    // At most five digits keeps atoi well inside int. "60" gives 60, while "100000" and "-5" give
    // 0. "0" and "000" also give 0, which the caller rejects like any wrong text.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(text.c_str());
}

bool isAlignment(const std::string& text) {
    // Takes an optional sign, then digits within five bytes in all. "-128" and "+255" pass, while
    // "256", "-0129" (that is -129) and a lone "-" fail. For an empty string text[0] is the
    // terminator, so i stays 0 and equals the size.
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size() || text.size() > 5) return false;
    if (text.find_first_not_of("0123456789", i) != std::string::npos) return false;
    // With five bytes at most, strtol cannot leave the range of long.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= -128 && value <= 255;
}

// Takes one option and its value; false with the reason in the invocation when it is wrong.
bool takeOption(Invocation& run, const std::string& option, const std::string& value,
                std::vector<std::string>& commandOptions) {
    // Options without a value get an empty value here. The branches up to --version push nothing
    // to commandOptions, which is what lets every command take them.
    if (option == "--host" || option == "-h") {
        run.host = value;
    } else if (option == "--user" || option == "-U") {
        run.user = value;
    } else if (option == "-E" || option == "--encrypt") {
        run.encrypt = true;
    } else if (option == "--wait" || option == "--timeout") {
        const int count = seconds(value);
        if (count == 0) {
            run.error =
                option + " takes a whole number of seconds from 1 to 99999, not \"" + value + "\"";
            return false;
        }
        (option == "--wait" ? run.waitSeconds : run.timeoutSeconds) = count;
    } else if (option == "--help") {
        run.help = true;
    } else if (option == "--version") {
        run.version = true;
    } else if (option == "--language") {
        run.language = languageNamed(value);
        if (!run.language) {
            run.error = "--language is escp2 or bjl, not \"" + value + "\"";
            return false;
        }
        commandOptions.push_back(option);
    } else if (option == "-w" || option == "--warning" || option == "-c" ||
               option == "--critical") {
        const std::string name = valueOption(option);
        // At most three digits keeps atoi small. "100" passes and "101" fails the range check; "",
        // "5%" and "-1" become -1 and are rejected.
        const bool whole = !value.empty() && value.size() <= 3 &&
                           value.find_first_not_of("0123456789") == std::string::npos;
        const int percent = whole ? std::atoi(value.c_str()) : -1;
        if (percent < 0 || percent > 100) {
            run.error = name + " takes a whole percent from 0 to 100, not \"" + value + "\"";
            return false;
        }
        (name == "--warning" ? run.warningPercent : run.criticalPercent) = percent;
        commandOptions.push_back(name);
    } else if (option == "--max-age" || option == "--idle") {
        // durationSeconds gives 604800 for "7d" and nothing for "0s" or "1x".
        const std::optional<long> duration = durationSeconds(value);
        if (!duration) {
            run.error = option + " takes a duration such as " +
                        (option == "--idle" ? "7d" : "2d") + ", 36h or 90s, not \"" + value + "\"";
            return false;
        }
        (option == "--idle" ? run.idleSeconds : run.maxAgeSeconds) = *duration;
        commandOptions.push_back(option);
    } else if (option == "--old") {
        if (value != "unknown" && value != "warning") {
            run.error = "--old is unknown or warning, not \"" + value + "\"";
            return false;
        }
        run.oldAs = value;
        commandOptions.push_back(option);
    } else if (option == "--exercise") {
        if (!isExercise(value)) {
            run.error = "--exercise is nozzle-check, clean or none, not \"" + value + "\"";
            return false;
        }
        run.exercise = value;
        commandOptions.push_back(option);
    } else if (option == "--output") {
        if (value.empty()) {
            run.error = "--output needs a file";
            return false;
        }
        run.output = value;
        commandOptions.push_back(option);
    } else if (option == "--dry-run") {
        run.dryRun = true;
        commandOptions.push_back(option);
    } else if (option == "--all" || option == "--script" || option == "--json" ||
               option == "--prometheus") {
        // Once one form is chosen, any further form option fails, even the same one again, except
        // a repeated --json. So "--json --json" passes, while "--script --json" and "--script
        // --script" fail. --all chooses no form and may come anywhere.
        if (option == "--all") run.all = true;
        if (option != "--all" && run.form != StatusForm::Human &&
            !(option == "--json" && run.form == StatusForm::Json)) {
            run.error = "status takes one of --script, --json and --prometheus";
            return false;
        }
        if (option == "--script") run.form = StatusForm::Script;
        if (option == "--json") run.form = StatusForm::Json;
        if (option == "--prometheus") run.form = StatusForm::Prometheus;
        commandOptions.push_back(option);
    } else {
        // Also catches a short option written with "=", such as "-h=server", since only "--" words
        // are split at the equals sign.
        run.error = "there is no option " + option;
        return false;
    }
    return true;
}

// Checks the operands of a maintenance command and makes the line it sends.
bool readMaintenance(Invocation& run, std::vector<std::string>& operands) {
    // Operands hold the queues followed by any trailing word of the command; on success only the
    // queues are left for readCommandLine.
    const std::string& command = run.command;
    if (command == "set-alignment") {
        if (operands.size() != 3) {
            run.error = "set-alignment needs a queue and two numbers";
            return false;
        }
        if (!isAlignment(operands[1]) || !isAlignment(operands[2])) {
            run.error = "set-alignment takes two whole numbers from -128 to 255";
            return false;
        }
        run.job = "SetAlignment " + operands[1] + " " + operands[2];
        run.keyword = "SetAlignment";
        run.typed = "set-alignment " + operands[1] + " " + operands[2];
        // Drops A and B so that the queue alone becomes run.queues; the numbers stay as typed, so
        // "+5" remains "+5" in the job line.
        operands.resize(1);
        return true;
    }
    // The last operand may be the command's own word: clean all|black, alignment-page 0|1|2.
    const std::vector<std::string> words =
        command == "clean"            ? std::vector<std::string>{"all", "black"}
        : command == "alignment-page" ? std::vector<std::string>{"0", "1", "2"}
                                      : std::vector<std::string>{};
    // The default word is "all" for clean, "0" for alignment-page and empty for nozzle-check.
    std::string word = words.empty() ? "" : words[0];
    run.typed = command;
    const bool last =
        !operands.empty() && std::find(words.begin(), words.end(), operands.back()) != words.end();
    // A trailing word counts only when a queue precedes it or --all is given. "clean q1 black"
    // sends "Clean black" to q1, but "clean black" treats black as a queue name and sends "Clean
    // all". Likewise "alignment-page 2" names a queue "2".
    if (last && (operands.size() >= 2 || run.all)) {
        word = operands.back();
        run.typed += " " + word;
        operands.pop_back();
    }
    // The comma operator sets both fields in one statement.
    if (command == "clean") run.job = "Clean " + word, run.keyword = "Clean";
    if (command == "alignment-page")
        run.job = "PrintAlignmentPage " + word, run.keyword = "PrintAlignmentPage";
    // The chained assignment gives job and keyword the same text.
    if (command == "nozzle-check") run.job = run.keyword = "PrintSelfTestPage";
    return true;
}

// Seconds in one of a duration's units, or 0.
long unitSeconds(char unit) {
    // Lower case only: "7D" or "1M" fail, because an unknown unit gives 0 and durationSeconds
    // rejects it.
    switch (unit) {
    case 'w': return 7 * 86400L;
    case 'd': return 86400L;
    case 'h': return 3600L;
    case 'm': return 60L;
    case 's': return 1L;
    default: return 0;
    }
}

}  // namespace

std::optional<long> durationSeconds(const std::string& text) {
    // The cap of 3653 days bounds each count, each product and the running total.
    constexpr long tenYears = 3653 * 86400L;
    long total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        long count = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Checked after every digit, so a long run of digits fails as soon as the count passes
            // the cap.
            count = count * 10 + (text[i++] - '0');
            if (count > tenYears) return std::nullopt;
        }
        // Every number has its unit.
        if (i == start || i == text.size()) return std::nullopt;
        const long unit = unitSeconds(text[i++]);
        // Dividing the cap by the unit tests count * unit against the cap before multiplying.
        if (unit == 0 || count > tenYears / unit) return std::nullopt;
        // For "1d12h" the total is 86400, then 86400 + 12 * 3600 = 129600.
        total += count * unit;
        if (total > tenYears) return std::nullopt;
    }
    // An empty text or only zeros, such as "0s" or "0d0h", gives nothing.
    if (total == 0) return std::nullopt;
    return total;
}

// Weeks are not used, so 604800 reads "7 days".
std::string durationText(long seconds) {
    const std::pair<long, const char*> units[] = {
        {86400L, "day"}, {3600L, "hour"}, {60L, "minute"}, {1L, "second"}};
    std::string text;
    for (const auto& [size, name] : units) {
        // Takes each unit greedily from the largest and leaves out units that come to zero. 129600
        // gives "1 day 12 hours", 86460 gives "1 day 1 minute", and 90 gives "1 minute 30
        // seconds".
        if (seconds < size) continue;
        const long count = seconds / size;
        seconds %= size;
        text += (text.empty() ? "" : " ") + std::to_string(count) + " " + name +
                (count == 1 ? "" : "s");
    }
    // Zero, or any negative value, reads "0 seconds".
    return text.empty() ? "0 seconds" : text;
}

bool isExercise(const std::string& word) {
    return word == "nozzle-check" || word == "clean" || word == "none";
}

const char* toolUsage() {
    // Built once from the table, on the first call; the static string keeps the returned pointer
    // valid for the rest of the program.
    static const std::string usage = [] {
        std::string text;
        for (const CommandSpec& spec : commands) {
            // The later lines are indented seven spaces, so they line up under the text after
            // "Usage: ".
            text += std::string(text.empty() ? "Usage: " : "       ") + "lpmaint [OPTIONS] " +
                    spec.usage + "\n";
        }
        return text + globalUsage;
    }();
    return usage.c_str();
}

std::string commandUsage(const std::string& command) {
    const CommandSpec* spec = findCommand(command);
    // An empty or unknown name gives the whole usage rather than an error.
    if (spec == nullptr) return toolUsage();
    return std::string("Usage: lpmaint [OPTIONS] ") + spec->usage + "\n" + globalUsage;
}

std::string commandHelp(const std::string& command) {
    const CommandSpec* spec = findCommand(command);
    if (spec == nullptr) return toolUsage();
    return std::string("Usage: lpmaint [OPTIONS] ") + spec->usage + "\n" + spec->meaning +
           globalUsage;
}

// Reading stops at the first error. The returned invocation then has error set, along with
// whatever fields were filled before it.
Invocation readCommandLine(const std::vector<std::string>& words) {
    Invocation run;
    std::vector<std::string> operands, commandOptions;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A word is an operand after "--", when it is "-" alone, when it has no leading dash, or
        // when a digit follows the dash. So "-5" is a set-alignment value, not an option. The
        // first operand names the command.
        if (optionsEnded || word.size() < 2 || word[0] != '-' ||
            (word[1] >= '0' && word[1] <= '9')) {
            // A negative number is an operand (set-alignment's values).
            if (run.command.empty()) {
                run.command = word;
            } else {
                operands.push_back(word);
            }
            continue;
        }
        // Words after it are operands even if they begin with a dash, so a queue can be named
        // "--all".
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string option = word, value;
        const std::size_t equals = word.find('=');
        // Only long forms are split, at the first "=": "--idle=36h" gives --idle and 36h.
        const bool inline_ = word.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (inline_) option = word.substr(0, equals), value = word.substr(equals + 1);
        // The next word is taken as the value whatever it looks like. So "--host --user" sets the
        // host to "--user", and "-w -5" fails on the percent.
        if (valueOption(option) != nullptr && !inline_) {
            if (i + 1 >= words.size()) {
                run.error = option + " needs a value";
                return run;
            }
            value = words[++i];
        }
        if (!takeOption(run, option, value, commandOptions)) return run;
    }
    // The help command becomes the same invocation as --help given with the named command, or with
    // none.
    if (run.command == "help") {
        // lpmaint help [COMMAND]: the help of the command named, or the tool's.
        if (operands.size() > 1) {
            run.error = "help takes one command";
            return run;
        }
        if (operands.size() == 1 && findCommand(operands[0]) == nullptr) {
            run.error = "there is no command " + operands[0];
            return run;
        }
        run.help = true;
        run.command = operands.empty() ? "" : operands[0];
        return run;
    }
    // With --help or --version, the checks for a missing or unknown command and for the command's
    // options and operands are all skipped.
    if (run.help || run.version) return run;
    if (run.command.empty()) {
        run.error = "no command given";
        return run;
    }
    const CommandSpec* spec = findCommand(run.command);
    if (spec == nullptr) {
        run.error = "there is no command " + run.command;
        return run;
    }
    // Checks only the options takeOption recorded, under their long names.
    for (const std::string& option : commandOptions) {
        if (std::find(spec->options.begin(), spec->options.end(), option) == spec->options.end()) {
            run.error = run.command + " takes no " + option;
            return run;
        }
    }
    const bool maintenance = run.command == "clean" || run.command == "nozzle-check" ||
                             run.command == "alignment-page" || run.command == "set-alignment";
    // readMaintenance strips a trailing word such as "black" before the operands become queues.
    if (maintenance && !readMaintenance(run, operands)) return run;
    // Duplicates are kept, in the order given.
    run.queues = operands;
    // Only the first of these errors is reported. status alone, with no queue and no --all,
    // passes.
    if (!run.output.empty() && run.form != StatusForm::Prometheus) {
        run.error = "--output goes with --prometheus";
    } else if (run.all && !run.queues.empty()) {
        run.error = run.command + " --all takes no queue";
    } else if (run.command != "status" && !run.all && run.queues.empty()) {
        run.error = run.command + " needs a queue";
    }
    return run;
}
