// SPDX-License-Identifier: Apache-2.0
// lpmaint's command line as administrators type it: options anywhere, long and short forms, "--"
// ends them, and a wrong or missing argument named in one line.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at white space, so an empty line gives no words and no word can hold a space.
std::vector<std::string> split(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> found;
    for (std::string word; words >> word;) found.push_back(word);
    return found;
}

// The invocation in one line: command, queues, and whichever settings it has.
std::string summary(const Invocation& run) {
    // An error stands alone: none of the other fields are shown.
    if (!run.error.empty()) return "error: " + run.error;
    // "-" marks a run without a command, as with "--help" alone.
    std::string text = run.command.empty() ? "-" : run.command;
    for (const std::string& queue : run.queues) text += " " + queue;
    if (run.all) text += " all";
    if (run.help) text += " help";
    if (run.version) text += " version";
    if (run.form == StatusForm::Script) text += " script";
    if (run.form == StatusForm::Json) text += " json";
    if (run.form == StatusForm::Prometheus) text += " prometheus";
    if (run.language) text += std::string(" language=") + languageName(*run.language);
    if (!run.job.empty()) text += " job=" + run.job + " typed=" + run.typed;
    if (run.host) text += " host=" + *run.host;
    if (run.user) text += " user=" + *run.user;
    if (run.encrypt) text += " encrypt";
    // Each setting is shown only when it differs from its default: 0 seconds, a negative percent,
    // two days of age (172800 seconds) and "unknown".
    if (run.waitSeconds != 0) text += " wait=" + std::to_string(run.waitSeconds);
    if (run.timeoutSeconds != 0) text += " timeout=" + std::to_string(run.timeoutSeconds);
    if (run.dryRun) text += " dry-run";
    if (run.idleSeconds != 0) text += " idle=" + std::to_string(run.idleSeconds);
    if (!run.exercise.empty()) text += " exercise=" + run.exercise;
    if (run.warningPercent >= 0) text += " warning=" + std::to_string(run.warningPercent);
    if (run.criticalPercent >= 0) text += " critical=" + std::to_string(run.criticalPercent);
    if (run.maxAgeSeconds != 2 * 86400L) text += " max-age=" + std::to_string(run.maxAgeSeconds);
    if (run.oldAs != "unknown") text += " old=" + run.oldAs;
    if (!run.output.empty()) text += " output=" + run.output;
    return text;
}

// Each case is a typed line and its summary. Durations come out in seconds: 36h is 36 × 3600 =
// 129600, and 1d12h is 86400 + 43200, the same. Maintenance commands carry the command-file line
// they become, with "all" as the default for clean. After "--" a word such as "--script" is a
// queue, options may come before the command, and the alignment range -128 to 255 fits one byte,
// signed or unsigned.
TEST(CommandLine, ReadsWhatAnAdministratorTypes) {
    struct Case {
        const char* line;
        const char* read;
    };
    const Case cases[] = {
        {"status office --script", "status office script"},
        {"status -h localhost:8631 office", "status office host=localhost:8631"},
        {"--host=print1 -U bob -E levels --all", "levels all host=print1 user=bob encrypt"},
        {"levels a b c", "levels a b c"},
        {"enable office --language=bjl", "enable office language=bjl"},
        {"enable --language escp2 a b", "enable a b language=escp2"},
        {"clean office", "clean office job=Clean all typed=clean"},
        {"clean office black", "clean office job=Clean black typed=clean black"},
        {"clean --all black", "clean all job=Clean black typed=clean black"},
        {"nozzle-check office --wait 90",
         "nozzle-check office job=PrintSelfTestPage typed=nozzle-check wait=90"},
        {"alignment-page office 2",
         "alignment-page office job=PrintAlignmentPage 2 typed=alignment-page 2"},
        {"set-alignment office -3 7",
         "set-alignment office job=SetAlignment -3 7 typed=set-alignment -3 7"},
        {"status -- --script", "status --script"},
        {"--timeout 5 status", "status timeout=5"},
        {"clean --help", "clean help"},
        {"--help", "- help"},
        {"--version", "- version"},
        {"keep-alive --all", "keep-alive all"},
        {"keep-alive office --idle 36h --exercise clean --dry-run",
         "keep-alive office dry-run idle=129600 exercise=clean"},
        {"keep-alive --idle=1d12h --exercise=none a b", "keep-alive a b idle=129600 exercise=none"},
        {"check office -w 25 -c 5", "check office warning=25 critical=5"},
        {"check --all --max-age=36h --old warning", "check all max-age=129600 old=warning"},
        {"help", "- help"},
        {"help clean", "clean help"},
        {"levels office --json", "levels office json"},
        {"status --prometheus --output /x/lpmaint.prom",
         "status prometheus output=/x/lpmaint.prom"},
        // Wrong or missing arguments, each named.
        {"", "error: no command given"},
        {"frobnicate office", "error: there is no command frobnicate"},
        {"clean", "error: clean needs a queue"},
        {"enable --language=bjl", "error: enable needs a queue"},
        {"enable --language=pcl office", "error: --language is escp2 or bjl, not \"pcl\""},
        {"enable --all", "error: enable takes no --all"},
        {"levels --all office", "error: levels --all takes no queue"},
        {"status --json --script", "error: status takes one of --script, --json and --prometheus"},
        {"clean office --script", "error: clean takes no --script"},
        {"set-alignment office 1", "error: set-alignment needs a queue and two numbers"},
        {"set-alignment office 999999 -999999",
         "error: set-alignment takes two whole numbers from -128 to 255"},
        {"set-alignment office 256 0",
         "error: set-alignment takes two whole numbers from -128 to 255"},
        {"status -h", "error: -h needs a value"},
        {"--wait 0 clean office",
         "error: --wait takes a whole number of seconds from 1 to 99999, not \"0\""},
        {"status -x", "error: there is no option -x"},
        {"keep-alive office --idle 7",
         "error: --idle takes a duration such as 7d, 36h or 90s, not \"7\""},
        {"keep-alive office --exercise print",
         "error: --exercise is nozzle-check, clean or none, not \"print\""},
        {"clean office --idle 7d", "error: clean takes no --idle"},
        {"clean office --dry-run", "error: clean takes no --dry-run"},
        {"check office -w 101",
         "error: --warning takes a whole percent from 0 to 100, not \"101\""},
        {"check office --critical=-1",
         "error: --critical takes a whole percent from 0 to 100, not \"-1\""},
        {"check office --old critical", "error: --old is unknown or warning, not \"critical\""},
        {"levels office -w 20", "error: levels takes no --warning"},
        {"help frobnicate", "error: there is no command frobnicate"},
        {"help clean levels", "error: help takes one command"},
        {"status --json --output x.json", "error: --output goes with --prometheus"},
        {"clean office --json", "error: clean takes no --json"},
    };
    // The typed line is printed with any case that fails.
    for (const Case& c : cases)
        EXPECT_EQ(summary(readCommandLine(split(c.line))), c.read) << c.line;
}

// Each command's help is longer than its usage, and each argument named in the usage's first line
// is explained in the help.
TEST(CommandLine, EveryCommandHasItsUsage) {
    for (const char* command : {"enable", "disable", "status", "levels", "clean", "nozzle-check",
                                "alignment-page", "set-alignment", "keep-alive", "check"}) {
        // Its help says what it does and what each of its arguments means.
        const std::string help = commandHelp(command);
        const std::string usage = commandUsage(command);
        EXPECT_GT(help.size(), usage.size()) << command;
        const std::string synopsis = usage.substr(0, usage.find('\n'));
        // For an argument such as "all|black", its first choice "all" must open a help line
        // indented by two spaces.
        for (const char* argument : {"--all", "all|black", "0|1|2", "A B", "--json", "--output",
                                     "--idle", "--exercise", "--dry-run", "--language", "-w"}) {
            if (synopsis.find(argument) == std::string::npos) continue;
            const std::string first = std::string(argument).substr(0, std::string(argument).find('|'));
            EXPECT_NE(help.find("\n  " + first), std::string::npos) << command << " " << argument;
        }
        // rfind with position 0 matches only at the start, so this checks that the usage begins
        // with that prefix.
        EXPECT_EQ(
            commandUsage(command).rfind(std::string("Usage: lpmaint [OPTIONS] ") + command, 0), 0u)
            << command;
        EXPECT_NE(std::string(toolUsage()).find(std::string("[OPTIONS] ") + command),
                  std::string::npos)
            << command;
    }
}

// Durations as people write them, and nothing that is not one.
TEST(CommandLine, Durations) {
    // 2w is 14 × 86400 = 1209600, and 30m is 1800. A zero, a missing unit or number, a sign and
    // trailing white space are all refused, and so is the well-formed 3654d, so there is an upper
    // bound below it.
    const std::pair<const char*, std::optional<long>> cases[] = {
        {"7d", 604800},
        {"36h", 129600},
        {"90s", 90},
        {"2w", 1209600},
        {"1d12h", 129600},
        {"30m", 1800},
        {"0d", std::nullopt},
        {"7", std::nullopt},
        {"d", std::nullopt},
        {"7x", std::nullopt},
        {"-7d", std::nullopt},
        {"", std::nullopt},
        {"7d ", std::nullopt},
        {"99999999999d", std::nullopt},
        {"3654d", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(durationSeconds(text), seconds) << text;
    // Durations are written in whole units with plurals and zero parts left out: 129600 is 1 day
    // and 12 hours, and 90 is 1 minute and 30 seconds.
    EXPECT_EQ(durationText(604800), "7 days");
    EXPECT_EQ(durationText(129600), "1 day 12 hours");
    EXPECT_EQ(durationText(90), "1 minute 30 seconds");
}

}  // namespace
