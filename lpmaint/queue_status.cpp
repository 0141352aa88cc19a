// SPDX-License-Identifier: Apache-2.0
// What lpmaint shows of queues: it reads them from the scheduler and hands them to their form.
#include "queue_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "keep_alive.h"
#include "ppd_facts.h"
#include "queue_forms.h"
#include "queue_meaning.h"
#include "shown_text.h"
#include "whole_file.h"

namespace lpmaint {

namespace {

// What status shows of a queue whose attributes are read: its PPD file is read only when the
// queue takes command files (a class has none of its own).
std::optional<QueueStatus> statusOf(Scheduler& scheduler, PpdFactsCache& ppds,
                                    const std::string& queue,
                                    const std::optional<Response>& attributes,
                                    const std::optional<std::map<std::string, QueueUse>>& uses) {
    if (!attributes) return std::nullopt;
    bool ok = true;
    const PpdFacts ppd = isClass(*attributes) || !takesCommandFiles(*attributes)
                             ? PpdFacts{}
                             : ppds.factsOf(scheduler, queue, *attributes, ok);
    if (!ok) return std::nullopt;
    QueueStatus status;
    status.name = shownText(queue);
    status.isClass = isClass(*attributes);
    status.members = attributes->texts("member-names");
    status.filter = shownText(ppd.filter);
    status.ours = ppd.ours;
    status.commands = attributes->texts("printer-commands");
    status.inks = inks(*attributes);
    status.levelsRead = status.inks.empty() ? 0 : attributes->integer("marker-change-time");
    status.alerts = alerts(*attributes);
    status.state = stateWord(*attributes);
    status.unusableLowLevel = unusableLowLevel(*attributes);
    status.accepting = attributes->boolean("printer-is-accepting-jobs");
    status.deviceAnswers = !status.isClass && deviceAnswers(attributes->text("device-uri"));
    if (uses && !status.isClass && !status.filter.empty()) {
        const auto found = uses->find(queue);
        const QueueUse use = found != uses->end() ? found->second : QueueUse{};
        const KeepAliveSettings settings = keepAliveSettings(*attributes, Invocation{});
        status.keptAlive = true;
        status.keepAlive = shownText(keepAliveText(use, settings));
        status.lastUsed = lastUse(use);
        status.nextExercise = nextExercise(use, settings);
    }
    return status;
}

// Prints the Prometheus text, or writes it to the file asked for.
int exportText(const Invocation& run, const std::vector<QueueStatus>& queues, bool reached) {
    const std::string text = prometheusText(queues, reached, std::time(nullptr));
    if (run.output.empty()) {
        std::fputs(text.c_str(), stdout);
    } else if (!writeWhole(run.output, text, 0644)) {  // the exporter runs as its own user
        return fail("Unable to write %s - %s", run.output.c_str(), std::strerror(errno));
    }
    return reached ? succeeded : failed;
}

}  // namespace

int status(Scheduler& scheduler, const Invocation& run) {
    std::vector<std::pair<std::string, std::optional<Response>>> listed;
    if (run.queues.empty()) {
        auto all = allQueueAttributes(scheduler);
        if (!all) return run.form == StatusForm::Prometheus ? exportText(run, {}, false) : failed;
        for (auto& [name, attributes] : *all) listed.emplace_back(name, std::move(attributes));
    } else {
        for (const std::string& queue : run.queues) listed.emplace_back(queue, std::nullopt);
    }
    int result = succeeded;
    std::vector<QueueStatus> read;
    // Each queue's last use and next exercise, from the job history in one request.
    const std::optional<std::map<std::string, QueueUse>> uses = queueUses(scheduler);
    PpdFactsCache ppds;
    if (run.form == StatusForm::Script) printScriptHead();
    const Output output = standardOutput();
    for (const auto& [queue, attributes] : listed) {
        std::optional<QueueStatus> status =
            attributes ? statusOf(scheduler, ppds, queue, attributes, uses)
                       : statusOf(scheduler, ppds, queue, queueAttributes(scheduler, queue), uses);
        if (!status) {
            result = failed;
            continue;
        }
        if (run.form == StatusForm::Human) printHuman(*status, output);
        if (run.form == StatusForm::Script) printScript(*status);
        read.push_back(std::move(*status));
    }
    if (run.form == StatusForm::Prometheus) return exportText(run, read, result == succeeded);
    if (run.form == StatusForm::Json) printJson(read);
    return result;
}

int statusUnreached(const Invocation& run) {
    return run.form == StatusForm::Prometheus ? exportText(run, {}, false) : failed;
}

}  // namespace lpmaint
