// SPDX-License-Identifier: Apache-2.0
// lpmaint: gives a queue maintenance, takes it away again, shows it, and runs it, talking to the
// scheduler through the spooler's client library.
#include "lpmaint.h"

#include <cups/cups.h>
#include <langinfo.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "device_kinds.h"
#include "job_events.h"
#include "ppd_check.h"
#include "ppd_edit.h"
#include "printer_language.h"
#include "shown_text.h"
#include "terminal_bars.h"

namespace {

// The exit statuses.
constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int misused = 2;
constexpr int noAnswer = 3;  // levels: the printer did not answer; the levels shown are old

// The longest a maintenance job may take before lpmaint cancels it, from when it was sent, on
// the monotonic clock: a levels job waits at most 15 s for the printer, and the backend may take
// a few seconds to reach it. --wait sets another.
int jobWaitSeconds = 60;

// Writes "lpmaint: " and the message as one line on standard error, with any control character
// that came from outside escaped; returns the failure status.
[[gnu::format(printf, 1, 2)]] int fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    std::string message(static_cast<std::size_t>(std::vsnprintf(nullptr, 0, format, arguments)),
                        '\0');
    va_end(arguments);
    std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    std::fprintf(stderr, "lpmaint: %s\n", shownText(message).c_str());
    return failed;
}

// One IPP response, freed when it goes.
class Response {
public:
    explicit Response(ipp_t* response) : response_(response) {}
    ~Response() { ippDelete(response_); }
    Response(Response&& other) noexcept : response_(other.response_) { other.response_ = nullptr; }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ipp_t* get() const { return response_; }
    explicit operator bool() const { return response_ != nullptr; }

    // Texts come from printers, filters and the scheduler: they are handed out with their
    // control characters escaped, so that none reaches a terminal in any form.
    std::string text(const char* name, int element = 0) const {
        ipp_attribute_t* attribute = ippFindAttribute(response_, name, IPP_TAG_ZERO);
        const char* value =
            attribute != nullptr ? ippGetString(attribute, element, nullptr) : nullptr;
        return value != nullptr ? shownText(value) : "";
    }
    std::vector<std::string> texts(const char* name) const {
        std::vector<std::string> values;
        ipp_attribute_t* attribute = ippFindAttribute(response_, name, IPP_TAG_ZERO);
        for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
            const char* value = ippGetString(attribute, i, nullptr);
            values.push_back(value != nullptr ? shownText(value) : "");
        }
        return values;
    }
    std::vector<int> integers(const char* name) const {
        std::vector<int> values;
        ipp_attribute_t* attribute = ippFindAttribute(response_, name, IPP_TAG_ZERO);
        for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
            values.push_back(ippGetInteger(attribute, i));
        }
        return values;
    }
    bool boolean(const char* name) const {
        ipp_attribute_t* attribute = ippFindAttribute(response_, name, IPP_TAG_BOOLEAN);
        return attribute != nullptr && ippGetBoolean(attribute, 0) != 0;
    }
    int integer(const char* name) const {
        const std::vector<int> values = integers(name);
        return values.empty() ? 0 : values[0];
    }

private:
    ipp_t* response_;
};

// How long lpmaint waits for the scheduler to take the connection, and for each answer;
// --timeout sets both.
int connectSeconds = 10;
int requestSeconds = 30;

// Ends a request that has waited requestSeconds for its answer.
int giveUp(http_t*, void*) { return 0; }

// The connection to the scheduler.
class Scheduler {
public:
    ~Scheduler() {
        if (http_ != nullptr) httpClose(http_);
    }
    // Connects within connectSeconds; every request after that gets requestSeconds to answer.
    bool connect() {
        errno = 0;
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             connectSeconds * 1000, nullptr);
        if (http_ != nullptr) httpSetTimeout(http_, requestSeconds, giveUp, nullptr);
        return http_ != nullptr;
    }
    // Where the scheduler is, as the messages name it: a socket's path, or host:port.
    static std::string where() {
        const std::string server = cupsServer();
        if (!server.empty() && server[0] == '/') return server;
        return server + ":" + std::to_string(ippPort());
    }
    http_t* http() const { return http_; }

private:
    http_t* http_ = nullptr;
};

std::string printerUri(const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    return uri;
}

ipp_t* newRequest(ipp_op_t operation, const std::string& queue) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// "1 second", "2 seconds": a count and its unit, singular or plural.
std::string counted(long count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Why the last request failed: the scheduler's own words, or, when no answer came at all (the
// client library then says "Success"), that.
std::string lastFailure() {
    const char* said = cupsLastErrorString();
    if (said != nullptr && *said != '\0' && std::strcmp(said, "Success") != 0) return said;
    return "no answer from the scheduler at " + Scheduler::where() + " within " +
           counted(requestSeconds, "second");
}

bool refusedForRights() {
    const ipp_status_t status = cupsLastError();
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

const char* const wantedQueueAttributes[] = {"printer-name",
                                             "printer-commands",
                                             "printer-device-id",
                                             "printer-make-and-model",
                                             "printer-state",
                                             "marker-names",
                                             "marker-levels",
                                             "marker-colors",
                                             "marker-change-time",
                                             "device-uri",
                                             "printer-state-message",
                                             "printer-state-reasons",
                                             "marker-low-levels",
                                             "printer-type",
                                             "member-names",
                                             "document-format-supported",
                                             "printer-is-accepting-jobs"};

// Whether the queue is a class: jobs go to one of its member queues, each with its own PPD.
bool isClass(const Response& attributes) {
    return (attributes.integer("printer-type") & CUPS_PRINTER_CLASS) != 0;
}

// Says that a class cannot be given maintenance or have it taken away, and what to do instead.
int refuseClass(const Response& attributes, const std::string& queue, const char* command) {
    const std::vector<std::string> members = attributes.texts("member-names");
    return fail("%s is a class, not a queue: %s each of its queues instead (%s).", queue.c_str(),
                command, members.empty() ? "it has none" : joined(members, ", ").c_str());
}

// The queue's attributes; none, with the reason told, when there is no such queue or they
// cannot be read.
std::optional<Response> queueAttributes(Scheduler& scheduler, const std::string& queue) {
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  sizeof wantedQueueAttributes / sizeof *wantedQueueAttributes, nullptr,
                  wantedQueueAttributes);
    Response response(cupsDoRequest(scheduler.http(), request, "/"));
    if (response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING) return response;
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        fail("There is no queue named %s on the scheduler at %s: lpstat -p lists them.",
             queue.c_str(), cupsServer());
    } else {
        fail("Unable to read the queue %s - %s", queue.c_str(), lastFailure().c_str());
    }
    return std::nullopt;
}

// The queue's PPD file as the scheduler keeps it; nothing for a queue without one.
std::optional<std::string> fetchPpd(Scheduler& scheduler, const std::string& queue, bool& ok) {
    ok = true;
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ok = false;
        fail("Unable to make a temporary file - %s", std::strerror(errno));
        return std::nullopt;
    }
    const std::string resource = "/printers/" + queue + ".ppd";
    const http_status_t status = cupsGetFd(scheduler.http(), resource.c_str(), fileno(file));
    std::string ppd;
    if (status == HTTP_STATUS_OK) {
        std::rewind(file);
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) ppd.append(chunk, got);
    }
    std::fclose(file);
    if (status == HTTP_STATUS_NOT_FOUND) return std::nullopt;
    if (status != HTTP_STATUS_OK) {
        ok = false;
        fail("Unable to read the PPD file of %s - %s", queue.c_str(), httpStatus(status));
        return std::nullopt;
    }
    return ppd;
}

// Gives the queue the PPD text, or none at all (a raw queue) when ppd is empty.
bool storePpd(Scheduler& scheduler, const std::string& queue, const std::string& ppd,
              const char* command) {
    ipp_t* request = newRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ipp_t* response = nullptr;
    if (ppd.empty()) {
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "ppd-name", nullptr, "raw");
        response = cupsDoRequest(scheduler.http(), request, "/admin/");
    } else {
        char path[1024];
        const int fd = cupsTempFd(path, sizeof path);
        const bool written =
            fd >= 0 && write(fd, ppd.data(), ppd.size()) == static_cast<ssize_t>(ppd.size());
        const int writeError = errno;
        if (fd >= 0) close(fd);
        if (!written) {
            ippDelete(request);
            if (fd >= 0) unlink(path);
            fail("Unable to write a temporary file - %s", std::strerror(writeError));
            return false;
        }
        response = cupsDoFileRequest(scheduler.http(), request, "/admin/", path);
        unlink(path);
    }
    ippDelete(response);
    if (refusedForRights()) {
        fail("%s needs an administrator of the scheduler: run it as root (sudo lpmaint %s %s).",
             command, command, queue.c_str());
        return false;
    }
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        fail("Unable to change the queue %s - %s", queue.c_str(), lastFailure().c_str());
        return false;
    }
    return true;
}

// Why the scheduler cannot be reached: the client library leaves no reliable errno, so this
// tries once more with a plain socket and returns that connect's errno (0 when it connects).
int connectFailure() {
    const std::string server = cupsServer();
    if (!server.empty() && server[0] == '/') {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (server.size() >= sizeof address.sun_path) return ENAMETOOLONG;
        std::memcpy(address.sun_path, server.c_str(), server.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int cause = result == 0 ? 0 : errno;
        close(fd);
        return cause;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(ippPort());
    if (getaddrinfo(server.c_str(), port.c_str(), &hints, &found) != 0) return EHOSTUNREACH;
    int cause = ETIMEDOUT;
    for (addrinfo* a = found; a != nullptr && cause != 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            cause = 0;
        } else if (errno != EINPROGRESS) {
            cause = errno;
        } else {
            pollfd wait{fd, POLLOUT, 0};
            socklen_t size = sizeof cause;
            if (poll(&wait, 1, connectSeconds * 1000) == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &cause, &size);
        }
        close(fd);
    }
    freeaddrinfo(found);
    return cause;
}

bool connectTo(Scheduler& scheduler) {
    if (scheduler.connect()) return true;
    const int cause = connectFailure();
    const std::string why = cause == ETIMEDOUT || cause == 0
                                ? "no answer within " + counted(connectSeconds, "second")
                                : std::strerror(cause);
    fail("Unable to connect to the scheduler at %s - %s: is it running?",
         Scheduler::where().c_str(), why.c_str());
    return false;
}

// The job the queue is printing now, or 0 when it prints none.
int jobPrinting(Scheduler& scheduler, const std::string& queue) {
    ipp_t* request = newRequest(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    const char* const wanted[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    const Response response(cupsDoRequest(scheduler.http(), request, "/"));
    int job = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr;
         a = ippNextAttribute(response.get())) {
        const char* name = ippGetName(a);
        if (name == nullptr) continue;
        if (std::strcmp(name, "job-id") == 0) job = ippGetInteger(a, 0);
        if (std::strcmp(name, "job-state") == 0 && ippGetInteger(a, 0) == IPP_JSTATE_PROCESSING)
            return job;
    }
    return 0;
}

// A queue that is printing would print that job again from the start once its PPD file
// changes: says so and which job it is, and tells to come back once it is idle.
bool refuseWhilePrinting(Scheduler& scheduler, const Response& attributes, const std::string& queue,
                         const char* command) {
    if (attributes.integer("printer-state") != IPP_PSTATE_PROCESSING) return false;
    const int job = jobPrinting(scheduler, queue);
    if (job == 0) return false;
    fail("%s is printing job %s-%d: changing its PPD file now would make the scheduler print that "
         "job again from the start. Nothing changed; run lpmaint %s %s once the queue is idle "
         "(lpstat -p %s).",
         queue.c_str(), queue.c_str(), job, command, queue.c_str(), queue.c_str());
    return true;
}

// A PPD file with a line that starts like lpmaint's mark but is no block lpmaint wrote (a
// vendor's line, or a block cut or changed by hand): lpmaint cannot tell what is its own, so it
// changes nothing and says so.
bool refuseForeignMark(const std::string& ppd, const std::string& queue, const char* command) {
    if (maintenanceMark(ppd) != MaintenanceMark::Foreign) return false;
    fail("The PPD file of %s has a *%%lpmaint-begin line that is no block lpmaint wrote whole, so "
         "%s changed nothing. Look at it (lpstat -l -p %s shows its file), and give the queue a "
         "PPD file without it (lpadmin -p %s -P FILE).",
         queue.c_str(), command, queue.c_str(), queue.c_str());
    return true;
}

extern "C" char** environ;  // what diff gets

// Shows the change from one PPD text to another as a unified diff, with the system's diff.
// False with the reason told when it cannot.
bool showChange(const std::string& queue, const std::string& before, const std::string& after) {
    char beforePath[1024], afterPath[1024];
    const int beforeFd = cupsTempFd(beforePath, sizeof beforePath);
    const int afterFd = cupsTempFd(afterPath, sizeof afterPath);
    bool written =
        beforeFd >= 0 && afterFd >= 0 &&
        write(beforeFd, before.data(), before.size()) == static_cast<ssize_t>(before.size()) &&
        write(afterFd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
    const int writeError = errno;
    if (beforeFd >= 0) close(beforeFd);
    if (afterFd >= 0) close(afterFd);
    int status = -1;
    if (written) {
        const std::string now = queue + ".ppd (now)", then = queue + ".ppd (after enable)";
        const char* const arguments[] = {"diff",      "-u",      "--label",
                                         now.c_str(), "--label", then.c_str(),
                                         beforePath,  afterPath, nullptr};
        std::fflush(stdout);
        pid_t child = 0;
        written = posix_spawnp(&child, "diff", nullptr, nullptr,
                               const_cast<char* const*>(arguments), environ) == 0 &&
                  waitpid(child, &status, 0) == child;
    }
    if (beforeFd >= 0) unlink(beforePath);
    if (afterFd >= 0) unlink(afterPath);
    // diff says 1 for texts that differ.
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        fail("Unable to show the change with diff - %s",
             std::strerror(written ? ECHILD : writeError));
        return false;
    }
    return true;
}

int enable(Scheduler& scheduler, const std::string& queue, std::optional<PrinterLanguage> asked,
           bool dryRun) {
    const std::optional<Response> attributes = queueAttributes(scheduler, queue);
    if (!attributes) return failed;
    if (isClass(*attributes)) return refuseClass(*attributes, queue, "enable");
    bool ok = false;
    const std::optional<std::string> ppd = fetchPpd(scheduler, queue, ok);
    if (!ok) return failed;
    if (ppd && refuseForeignMark(*ppd, queue, "enable")) return failed;
    // A wrong language gives a printer bytes it prints as garbage: without certainty, refuse.
    const std::string makeAndModel = attributes->text("printer-make-and-model");
    const std::optional<PrinterLanguage> language =
        asked ? asked : queueLanguage(ppd, makeAndModel, attributes->text("printer-device-id"));
    if (!language) {
        const std::string shown = shownText(queue);
        return fail("The printer language of %s is not certain from its make and model (%s), PPD "
                    "file or device ID. If the printer takes ESC/P2 remote-mode commands, run: "
                    "lpmaint enable %s --language escp2; if it takes BJL commands: lpmaint "
                    "enable %s --language bjl.",
                    shown.c_str(), shownText(makeAndModel).c_str(), shown.c_str(), shown.c_str());
    }
    const std::string given = ppd ? enableMaintenance(*ppd, *language) : rawQueuePpd(*language);
    if (ppd && given == *ppd) {
        std::printf("%s: maintenance is already on, through %s; nothing changed.\n",
                    shownText(queue).c_str(), filterFor(*language));
        return succeeded;
    }
    // The scheduler's own reader must see the change as lpmaint means it.
    const std::string wrong = checkEdit(ppd, given, filterFor(*language));
    if (dryRun) {
        std::printf("%s: lpmaint enable would give it maintenance, through %s (%s); nothing "
                    "changed:\n",
                    shownText(queue).c_str(), filterFor(*language), languageName(*language));
        if (!showChange(queue, ppd ? *ppd : "", given)) return failed;
    }
    if (!wrong.empty()) {
        return fail("%s cannot have maintenance as its PPD file reads: %s. Nothing changed%s.",
                    shownText(queue).c_str(), wrong.c_str(),
                    dryRun ? "" : " (lpmaint enable --dry-run shows the change it would make)");
    }
    if (dryRun) return succeeded;
    if (refuseWhilePrinting(scheduler, *attributes, queue, "enable")) return failed;
    if (!storePpd(scheduler, queue, given, "enable")) return failed;
    std::printf("%s: maintenance on, through %s (%s).\n", shownText(queue).c_str(),
                filterFor(*language), languageName(*language));
    return succeeded;
}

// Once a queue has had a filter for command files, the scheduler keeps the commands bit of its
// printer type for as long as it runs and in its saved state, and keeps advertising commands
// (the PPD file's list, else AutoConfigure, Clean, PrintSelfTestPage) that no job can carry out
// any more: no request clears it, not even making the queue raw. Says so when it is the case
// after disable, and what clears it.
void tellCommandsLeft(Scheduler& scheduler, const std::string& queue) {
    const std::optional<Response> after = queueAttributes(scheduler, queue);
    if (!after) return;
    const std::string commands = after->text("printer-commands");
    const std::vector<std::string> formats = after->texts("document-format-supported");
    const bool takesCommands =
        std::find(formats.begin(), formats.end(), "application/vnd.cups-command") != formats.end();
    if (commands.empty() || commands == "none" || takesCommands) return;
    std::string listed;
    for (const std::string& command : after->texts("printer-commands"))
        listed += (listed.empty() ? "" : ", ") + command;
    std::printf("%s: the scheduler still advertises the commands %s, though the queue takes no "
                "command files: it keeps them once a queue has had a filter for them. Their "
                "jobs are refused. lpmaint(8) says how to clear it.\n",
                shownText(queue).c_str(), shownText(listed).c_str());
}

int disable(Scheduler& scheduler, const std::string& queue) {
    const std::optional<Response> attributes = queueAttributes(scheduler, queue);
    if (!attributes) return failed;
    if (isClass(*attributes)) return refuseClass(*attributes, queue, "disable");
    bool ok = false;
    const std::optional<std::string> ppd = fetchPpd(scheduler, queue, ok);
    if (!ok) return failed;
    if (ppd && refuseForeignMark(*ppd, queue, "disable")) return failed;
    if (!ppd || !givenLanguage(*ppd)) {
        std::printf("%s: no maintenance given by lpmaint; nothing changed.\n",
                    shownText(queue).c_str());
        return succeeded;
    }
    const std::string before = disableMaintenance(*ppd);
    if (refuseWhilePrinting(scheduler, *attributes, queue, "disable")) return failed;
    if (!storePpd(scheduler, queue, before, "disable")) return failed;
    std::printf("%s: maintenance off; the queue is as it was before%s.\n", shownText(queue).c_str(),
                before.empty() ? " (raw)" : "");
    tellCommandsLeft(scheduler, queue);
    return succeeded;
}

// "3 minutes ago", for a time of the scheduler's clock.
std::string age(time_t then) {
    const long seconds = static_cast<long>(std::time(nullptr) - then);
    if (seconds < 60) return "just now";
    if (seconds < 3600) return counted(seconds / 60, "minute") + " ago";
    if (seconds < 2 * 86400) return counted(seconds / 3600, "hour") + " ago";
    return counted(seconds / 86400, "day") + " ago";
}

std::string readAt(time_t then) {
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&then));
    // Levels of more than a day ago may no longer be the printer's.
    const bool old = std::time(nullptr) - then > 86400;
    return std::string(when) + " (" + age(then) + (old ? ", old" : "") + ")";
}

struct Ink {
    std::string name, colour;
    int level;
    int lowLevel;  // below 0 when the queue gives none
};

std::vector<Ink> inks(const Response& attributes) {
    const std::vector<std::string> names = attributes.texts("marker-names");
    const std::vector<std::string> colours = attributes.texts("marker-colors");
    const std::vector<int> levels = attributes.integers("marker-levels");
    const std::vector<int> lowLevels = attributes.integers("marker-low-levels");
    std::vector<Ink> found;
    for (std::size_t i = 0; i < names.size() && i < levels.size(); ++i) {
        found.push_back({names[i], i < colours.size() ? colours[i] : "none", levels[i],
                         i < lowLevels.size() ? lowLevels[i] : -1});
    }
    return found;
}

bool known(int level) { return level >= 0 && level <= 100; }

// "empty", "low", "ok" or "unknown": where the ink stands against its low level.
const char* inkState(const Ink& ink) {
    if (!known(ink.level)) return "unknown";
    if (ink.level == 0) return "empty";
    if (known(ink.lowLevel) && ink.level <= ink.lowLevel) return "low";
    return "ok";
}

// The mark beside a low or empty ink, or nothing.
std::string inkMark(const Ink& ink) {
    const std::string state = inkState(ink);
    return state == "low" || state == "empty" ? " " + state : "";
}

std::string levelText(int level) { return known(level) ? std::to_string(level) + "%" : "unknown"; }

// The queue's alerts: its printer-state-reasons but "none".
std::vector<std::string> alerts(const Response& attributes) {
    std::vector<std::string> reasons;
    for (const std::string& reason : attributes.texts("printer-state-reasons")) {
        if (reason != "none") reasons.push_back(reason);
    }
    return reasons;
}

// How bars are drawn on standard output: colour as the terminal says it shows (none off a
// terminal or with NO_COLOR), block characters in a UTF-8 locale.
BarStyle barStyle() {
    BarStyle style;
    style.depth = colourDepth(isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"),
                              std::getenv("TERM"), std::getenv("COLORTERM"));
    const char* codeset = setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : "";
    style.blocks = std::strcmp(codeset, "UTF-8") == 0;
    return style;
}

void drawLevels(const std::vector<Ink>& found) {
    const BarStyle style = barStyle();
    std::size_t width = 0;
    for (const Ink& ink : found) width = std::max(width, ink.name.size());
    for (const Ink& ink : found) {
        std::printf("  %-*s  %s %s%s\n", static_cast<int>(width), ink.name.c_str(),
                    drawBar(ink.level, ink.colour, style).c_str(), levelText(ink.level).c_str(),
                    inkMark(ink).c_str());
    }
}

// Whether the device's backend passes the printer's answers back: not a file, nor the spooler's
// lpd, ipp or smb backends, nor a dnssd device that resolves to one of those (the filter's list).
bool deviceAnswers(const std::string& uri) { return silentDevice(uri.c_str()) == nullptr; }

// What status shows of one queue.
struct QueueStatus {
    std::string name;
    std::string filter;  // the filter command files reach, empty for none
    bool ours = false;   // maintenance given by lpmaint
    std::vector<std::string> commands;
    std::vector<Ink> inks;
    time_t levelsRead = 0;
    std::vector<std::string> alerts;
    bool isClass = false;  // a class of queues: the maintenance is its queues'
    std::vector<std::string> members;
    std::string state;           // "idle", "printing" or "paused"
    bool accepting = false;      // takes jobs
    bool deviceAnswers = false;  // its device can pass the printer's answers (ink levels) back
};

// The queue's state in a word.
const char* stateWord(const Response& attributes) {
    switch (attributes.integer("printer-state")) {
    case IPP_PSTATE_PROCESSING: return "printing";
    case IPP_PSTATE_STOPPED: return "paused";
    default: return "idle";
    }
}

// Whether the queue takes command files at all; one that does not has no maintenance, and its
// PPD file need not be read to tell.
bool takesCommandFiles(const Response& attributes) {
    const std::vector<std::string> formats = attributes.texts("document-format-supported");
    return std::find(formats.begin(), formats.end(), CUPS_FORMAT_COMMAND) != formats.end();
}

// Whether the queue advertises the maintenance command.
bool advertises(const Response& attributes, const std::string& keyword) {
    const std::vector<std::string> commands = attributes.texts("printer-commands");
    return std::find(commands.begin(), commands.end(), keyword) != commands.end();
}

// What status shows of a queue whose attributes are read: its PPD file is read only when the
// queue takes command files (a class has none of its own).
std::optional<QueueStatus> statusOf(Scheduler& scheduler, const std::string& queue,
                                    const std::optional<Response>& attributes) {
    if (!attributes) return std::nullopt;
    bool ok = true;
    const std::optional<std::string> ppd = isClass(*attributes) || !takesCommandFiles(*attributes)
                                               ? std::nullopt
                                               : fetchPpd(scheduler, queue, ok);
    if (!ok) return std::nullopt;
    QueueStatus status;
    status.name = shownText(queue);
    status.isClass = isClass(*attributes);
    status.members = attributes->texts("member-names");
    status.filter = ppd ? shownText(commandFilter(*ppd)) : "";
    status.ours = ppd && givenLanguage(*ppd).has_value();
    status.commands = attributes->texts("printer-commands");
    status.inks = inks(*attributes);
    status.levelsRead = attributes->integer("marker-change-time");
    status.alerts = alerts(*attributes);
    status.state = stateWord(*attributes);
    status.accepting = attributes->boolean("printer-is-accepting-jobs");
    status.deviceAnswers = !status.isClass && deviceAnswers(attributes->text("device-uri"));
    return status;
}

std::optional<QueueStatus> readStatus(Scheduler& scheduler, const std::string& queue) {
    return statusOf(scheduler, queue, queueAttributes(scheduler, queue));
}

// Every queue's attributes in one request, each queue's in a response of its own; none, with
// the reason told, when they cannot be listed.
std::optional<std::vector<std::pair<std::string, Response>>> allQueueAttributes(
    Scheduler& scheduler) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  sizeof wantedQueueAttributes / sizeof *wantedQueueAttributes, nullptr,
                  wantedQueueAttributes);
    const Response response(cupsDoRequest(scheduler.http(), request, "/"));
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        fail("Unable to list the queues - %s", lastFailure().c_str());
        return std::nullopt;
    }
    std::vector<std::pair<std::string, Response>> queues;
    ipp_t* group = nullptr;
    // The queues' attributes come in groups, one a queue, parted by an attribute without a name.
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr;
         a = ippNextAttribute(response.get())) {
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || ippGetName(a) == nullptr) {
            if (group != nullptr) queues.emplace_back("", Response(group));
            group = nullptr;
            continue;
        }
        if (group == nullptr) group = ippNew();
        ippCopyAttribute(group, a, 0);
    }
    if (group != nullptr) queues.emplace_back("", Response(group));
    for (auto& [name, attributes] : queues) {
        const char* found = ippGetString(
            ippFindAttribute(attributes.get(), "printer-name", IPP_TAG_NAME), 0, nullptr);
        name = found != nullptr ? found : "";
    }
    return queues;
}

void printHuman(const QueueStatus& queue) {
    const char* name = queue.name.c_str();
    if (queue.isClass) {
        std::printf("%s: a class of queues (%s); each has its own maintenance\n", name,
                    queue.members.empty() ? "none" : joined(queue.members, ", ").c_str());
    } else if (queue.filter.empty()) {
        std::printf("%s: maintenance off\n", name);
    } else {
        std::printf("%s: maintenance on, through %s%s\n", name, queue.filter.c_str(),
                    queue.ours ? " (given by lpmaint)" : "");
    }
    std::printf("  commands: %s\n",
                queue.commands.empty() ? "none" : joined(queue.commands, " ").c_str());
    if (queue.inks.empty()) {
        std::printf("  ink levels: none known\n");
    } else {
        std::string levels;
        for (const Ink& ink : queue.inks) {
            const std::string mark = inkMark(ink);
            levels += (levels.empty() ? "" : ", ") + ink.name + " " + levelText(ink.level) +
                      (mark.empty() ? "" : " (" + mark.substr(1) + ")");
        }
        std::printf("  ink levels, read %s: %s\n", readAt(queue.levelsRead).c_str(),
                    levels.c_str());
    }
    if (!queue.isClass) {
        std::printf("  queue: %s, %s; its device %s ink levels\n", queue.state.c_str(),
                    queue.accepting ? "accepting jobs" : "not accepting jobs",
                    queue.deviceAnswers ? "can return" : "cannot return");
    }
    if (!queue.alerts.empty()) std::printf("  alerts: %s\n", joined(queue.alerts, " ").c_str());
}

// One line a queue and one an ink, tab-separated; new fields only ever come at the end.
void printScript(const QueueStatus& queue) {
    std::printf("queue\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", queue.name.c_str(),
                queue.isClass          ? "class"
                : queue.filter.empty() ? "off"
                                       : "on",
                queue.filter.empty() ? "-" : queue.filter.c_str(), queue.ours ? "lpmaint" : "-",
                queue.commands.empty() ? "-" : joined(queue.commands, ",").c_str(),
                queue.alerts.empty() ? "-" : joined(queue.alerts, ",").c_str(),
                queue.isClass ? "-" : queue.state.c_str(),
                queue.isClass         ? "-"
                : queue.deviceAnswers ? "levels"
                                      : "no-levels");
    for (std::size_t i = 0; i < queue.inks.size(); ++i) {
        const Ink& ink = queue.inks[i];
        std::printf("ink\t%s\t%zu\t%s\t%s\t%d\t%ld\t%d\t%s\n", queue.name.c_str(), i + 1,
                    ink.name.c_str(), ink.colour.c_str(), ink.level,
                    static_cast<long>(queue.levelsRead), ink.lowLevel, inkState(ink));
    }
}

// The versions of the JSON and the tab-separated forms: they grow only by new members or fields
// at the end, and change only when one changes its meaning.
constexpr int jsonFormat = 1;
constexpr int scriptFormat = 1;

nlohmann::json jsonOf(const QueueStatus& queue) {
    nlohmann::json inksJson = nlohmann::json::array();
    for (const Ink& ink : queue.inks) {
        nlohmann::json entry = {{"name", ink.name},
                                {"colour", ink.colour},
                                {"level", nullptr},
                                {"low_level", nullptr},
                                {"state", inkState(ink)}};
        if (known(ink.level)) entry["level"] = ink.level;
        if (known(ink.lowLevel)) entry["low_level"] = ink.lowLevel;
        inksJson.push_back(entry);
    }
    nlohmann::json levelsRead = nullptr;
    if (!queue.inks.empty()) levelsRead = static_cast<long long>(queue.levelsRead);
    return {
        {"name", queue.name},
        {"class", queue.isClass},
        {"maintenance", !queue.filter.empty()},
        {"filter", queue.filter.empty() ? nlohmann::json(nullptr) : nlohmann::json(queue.filter)},
        {"given_by_lpmaint", queue.ours},
        {"commands", queue.commands},
        {"alerts", queue.alerts},
        {"state", queue.isClass ? nlohmann::json(nullptr) : nlohmann::json(queue.state)},
        {"accepting", queue.accepting},
        {"device_returns_levels", queue.deviceAnswers},
        {"levels_read", levelsRead},
        {"inks", inksJson}};
}

// A label value as Prometheus' text format writes it: backslash, quote and line feed escaped.
std::string promLabel(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool hasAlert(const QueueStatus& queue, const char* reason) {
    return std::find(queue.alerts.begin(), queue.alerts.end(), reason) != queue.alerts.end();
}

// The ink levels, low levels, alerts and reading times of the queues that hold ink levels, in
// Prometheus' text exposition format: each metric's help and type, then its samples.
void printPrometheus(const std::vector<QueueStatus>& queues) {
    // What a metric reads: a level of each ink, an alert of the queue (0 or 1), or the time.
    enum class Reads { Level, LowLevel, Alert, ReadTime };
    struct Metric {
        const char* name;
        const char* help;
        Reads reads;
        const char* alert;  // the state reason, for Reads::Alert
    };
    constexpr Metric metrics[] = {
        {"lpmaint_ink_level_percent", "Ink left, as the printer last answered; unknown left out.",
         Reads::Level, nullptr},
        {"lpmaint_ink_low_level_percent", "The level at or below which an ink counts as low.",
         Reads::LowLevel, nullptr},
        {"lpmaint_ink_low_alert", "1 while the queue has the marker-supply-low-warning alert.",
         Reads::Alert, "marker-supply-low-warning"},
        {"lpmaint_ink_empty_alert", "1 while the queue has the marker-supply-empty-warning alert.",
         Reads::Alert, "marker-supply-empty-warning"},
        {"lpmaint_ink_levels_read_timestamp_seconds", "When the printer last answered.",
         Reads::ReadTime, nullptr},
    };
    for (const Metric& metric : metrics) {
        std::printf("# HELP %s %s\n# TYPE %s gauge\n", metric.name, metric.help, metric.name);
        for (const QueueStatus& queue : queues) {
            if (queue.inks.empty()) continue;
            const std::string labels = "queue=\"" + promLabel(queue.name) + "\"";
            if (metric.reads == Reads::Alert) {
                std::printf("%s{%s} %d\n", metric.name, labels.c_str(),
                            hasAlert(queue, metric.alert) ? 1 : 0);
            } else if (metric.reads == Reads::ReadTime) {
                std::printf("%s{%s} %ld\n", metric.name, labels.c_str(),
                            static_cast<long>(queue.levelsRead));
            } else {
                for (const Ink& ink : queue.inks) {
                    const int value = metric.reads == Reads::Level ? ink.level : ink.lowLevel;
                    if (!known(value)) continue;
                    std::printf("%s{%s,ink=\"%s\",colour=\"%s\"} %d\n", metric.name, labels.c_str(),
                                promLabel(ink.name).c_str(), promLabel(ink.colour).c_str(), value);
                }
            }
        }
    }
}

// Shows the queues named, or every queue: then their attributes come in one request, and only
// the PPD files of queues that take command files are read.
int status(Scheduler& scheduler, const std::vector<std::string>& queues, StatusForm form) {
    std::vector<std::pair<std::string, std::optional<Response>>> listed;
    if (queues.empty()) {
        auto all = allQueueAttributes(scheduler);
        if (!all) return failed;
        for (auto& [name, attributes] : *all) listed.emplace_back(name, std::move(attributes));
    } else {
        for (const std::string& queue : queues) listed.emplace_back(queue, std::nullopt);
    }
    int result = succeeded;
    std::vector<QueueStatus> read;
    if (form == StatusForm::Script) std::printf("format\t%d\n", scriptFormat);
    for (const auto& [queue, attributes] : listed) {
        std::optional<QueueStatus> status =
            attributes ? statusOf(scheduler, queue, attributes) : readStatus(scheduler, queue);
        if (!status) {
            result = failed;
            continue;
        }
        if (form == StatusForm::Human) printHuman(*status);
        if (form == StatusForm::Script) printScript(*status);
        read.push_back(std::move(*status));
    }
    if (form == StatusForm::Prometheus) printPrometheus(read);
    if (form == StatusForm::Json) {
        nlohmann::json queuesJson = nlohmann::json::array();
        for (const QueueStatus& queue : read) queuesJson.push_back(jsonOf(queue));
        const nlohmann::json document = {{"format", jsonFormat}, {"queues", queuesJson}};
        // Every text in it is escaped already (Response), and so is UTF-8.
        std::printf("%s\n",
                    document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return result;
}

struct JobEnd {
    bool ended = false;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;
    int stopSignal = 0;      // the signal that stopped the wait, or 0
    bool cancelled = false;  // lpmaint cancelled the job on its bound or a signal
    std::string queueSaid;   // the queue's state message and reasons when the wait gave up
};

// Set by SIGINT and SIGTERM while lpmaint waits for its job: it then cancels the job.
volatile std::sig_atomic_t stopSignal = 0;
void noteStop(int number) { stopSignal = number; }

// Catches SIGINT and SIGTERM for as long as it lives, without restarting calls, so that a sleep
// between two looks at the job ends at once.
class StopSignals {
public:
    StopSignals() {
        struct sigaction stop {};
        stop.sa_handler = noteStop;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGINT, &stop, &previousInt_);
        sigaction(SIGTERM, &stop, &previousTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// What the queue says of itself: its state message and its reasons but "none".
std::string queueSays(Scheduler& scheduler, const std::string& queue) {
    const std::optional<Response> now = queueAttributes(scheduler, queue);
    if (!now) return "";
    std::string said = now->text("printer-state-message");
    const std::vector<std::string> reasons = alerts(*now);
    if (!reasons.empty()) said += (said.empty() ? "" : "; ") + joined(reasons, ", ");
    return said;
}

// One maintenance job: its queue, the command line it carries, its id once sent, how it ended.
struct SentJob {
    std::string queue;
    std::string command;
    int job = 0;
    bool heard = false;    // the scheduler signals its end on the system bus
    int subscription = 0;  // the subscription that asks for those signals
    JobEnd end;
};

// Whether the scheduler runs on this machine, so that its notifier signals on this machine's
// system bus: reached through its socket or the loopback address.
bool schedulerIsLocal() {
    const std::string server = cupsServer();
    return server.empty() || server[0] == '/' || server == "localhost" || server == "127.0.0.1" ||
           server == "::1" || server == "[::1]";
}

// How often lpmaint looks at a job whose end the scheduler signals, in case the signal is late:
// the notifier signals for one subscription at a time, so one that stays (a stopped job's, a
// desktop tool's) holds back the signals of the others.
constexpr auto heardJobLook = std::chrono::seconds(2);

// Looks at the job once; true when it has ended.
bool lookAtJob(Scheduler& scheduler, SentJob& sent) {
    const char* const wanted[] = {"job-state", "job-printer-state-message"};
    ipp_t* request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES, sent.queue);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", sent.job);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    const Response response(cupsDoRequest(scheduler.http(), request, "/"));
    if (response) {
        sent.end.state = static_cast<ipp_jstate_t>(response.integer("job-state"));
        sent.end.message = response.text("job-printer-state-message");
    }
    sent.end.ended = sent.end.state >= IPP_JSTATE_STOPPED;
    return sent.end.ended;
}

// Looks at the jobs until all have ended, the bound passes or a signal stops the wait. A job
// whose end the scheduler signals is looked at when the signal comes (and every few seconds, in
// case one is lost); the others soon after they were sent and less often as they go on, at most
// 4 times a second on average for one job. The jobs run side by side: the wait is the slowest's,
// not the sum.
void awaitJobs(Scheduler& scheduler, std::vector<SentJob>& jobs, JobEvents& events) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(jobWaitSeconds);
    bool allHeard = events.listening();
    for (const SentJob& sent : jobs) allHeard = allHeard && sent.heard;
    auto pause = std::chrono::milliseconds(20);
    auto nextLook = allHeard ? start + heardJobLook : start;
    JobEvents::Heard told;  // what the last signals said
    while (stopSignal == 0) {
        const bool lookAtAll = std::chrono::steady_clock::now() >= nextLook;
        bool allEnded = true;
        for (SentJob& sent : jobs) {
            if (sent.end.ended) continue;
            const bool signalled =
                std::find(told.jobs.begin(), told.jobs.end(), sent.job) != told.jobs.end() ||
                std::find(told.queues.begin(), told.queues.end(), sent.queue) != told.queues.end();
            if ((lookAtAll || signalled) && lookAtJob(scheduler, sent)) continue;
            allEnded = false;
        }
        if (allEnded) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        if (lookAtAll) nextLook = now + (allHeard ? heardJobLook : pause);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (allHeard) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - now);
            told = events.wait(static_cast<int>(std::min(wait, left).count()));
            continue;
        }
        const auto sleep = std::min(pause, left);
        timespec nap{static_cast<time_t>(sleep.count() / 1000),
                     static_cast<long>(sleep.count() % 1000) * 1000000L};
        nanosleep(&nap, nullptr);  // a stop signal ends it at once
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
}

// Makes the job; with events, its subscription asks the scheduler to signal on the system bus
// when it stops or ends.
int createJob(Scheduler& scheduler, SentJob& sent, bool subscribe) {
    ipp_t* request = newRequest(IPP_OP_CREATE_JOB, sent.queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 sent.command.c_str());
    if (subscribe) {
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr,
                     JobEvents::recipient());
        const char* const wanted[] = {"job-completed", "job-state-changed"};
        ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", 2, nullptr,
                      wanted);
    }
    const Response response(
        cupsDoRequest(scheduler.http(), request, ("/printers/" + sent.queue).c_str()));
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return 0;
    sent.subscription = subscribe && cupsLastError() == IPP_STATUS_OK
                            ? response.integer("notify-subscription-id")
                            : 0;
    sent.heard = sent.subscription > 0;
    return response.integer("job-id");
}

// Makes the job, with a subscription to its events where asked. A scheduler without the D-Bus
// notifier refuses the whole request; the job is then made without, and looked at instead.
int createJobHeard(Scheduler& scheduler, SentJob& sent, bool subscribe) {
    const int job = createJob(scheduler, sent, subscribe);
    return job != 0 || !subscribe ? job : createJob(scheduler, sent, false);
}

// Sends the job and says its id; false with end.message set when it could not be sent (a job
// made but not filled is cancelled).
bool sendJob(Scheduler& scheduler, SentJob& sent, bool subscribe) {
    const std::string& queue = sent.queue;
    sent.job = createJobHeard(scheduler, sent, subscribe);
    if (sent.job == 0) {
        sent.end.message = lastFailure();
        return false;
    }
    std::printf("%s: sent %s as job %s-%d\n", shownText(queue).c_str(), sent.command.c_str(),
                shownText(queue).c_str(), sent.job);
    std::fflush(stdout);
    const std::string text = "#CUPS-COMMAND\n" + sent.command + "\n";
    if (cupsStartDocument(scheduler.http(), queue.c_str(), sent.job, sent.command.c_str(),
                          CUPS_FORMAT_COMMAND, 1) != HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(scheduler.http(), text.data(), text.size()) != HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(scheduler.http(), queue.c_str()) > IPP_STATUS_OK_CONFLICTING) {
        sent.end.message = lastFailure();
        sent.end.cancelled = cupsCancelJob2(scheduler.http(), queue.c_str(), sent.job, 0) <=
                             IPP_STATUS_OK_CONFLICTING;
        sent.end.ended = true;
        sent.end.state = IPP_JSTATE_ABORTED;
    }
    return true;
}

// After the wait: a job that has not ended is cancelled, with what its queue says, so that none
// of lpmaint's jobs runs after lpmaint has returned. The scheduler may end a failed job before
// it has read the filter's last message, and then gives the job its own; the queue's state
// message gets the filter's a moment later.
void finishJob(Scheduler& scheduler, SentJob& sent) {
    JobEnd& end = sent.end;
    // The subscription of a job that stays (stopped) would stay with it, and its notifier would
    // hold back every other subscription's signals.
    if (sent.subscription > 0 && end.state == IPP_JSTATE_STOPPED) {
        ipp_t* request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION, sent.queue);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                      sent.subscription);
        ippDelete(cupsDoRequest(scheduler.http(), request, "/"));
    }
    if (!end.ended) {
        end.stopSignal = stopSignal;
        end.queueSaid = queueSays(scheduler, sent.queue);
        end.cancelled = cupsCancelJob2(scheduler.http(), sent.queue.c_str(), sent.job, 0) <=
                        IPP_STATUS_OK_CONFLICTING;
        return;
    }
    for (int look = 0; look < 8 && end.state != IPP_JSTATE_COMPLETED &&
                       (end.message.empty() || end.message == "Filter failed");
         ++look) {
        usleep(250000);
        const std::optional<Response> queueNow = queueAttributes(scheduler, sent.queue);
        const std::string said = queueNow ? queueNow->text("printer-state-message") : "";
        if (!said.empty()) end.message = said;
    }
}

// Reports how a maintenance job ended; true when it completed.
bool reportJob(const JobEnd& end, const std::string& queue, const std::string& command, int job) {
    if (job == 0) {
        fail("Unable to send %s to %s - %s", command.c_str(), queue.c_str(), end.message.c_str());
        return false;
    }
    const std::string name = queue + "-" + std::to_string(job);
    if (!end.ended) {
        const std::string why =
            end.stopSignal != 0 ? std::string("was interrupted (") + strsignal(end.stopSignal) + ")"
                                : "did not end within " + counted(jobWaitSeconds, "second");
        const std::string said = !end.queueSaid.empty() ? end.queueSaid : end.message;
        const std::string saying = said.empty() ? "" : " (the queue says: " + said + ")";
        if (end.cancelled) {
            fail("The wait for job %s (%s) %s%s; the job is cancelled, so nothing of it reaches "
                 "the printer later.",
                 name.c_str(), command.c_str(), why.c_str(), saying.c_str());
        } else {
            fail("The wait for job %s (%s) %s%s, and the job could not be cancelled: %s. Cancel "
                 "it with cancel %s.",
                 name.c_str(), command.c_str(), why.c_str(), saying.c_str(), lastFailure().c_str(),
                 name.c_str());
        }
        return false;
    }
    switch (end.state) {
    case IPP_JSTATE_COMPLETED: return true;
    case IPP_JSTATE_STOPPED:
        fail("The job %s (%s) stopped: %s. Fix the device, then send it again with lp -i %s -H "
             "restart, or drop it with cancel %s.",
             name.c_str(), command.c_str(), end.message.c_str(), name.c_str(), name.c_str());
        return false;
    case IPP_JSTATE_CANCELED:
        fail("The job %s (%s) was cancelled.", name.c_str(), command.c_str());
        return false;
    default:
        fail("The job %s (%s) was aborted: %s", name.c_str(), command.c_str(), end.message.c_str());
        return false;
    }
}

// Whether the queue takes command files and advertises the command; says why not.
bool offers(const Response& attributes, const std::string& queue, const char* keyword) {
    if (!takesCommandFiles(attributes)) {
        fail("%s has no maintenance: it takes no command files. lpmaint enable %s gives it "
             "maintenance.",
             queue.c_str(), queue.c_str());
        return false;
    }
    if (advertises(attributes, keyword)) return true;
    const std::vector<std::string> commands = attributes.texts("printer-commands");
    fail("%s does not offer %s (its commands: %s).", queue.c_str(), keyword,
         commands.empty() ? "none" : joined(commands, " ").c_str());
    return false;
}

// Whether the queue's command files reach a filter that carries them out, as status tells it;
// says why not. The scheduler advertises commands for some queues whose PPD file routes command
// files nowhere: a job there would stop, and the queue with it.
bool reachesMaintenance(Scheduler& scheduler, const std::string& queue) {
    bool ok = false;
    const std::optional<std::string> ppd = fetchPpd(scheduler, queue, ok);
    if (!ok) return false;
    if (ppd && !commandFilter(*ppd).empty()) return true;
    fail("%s: maintenance off: its command files reach no maintenance filter. lpmaint enable %s "
         "gives it maintenance.",
         queue.c_str(), queue.c_str());
    return false;
}

// Whether the queue would run a job now; says what to do when it would not. A paused queue or
// one that refuses jobs would keep a maintenance job until long after lpmaint has given up.
bool takesJobsNow(const Response& attributes, const std::string& queue) {
    const std::string said = attributes.text("printer-state-message");
    const std::string saying = said.empty() ? "" : " (it says: " + said + ")";
    if (attributes.integer("printer-state") == IPP_PSTATE_STOPPED) {
        fail("%s is paused%s: nothing was sent. cupsenable %s resumes it.", queue.c_str(),
             saying.c_str(), queue.c_str());
        return false;
    }
    if (!attributes.boolean("printer-is-accepting-jobs")) {
        fail("%s does not accept jobs%s: nothing was sent. cupsaccept %s lets it take them.",
             queue.c_str(), saying.c_str(), queue.c_str());
        return false;
    }
    return true;
}

// Whether the command may go to the queue: a queue, not a class, that offers the keyword,
// routes command files to a maintenance filter and would run a job now; says why not.
bool mayReceive(Scheduler& scheduler, const std::string& queue, const char* keyword) {
    const std::optional<Response> attributes = queueAttributes(scheduler, queue);
    if (!attributes) return false;
    if (isClass(*attributes)) {
        fail("%s is a class, not a queue: send maintenance to one of its queues (%s).",
             queue.c_str(), joined(attributes->texts("member-names"), ", ").c_str());
        return false;
    }
    return offers(*attributes, queue, keyword) && reachesMaintenance(scheduler, queue) &&
           takesJobsNow(*attributes, queue);
}

int reportMaintenance(const SentJob& sent, const Invocation& run) {
    if (!reportJob(sent.end, sent.queue, sent.command, sent.job)) return failed;
    // An invalid line does not fail the job: its message tells.
    if (sent.end.message.rfind("Invalid printer command", 0) == 0)
        return fail("%s: %s", sent.queue.c_str(), sent.end.message.c_str());
    std::printf("%s: %s done (job %s-%d).\n", shownText(sent.queue).c_str(), run.typed.c_str(),
                shownText(sent.queue).c_str(), sent.job);
    return succeeded;
}

int reportLevels(Scheduler& scheduler, const SentJob& sent) {
    if (!reportJob(sent.end, sent.queue, sent.command, sent.job)) return failed;
    const std::string& queue = sent.queue;
    const JobEnd& end = sent.end;
    const bool answered = end.message.rfind("No answer from the printer", 0) != 0 &&
                          end.message != "The printer's answer could not be read";
    const std::optional<Response> after = queueAttributes(scheduler, queue);
    if (!after) return failed;
    const std::vector<Ink> found = inks(*after);
    const time_t changed = after->integer("marker-change-time");
    if (answered && !found.empty()) {
        std::printf("%s: ink levels, read %s\n", shownText(queue).c_str(), readAt(changed).c_str());
        drawLevels(found);
        return succeeded;
    }
    fail("No ink levels from the printer of %s: %s", queue.c_str(),
         answered ? "the queue holds none" : end.message.c_str());
    if (found.empty()) {
        std::printf("%s: no ink levels known\n", shownText(queue).c_str());
    } else {
        std::printf("%s: last known ink levels, read %s\n", shownText(queue).c_str(),
                    readAt(changed).c_str());
        drawLevels(found);
    }
    return answered ? failed : noAnswer;
}

// The worse of two exit statuses: a failure before no answer before success.
int worse(int a, int b) {
    if (a == failed || b == failed) return failed;
    return a == noAnswer || b == noAnswer ? noAnswer : succeeded;
}

// Sends the command (levels: ReportLevels) to every queue that may receive it, waits for all
// the jobs side by side, and reports each; the status is the worst of theirs.
int runJobs(Scheduler& scheduler, const std::vector<std::string>& queues, const Invocation& run) {
    const bool levels = run.command == "levels";
    const std::string keyword = levels ? "ReportLevels" : run.keyword;
    const StopSignals catching;
    // Listening starts before any job is made, so that no signal of its can come too early.
    JobEvents events(schedulerIsLocal());
    bool subscribe = events.listening();  // until the scheduler refuses a subscription
    int result = succeeded;
    std::vector<SentJob> jobs;
    for (const std::string& queue : queues) {
        if (stopSignal != 0) break;
        if (!mayReceive(scheduler, queue, keyword.c_str())) {
            result = failed;
            continue;
        }
        SentJob sent;
        sent.queue = queue;
        sent.command = levels ? "ReportLevels" : run.job;
        const bool made = sendJob(scheduler, sent, subscribe);
        if (made) subscribe = subscribe && sent.heard;
        if (!made) {
            fail("Unable to send %s to %s - %s", sent.command.c_str(), queue.c_str(),
                 sent.end.message.c_str());
            result = failed;
            continue;
        }
        jobs.push_back(std::move(sent));
    }
    awaitJobs(scheduler, jobs, events);
    for (SentJob& sent : jobs) {
        finishJob(scheduler, sent);
        result =
            worse(result, levels ? reportLevels(scheduler, sent) : reportMaintenance(sent, run));
    }
    if (stopSignal != 0 && jobs.empty()) result = failed;
    return result;
}

// The queues --all means for the command: for maintenance and levels, every queue that offers
// the command and takes command files (for levels, only those whose device can answer); for
// disable, every queue that lpmaint gave maintenance. Classes never.
std::optional<std::vector<std::string>> queuesForAll(Scheduler& scheduler, const Invocation& run) {
    const auto queues = allQueueAttributes(scheduler);
    if (!queues) return std::nullopt;
    const std::string keyword = run.command == "levels" ? "ReportLevels" : run.keyword;
    std::vector<std::string> chosen;
    for (const auto& [queue, attributes] : *queues) {
        if (isClass(attributes) || !takesCommandFiles(attributes)) continue;
        if (run.command == "disable") {
            bool ok = false;
            const std::optional<std::string> ppd = fetchPpd(scheduler, queue, ok);
            if (ok && ppd && givenLanguage(*ppd)) chosen.push_back(queue);
            continue;
        }
        if (!advertises(attributes, keyword)) continue;
        if (run.command == "levels" && !deviceAnswers(attributes.text("device-uri"))) continue;
        chosen.push_back(queue);
    }
    return chosen;
}

}  // namespace

int runLpmaint(int argc, char** argv) {
    const Invocation run = readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!run.error.empty()) {
        std::fprintf(stderr, "lpmaint: %s\n%s", shownText(run.error).c_str(),
                     commandUsage(run.command).c_str());
        return misused;
    }
    if (run.help) {
        std::fputs(run.command.empty() ? toolUsage() : commandUsage(run.command).c_str(), stdout);
        return succeeded;
    }
    if (run.version) {
        std::printf("lpmaint %s\n", MAINT_VERSION);
        return succeeded;
    }
    if (run.host) cupsSetServer(run.host->c_str());
    if (run.user) cupsSetUser(run.user->c_str());
    if (run.encrypt) cupsSetEncryption(HTTP_ENCRYPTION_REQUIRED);
    if (run.waitSeconds != 0) jobWaitSeconds = run.waitSeconds;
    if (run.timeoutSeconds != 0) connectSeconds = requestSeconds = run.timeoutSeconds;

    Scheduler scheduler;
    if (!connectTo(scheduler)) return failed;
    if (run.command == "status") return status(scheduler, run.queues, run.form);
    std::vector<std::string> queues = run.queues;
    if (run.all) {
        const std::optional<std::vector<std::string>> found = queuesForAll(scheduler, run);
        if (!found) return failed;
        queues = *found;
    }
    if (run.command == "levels" || !run.job.empty()) return runJobs(scheduler, queues, run);
    // Each queue gets its own outcome; the status is the worst of them.
    int result = succeeded;
    for (const std::string& queue : queues) {
        result = worse(result, run.command == "enable"
                                   ? enable(scheduler, queue, run.language, run.dryRun)
                                   : disable(scheduler, queue));
    }
    return result;
}
