// SPDX-License-Identifier: Apache-2.0
// Maintenance jobs.
#include "maintenance_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "job_events.h"
#include "ppd_facts.h"
#include "ppd_edit.h"
#include "queue_forms.h"
#include "queue_meaning.h"
#include "shown_text.h"

namespace lpmaint {

int jobWaitSeconds = 60;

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
    std::size_t order = 0;  // which order it carries out
    std::string queue;
    std::string command;
    std::string typed;  // the command as the administrator typed it
    int job = 0;
    int subscription = 0;  // the subscription of its events on the system bus, or 0 for none
    bool signalsCome = false;  // a signal of its own came: the bus carries its events
    JobEnd end;
};

// Whether the scheduler runs on this machine, so that its notifier signals on this machine's
// system bus: reached through its socket or the loopback address.
bool schedulerIsLocal() {
    const std::string server = cupsServer();
    return server.empty() || server[0] == '/' || server == "localhost" || server == "127.0.0.1" ||
           server == "::1" || server == "[::1]";
}

// How often lpmaint looks at a job whose signals come, in case the end's signal is late. Until
// one has come it looks as often as without events: the notifier signals for one subscription
// at a time, so one that stays (a stopped job's, a desktop tool's) can hold back the others', and
// a bus's policy can drop them, and the command must never be slower than looking.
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
    bool listening = events.listening();
    for (const SentJob& sent : jobs) listening = listening && sent.subscription > 0;
    auto pause = std::chrono::milliseconds(20);
    auto nextLook = start;
    JobEvents::Heard told;  // what the last signals said
    while (stopSignal == 0) {
        const auto toldOf = [](const std::vector<int>& ids, int job) {
            return std::find(ids.begin(), ids.end(), job) != ids.end();
        };
        const bool lookAtAll = std::chrono::steady_clock::now() >= nextLook;
        bool allEnded = true, allSignalled = listening;
        for (SentJob& sent : jobs) {
            if (sent.end.ended) continue;
            sent.signalsCome = sent.signalsCome || toldOf(told.seen, sent.job);
            const bool signalled =
                toldOf(told.jobs, sent.job) ||
                std::find(told.queues.begin(), told.queues.end(), sent.queue) != told.queues.end();
            if ((lookAtAll || signalled) && lookAtJob(scheduler, sent)) continue;
            allEnded = false;
            allSignalled = allSignalled && sent.signalsCome;
        }
        if (allEnded) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        if (listening && !events.listening()) {
            listening = false;  // the bus went away: look at the jobs instead
            nextLook = now;
            continue;
        }
        if (lookAtAll) {
            nextLook = now + (allSignalled ? heardJobLook : pause);
            if (!allSignalled) pause = std::min(pause * 2, std::chrono::milliseconds(500));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const auto wait = std::min(
            std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - now), left);
        if (listening) {
            told = events.wait(static_cast<int>(std::max(wait.count(), 0L)));
            continue;
        }
        timespec nap{static_cast<time_t>(wait.count() / 1000),
                     static_cast<long>(wait.count() % 1000) * 1000000L};
        nanosleep(&nap, nullptr);  // a stop signal ends it at once
    }
}

// Makes the job; with events, its subscription asks the scheduler to signal on the system bus
// when it stops or ends. A scheduler without the D-Bus notifier refuses the whole request; the
// job is then made without, and looked at instead.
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
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        return subscribe ? createJob(scheduler, sent, false) : 0;
    sent.subscription = subscribe && cupsLastError() == IPP_STATUS_OK
                            ? response.integer("notify-subscription-id")
                            : 0;
    return response.integer("job-id");
}

// Sends the job and says its id on the stream (standard error where standard output carries a
// document); false with end.message set when it could not be sent (a job made but not filled is
// cancelled).
bool sendJob(Scheduler& scheduler, SentJob& sent, bool subscribe, std::FILE* said) {
    const std::string& queue = sent.queue;
    sent.job = createJob(scheduler, sent, subscribe);
    if (sent.job == 0) {
        sent.end.message = lastFailure();
        return false;
    }
    std::fprintf(said, "%s: sent %s as job %s-%d\n", shownText(queue).c_str(),
                 sent.command.c_str(), shownText(queue).c_str(), sent.job);
    std::fflush(said);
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
bool reachesMaintenance(Scheduler& scheduler, PpdFactsCache& ppds, const Response& attributes,
                        const std::string& queue) {
    bool ok = false;
    const PpdFacts facts = ppds.factsOf(scheduler, queue, attributes, ok);
    if (!ok) return false;
    if (!facts.filter.empty()) return true;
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

// Every queue's attributes, where several queues are asked about: one request in place of one a
// queue. Nothing for one queue, or when they cannot be listed (each is then asked on its own).
QueuesRead readAll(Scheduler& scheduler, std::size_t queues) {
    QueuesRead read;
    if (queues < 2) return read;
    auto all = allQueueAttributes(scheduler);
    if (!all) return read;
    for (auto& [name, attributes] : *all) read.emplace(name, std::move(attributes));
    return read;
}

// The queue's attributes: the ones read already, else asked for (kept in asked); nullptr, with
// the reason told, when there are none.
const Response* attributesOf(Scheduler& scheduler, const std::string& queue,
                             const QueuesRead& known, std::optional<Response>& asked) {
    const auto found = known.find(queue);
    if (found != known.end()) return &found->second;
    std::optional<Response> read = queueAttributes(scheduler, queue);
    if (!read) return nullptr;
    asked.emplace(std::move(*read));
    return &*asked;
}

// Whether the command may go to the queue: a queue, not a class, that offers the keyword,
// routes command files to a maintenance filter and would run a job now; says why not.
bool mayReceive(Scheduler& scheduler, PpdFactsCache& ppds, const std::string& queue,
                const char* keyword, const QueuesRead& known) {
    std::optional<Response> asked;
    const Response* attributes = attributesOf(scheduler, queue, known, asked);
    if (attributes == nullptr) return false;
    if (isClass(*attributes)) {
        fail("%s is a class, not a queue: send maintenance to one of its queues (%s).",
             queue.c_str(), joined(attributes->texts("member-names"), ", ").c_str());
        return false;
    }
    return offers(*attributes, queue, keyword) &&
           reachesMaintenance(scheduler, ppds, *attributes, queue) &&
           takesJobsNow(*attributes, queue);
}

int reportMaintenance(const SentJob& sent) {
    if (!reportJob(sent.end, sent.queue, sent.command, sent.job)) return failed;
    // An invalid line does not fail the job: its message tells.
    if (sent.end.message.rfind("Invalid printer command", 0) == 0)
        return fail("%s: %s", sent.queue.c_str(), sent.end.message.c_str());
    std::printf("%s: %s done (job %s-%d).\n", shownText(sent.queue).c_str(), sent.typed.c_str(),
                shownText(sent.queue).c_str(), sent.job);
    return succeeded;
}

// Shows the levels a job read, or keeps them for the JSON form (collected); the queue's
// attributes after the jobs may have been read already.
int reportLevels(Scheduler& scheduler, const SentJob& sent, std::vector<LevelsRead>* collected,
                 const QueuesRead& known) {
    if (!reportJob(sent.end, sent.queue, sent.command, sent.job)) return failed;
    const std::string& queue = sent.queue;
    const JobEnd& end = sent.end;
    const bool answered = end.message.rfind("No answer from the printer", 0) != 0 &&
                          end.message != "The printer's answer could not be read";
    std::optional<Response> asked;
    const Response* after = attributesOf(scheduler, queue, known, asked);
    if (after == nullptr) return failed;
    const std::vector<Ink> found = inks(*after);
    const time_t changed = after->integer("marker-change-time");
    const bool read = answered && !found.empty();
    const std::string why = answered ? "the queue holds none" : end.message;  // when not read
    if (!read) fail("No ink levels from the printer of %s: %s", queue.c_str(), why.c_str());
    if (collected != nullptr) {
        collected->push_back({shownText(queue), read, why, found, changed, alerts(*after)});
    } else if (read) {
        std::printf("%s: ink levels, read %s\n", shownText(queue).c_str(), readAt(changed).c_str());
        drawLevels(found, standardOutput());
    } else if (found.empty()) {
        std::printf("%s: no ink levels known\n", shownText(queue).c_str());
    } else {
        std::printf("%s: last known ink levels, read %s\n", shownText(queue).c_str(),
                    readAt(changed).c_str());
        drawLevels(found, standardOutput());
    }
    if (read) return succeeded;
    return answered ? failed : noAnswer;
}

std::vector<int> runOrders(Scheduler& scheduler, const std::vector<Order>& orders, bool levels,
                           const QueuesRead& listed, std::vector<LevelsRead>* collected) {
    const StopSignals catching;
    // Listening starts before any job is made, so that no signal of its can come too early.
    JobEvents events(schedulerIsLocal());
    bool subscribe = events.listening();  // until the scheduler refuses a subscription
    std::vector<int> results(orders.size(), notSent);
    std::vector<SentJob> jobs;
    PpdFactsCache ppds;
    // The queues' attributes as the caller listed them, else read now, in one request for several.
    QueuesRead read;
    if (listed.empty()) read = readAll(scheduler, orders.size());
    const QueuesRead& before = listed.empty() ? read : listed;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const Order& order = orders[i];
        if (stopSignal != 0) break;
        if (!mayReceive(scheduler, ppds, order.queue, order.keyword.c_str(), before)) continue;
        SentJob sent;
        sent.order = i;
        sent.queue = order.queue;
        sent.command = order.line;
        sent.typed = order.typed;
        std::FILE* said = collected != nullptr ? stderr : stdout;  // stdout: the JSON document
        const bool made = sendJob(scheduler, sent, subscribe, said);
        if (made) subscribe = subscribe && sent.subscription > 0;
        if (!made) {
            fail("Unable to send %s to %s - %s", sent.command.c_str(), order.queue.c_str(),
                 sent.end.message.c_str());
            continue;
        }
        jobs.push_back(std::move(sent));
    }
    awaitJobs(scheduler, jobs, events);
    for (SentJob& sent : jobs) finishJob(scheduler, sent);
    // The levels the jobs left on their queues, for several queues in one request.
    const QueuesRead after = levels ? readAll(scheduler, jobs.size()) : QueuesRead{};
    for (const SentJob& sent : jobs) {
        results[sent.order] =
            levels ? reportLevels(scheduler, sent, collected, after) : reportMaintenance(sent);
    }
    return results;
}

int runJobs(Scheduler& scheduler, const std::vector<std::string>& queues, const Invocation& run,
            const QueuesRead& listed) {
    const bool levels = run.command == "levels";
    std::vector<Order> orders;
    for (const std::string& queue : queues) {
        orders.push_back({queue, levels ? "ReportLevels" : run.job,
                          levels ? "ReportLevels" : run.keyword, run.typed});
    }
    int result = succeeded;
    std::vector<LevelsRead> read;
    const bool json = levels && run.form == StatusForm::Json;
    for (const int each : runOrders(scheduler, orders, levels, listed, json ? &read : nullptr))
        result = worse(result, each == notSent ? failed : each);
    if (json) printLevelsJson(read);
    return result;
}

// The queues --all means for the command: for maintenance and levels, every queue that offers
// the command and takes command files (for levels, only those whose device can answer); for
// disable, every queue that lpmaint gave maintenance. Classes never.
std::optional<std::vector<std::string>> queuesForAll(Scheduler& scheduler, const Invocation& run,
                                                     QueuesRead& listed) {
    auto queues = allQueueAttributes(scheduler);
    if (!queues) return std::nullopt;
    const std::string keyword = run.command == "levels" ? "ReportLevels" : run.keyword;
    std::vector<std::string> chosen;
    for (auto& [queue, attributes] : *queues) {
        if (isClass(attributes) || !takesCommandFiles(attributes)) continue;
        if (run.command == "disable") {
            bool ok = false;
            const std::optional<std::string> ppd = fetchPpd(scheduler, queue, attributes, ok);
            if (ok && ppd && givenLanguage(*ppd)) chosen.push_back(queue);
            continue;
        }
        if (!advertises(attributes, keyword)) continue;
        if (run.command == "levels" && !deviceAnswers(attributes.text("device-uri"))) continue;
        chosen.push_back(queue);
        listed.emplace(queue, std::move(attributes));
    }
    return chosen;
}

}  // namespace lpmaint
