// SPDX-License-Identifier: Apache-2.0
// ReportLevels against a simulated printer: the built maintremotejet with a back channel as
// descriptor 3, and on its other end a printer that reads the stream as it arrives and answers
// each "IQ" packet. The printer bytes are always those of the run without a back channel; the
// answer becomes one "ATTR: " line, and a missing or unreadable one a "WARNING: " line. The rows
// run side by side, since many of them wait out the bound. Every step that matters follows what
// the job did (a query reached the printer, the job said it timed out), never a clock, so a
// busy machine changes how long the rows take, not what they find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string remote = REMOTE_PROGRAM;
const std::vector<std::string> spoolerArguments = {"9", "carol", "Ink levels", "1", ""};
const std::string inkQuery("\x49\x51\x01\x00\x01", 5);
constexpr double bound = 15;  // seconds, from the flush of the query

enum class Channel {
    Socket,       // a socket pair, as the spooler's backends may hand over
    Pipe,         // a pipe, as the scheduler hands over
    RegularFile,  // no back channel: run by hand with descriptor 3 a file
    DevNull,      // no back channel: /dev/null
};

enum class Printer {
    Answers,         // sends each query's answer, in pieces where it holds '|', then waits
    AnswersHangsUp,  // sends the first answer, then closes the back channel
    HangsUpAtOnce,   // closes the back channel before the job starts
    Silent,          // never answers and never closes
    Floods,          // sends bytes that are no answer, without a pause, from the start
};

// What the test does to the job while it runs.
enum class Action {
    None,
    CancelWhileWaiting,  // SIGTERM once the query is out and the job sleeps
    CancelAfterAnswer,   // SIGTERM once the answer is reported and the job waits for its input
    FullOutput,          // standard output is /dev/full: the query cannot go out
    SlowReader,          // the stream is read only once the job is held up on a full pipe and the
                         // printer has sent the bytes of "before" meanwhile
};

// How long the job may take, from its start to its end. Only a wait's bound is a time to assert:
// the wait lasts it, and ends within ten times it, room for a machine many times slower than an
// idle one. Whether a job waited at all its messages tell (a wait that ran out says so), and a
// job that hangs is killed and fails its status.
enum class Lasts {
    Briefly,   // it never waits out the bound
    TheBound,  // the bound
    Longer,    // the bound, and an answer after it
};

// When the printer sends an answer, never before the answer before it.
enum class Due {
    AtOnce,         // as soon as its query arrived
    WithinBound,    // half the bound after its query arrived
    AfterTimeOut,   // once the job has said it timed out waiting for it
    WithNextQuery,  // once the next query has arrived
};

struct Answer {
    Answer(std::string text, Due due = Due::AtOnce) : text(std::move(text)), due(due) {}
    std::string text;
    Due due;
};

struct LevelsCase {
    LevelsCase(const char* name, std::string commands, std::vector<Answer> answers, std::string err,
               Printer printer = Printer::Answers, Channel channel = Channel::Socket,
               std::string deviceUri = "", Action action = Action::None,
               Lasts lasts = Lasts::Briefly, std::string fault = "", std::string before = "",
               std::string later = "", std::string options = "")
        : name(name),
          commands(std::move(commands)),
          answers(std::move(answers)),
          err(std::move(err)),
          printer(printer),
          channel(channel),
          deviceUri(std::move(deviceUri)),
          action(action),
          lasts(lasts),
          fault(std::move(fault)),
          before(std::move(before)),
          later(std::move(later)),
          options(std::move(options)) {}
    const char* name;
    std::string commands;
    std::vector<Answer> answers;  // one per query, the last one repeated
    std::string err;              // all of standard error
    Printer printer;
    Channel channel;
    std::string deviceUri;
    Action action;
    Lasts lasts;
    std::string fault;    // a fault of the wait's calls (fault_shim.cpp), empty for none
    std::string before;   // on the back channel before the job starts (see SlowReader)
    std::string later;    // more command lines, once every query so far has its answer sent
    std::string options;  // the job's options argument
};

// The report of an answer: the ATTR: line, then the two supply alerts, set or cleared, for the
// levels (comma-separated) against the low level.
std::string attr(const std::string& colours, const std::string& levels, const std::string& names,
                 int inks, int lowLevel = 20) {
    std::string types = "ink", high = "100", low = std::to_string(lowLevel);
    for (int i = 1; i < inks; ++i) {
        types += ",ink";
        high += ",100";
        low += "," + std::to_string(lowLevel);
    }
    bool isLow = false, isEmpty = false;
    for (std::size_t start = 0; start <= levels.size();) {
        std::size_t comma = levels.find(',', start);
        if (comma == std::string::npos) comma = levels.size();
        const int level = std::stoi(levels.substr(start, comma - start));
        isLow = isLow || (level >= 0 && level <= lowLevel);
        isEmpty = isEmpty || level == 0;
        start = comma + 1;
    }
    return "ATTR: marker-colors=" + colours + " marker-high-levels=" + high +
           " marker-levels=" + levels + " marker-low-levels=" + low + " marker-names=" + names +
           " marker-types=" + types + "\nSTATE: " + (isLow ? "+" : "-") +
           "marker-supply-low-warning\nSTATE: " + (isEmpty ? "+" : "-") +
           "marker-supply-empty-warning\n";
}
// Four inks at the given levels, against the low level.
std::string cmykAt(const std::string& levels, int lowLevel = 20);

const std::string cmyk = "#000000,#00FFFF,#FF00FF,#FFFF00";
const std::string cmykNames = "Black,Cyan,Magenta,Yellow";
std::string cmykAt(const std::string& levels, int lowLevel) {
    return attr(cmyk, levels, cmykNames, 4, lowLevel);
}
const std::string fourInks = attr(cmyk, "70,50,42,20", cmykNames, 4);
const std::string emptyInks = attr(cmyk, "0,0,0,0", cmykNames, 4);
const std::string ended = "WARNING: No answer from the printer - the back channel ended\n";
const std::string unreadable = "WARNING: The printer's answer could not be read\n";
const std::string timedOut = "WARNING: No answer from the printer within 15 seconds\n";
const std::string cancelled = "ERROR: Job cancelled - Terminated\n";
const std::string flood(100000, 'x');

std::string badLevel(const std::string& shown) {
    return "WARNING: ink-low-level=\"" + shown +
           "\" is not a whole number from 0 to 100 - using 20\n";
}

std::string silent(const std::string& device) {
    return "WARNING: No answer from the printer - " + device + " device passes no answers back\n";
}

// Inks named "Ink 1" to "Ink n", each answering percent.
std::string neutralInks(int inks, const std::string& level) {
    std::string colours = "none", levels = level, names = "Ink\\ 1";
    for (int i = 2; i <= inks; ++i) {
        colours += ",none";
        levels += "," + level;
        names += ",Ink\\ " + std::to_string(i);
    }
    return attr(colours, levels, names, inks);
}

LevelsCase withOptions(LevelsCase c, std::string options) {
    c.options = std::move(options);
    return c;
}

const LevelsCase levelsCases[] = {
    // What the printer answers, and what becomes of it.
    {"four inks", "ReportLevels\n", {{"IQ:46322A14;"}}, fourInks},
    {"four inks through a pipe",
     "ReportLevels\n",
     {{"IQ:46322a14\r\n"}},
     fourInks,
     Printer::Answers,
     Channel::Pipe,
     "socket://printer:9100"},
    {"six inks after status noise, names whole",
     "ReportLevels\n",
     {{"@BDC ST2\r\nST:01;\r\nIQ:6432281E0A05\f"}},
     attr(cmyk + ",#80FFFF,#FF80FF", "100,50,40,30,10,5",
          cmykNames + ",Light\\ Cyan,Light\\ Magenta", 6)},
    {"an answer in slow pieces", "ReportLevels\n", {{"noise I|Q|:4|6|322|A1|4|;"}}, fourInks},
    {"an answer split right after its head", "ReportLevels\n", {{"IQ:|46322A14;"}}, fourInks},
    {"two inks get neutral names",
     "ReportLevels\n",
     {{"IQ:4632."}},
     attr("none,none", "70,50", "Ink\\ 1,Ink\\ 2", 2)},
    {"five inks get neutral names", "ReportLevels\n", {{"IQ:0A0A0A0A0A;"}}, neutralInks(5, "10")},
    {"sixteen inks, the most an answer holds",
     "ReportLevels\n",
     {{"IQ:" + times(16, "14") + ";"}},
     neutralInks(16, "20")},
    {"seventeen inks", "ReportLevels\n", {{"IQ:" + times(17, "14") + ";"}}, unreadable},
    {"a value above 100 is unknown",
     "ReportLevels\n",
     {{"IQ:FF322A65;"}},
     attr(cmyk, "-2,50,42,-2", cmykNames, 4)},
    {"odd digits", "ReportLevels\n", {{"IQ:46322A1;"}}, unreadable},
    {"no digits", "ReportLevels\n", {{"IQ:;"}}, unreadable},
    {"two queries, two answers",
     "ReportLevels\nClean\nReportLevels\n",
     {{"IQ:46322A14;"}, {"IQ:00000000;"}},
     fourInks + emptyInks},
    {"a printer that answers at once is heard every time",
     times(10, "ReportLevels\n"),
     {{"IQ:46322A14;"}},
     times(10, fourInks)},
    {"an answer sent twice: the next query gets its own",
     "ReportLevels\nClean\nReportLevels\n",
     {{"IQ:46322A14;IQ:46322A14;"}, {"IQ:00000000;"}},
     fourInks + emptyInks},

    // The supply alerts, against the default low level and one the job's options set.
    {"every ink high", "ReportLevels\n", {{"IQ:64504B15;"}}, cmykAt("100,80,75,21")},
    {"one ink at the low level", "ReportLevels\n", {{"IQ:64504B14;"}}, cmykAt("100,80,75,20")},
    {"one ink empty", "ReportLevels\n", {{"IQ:64504B00;"}}, cmykAt("100,80,75,0")},
    {"a low ink that is not the last", "ReportLevels\n", {{"IQ:14464646;"}}, cmykAt("20,70,70,70")},
    {"unknown levels are neither low nor empty",
     "ReportLevels\n",
     {{"IQ:FFFF5050;"}},
     cmykAt("-2,-2,80,80")},
    {"a refill clears the alerts",
     "ReportLevels\nClean\nReportLevels\n",
     {{"IQ:00320A14;"}, {"IQ:64646415;"}},
     cmykAt("0,50,10,20") + cmykAt("100,100,100,21")},
    withOptions({"a low level from the options",
                 "ReportLevels\n",
                 {{"IQ:64504B1E;"}},
                 cmykAt("100,80,75,30", 30)},
                "job-uuid=urn:uuid:1 ink-low-level=30 finishings=3"),
    withOptions({"a low level of 0 alerts only empty inks",
                 "ReportLevels\n",
                 {{"IQ:64504B01;"}},
                 cmykAt("100,80,75,1", 0)},
                "ink-low-level=0"),
    withOptions(
        {"a low level of 100", "ReportLevels\n", {{"IQ:64504B15;"}}, cmykAt("100,80,75,21", 100)},
        "ink-low-level=100"),
    withOptions({"leading zeros, however many",
                 "ReportLevels\n",
                 {{"IQ:64504B1E;"}},
                 cmykAt("100,80,75,30", 30)},
                "ink-low-level=00030"),
    withOptions({"an option whose name only begins with the name",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 cmykAt("100,80,75,20")},
                "ink-low-level-default=15"),
    withOptions({"digits, then more",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("20abc") + cmykAt("100,80,75,20")},
                "ink-low-level=20abc"),
    withOptions({"a number past 32 bits does not wrap",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("4294967296") + cmykAt("100,80,75,20")},
                "ink-low-level=4294967296"),
    withOptions({"a long value is cut in the warning",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel(std::string(32, '7') + "...") + cmykAt("100,80,75,20")},
                "ink-low-level=" + std::string(100, '7')),
    withOptions({"a value that is no number",
                 "ReportLevels\nReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("abc") + cmykAt("100,80,75,20") + cmykAt("100,80,75,20")},
                "ink-low-level=abc"),
    withOptions({"a value above 100",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("101") + cmykAt("100,80,75,20")},
                "ink-low-level=101"),
    withOptions({"a value below 0",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("-5") + cmykAt("100,80,75,20")},
                "ink-low-level=-5"),
    withOptions({"an empty value",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("") + cmykAt("100,80,75,20")},
                "ink-low-level="),
    withOptions({"a value with control bytes is shown without them",
                 "ReportLevels\n",
                 {{"IQ:64504B14;"}},
                 badLevel("?]0;x?\\?") + cmykAt("100,80,75,20")},
                "ink-low-level=\x1b]0;x\x07\\\x7f"),

    // Printers that send no answer, or other bytes.
    {"no IQ:, then the printer hangs up",
     "ReportLevels\n",
     {{"@BDC ST2\r\nST:01;\r\n"}},
     ended,
     Printer::AnswersHangsUp},
    {"a flood, then the answer", "ReportLevels\n", {{flood + "IQ:46322A14;"}}, fourInks},
    {"a flood without an answer", "ReportLevels\n", {{flood}}, ended, Printer::AnswersHangsUp},
    {"four megabytes, then the answer: bytes are dropped as they are read",
     "ReportLevels\n",
     {{std::string(4 << 20, 'x') + "IQ:46322A14;"}},
     fourInks},
    {"a back channel that ends at once", "ReportLevels\n", {}, ended, Printer::HangsUpAtOnce},
    {"a silent printer: the bound holds",
     "ReportLevels\nClean\n",
     {},
     timedOut,
     Printer::Silent,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound},
    {"an endless flood: the bound holds",
     "ReportLevels\n",
     {},
     timedOut,
     Printer::Floods,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound},
    {"a printer that answers just inside the bound",
     "ReportLevels\n",
     {{"IQ:46322A14;", Due::WithinBound}},
     fourInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Longer},

    // An answer reads the levels as they are when it is sent: the first whole one after a query
    // is that query's, even one sent late for an earlier query.
    {"a dropped query costs one query, not the job",
     "ReportLevels\nClean\nReportLevels\n",
     {{""}, {"IQ:00000000;"}},
     timedOut + emptyInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Longer},
    {"a late answer that comes after the next query is that query's",
     "ReportLevels\nClean\nReportLevels\n",
     {{"IQ:46322A14;", Due::WithNextQuery}, {"IQ:00000000;"}},
     timedOut + fourInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Longer},
    {"a late answer that comes before the next query",
     "ReportLevels\n",
     {{"IQ:46322A14;", Due::AfterTimeOut}, {"IQ:00000000;"}},
     timedOut + emptyInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Longer,
     "",
     "",
     "ReportLevels\n"},
    {"an answer sent before the query answers nothing",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Briefly,
     "",
     "IQ:00000000;IQ:11"},
    {"an answer that was waiting before the query, in a channel that then ends",
     "ReportLevels\n",
     {},
     ended,
     Printer::HangsUpAtOnce,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Briefly,
     "",
     std::string(5000, 'x') + "IQ:46322A14;"},
    {"an answer sent while a slow reader holds the query up",
     times(11000, "Clean\n") + "ReportLevels\n",
     {{"IQ:00000000;"}},
     emptyInks,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::SlowReader,
     Lasts::Briefly,
     "",
     "IQ:46322A14;"},

    // Devices that pass no answers back, and no back channel at all: no wait.
    {"a file device",
     "ReportLevels\n",
     {},
     silent("a file"),
     Printer::Silent,
     Channel::Pipe,
     "file:///dev/null"},
    {"an lpd device",
     "ReportLevels\n",
     {},
     silent("an lpd"),
     Printer::Silent,
     Channel::Pipe,
     "lpd://printer/queue"},
    {"a device's scheme in capitals",
     "ReportLevels\n",
     {},
     silent("an lpd"),
     Printer::Silent,
     Channel::Pipe,
     "LPD://printer/queue"},
    {"an ipp device",
     "ReportLevels\nReportLevels\n",
     {},
     silent("an ipp"),
     Printer::Silent,
     Channel::Pipe,
     "ipp://printer/ipp/print"},
    {"an ipps device",
     "ReportLevels\n",
     {},
     silent("an ipps"),
     Printer::Silent,
     Channel::Pipe,
     "ipps://printer/ipp/print"},
    {"an http device",
     "ReportLevels\n",
     {},
     silent("an http"),
     Printer::Silent,
     Channel::Pipe,
     "http://printer:631/ipp"},
    {"an https device",
     "ReportLevels\n",
     {},
     silent("an https"),
     Printer::Silent,
     Channel::Pipe,
     "https://printer/ipp"},
    {"an smb device",
     "ReportLevels\n",
     {},
     silent("an smb"),
     Printer::Silent,
     Channel::Pipe,
     "smb://server/printer"},
    {"a dnssd device of an IPP printer",
     "ReportLevels\n",
     {},
     silent("a dnssd (IPP)"),
     Printer::Silent,
     Channel::Pipe,
     "dnssd://Office%20Printer._ipp._tcp.local/?uuid=1"},
    {"a dnssd device of an IPPS printer",
     "ReportLevels\n",
     {},
     silent("a dnssd (IPPS)"),
     Printer::Silent,
     Channel::Pipe,
     "dnssd://Office._ipps._tcp.local./"},
    {"a dnssd device of an LPD printer",
     "ReportLevels\n",
     {},
     silent("a dnssd (LPD)"),
     Printer::Silent,
     Channel::Pipe,
     "dnssd://Office._printer._tcp.local/"},
    {"a dnssd service type outside the host is no service type",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks,
     Printer::Answers,
     Channel::Pipe,
     "dnssd://Office._pdl-datastream._tcp.local/?note=._ipp._tcp."},
    {"a dnssd device of a socket printer waits",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks,
     Printer::Answers,
     Channel::Pipe,
     "dnssd://Office._pdl-datastream._tcp.local/"},
    {"a usb device waits",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks,
     Printer::Answers,
     Channel::Pipe,
     "usb://Maker/Model?serial=1"},
    {"an unknown backend waits",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks,
     Printer::Answers,
     Channel::Pipe,
     "beh:/1/3/5/socket://printer"},
    {"descriptor 3 a regular file",
     "ReportLevels\n",
     {},
     "",
     Printer::Silent,
     Channel::RegularFile},
    {"descriptor 3 /dev/null", "ReportLevels\n", {}, "", Printer::Silent, Channel::DevNull},

    // Cancels, and a query that cannot go out.
    {"a cancel while waiting",
     "ReportLevels\nPrintSelfTestPage\n",
     {},
     cancelled,
     Printer::Silent,
     Channel::Socket,
     "",
     Action::CancelWhileWaiting},
    {"a cancel after the answer",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     fourInks + cancelled,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::CancelAfterAnswer},
    {"a query that cannot be sent is not waited for",
     "ReportLevels\nClean\n",
     {},
     "ERROR: Unable to write printer data - No space left on device\n",
     Printer::Silent,
     Channel::Socket,
     "",
     Action::FullOutput},

    // Calls of the wait that fail, and cancels at the worst moment.
    {"reads that would block, again and again",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     timedOut,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound,
     "read-eagain"},
    {"reads interrupted again and again",
     "ReportLevels\n",
     {{"IQ:46322A14;"}},
     timedOut,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound,
     "read-eintr"},
    {"waits interrupted again and again",
     "ReportLevels\n",
     {},
     timedOut,
     Printer::Silent,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound,
     "pselect-eintr"},
    {"the time left is counted below the second: no wait of no time",
     "ReportLevels\n",
     {},
     timedOut,
     Printer::Silent,
     Channel::Socket,
     "",
     Action::None,
     Lasts::TheBound,
     "zero-wait"},
    {"a wait that fails",
     "ReportLevels\n",
     {},
     "WARNING: No answer from the printer - Cannot allocate memory\n",
     Printer::Silent,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Briefly,
     "pselect-enomem"},
    {"a cancel just before the wait",
     "ReportLevels\nPrintSelfTestPage\n",
     {},
     cancelled,
     Printer::Silent,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Briefly,
     "cancel-before-wait"},
    {"a cancel with the answer",
     "ReportLevels\nPrintSelfTestPage\n",
     {{"IQ:46322A14;"}},
     cancelled,
     Printer::Answers,
     Channel::Socket,
     "",
     Action::None,
     Lasts::Briefly,
     "cancel-with-answer"},
};

// Sends one answer down a socket or a pipe, pausing where it holds '|'; false once the job has
// gone.
bool sendAnswer(int fd, const std::string& answer) {
    std::size_t start = 0;
    while (start <= answer.size()) {
        std::size_t bar = answer.find('|', start);
        if (bar == std::string::npos) bar = answer.size();
        const std::string piece = answer.substr(start, bar - start);
        for (std::size_t sent = 0; sent < piece.size();) {
            const ssize_t n = write(fd, piece.data() + sent, piece.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        if (bar < answer.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        start = bar + 1;
    }
    return true;
}

void writeAll(int fd, const std::string& bytes) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot hand the job its input");
}

std::size_t sizeOf(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return static_cast<std::size_t>(status.st_size);
}

struct LevelsRun {
    ProgramRun run;
    double seconds;  // from the job's start to its end
    std::string failure;
};

// The printer's end of the back channel: answers each query, in order, once it is due. What the
// job has said so far is read from err, its standard error.
class SimulatedPrinter {
public:
    SimulatedPrinter(const LevelsCase& c, int fd, int err) : case_(c), fd_(fd), err_(err) {}
    ~SimulatedPrinter() { stop(); }

    void start() {
        if (case_.printer == Printer::Floods) {
            thread_ = std::thread([this] {
                const std::string bytes = times(512, "abcdefgh\n");
                while (!stopping_ && sendAnswer(fd_, bytes)) {
                }
            });
        } else {
            thread_ = std::thread([this] { answerQueries(); });
        }
    }
    // A query arrived: the printer wakes at once, so that an answer due at once comes as soon
    // as a real printer's would.
    void queried() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            arrivals_.push_back(Clock::now());
        }
        arrived_.notify_one();
    }
    std::size_t queries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_.size();
    }
    // Every query so far has its answer sent.
    bool answeredAll() { return answered_ > 0 && answered_ >= queries(); }
    void stop() {
        stopping_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_), fd_ = -1;
    }

private:
    void answerQueries() {
        if (case_.answers.empty()) return;
        for (std::size_t index = 0; !stopping_; ++index) {
            Clock::time_point arrived;
            while (!stopping_ && !arrival(index, arrived)) {
            }
            const Answer& answer = case_.answers[std::min(index, case_.answers.size() - 1)];
            while (!stopping_ && !due(answer, index, arrived))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stopping_ || !sendAnswer(fd_, answer.text)) return;
            answered_ = index + 1;
            if (case_.printer == Printer::AnswersHangsUp) {
                close(fd_), fd_ = -1;
                return;
            }
        }
    }
    bool due(const Answer& answer, std::size_t index, Clock::time_point arrived) {
        switch (answer.due) {
        case Due::AtOnce: return true;
        case Due::WithinBound:
            return Clock::now() >= arrived + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(bound / 2));
        case Due::AfterTimeOut: return jobSaid(timedOut);
        case Due::WithNextQuery: return queries() > index + 1;
        }
        return true;
    }
    bool jobSaid(const std::string& text) {
        char said[4096];
        const ssize_t n = pread(err_, said, sizeof said, 0);
        return n > 0 &&
               std::string(said, static_cast<std::size_t>(n)).find(text) != std::string::npos;
    }
    // Waits a moment for the query with this index; false while it has not arrived.
    bool arrival(std::size_t index, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(10),
                               [&] { return index < arrivals_.size(); }))
            return false;
        at = arrivals_[index];
        return true;
    }

    const LevelsCase& case_;
    int fd_;
    int err_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> answered_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Clock::time_point> arrivals_;
};

int pipeCapacity(int fd) {
#ifdef F_GETPIPE_SZ
    return fcntl(fd, F_GETPIPE_SZ);
#else
    (void)fd;
    return 65536;
#endif
}

int bytesWaiting(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

// Runs the job with the case's back channel, printer and action.
LevelsRun runWithPrinter(const LevelsCase& c) {
    LevelsRun result;
    const int err = captureFile();
    int input[2] = {-1, -1};  // a pipe when more lines come later or the input stays open
    const bool inputStaysOpen = !c.later.empty() || c.action == Action::CancelAfterAnswer;
    if (inputStaysOpen) {
        if (pipe(input) != 0) throw std::runtime_error("pipe failed");
    } else {
        input[0] = captureFile();
    }
    writeAll(inputStaysOpen ? input[1] : input[0], c.commands);
    if (!inputStaysOpen) lseek(input[0], 0, SEEK_SET);
    int stream[2];
    if (pipe(stream) != 0) throw std::runtime_error("pipe failed");

    int jobEnd = -1, printerEnd = -1;  // the back channel's two ends
    if (c.channel == Channel::Socket) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair");
        jobEnd = pair[0], printerEnd = pair[1];
    } else if (c.channel == Channel::Pipe) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        jobEnd = fds[0], printerEnd = fds[1];
    } else {
        jobEnd = c.channel == Channel::RegularFile ? captureFile() : open("/dev/null", O_RDONLY);
    }
    if (!c.before.empty() && c.action != Action::SlowReader) writeAll(printerEnd, c.before);
    if (c.printer == Printer::HangsUpAtOnce) close(printerEnd), printerEnd = -1;

    ChildStreams streams;
    streams.in = input[0];
    streams.out = c.action == Action::FullOutput ? open("/dev/full", O_WRONLY) : stream[1];
    streams.err = err;
    streams.backChannel = jobEnd;
    streams.deviceUri = c.deviceUri;
#ifdef FAULT_SHIM
    if (!c.fault.empty())
        streams.environment = {"LD_PRELOAD=" FAULT_SHIM, "MAINT_FAULT=" + c.fault};
#endif
    const auto started = Clock::now();
    std::vector<std::string> arguments = spoolerArguments;
    arguments.back() = c.options;
    const int pid = startProgram(remote, arguments, streams);
    if (streams.out != stream[1]) close(streams.out);
    close(stream[1]);
    close(jobEnd);

    // A slow reader: the job fills the pipe and is held up in its write; then the printer's
    // bytes come back, and only then is the stream read.
    if (c.action == Action::SlowReader) {
        if (!eventually(
                [&] { return bytesWaiting(stream[0]) >= pipeCapacity(stream[0]) && sleeping(pid); },
                300)) {
            result.failure = "the job never filled its output";
        }
        writeAll(printerEnd, c.before);
    }
    SimulatedPrinter printer(c, printerEnd, err);
    printer.start();
    // The printer reads the stream as it comes and learns of each query once it is whole.
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(stream[0], chunk, sizeof chunk)) > 0) {
            result.run.out.append(chunk, static_cast<std::size_t>(n));
            while (printer.queries() < occurrences(result.run.out, inkQuery)) printer.queried();
        }
    });

    if (c.action == Action::CancelWhileWaiting &&
        !eventually([&] { return printer.queries() > 0 && sleeping(pid); })) {
        result.failure = "the job never waited for the printer's answer";
    }
    if (c.action == Action::CancelAfterAnswer &&
        !eventually([&] { return sizeOf(err) > 0 && sleeping(pid); })) {
        result.failure = "the job never reported the answer and went on reading";
    }
    if (c.action == Action::CancelWhileWaiting || c.action == Action::CancelAfterAnswer)
        kill(pid, SIGTERM);
    if (!c.later.empty()) {
        if (!eventually([&] { return printer.answeredAll(); }, 4 * static_cast<int>(bound)))
            result.failure = "the printer never answered the first queries";
        writeAll(input[1], c.later);
    }
    if (inputStaysOpen) close(input[1]);
    result.run.status = waitForExit(pid, 20 * bound);
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    printer.stop();
    reader.join();
    close(stream[0]);
    close(input[0]);
    result.run.err = readDescriptor(err);
    return result;
}

TEST(ReportLevels, ASimulatedPrinterAnswersEachQuery) {
    std::signal(SIGPIPE, SIG_IGN);  // the printer may write to a job that has gone
    std::vector<const LevelsCase*> cases;
    for (const LevelsCase& c : levelsCases) {
#ifndef FAULT_SHIM
        if (!c.fault.empty()) continue;  // sanitizer builds: their run-time takes the calls
#endif
        cases.push_back(&c);
    }
    std::vector<std::future<LevelsRun>> runs;
    for (const LevelsCase* c : cases)
        runs.push_back(std::async(std::launch::async, runWithPrinter, std::cref(*c)));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LevelsCase& c = *cases[i];
        SCOPED_TRACE(c.name);
        const LevelsRun run = runs[i].get();
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.run.status,
                  c.err.rfind("ERROR: ", std::string::npos) == std::string::npos ? 0 : 1);
        EXPECT_EQ(run.run.err, c.err);
        // A cancelled job sends the whole job of the lines it read: the query's line.
        std::string ran = c.commands + c.later;
        if (c.err.find(cancelled) != std::string::npos) ran = "ReportLevels\n";
        const std::string expected =
            c.action == Action::FullOutput ? "" : runProgram(remote, spoolerArguments, ran).out;
        EXPECT_EQ(hex(run.run.out), hex(expected));
        switch (c.lasts) {
        case Lasts::Briefly: break;
        case Lasts::TheBound:
            EXPECT_GE(run.seconds, bound);
            EXPECT_LT(run.seconds, 10 * bound);
            break;
        case Lasts::Longer: break;
        }
    }
}

// Started with descriptor 3 closed, the command file named in the arguments opens as
// descriptor 3: a FIFO that delivers its last line late must still have every line run, none
// taken for the printer's answer.
TEST(ReportLevels, TheCommandFileIsNeverTheBackChannel) {
    TempFile folder("");
    const std::string fifo = folder.folder() + "/commands.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string lines = "ReportLevels\nClean\n", last = "PrintSelfTestPage\n";
    const int out = captureFile(), err = captureFile();
    ChildStreams streams;
    streams.in = open("/dev/null", O_RDONLY);
    streams.out = out;
    streams.err = err;
    streams.deviceUri = "socket://printer:9100";
    std::vector<std::string> arguments = spoolerArguments;
    arguments.push_back(fifo);
    const int pid = startProgram(remote, arguments, streams);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    writeAll(writer, lines);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    writeAll(writer, last);
    close(writer);
    EXPECT_EQ(waitForExit(pid), 0);
    close(streams.in);
    unlink(fifo.c_str());
    EXPECT_EQ(readDescriptor(err), "");
    EXPECT_EQ(hex(readDescriptor(out)),
              hex(runProgram(remote, spoolerArguments, lines + last).out));
}

}  // namespace
