// SPDX-License-Identifier: Apache-2.0
// lpmaint's talk with the scheduler: the connection and its time limits, requests and their
// answers, a queue's attributes and PPD file; and the exit statuses and the one line lpmaint
// fails with.
#pragma once

#include <cups/cups.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shown_text.h"

namespace lpmaint {

// The exit statuses.
constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int misused = 2;
constexpr int noAnswer = 3;  // levels: the printer did not answer; the levels shown are old

// The worse of two exit statuses: a failure before no answer before success.
inline int worse(int a, int b) {
    if (a == failed || b == failed) return failed;
    return a == noAnswer || b == noAnswer ? noAnswer : succeeded;
}

// How long lpmaint waits for the scheduler to take the connection, and for each answer;
// --timeout sets both.
extern int connectSeconds;
extern int requestSeconds;

// Writes "lpmaint: " and the message as one line on standard error, with any control character
// that came from outside escaped (texts from the scheduler come escaped already, and are not
// escaped again); returns the failure status.
[[gnu::format(printf, 1, 2)]] int fail(const char* format, ...);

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

// Ends a request that has waited requestSeconds for its answer.
int giveUp(http_t*, void*);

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

// The queue's URI on the scheduler lpmaint talks to.
std::string printerUri(const std::string& queue);

// A request about the queue, from the user lpmaint runs as.
ipp_t* newRequest(ipp_op_t operation, const std::string& queue);

// "1 second", "2 seconds": a count and its unit, singular or plural.
std::string counted(long count, const char* unit);

// Why the last request failed: the scheduler's own words, or, when no answer came at all (the
// client library then says "Success"), that.
std::string lastFailure();

// Whether the last request was refused for want of rights.
bool refusedForRights();

// The words, with the separator between them.
std::string joined(const std::vector<std::string>& words, const char* separator);

// The queue or class a job was sent to, from the job's printer URI; "" when it names none.
std::string jobDestination(const char* uri);

// Whether the queue is a class: jobs go to one of its member queues, each with its own PPD.
bool isClass(const Response& attributes);

// The queue's attributes; none, with the reason told, when there is no such queue or they
// cannot be read.
std::optional<Response> queueAttributes(Scheduler& scheduler, const std::string& queue);

// Whether the queue has no PPD file at all: a raw queue, which passes jobs on as they come.
bool isRawQueue(const Response& attributes);

// The queue's PPD file as the scheduler keeps it; nothing for a raw queue. ok is false, with the
// reason told, when it cannot be read, also for a queue with a PPD file that the scheduler does
// not hand out (never taken for a raw one).
std::optional<std::string> fetchPpd(Scheduler& scheduler, const std::string& queue,
                                    const Response& attributes, bool& ok);

// Gives the queue the PPD text, or none at all (a raw queue) when ppd is empty.
bool storePpd(Scheduler& scheduler, const std::string& queue, const std::string& ppd,
              const char* command);

// Connects; says why not, with where the scheduler is and the real cause, when it cannot.
bool connectTo(Scheduler& scheduler);

// Every queue's attributes in one request, each queue's in a response of its own; none, with
// the reason told, when they cannot be listed.
std::optional<std::vector<std::pair<std::string, Response>>> allQueueAttributes(
    Scheduler& scheduler);

}  // namespace lpmaint
