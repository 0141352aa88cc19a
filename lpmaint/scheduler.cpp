// SPDX-License-Identifier: Apache-2.0
// lpmaint's talk with the scheduler.
#include "scheduler.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shown_text.h"

namespace lpmaint {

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
    std::fprintf(stderr, "lpmaint: %s\n", shownControls(message).c_str());
    return failed;
}

// How long lpmaint waits for the scheduler to take the connection, and for each answer;
// --timeout sets both.
int connectSeconds = 10;
int requestSeconds = 30;

// Ends a request that has waited requestSeconds for its answer.
int giveUp(http_t*, void*) { return 0; }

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
                                             "printer-is-accepting-jobs",
                                             "keep-alive-idle-default",
                                             "keep-alive-exercise-default",
                                             "ink-low-level-default",
                                             "marker-types",
                                             "printer-config-change-time",
                                             "printer-current-time"};

// Whether the queue is a class: jobs go to one of its member queues, each with its own PPD.
bool isClass(const Response& attributes) {
    return (attributes.integer("printer-type") & CUPS_PRINTER_CLASS) != 0;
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

std::string jobDestination(const char* uri) {
    const char* slash = uri != nullptr ? std::strrchr(uri, '/') : nullptr;
    return slash != nullptr ? slash + 1 : "";
}

bool isRawQueue(const Response& attributes) {
    // The scheduler's own name for the model of every queue it keeps without a PPD file.
    return attributes.text("printer-make-and-model") == "Local Raw Printer";
}

std::optional<std::string> fetchPpd(Scheduler& scheduler, const std::string& queue,
                                    const Response& attributes, bool& ok) {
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
    if (status == HTTP_STATUS_NOT_FOUND && isRawQueue(attributes)) return std::nullopt;
    if (status == HTTP_STATUS_NOT_FOUND) {
        // The scheduler keeps a PPD file for the queue but does not hand it out: one that is a
        // symbolic link in its ppd folder, as configuration management often sets queues up.
        ok = false;
        fail("The scheduler does not hand out the PPD file of %s (its model: %s), so lpmaint "
             "cannot read it and changed nothing. The scheduler hands out no PPD file that is a "
             "symbolic link: give the queue the file itself (lpadmin -p %s -P FILE), then try "
             "again.",
             queue.c_str(), attributes.text("printer-make-and-model").c_str(), queue.c_str());
        return std::nullopt;
    }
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

}  // namespace lpmaint
