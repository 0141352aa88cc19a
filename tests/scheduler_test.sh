#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs both filters under a running print scheduler, as users meet them. A private cupsd (all its
# folders and sockets in a temporary folder, nothing under /etc) gets one queue per filter, set
# up as the README tells an administrator: a queue with a plain PPD, then the filter's installed
# PPD lines added to it. Checks that each queue advertises exactly the filter's commands; that
# jobs sent with lp (with a document format, and plain on a file that starts with
# #CUPS-COMMAND) and as an IPP Print-Job the way desktop tools send "Clean Print Heads" reach the
# device byte for byte as the filter writes them; that an unknown command completes the job and
# shows as the printer's state message; that a device failing writes and one that hangs up at
# once stop the job with the filter's message instead of completing it, and that the stopped job
# sent again once the device works arrives whole; that a job cancelled on a disabled queue sends
# nothing; that a queue made from scratch and a raw queue, given the README's PPD file, offer
# the commands and run them; and that a ReportLevels job through the spooler's network backend leaves the ink
# levels a printer on the loopback address answers on the queue (names whole for six inks, a late
# answer heard, SNMP on or off), while a job for a printer that never answers still completes and says so, and one
# on an lpd or ipp queue does not wait; that a low answer sets the
# alert lpstat -l -p shows, against a low level the queue's defaults set, and a refill clears it. Needs root (the scheduler runs filters as user lp); exits 77
# (skipped) without root, the lp user or the spooler's packages.
set -euo pipefail
build=$1 source=$2 cache=$3 download=${4:-} simulated_printer=${5:-}
# shellcheck source=private_scheduler.sh source-path=SCRIPTDIR
. "$source/tests/private_scheduler.sh"

example=$source/examples/weekly-maintenance.cmd
printf '#CUPS-COMMAND\nClean all\n' >"$work/clean.cmd"
printf '#CUPS-COMMAND\nFrobnicate heads\nClean\n' >"$work/unknown.cmd"
{
    echo '#CUPS-COMMAND'
    for _ in $(seq 20000); do echo Clean; done # more than a pipe holds
} >"$work/large.cmd"

for filter in maintremotejet maintbjlscript; do
    queue=q-$filter devices=$work/devices/$filter
    case $filter in
    maintremotejet) advertised="Clean PrintAlignmentPage PrintSelfTestPage ReportLevels SetAlignment" ;;
    maintbjlscript) advertised="Clean PrintAlignmentPage PrintSelfTestPage" ;;
    esac
    mkdir -p "$devices"

    # An existing queue given maintenance as the README says: its PPD, the two lines, lpadmin -P.
    lpadmin -p "$queue" -E -v "capture:$devices" -P "$source/tests/plain-printer.ppd"
    cp "$work/root/ppd/$queue.ppd" "$work/$queue.ppd"
    cat "$work/prefix/share/maintfilters/$filter.ppd-lines" >>"$work/$queue.ppd"
    lpadmin -p "$queue" -P "$work/$queue.ppd"
    for failing in full hangup; do
        uri=file:///dev/full
        [ "$failing" = hangup ] && uri=hangup:/
        lpadmin -p "$queue-$failing" -E -v "$uri" -P "$work/$queue.ppd"
    done

    commands=$(printer_attribute "$queue" printer-commands | tr -d '"' | tr ',' '\n' | sort | xargs)
    [ "$commands" = "$advertised" ] || fail "$queue advertises \"$commands\", not \"$advertised\""

    # Three ways users send maintenance; each must reach the device as the filter writes it.
    sent=$(lp -d "$queue" -o document-format=application/vnd.cups-command "$example" | job_id)
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: lp with a format did not complete"
    cmp "$devices/job-$sent" <(own "$example") || fail "$queue: lp with a format sent other bytes"

    sent=$(lp -d "$queue" "$example" | job_id)
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: plain lp did not complete"
    cmp "$devices/job-$sent" <(own "$example") || fail "$queue: plain lp sent other bytes"

    # shellcheck disable=SC2016
    request Print-Job 'ATTR name requesting-user-name $user' 'ATTR name job-name "Clean Print Heads"' \
        "ATTR mimeMediaType document-format application/vnd.cups-command" 'FILE $filename' \
        "DISPLAY job-id" >"$work/request.test"
    sent=$(ipp "$queue" -f "$work/clean.cmd" | sed -n 2p)
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the Print-Job did not complete"
    cmp "$devices/job-$sent" <(own "$work/clean.cmd") || fail "$queue: the Print-Job sent other bytes"

    sent=$(lp -d "$queue" "$work/unknown.cmd" | job_id)
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: an unknown command failed the job"
    message=$(printer_attribute "$queue" printer-state-message)
    [[ $message == *'Invalid printer command \\\"Frobnicate heads\\\"!'* ]] ||
        fail "$queue: state message \"$message\" does not name the unknown command"

    # A device that fails: the job stops with the filter's message, it never passes for done.
    sent=$(lp -d "$queue-full" "$example" | job_id)
    [ "$(wait_for_job "$queue-full" "$sent")" = processing-stopped ] || fail "$queue: a full device's job was not stopped"
    message=$(printer_attribute "$queue-full" printer-state-message)
    [[ $message == *"Unable to write printer data - No space left on device"* ]] ||
        fail "$queue-full: state message \"$message\""
    # Sent again, as the README says, once the device works: the whole job arrives.
    lpadmin -p "$queue-full" -v "capture:$devices"
    lp -i "$queue-full-$sent" -H restart
    [ "$(wait_for_job "$queue-full" "$sent")" = completed ] || fail "$queue: the job sent again did not complete"
    cmp "$devices/job-$sent" <(own "$example") || fail "$queue: the job sent again sent other bytes"

    sent=$(lp -d "$queue-hangup" "$work/large.cmd" | job_id)
    [ "$(wait_for_job "$queue-hangup" "$sent")" = processing-stopped ] ||
        fail "$queue: a job whose device hung up was not stopped"
    grep -q "\[Job $sent\] Unable to write printer data - Broken pipe" "$work/log/error_log" ||
        fail "$queue: no broken pipe in the log"

    # A job cancelled while its queue is disabled sends nothing; the next one goes through.
    "$cache/usr/sbin/cupsdisable" "$queue"
    cancelled=$(lp -d "$queue" "$work/clean.cmd" | job_id)
    "$cache/usr/bin/cancel" "$queue-$cancelled"
    "$cache/usr/sbin/cupsenable" "$queue"
    sent=$(lp -d "$queue" "$work/clean.cmd" | job_id)
    [ "$(wait_for_job "$queue" "$cancelled")" = canceled ] || fail "$queue: the cancelled job was not cancelled"
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the job after the cancelled one did not complete"
    [ ! -e "$devices/job-$cancelled" ] || fail "$queue: the cancelled job reached the device"
done
# The README's PPD file for a queue made from scratch, and for a raw queue given maintenance.
sed -n "/^cat >\/tmp\/office.ppd <<'PPD'\$/,/^PPD\$/p" "$source/README.md" | sed '1d;$d' >"$work/readme.ppd"
grep -q '^\*PPD-Adobe' "$work/readme.ppd" || fail "no PPD file in the README"
cat "$work/prefix/share/maintfilters/maintremotejet.ppd-lines" >>"$work/readme.ppd"
mkdir -p "$work/devices/scratch" "$work/devices/raw"
lpadmin -p q-scratch -E -v "capture:$work/devices/scratch" -P "$work/readme.ppd"
lpadmin -p q-raw -E -v "capture:$work/devices/raw" -m raw
lpadmin -p q-raw -P "$work/readme.ppd"
filter=maintremotejet
for queue in q-scratch q-raw; do
    commands=$(printer_attribute "$queue" printer-commands | tr -d '"' | tr ',' '\n' | sort | xargs)
    [ "$commands" = "Clean PrintAlignmentPage PrintSelfTestPage ReportLevels SetAlignment" ] ||
        fail "$queue advertises \"$commands\""
    sent=$(lp -d "$queue" "$example" | job_id)
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the example did not complete"
    cmp "$work/devices/${queue#q-}/job-$sent" <(own "$example") || fail "$queue: other bytes"
done

# Ink levels on queues set up as the README says. Through the spooler's network backend (its
# SNMP probe left on, as an administrator types the URI): printers on the loopback address that
# answer for four and for six inks, one that answers 7 s after the query reaches it, and one that
# never answers; and one whose PPD file switches the SNMP probe off. Through the lpd backend to a receiver on the loopback address and through the
# ipp backend to another queue of this scheduler: their backends pass nothing back, so the job
# does not wait and says why, and costs what a Clean costs on the same queue.
[ -x "$simulated_printer" ] || fail "no simulated printer program"
install -m 0700 "$cache/usr/lib/cups/backend-available/lpd" "$cache/usr/lib/cups/backend/ipp" "$bin/backend/"
printf '#CUPS-COMMAND\nReportLevels\n' >"$work/levels.cmd"
kinds=(four six late nosnmp silent lpd)
declare -A answer=([four]='IQ:46322A14;' [six]='IQ:46322A14FF05;' [late]='IQ:46322A14;' [nosnmp]='IQ:46322A14;'
    [silent]=- [lpd]=lpd)
declare -A delay=([late]=7)
declare -A levels_job clean_job # each queue's jobs
for kind in "${kinds[@]}"; do start_printer "$kind" "${answer[$kind]}" "${delay[$kind]:-0}"; done
mkdir -p "$work/devices/target"
lpadmin -p q-target -E -v "capture:$work/devices/target" -m raw
# The spooler's keyword that has the network backend skip its SNMP query.
{ cat "$work/q-$filter.ppd"; echo '*cupsSNMPSupplies: False'; } >"$work/nosnmp.ppd"
for kind in "${kinds[@]}" ipp; do
    case $kind in
    lpd) uri=lpd://127.0.0.1:$(printer_port "$kind")/queue ;;
    ipp) uri=ipp://127.0.0.1:$port/printers/q-target ;;
    *) uri=socket://127.0.0.1:$(printer_port "$kind") ;;
    esac
    ppd=$work/q-$filter.ppd
    [ "$kind" = nosnmp ] && ppd=$work/nosnmp.ppd
    lpadmin -p "q-levels-$kind" -E -v "$uri" -P "$ppd"
    case $kind in lpd | ipp) clean_job[$kind]=$(lp -d "q-levels-$kind" "$work/clean.cmd" | job_id) ;; esac
    levels_job[$kind]=$(lp -d "q-levels-$kind" "$work/levels.cmd" | job_id)
done
job_attribute() { # the value of one attribute of a queue's job
    # shellcheck disable=SC2016
    request Get-Job-Attributes 'ATTR integer job-id $job' "ATTR keyword requested-attributes $3" \
        "DISPLAY $3" >"$work/request.test"
    ipp "$1" -d "job=$2" | sed -n 2p
}
for kind in "${kinds[@]}" ipp; do
    queue=q-levels-$kind sent=${levels_job[$kind]} received=$work/printer-$kind/job-
    [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the job did not complete"
    case $kind in
    lpd | ipp)
        [ "$kind" = ipp ] && received=$work/devices/target/job-
        [ "$(wait_for_job "$queue" "${clean_job[$kind]}")" = completed ] || fail "$queue: Clean did not complete"
        # The target queue numbers its jobs after these; the device keeps one file a job.
        received_two() { [ "$(compgen -G "$received*" | wc -l)" -ge 2 ]; }
        eventually received_two || fail "$queue: the device did not receive both jobs"
        cmp "$(compgen -G "$received*" | sort -V | tail -n 1)" <(own "$work/levels.cmd") || fail "$queue: other bytes"
        grep -q "\[Job $sent\] No answer from the printer - an $kind device passes no answers back" \
            "$work/log/error_log" || fail "$queue: no line says why no levels come"
        # No wait: the job said why at once, and never that it waited out the bound.
        ! grep -q "\[Job $sent\] No answer from the printer within" "$work/log/error_log" ||
            fail "$queue: the levels job waited for an answer"
        ;;
    *)
        eventually test -e "${received}1" || fail "$queue: the printer received no job"
        cmp "${received}1" <(own "$work/levels.cmd") || fail "$queue: other bytes"
        ;;
    esac
done
check_marker() { # a queue's marker attribute against its expected value
    local value
    value=$(printer_attribute "$1" "$2")
    [ "$value" = "$3" ] || fail "$1: $2 is $value, not $3"
}
for kind in four late nosnmp; do
    check_marker "q-levels-$kind" marker-levels '"70,50,42,20"'
    check_marker "q-levels-$kind" marker-names '"Black,Cyan,Magenta,Yellow"'
done
check_marker q-levels-six marker-levels '"70,50,42,20,-2,5"'
check_marker q-levels-six marker-names '"Black,Cyan,Magenta,Yellow,Light Cyan,Light Magenta"'
check_marker q-levels-six marker-colors '"#000000,#00FFFF,#FF00FF,#FFFF00,#80FFFF,#FF80FF"'
check_marker q-levels-six marker-types '"ink,ink,ink,ink,ink,ink"'
message=$(job_attribute q-levels-silent "${levels_job[silent]}" job-printer-state-message)
[[ $message == *"No answer from the printer within 15 seconds"* ]] ||
    fail "a silent printer's state message is \"$message\""

# Supply alerts: a low answer sets the alert that lpstat -l -p shows, against the low level the
# queue's defaults set; a refilled answer clears it; the queue prints throughout.
echo 'IQ:64504B0A;' >"$work/refill-answer"
start_printer refill "@$work/refill-answer"
{ cat "$work/q-$filter.ppd"; echo '*cupsSNMPSupplies: False'; } >"$work/refill.ppd"
lpadmin -p q-refill -E -v "socket://127.0.0.1:$(printer_port refill)" -P "$work/refill.ppd"
lpadmin -p q-refill -o ink-low-level-default=15
alerts() { "$cache/usr/bin/lpstat" -l -p q-refill | sed -n 's/^[[:space:]]*Alerts: //p'; }
refills=0
run_refill() { # sends a job to q-refill, which must complete with the filter's bytes
    local sent
    sent=$(lp -d q-refill "$1" | job_id)
    [ "$(wait_for_job q-refill "$sent")" = completed ] || fail "q-refill: job $sent did not complete"
    refills=$((refills + 1)) # the printer numbers the jobs it receives
    eventually test -e "$work/printer-refill/job-$refills" || fail "q-refill: job $sent never reached the printer"
    cmp "$work/printer-refill/job-$refills" <(own "$1") || fail "q-refill: job $sent sent other bytes"
}
[ "$(alerts)" = none ] || fail "q-refill has alerts before any answer: $(alerts)"
run_refill "$work/levels.cmd"
[ "$(alerts)" = marker-supply-low-warning ] || fail "a low answer shows the alerts \"$(alerts)\""
check_marker q-refill marker-low-levels '"15,15,15,15"'
run_refill "$work/clean.cmd"
[ "$(alerts)" = marker-supply-low-warning ] || fail "a job without an answer changed the alerts"
echo 'IQ:64504B50;' >"$work/refill-answer"
run_refill "$work/levels.cmd"
[ "$(alerts)" = none ] || fail "a refilled answer leaves the alerts \"$(alerts)\""
echo "the scheduler runs both filters: ok"
