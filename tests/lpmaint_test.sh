#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs lpmaint against a private scheduler, as an administrator would. A table of queues, one per
# kind of PPD file (filters of the newer form, of the older form only, none at all as for a
# PostScript printer, another filter for command files, a command list of its own) and a raw queue: for each, the bytes of a text job and a raw
# job, enable, the commands advertised, every maintenance command sent with lpmaint and its bytes
# on the device, the same printing jobs' bytes again, enable once more (nothing changes),
# disable, and the PPD file byte for byte (a raw queue raw again). Then ink levels from
# simulated printers (four and six inks, a silent one) read as a user reads them, low inks
# marked; the daily reading as its systemd service runs it; status as people, scripts, JSON
# readers and Prometheus read it; the error lines, and a user who is not root: maintenance
# works, enable is refused.
set -euo pipefail
build=$1 source=$2 cache=$3 download=${4:-} simulated_printer=${5:-} version=${6:-} lpmaint=${7:-}
[ -x "$lpmaint" ] || { echo "lpmaint is not built (no libcups development files): skipped"; exit 77; }
# shellcheck source=private_scheduler.sh source-path=SCRIPTDIR
. "$source/tests/private_scheduler.sh"

id nobody >/dev/null 2>&1 || fail "no user nobody to run lpmaint as"
lpmaint() { "$lpmaint" "$@"; }
export LC_ALL=C # ASCII bars, unless a case asks for a UTF-8 locale
# Another user runs a copy the test owns, with the client library beside it: the build folder
# may be one only its owner can enter (a clone in a 0700 home).
mkdir -p "$work/nobody/lib"
install -m 0755 "$lpmaint" "$work/nobody/lpmaint"
cp -a "$LD_LIBRARY_PATH"/libcups.so.2* "$work/nobody/lib/"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env "CUPS_SERVER=$CUPS_SERVER" \
    "LD_LIBRARY_PATH=$work/nobody/lib" "$work/nobody/lpmaint" "$@"; }
# The newest file of a device folder: the last job's bytes.
last_job() { compgen -G "$1/job-*" | sort -V | tail -n 1; }
# Runs lpmaint, expecting the status $1; its standard output and error in $out and $err.
expect() {
    local want=$1 status=0
    shift
    "$@" >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out") err=$(cat "$work/err")
    [ "$status" = "$want" ] || fail "$* exited $status, not $want: $out $err"
}
# Sends a printing job of a kind (text, raw, untyped, postscript); prints its number.
print_job() {
    case $2 in
    text) lp -d "$1" "$work/text.txt" ;;
    raw) lp -d "$1" -o raw "$work/raw.bin" ;;
    untyped) lp -d "$1" "$work/untyped.bin" ;;
    postscript) lp -d "$1" -o document-format=application/vnd.cups-postscript "$work/page.ps" ;;
    esac | job_id
}
commands_of() { printer_attribute "$1" printer-commands | tr -d '"' | tr ',' ' '; }

# A filter of another package, for command files; it writes one fixed line.
printf '#!/bin/sh\necho other-filter\n' >"$bin/filter/othercommands"
chmod 0755 "$bin/filter/othercommands"
head='*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Test"
*Product: "(Test)"
*ModelName: "Test"
*ShortNickName: "Test"
*NickName: "Test"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"'
new_form='*cupsFilter2: "text/plain application/vnd.cups-raw 0 -"
*cupsFilter2: "application/octet-stream application/vnd.cups-raw 0 -"'
printf '%s\n*1284DeviceID: "MFG:Test;CMD:ESCPL2,D4;MDL:Test;"\n%s\n' "$head" "$new_form" >"$work/new.ppd"
printf '%s\n*1284DeviceID: "MFG:Test;CMD:BJL,BJRaster3;"\n*cupsFilter: "text/plain 0 -"\n*cupsFilter: "application/octet-stream 0 -"\n' \
    "$head" >"$work/old.ppd"
printf '%s\n%s\n*cupsFilter2: "application/vnd.cups-command application/vnd.cups-raw 0 othercommands"\n' \
    "$head" "$new_form" >"$work/other.ppd"
printf '%s\n%s\n*cupsCommands: "AutoConfigure Clean"\n' "$head" "$new_form" >"$work/own.ppd"
printf '%s\n' "$head" >"$work/postscript.ppd"

printf 'A line of plain text.\n' >"$work/text.txt"
printf '\033@raw bytes\000\377\n' >"$work/raw.bin"
printf '\000\001\002\377 no known type\n' >"$work/untyped.bin"
printf '%%!PS-Adobe-3.0\nshowpage\n' >"$work/page.ps"
# Each queue's kind, the language lpmaint should find for it (or must be told), and the
# maintenance commands its filter carries out.
# The printing jobs each kind prints: a PostScript printer takes no plain text.
declare -A language=([new]=escp2 [old]=bjl [postscript]=escp2 [other]=escp2 [own]=escp2 [raw]=bjl)
declare -A told=([postscript]=escp2 [other]=escp2 [own]=escp2 [raw]=bjl)
declare -A jobs=([postscript]="postscript raw")
for kind in new old postscript other own raw; do
    queue=q-$kind devices=$work/devices/$kind
    mkdir -p "$devices"
    if [ "$kind" = raw ]; then
        lpadmin -p "$queue" -E -v "capture:$devices" -m raw
    else
        lpadmin -p "$queue" -E -v "capture:$devices" -P "$work/$kind.ppd"
    fi
    ppd=$work/root/ppd/$queue.ppd
    [ "$kind" = raw ] || cp "$ppd" "$work/$kind.before"

    # The printing jobs' bytes before maintenance.
    for job in ${jobs[$kind]:-text raw untyped}; do
        sent=$(print_job "$queue" "$job")
        [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the $job job did not complete"
        cp "$devices/job-$sent" "$work/$kind-$job.before"
    done

    commands_before=$(commands_of "$queue")
    if [ -n "${told[$kind]:-}" ]; then
        expect 1 lpmaint enable "$queue"
        [[ $err == *"If the printer takes ESC/P2 remote-mode commands, run: lpmaint enable $queue --language escp2; if it takes BJL commands: lpmaint enable $queue --language bjl." ]] ||
            fail "$queue: enable without a language: $err"
        expect 0 lpmaint enable "$queue" --language "${told[$kind]}"
    else
        expect 0 lpmaint enable "$queue"
    fi
    case ${language[$kind]} in
    escp2)
        filter=maintremotejet
        want="Clean PrintAlignmentPage PrintSelfTestPage ReportLevels SetAlignment"
        ;;
    bjl)
        filter=maintbjlscript
        want="Clean PrintAlignmentPage PrintSelfTestPage"
        ;;
    esac
    [ "$out" = "$queue: maintenance on, through $filter (${language[$kind]})." ] || fail "$queue: enable says $out"
    [ "$(commands_of "$queue")" = "$want" ] || fail "$queue advertises $(commands_of "$queue"), not $want"

    # Every maintenance command, its bytes on the device the filter's for that one command.
    for command in "clean:Clean all" "clean black:Clean black" "nozzle-check:PrintSelfTestPage" \
        "alignment-page 2:PrintAlignmentPage 2" "set-alignment -3 7:SetAlignment -3 7"; do
        read -ra words <<<"${command%%:*}"
        if [ "$filter" = maintbjlscript ] && [ "${words[0]}" = set-alignment ]; then
            expect 1 lpmaint "${words[0]}" "$queue" "${words[@]:1}"
            [ "$err" = "lpmaint: $queue does not offer SetAlignment (its commands: $want)." ] ||
                fail "$queue: set-alignment refused with \"$err\""
            continue
        fi
        expect 0 lpmaint "${words[0]}" "$queue" "${words[@]:1}"
        [[ $out == "$queue: sent ${command#*:} as job $queue-"*"
$queue: ${command%%:*} done (job $queue-"*")." ]] ||
            fail "$queue: ${command%%:*} says $out"
        cmp "$(last_job "$devices")" <(printf '#CUPS-COMMAND\n%s\n' "${command#*:}" | own /dev/stdin) ||
            fail "$queue: ${command%%:*} sent other bytes"
    done

    # The same printing jobs, the same bytes.
    for job in ${jobs[$kind]:-text raw untyped}; do
        sent=$(print_job "$queue" "$job")
        [ "$(wait_for_job "$queue" "$sent")" = completed ] || fail "$queue: the $job job with maintenance did not complete"
        cmp "$devices/job-$sent" "$work/$kind-$job.before" || fail "$queue: the $job job prints other bytes with maintenance"
    done

    cp "$ppd" "$work/$kind.enabled"
    expect 0 lpmaint enable "$queue" --language "${language[$kind]}"
    [[ $out == *"already on"* ]] || fail "$queue: enable twice says $out"
    cmp "$ppd" "$work/$kind.enabled" || fail "$queue: enable twice changed the PPD file"

    expect 0 lpmaint disable "$queue"
    if [ "$kind" = raw ]; then
        [ ! -e "$ppd" ] || fail "$queue: disable left a PPD file"
    else
        cmp "$ppd" "$work/$kind.before" || fail "$queue: disable did not give the PPD file back byte for byte"
    fi
    # The scheduler keeps advertising commands on a queue that has had a command filter; disable
    # says so exactly when it does.
    commands_after=$(commands_of "$queue")
    left="$queue: the scheduler still advertises the commands ${commands_after// /, }, though the queue takes no command files"
    if [ "$kind" = raw ]; then
        [[ $out == *"$queue: the scheduler still marks the queue as one that takes maintenance commands (its printer type keeps the commands bit)"* ]] ||
            fail "$queue: disable of a raw queue does not say it still takes commands: $out"
    elif [ "$commands_after" = "$commands_before" ]; then
        [[ $out != *"still advertises"* ]] || fail "$queue: disable tells of commands left: $out"
    else
        [[ $out == *"$left"* ]] || fail "$queue: advertises $commands_after after disable, $commands_before before, and disable says $out"
    fi
    expect 0 lpmaint disable "$queue"
    [[ $out == *"nothing changed"* ]] || fail "$queue: disable twice says $out"
done

# The README's example queue and its first enable, run as the README writes them (without sudo):
# the language comes from the make and model.
readme_line() { sed -n "s/^sudo \($1[^#]*\)#.*/\1/p" "$source/README.md" | head -n 1; }
if [ -z "$(readme_line "lpadmin -p office ")" ] || [ -z "$(readme_line "lpmaint enable office ")" ]; then
    fail "the README sets up no example queue office"
fi
(cd "$source" && eval "$(readme_line "lpadmin -p office ")") || fail "the README's example queue: lpadmin failed"
eval "expect 0 $(readme_line "lpmaint enable office ")"
[ "$out" = "office: maintenance on, through maintremotejet (escp2)." ] || fail "the README's first enable says $out"
lpadmin -x office # its device is an example address

# What the scheduler's lpadmin -o adds to the file after enable stays through disable; a line
# that only starts like lpmaint's mark makes enable and disable refuse and change nothing.
# A dry run shows the change as a unified diff on standard output, its sentence on standard
# error, and makes none: the diff applies with patch to the file as it is, control bytes of a
# vendor's comment and all, and a terminal sees those bytes escaped.
printf '%s\n*%% Vendor note: \033[31mred\033[0m \a\n' "$(cat "$work/new.ppd")" >"$work/noted.ppd"
lpadmin -p q-added -E -v "capture:$work/devices/new" -P "$work/noted.ppd"
cp "$work/root/ppd/q-added.ppd" "$work/added.before"
expect 0 lpmaint enable q-added --dry-run
[ "$err" = "q-added: lpmaint enable would give it maintenance, through maintremotejet (escp2); nothing changed:" ] ||
    fail "enable --dry-run says: $err"
[[ $out == "--- q-added.ppd (now)
+++ q-added.ppd (after enable)
@@ "*'
+*cupsFilter2: "application/vnd.cups-command application/vnd.cups-raw 0 maintremotejet"'* ]] ||
    fail "enable --dry-run: $out"
cmp "$work/root/ppd/q-added.ppd" "$work/added.before" || fail "enable --dry-run changed the PPD file"
cp "$work/added.before" "$work/added.patched"
patch -s "$work/added.patched" "$work/out" || fail "the dry run's diff does not apply"
script -qec "$lpmaint enable q-added --dry-run" /dev/null >"$work/terminal" </dev/null ||
    fail "enable --dry-run on a terminal failed: $(cat "$work/terminal")"
! grep -q $'[\033\a]' "$work/terminal" || fail "enable --dry-run wrote control bytes to a terminal"
grep -qF ' *% Vendor note: \x1B[31mred\x1B[0m \x07' "$work/terminal" ||
    fail "enable --dry-run on a terminal: $(cat "$work/terminal")"
expect 0 lpmaint enable q-added
cmp "$work/root/ppd/q-added.ppd" "$work/added.patched" || fail "the dry run's diff is not what enable did"
lpadmin -p q-added -o cupsSNMPSupplies=false
grep -q '^\*cupsSNMPSupplies: False' "$work/root/ppd/q-added.ppd" || fail "lpadmin -o added no line"
expect 0 lpmaint disable q-added
if ! grep -q '^\*cupsSNMPSupplies: False' "$work/root/ppd/q-added.ppd" ||
    ! diff <(grep -v '^\*cupsSNMPSupplies' "$work/root/ppd/q-added.ppd") "$work/added.before" >/dev/null; then
    fail "disable lost the line lpadmin -o added: $(diff "$work/root/ppd/q-added.ppd" "$work/added.before")"
fi
printf '%s\n*%%lpmaint-begin escp2 raw\n' "$(cat "$work/new.ppd")" >"$work/vendor.ppd"
lpadmin -p q-vendor -E -v "capture:$work/devices/new" -P "$work/vendor.ppd"
cp "$work/root/ppd/q-vendor.ppd" "$work/vendor.before"
for command in enable disable; do
    expect 1 lpmaint "$command" q-vendor
    [[ $err == "lpmaint: The PPD file of q-vendor has a *%lpmaint-begin line that is no block lpmaint wrote whole, so $command changed nothing."* ]] ||
        fail "$command with a vendor's mark: $err"
    cmp "$work/root/ppd/q-vendor.ppd" "$work/vendor.before" || fail "$command with a vendor's mark changed the file"
done

# Ink levels as a user reads them: four and six inks, then no answer.
printf '#CUPS-COMMAND\nReportLevels\n' >"$work/levels.cmd"
start_printer four 'IQ:46322A14;'
start_printer six 'IQ:46322A14FF05;'
start_printer silent -
for kind in four six; do
    lpadmin -p "q-$kind" -E -v "socket://127.0.0.1:$(printer_port "$kind")/?snmp=false" -P "$work/new.ppd"
    expect 0 lpmaint enable "q-$kind"
done
expect 0 lpmaint levels q-four
[[ $out == "q-four: sent ReportLevels as job q-four-"*"
q-four: ink levels, read "*" (just now)"* ]] || fail "levels of q-four: $out"
for ink in "Black *\[#{28}-{12}\] 70%" "Cyan *\[#{20}-{20}\] 50%" "Magenta *\[#{16}-{24}\] 42%" "Yellow *\[#{8}-{32}\] 20% low"; do
    grep -Eq "^  $ink\$" <<<"$out" || fail "levels of q-four: no line \"$ink\" in $out"
done
[[ $out != *$'\033'* ]] || fail "levels in colour, although the output is no terminal"
expect 0 lpmaint levels q-six
grep -Eq '^  Light Cyan     \[-{40}\] unknown$' <<<"$out" || fail "levels of q-six: $out"
grep -Eq '^  Light Magenta  \[#{2}-{38}\] 5% low$' <<<"$out" || fail "levels of q-six: $out"
if command -v script >/dev/null; then # a terminal: the bars in the inks' colours, unless NO_COLOR
    # TERM|COLORTERM|how the cyan bar starts; every kind draws "low" in bold.
    kinds=(
        "xterm-256color|truecolor|"$'\033[38;2;0;255;255m'
        "xterm-256color||"$'\033[38;5;51m'
        "xterm||"$'\033[96m'
        "vt100||"$'\033[36m'
    )
    for kind in "${kinds[@]}"; do
        IFS='|' read -r term colourterm cyan <<<"$kind"
        coloured=$(TERM=$term COLORTERM=$colourterm script -qec "$lpmaint levels q-four" /dev/null)
        [[ $coloured == *"[$cyan"* ]] || fail "TERM=$term COLORTERM=$colourterm: no cyan bar: $(cat -v <<<"$coloured")"
        [[ $coloured == *$' 20% \033[1mlow\033[0m'* ]] || fail "TERM=$term: low does not stand out: $(cat -v <<<"$coloured")"
    done
    # Black on a light ground, so that it shows on a dark terminal too.
    [[ $coloured == *$'\033[30m\033[47m'* ]] || fail "no visible black bar: $(cat -v <<<"$coloured")"
    plain=$(TERM=xterm NO_COLOR=1 script -qec "$lpmaint levels q-four" /dev/null)
    [[ $plain != *$'\033'* ]] || fail "colour although NO_COLOR is set"
    # No line wider than the terminal: status's ink line breaks between words at 60 columns.
    narrow=$(TERM=xterm NO_COLOR=1 script -qec "stty cols 60; $lpmaint status q-four" /dev/null | tr -d '\r')
    while IFS= read -r line; do
        [ "${#line}" -le 60 ] || fail "a line of status wider than 60 columns: $line"
    done <<<"$narrow"
    [[ $narrow == *$'\n      '* ]] || fail "status at 60 columns breaks no line: $narrow"
fi
if locale -a 2>/dev/null | grep -qix 'c.utf-\?8'; then # block characters in a UTF-8 locale
    expect 0 env LC_ALL=C.UTF-8 "$lpmaint" levels q-four
    blocks=$(printf '▓%.0s' $(seq 28))
    [[ $out == *"  Black    [$blocks·"* ]] || fail "no block characters in a UTF-8 locale: $out"
fi
# Several queues at once: their jobs run side by side, the second sent before the first ends.
for kind in late-a late-b; do
    start_printer "$kind" 'IQ:46322A14;' 3
    lpadmin -p "q-$kind" -E -v "socket://127.0.0.1:$(printer_port "$kind")/?snmp=false" -P "$work/new.ppd"
    expect 0 lpmaint enable "q-$kind"
done
expect 0 lpmaint levels q-late-a q-late-b
job_time() { # a job's time attribute: job_time QUEUE JOB ATTRIBUTE
    # shellcheck disable=SC2016
    request Get-Job-Attributes 'ATTR integer job-id $job' "ATTR keyword requested-attributes $3" \
        "DISPLAY $3" >"$work/request.test"
    ipp "$1" -d "job=$2" | sed -n 2p
}
first=$(sed -n 's/^q-late-a: sent ReportLevels as job q-late-a-//p' <<<"$out")
second=$(sed -n 's/^q-late-b: sent ReportLevels as job q-late-b-//p' <<<"$out")
[ "$(job_time q-late-b "$second" time-at-processing)" -lt "$(job_time q-late-a "$first" time-at-completed)" ] ||
    fail "levels of two queues ran one after the other: $out"
[ "$(grep -c 'ink levels, read' <<<"$out")" = 2 ] || fail "levels of two queues: $out"

# The daily reading, as its systemd service runs it: every queue that can answer, quiet. A
# queue whose device passes no answers back is left out (a levels job there would fail).
units=$work/prefix/lib/systemd/system
[ -f "$units/lpmaint-levels.timer" ] || fail "no lpmaint-levels.timer installed"
sed "s|^ExecStart=[^ ]*|ExecStart=$work/prefix/bin/lpmaint|" "$units/lpmaint-levels.service" >"$work/lpmaint-levels.service"
cp "$units/lpmaint-levels.timer" "$work/"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$work/lpmaint-levels.service" "$work/lpmaint-levels.timer" ||
        fail "systemd-analyze finds fault with the units"
fi
lpadmin -p q-file -E -v file:///dev/null -P "$work/new.ppd"
expect 0 lpmaint enable q-file
read -r -a daily <<<"$(sed -n 's/^ExecStart=//p' "$work/lpmaint-levels.service")"
expect 0 "${daily[@]}"
# Quiet: the journal gets only what fails, on standard error.
grep -qx StandardOutput=null "$work/lpmaint-levels.service" || fail "the daily reading's output is kept"
[ "$err" = "" ] || fail "the daily reading says something went wrong: $err"
eventually test -e "$work/printer-four/job-2" || fail "the daily reading did not ask q-four"
expect 0 lpmaint status q-file
[[ $out == *"  queue: idle, accepting jobs; its device cannot return ink levels"* ]] ||
    fail "status of a queue whose device passes no answers back: $out"
expect 0 lpmaint disable q-file

# Where an administrator and monitoring read the levels and alerts.
expect 0 lpmaint status --json q-four q-new
python3 -c '
import json, sys
document = json.load(sys.stdin)
assert document["format"] == 1, document
four, new = document["queues"]
assert (four["name"], four["maintenance"], four["given_by_lpmaint"]) == ("q-four", True, True), four
assert four["alerts"] == ["marker-supply-low-warning"], four
assert (four["state"], four["accepting"], four["device_returns_levels"]) == ("idle", True, True), four
assert [(i["name"], i["level"], i["low_level"], i["state"]) for i in four["inks"]] == [
    ("Black", 70, 20, "ok"), ("Cyan", 50, 20, "ok"), ("Magenta", 42, 20, "ok"),
    ("Yellow", 20, 20, "low")], four
assert (new["maintenance"], new["filter"], new["inks"], new["levels_read"]) == (False, None, [], None), new
' <<<"$out" || fail "status --json: $out"
expect 0 lpmaint status --prometheus
for sample in 'lpmaint_ink_level_ratio{queue="q-four",ink="Yellow"} 0.2' \
    'lpmaint_ink_info{queue="q-four",ink="Yellow",colour="#FFFF00",type="ink"} 1' \
    'lpmaint_ink_low_alert{queue="q-four"} 1' 'lpmaint_ink_empty_alert{queue="q-four"} 0' \
    'lpmaint_export_success 1'; do
    grep -qxF "$sample" <<<"$out" || fail "status --prometheus: no $sample in $out"
done
if command -v promtool >/dev/null; then # the format's own checker
    promtool check metrics <<<"$out" || fail "promtool finds fault with status --prometheus: $out"
fi

# Prometheus, wired as the README says: the metrics unit writes the file whole where the node
# exporter reads it, with series for a queue never read; the README's alert rules fire on it as
# promtool's rules test evaluates them. A printer that answers with an empty ink, and a queue
# whose printer never answered.
start_printer empty 'IQ:00322A14;'
lpadmin -p q-empty -E -v "socket://127.0.0.1:$(printer_port empty)/?snmp=false" -P "$work/new.ppd"
lpadmin -p q-never -E -v "socket://127.0.0.1:$(printer_port silent)/?snmp=false" -P "$work/new.ppd"
expect 0 lpmaint enable q-empty q-never
expect 0 lpmaint levels q-empty
[ -f "$units/lpmaint-metrics.timer" ] || fail "no lpmaint-metrics.timer installed"
grep -qx 'ExecStart=-[^ ]*/lpmaint levels --all' "$units/lpmaint-metrics.service" ||
    fail "the metrics unit does not read the levels first, or fails when a printer is off"
mkdir -p "$work/textfiles"
sed -e "s|^\(ExecStart=-*\)[^ ]*|\1$work/prefix/bin/lpmaint|" \
    -e "s|/var/lib/prometheus/node-exporter/|$work/textfiles/|" \
    "$units/lpmaint-metrics.service" >"$work/lpmaint-metrics.service"
if command -v systemd-analyze >/dev/null; then
    cp "$units/lpmaint-metrics.timer" "$work/"
    systemd-analyze verify --man=no "$work/lpmaint-metrics.service" "$work/lpmaint-metrics.timer" ||
        fail "systemd-analyze finds fault with the metrics units"
fi
read -r -a export <<<"$(sed -n 's/^ExecStart=\([^-].*\)/\1/p' "$work/lpmaint-metrics.service")"
expect 0 "${export[@]}"
metrics=$work/textfiles/lpmaint.prom
[ "$(stat -c %a "$metrics")" = 644 ] || fail "the metrics file is not readable by the exporter"
[ "$(ls -A "$work/textfiles")" = lpmaint.prom ] || fail "the export left files beside: $(ls -A "$work/textfiles")"
grep -qx 'lpmaint_ink_levels_read_timestamp_seconds{queue="q-never"} 0' "$metrics" ||
    fail "no series for a queue never read: $(cat "$metrics")"
# The scheduler away: the file says so, and the export fails.
expect 1 lpmaint -h "$work/no-scheduler.sock" status --prometheus --output "$work/textfiles/away.prom"
if [ "$(grep -v '^#' "$work/textfiles/away.prom" | cut -d' ' -f1)" != "lpmaint_export_success
lpmaint_export_timestamp_seconds" ] || ! grep -qx 'lpmaint_export_success 0' "$work/textfiles/away.prom"; then
    fail "an export without the scheduler: $(cat "$work/textfiles/away.prom")"
fi
if command -v promtool >/dev/null; then
    promtool check metrics <"$metrics" || fail "promtool finds fault with the metrics file"
    # shellcheck disable=SC2016 # the fences are literal
    sed -n '/^```yaml$/,/^```$/p' "$source/README.md" | sed '1d;$d' >"$work/rules.yml"
    # Evaluated every I seconds from 1970, the series (the file's samples for three queues, and
    # the export's) present at the last few: 500 I comes within 500 s after the export, 501 I
    # some 41 days later.
    exported=$(sed -n 's/^lpmaint_export_timestamp_seconds //p' "$metrics")
    step=$(((exported + 499) / 500))
    series() { # series FILE QUEUE-PATTERN
        grep -E "^lpmaint_[a-z_]+(\{queue=\"($2)\"|[^{]* )" "$1" |
            sed -E "s/^([^ ]+) (.*)$/      - series: '\1'\n        values: '_x497 \2x4'/"
    }
    alerts() { # alerts TIME NAME [LABELS|SUMMARY]...
        printf '      - eval_time: %ss\n        alertname: %s\n        exp_alerts:' "$(($1 * step))" "$2"
        [ $# -gt 2 ] && printf '\n' || printf ' []\n'
        for alert in "${@:3}"; do
            printf '          - exp_labels: {%s}\n            exp_annotations: {summary: "%s"}\n' \
                "${alert%%|*}" "${alert#*|}"
        done
    }
    {
        printf 'rule_files: [rules.yml]\nevaluation_interval: %ss\ntests:\n' "$step"
        printf '  - interval: %ss\n    input_series:\n' "$step"
        series "$metrics" 'q-four|q-empty|q-never'
        printf '    alert_rule_test:\n'
        alerts 500 InkLow "queue: q-four, ink: Yellow|q-four: Yellow is low" \
            "queue: q-empty, ink: Yellow|q-empty: Yellow is low"
        alerts 500 InkEmpty "queue: q-empty, ink: Black|q-empty: Black is empty"
        alerts 500 InkLevelsNeverRead "queue: q-never|q-never: its printer never answered with ink levels"
        alerts 500 InkLevelsStale
        alerts 500 LpmaintExportFailing
        alerts 501 InkLevelsStale "queue: q-four|q-four: no ink levels for two days" \
            "queue: q-empty|q-empty: no ink levels for two days"
        alerts 501 LpmaintExportFailing "|the print queues' metrics are not being exported"
        printf '  - interval: %ss\n    input_series:\n' "$step"
        series "$work/textfiles/away.prom" none
        printf '    alert_rule_test:\n'
        alerts 500 LpmaintExportFailing "|the print queues' metrics are not being exported"
    } >"$work/rules-test.yml"
    (cd "$work" && promtool test rules rules-test.yml) ||
        fail "the README's alert rules on the metrics file: $(cat "$work/rules-test.yml")"
fi
lpadmin -x q-never

# levels in JSON, as status gives it; help for every command; a queue's low level the filter
# cannot use is named where the queue is shown.
expect 0 lpmaint levels q-four --json
python3 -c '
import json, sys
document = json.load(sys.stdin)
four, = document["queues"]
assert (document["format"], four["name"], four["answered"], four["message"]) == (1, "q-four", True, None), four
assert [(i["name"], i["level"], i["state"]) for i in four["inks"]][3] == ("Yellow", 20, "low"), four
assert four["alerts"] == ["marker-supply-low-warning"], four
' <<<"$out" || fail "levels --json: $out"
expect 0 lpmaint help clean
[[ $out == "Usage: lpmaint [OPTIONS] clean QUEUE...|--all [all|black]"*"  black  the black nozzles only"* ]] ||
    fail "help clean: $out"
expect 0 lpmaint help
[ "$out" = "$("$lpmaint" --help)" ] || fail "help: $out"
lpadmin -p q-four -o ink-low-level-default=abc
expect 0 lpmaint status q-four
[[ $out == *'  low level: ink-low-level-default="abc" is not a whole number from 0 to 100, so every job uses 20 and warns;'* ]] ||
    fail "status of an unusable low level: $out"
expect 0 lpmaint status --script q-four
[[ $(sed -n 2p <<<"$out") == *$'\tabc' ]] || fail "status --script of an unusable low level: $out"
lpadmin -p q-four -o ink-low-level-default=020
expect 0 lpmaint status --json q-four
[[ $out == *'"unusable_low_level": null'* ]] || fail "a usable low level named unusable: $out"

# The check a monitoring system runs: one line, exit 0 to 3, performance data with the warning
# level (the queue's low level, or -w) and the critical one (10 %, or -c).
four_perf="'Black'=70%;20;10;0;100 'Cyan'=50%;20;10;0;100 'Magenta'=42%;20;10;0;100 'Yellow'=20%;20;10;0;100"
checks=(
    "1|q-four|INK WARNING - q-four: Yellow 20% (warning at 20%) | $four_perf"
    "0|q-four -w 15|INK OK - q-four: Black 70%, Cyan 50%, Magenta 42%, Yellow 20% | ${four_perf//;20;/;15;}"
    "2|q-four -c 42 -w 60|INK CRITICAL - q-four: Cyan 50% (warning at 60%), Magenta 42% (critical at 42%), Yellow 20% (critical at 42%) | ${four_perf//;20;10;/;60;42;}"
    "2|q-four q-six|INK CRITICAL - q-four: Yellow 20% (warning at 20%); q-six: Yellow 20% (warning at 20%), Light Magenta 5% (critical at 10%) | *'q-six Light Cyan'=U;20;10;0;100 'q-six Light Magenta'=5%;20;10;0;100"
    "3|q-new|INK UNKNOWN - q-new: no ink levels known (lpmaint levels q-new reads them)"
    "3|q-four -w 101|"
)
for row in "${checks[@]}"; do
    IFS='|' read -r status words line <<<"$row"
    line=${row#*|*|}
    read -r -a words <<<"$words"
    expect "$status" lpmaint check "${words[@]}"
    # shellcheck disable=SC2053 # the expected line may end in a pattern
    [[ $out == $line ]] || fail "check ${words[*]}: $out"
done
sleep 2 # levels read more than a second ago
expect 3 lpmaint check q-four -w 15 --max-age 1s
[[ $out == "INK UNKNOWN - q-four: Black 70%, Cyan 50%, Magenta 42%, Yellow 20%; levels read "*" ago, older than 1 second | "* ]] ||
    fail "check of old levels: $out"
expect 1 lpmaint check q-four -w 15 --max-age 1s --old warning

# The same queue, its printer now silent: why, and the last levels with their age.
lpadmin -p q-four -v "socket://127.0.0.1:$(printer_port silent)/?snmp=false"
expect 3 lpmaint levels q-four # the printer did not answer: the levels shown are old
[ "$err" = "lpmaint: No ink levels from the printer of q-four: No answer from the printer within 15 seconds" ] ||
    fail "levels without an answer: $err"
[[ $out == *"q-four: last known ink levels, read "*" (just now)"* && $out == *"Yellow "*" 20%"* ]] ||
    fail "levels without an answer: $out"

# Status, for people and for scripts.
expect 0 lpmaint status q-six q-new
read_at=$(date -d "@$(printer_attribute q-six marker-change-time)" '+%Y-%m-%d %H:%M:%S')
[[ $out == "q-six: maintenance on, through maintremotejet (given by lpmaint)
  commands: Clean PrintAlignmentPage PrintSelfTestPage ReportLevels SetAlignment
  ink levels, read $read_at ("*"): Black 70%, Cyan 50%, Magenta 42%, Yellow 20% (low), Light Cyan unknown, Light Magenta 5% (low)
  queue: idle, accepting jobs; its device can return ink levels
  alerts: an ink is low
  keep-alive: no use known; nozzle-check every 7 days unused, due now
q-new: maintenance off
  commands: $(commands_of q-new)
  ink levels: none known
  queue: idle, accepting jobs; its device can return ink levels" ]] || fail "status: $out"
expect 0 lpmaint status --script q-six q-raw
changed=$(printer_attribute q-six marker-change-time)
# shellcheck disable=SC2059 # the format is the expected text
expected=$(printf 'format\t1
queue\tq-six\ton\tmaintremotejet\tlpmaint\tClean,PrintAlignmentPage,PrintSelfTestPage,ReportLevels,SetAlignment\tmarker-supply-low-warning\tidle\tlevels\taccepting\t%s\t-\t*\t-
ink\tq-six\t1\tBlack\t#000000\t70\t%s\t20\tok\tink
ink\tq-six\t2\tCyan\t#00FFFF\t50\t%s\t20\tok\tink
ink\tq-six\t3\tMagenta\t#FF00FF\t42\t%s\t20\tok\tink
ink\tq-six\t4\tYellow\t#FFFF00\t20\t%s\t20\tlow\tink
ink\tq-six\t5\tLight Cyan\t#80FFFF\t-2\t%s\t20\tunknown\tink
ink\tq-six\t6\tLight Magenta\t#FF80FF\t5\t%s\t20\tlow\tink
queue\tq-raw\toff\t-\t-\t-\t-\tidle\tlevels\taccepting\t-\t-\t-\t-' "$changed" "$changed" "$changed" "$changed" "$changed" "$changed" "$changed")
# shellcheck disable=SC2053 # the next exercise's time is a pattern
[[ $out == $expected ]] || fail "status --script: $out"
# A second look at every queue reads no PPD file again: what status needs of one is kept until
# the scheduler says the queue changed (once its second has passed), and read again after.
sleep 2
expect 0 lpmaint status
ppd_reads() { grep -c '"GET /printers/[^ ]*\.ppd ' "$work/log/access_log" || true; }
before=$(ppd_reads)
expect 0 lpmaint status
[ "$(ppd_reads)" = "$before" ] || fail "status read PPD files it had read before"
expect 0 lpmaint disable q-six
expect 0 lpmaint status q-six
[[ $out == "q-six: maintenance off"* ]] || fail "status after disable: $out"
expect 0 lpmaint enable q-six
expect 0 lpmaint status q-six
[[ $out == "q-six: maintenance on, through maintremotejet (given by lpmaint)"* ]] ||
    fail "status after enable: $out"
expect 0 lpmaint status --script
grep -q "^queue	q-new	off" <<<"$out" || fail "status of all queues: $out"
grep -q "^queue	q-six	on" <<<"$out" || fail "status of all queues: $out"

# Text from a printer is text: ink names with bytes a terminal takes for commands (a lone C1
# CSI, 0x9B, starts an escape sequence on an 8-bit terminal; 0xFF is no UTF-8), as a filter or
# the network backend's SNMP may take them from a printer, which the scheduler keeps, never
# reach the terminal raw, in any form. (The scheduler itself refuses C0 and DEL in names.)
cat >"$bin/filter/evilmarkers" <<'SH'
#!/bin/sh
printf 'ATTR: marker-colors=#000000,#00FFFF marker-levels=10,90 marker-low-levels=20,20 marker-names=Bl\377ack,Cy\2332Jan\n' >&2
SH
chmod 0755 "$bin/filter/evilmarkers"
printf '%s\n%s\n*cupsFilter2: "application/vnd.cups-command application/vnd.cups-raw 0 evilmarkers"\n' \
    "$head" "$new_form" >"$work/evil.ppd"
lpadmin -p q-evil -E -v "capture:$work/devices/new" -P "$work/evil.ppd"
sent=$(lp -d q-evil "$work/levels.cmd" | job_id)
[ "$(wait_for_job q-evil "$sent")" = completed ] || fail "q-evil: the levels job did not complete"
for form in "" --script --json --prometheus; do
    expect 0 lpmaint status ${form:+"$form"} q-evil
    LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f\x80-\xff]' <<<"$out$err" &&
        fail "status $form shows bytes raw that are no text: $(cat -v <<<"$out")"
    [[ $out == *'Bl\xFFack'* || $out == *'Bl\\xFFack'* ]] || fail "status $form: $out"
    [[ $out == *'Cy\x9B2Jan'* || $out == *'Cy\\x9B2Jan'* ]] || fail "status $form: $out"
done
lpadmin -x q-evil

# A class is named as one, and refused with what to do instead; a queue whose command files
# reach no maintenance filter gets no maintenance job.
lpadmin -p q-six -c pool
expect 0 lpmaint status pool
[ "$out" = "pool: a class of queues (q-six); each has its own maintenance
  commands: none
  ink levels: none known" ] || fail "status of a class: $out"
for command in enable disable; do
    expect 1 lpmaint "$command" pool
    [ "$err" = "lpmaint: pool is a class, not a queue: $command each of its queues instead (q-six)." ] ||
        fail "$command of a class: $err"
done
expect 1 lpmaint clean pool
[ "$err" = "lpmaint: pool is a class, not a queue: send maintenance to one of its queues (q-six)." ] ||
    fail "clean of a class: $err"
"$cache/usr/sbin/lpadmin" -x pool
mkdir -p "$work/devices/passthrough"
printf '%s\n%s\n*cupsFilter2: "application/vnd.cups-command application/vnd.cups-raw 0 -"\n*cupsCommands: "Clean"\n' \
    "$head" "$new_form" >"$work/passthrough.ppd"
lpadmin -p q-passthrough -E -v "capture:$work/devices/passthrough" -P "$work/passthrough.ppd"
expect 0 lpmaint status q-passthrough
[[ $out == "q-passthrough: maintenance off"* ]] || fail "status of a queue without maintenance: $out"
expect 1 lpmaint clean q-passthrough
[ "$err" = "lpmaint: q-passthrough: maintenance off: its command files reach no maintenance filter. lpmaint enable q-passthrough gives it maintenance." ] ||
    fail "clean without maintenance: $err"
[ -z "$(ls "$work/devices/passthrough")" ] || fail "clean without maintenance sent a job"
expect 2 lpmaint set-alignment q-four 999999 -999999
[[ $err == "lpmaint: set-alignment takes two whole numbers from -128 to 255"* ]] ||
    fail "set-alignment out of range: $err"

# A queue that is printing: enable and disable refuse and name the job as the scheduler names it
# (by the class it was sent to), release the new jobs they held for the look, and the job prints
# once.
cat >"$bin/backend/slow" <<'SH'
#!/bin/sh
# A device that takes its job only once the file "go" is in the folder its URI names.
[ $# -eq 0 ] && { echo 'direct slow "Unknown" "Slow"'; exit 0; }
exec 3>&-
while [ ! -e "${DEVICE_URI#slow:}/go" ]; do sleep 0.1; done
cat ${6:+"$6"} >"${DEVICE_URI#slow:}/job-$1"
SH
chmod 0700 "$bin/backend/slow"
mkdir -p "$work/devices/slow"
lpadmin -p q-slow -E -v "slow:$work/devices/slow" -P "$work/new.ppd"
lpadmin -p q-slow -c klass
"$cache/usr/sbin/cupsenable" klass
"$cache/usr/sbin/cupsaccept" klass
printing=$(print_job klass text)
printing_on() { [ "$(printer_attribute "$1" printer-state)" = processing ]; }
eventually printing_on q-slow || fail "q-slow never printed"
cp "$work/root/ppd/q-slow.ppd" "$work/slow.before"
expect 1 lpmaint enable q-slow
[ "$err" = "lpmaint: q-slow is printing job klass-$printing: changing its PPD file while a job prints would make the scheduler print that job again from the start. Nothing changed; run lpmaint enable q-slow once the queue is idle (lpstat -p q-slow)." ] ||
    fail "enable while printing: $err"
cmp "$work/root/ppd/q-slow.ppd" "$work/slow.before" || fail "enable while printing changed the PPD file"
holding() { [[ $(printer_attribute "$1" printer-state-reasons) == *hold-new-jobs* ]]; }
! holding q-slow || fail "enable refused and left q-slow holding new jobs"
# With --wait, enable holds new jobs while the job prints, and changes the queue once it ends.
"$lpmaint" enable q-slow --wait 600 >"$work/out" 2>"$work/err" &
enabling=$!
eventually holding q-slow || fail "enable --wait does not hold new jobs while q-slow prints"
touch "$work/devices/slow/go"
wait "$enabling" || fail "enable --wait failed: $(cat "$work/out" "$work/err")"
[ "$(cat "$work/out")" = "q-slow: maintenance on, through maintremotejet (escp2)." ] ||
    fail "enable --wait says $(cat "$work/out" "$work/err")"
[ "$(wait_for_job klass "$printing")" = completed ] || fail "q-slow: the job did not complete"
[ "$(compgen -G "$work/devices/slow/job-*" | wc -l)" = 1 ] || fail "q-slow: the job printed more than once"
! holding q-slow || fail "enable --wait left q-slow holding new jobs"
# A queue left holding new jobs, as a killed lpmaint leaves it: status names it, and the next
# enable, even one with nothing to change, releases the job that waited.
request Hold-New-Jobs >"$work/request.test"
ipp q-slow >/dev/null
holding q-slow || fail "q-slow does not hold new jobs"
waited=$(print_job q-slow text)
expect 0 lpmaint status q-slow
[[ $out == *"  new jobs: held, as lpmaint leaves them when it is killed while it changes the queue; lpmaint disable q-slow or lpmaint enable q-slow releases them"* ]] ||
    fail "status of a queue left holding: $out"
expect 0 lpmaint enable q-slow
! holding q-slow || fail "enable did not release the new jobs of q-slow"
[ "$(wait_for_job q-slow "$waited")" = completed ] || fail "q-slow: the job that waited did not complete"

# No job prints twice, none is lost, none left held: jobs sent while enable or disable changes
# the queue, 0-80 ms after it starts. The scheduler holds new jobs for the look and the change,
# so the invariant holds whatever the timing; MAINT_RACE_TRIES runs more of them.
cat >"$bin/backend/tally" <<'SH'
#!/bin/sh
# A device that keeps every job it receives in a file of its own, a reprint too.
[ $# -eq 0 ] && { echo 'direct tally "Unknown" "Tally"'; exit 0; }
exec 3>&-
cat ${6:+"$6"} >"${DEVICE_URI#tally:}/job-$1.$$"
SH
chmod 0700 "$bin/backend/tally"
mkdir -p "$work/devices/race"
lpadmin -p q-race -E -v "tally:$work/devices/race" -P "$work/new.ppd"
for try in $(seq "${MAINT_RACE_TRIES:-4}"); do
    command=enable
    [ $((try % 2)) = 0 ] && command=disable
    "$lpmaint" "$command" q-race >/dev/null 2>&1 &
    changing=$!
    sleep "$(printf '0.%03d' $((RANDOM % 80)))"
    sent=$(print_job q-race text)
    wait "$changing" || true # refused while the job prints: the job still prints once
    [ "$(wait_for_job q-race "$sent")" = completed ] || fail "q-race: job $sent did not complete"
    ! holding q-race || fail "q-race: $command left new jobs held"
    copies=$(compgen -G "$work/devices/race/job-$sent.*" | wc -l)
    [ "$copies" = 1 ] || fail "q-race: job $sent reached the device $copies times ($command)"
done

# Never a blind wait, never a job left behind: a paused queue is refused before anything is
# sent; a printer that is off ends the wait on its bound with what the queue says, and the job
# is cancelled; so is the job of a wait that Ctrl-C ends.
"$cache/usr/sbin/cupsdisable" q-six
expect 1 lpmaint clean q-six
[[ $err == "lpmaint: q-six is paused"*": nothing was sent. cupsenable q-six resumes it." && -z $out ]] ||
    fail "clean on a paused queue: $out $err"
"$cache/usr/sbin/cupsenable" q-six
closed=$((30000 + $$ % 20000)) # a port that no socket listens on
while awk -v p="$(printf '%04X' "$closed")" '$2 ~ ":"p"$" && $4 == "0A" { found = 1 } END { exit !found }' \
    /proc/net/tcp; do closed=$((closed + 1)); done
lpadmin -p q-off -E -v "socket://127.0.0.1:$closed/?snmp=false" -P "$work/new.ppd"
expect 0 lpmaint enable q-off
expect 1 lpmaint --wait 3 clean q-off
[[ $err == "lpmaint: The wait for job q-off-"*" (Clean all) did not end within 3 seconds (the queue says: "*"); the job is cancelled, so nothing of it reaches the printer later." ]] ||
    fail "clean on a printer that is off: $err"
[ "$(wait_for_job q-off "${out##*as job q-off-}")" = canceled ] || fail "q-off: the job was not cancelled"
mkdir -p "$work/devices/hold"
lpadmin -p q-hold -E -v "slow:$work/devices/hold" -P "$work/new.ppd"
expect 0 lpmaint enable q-hold
"$lpmaint" clean q-hold >"$work/out" 2>"$work/err" &
waiting=$!
eventually printing_on q-hold || fail "q-hold never printed"
kill -INT "$waiting"
status=0
wait "$waiting" || status=$?
out=$(cat "$work/out") err=$(cat "$work/err")
[[ $status = 1 && $err == "lpmaint: The wait for job q-hold-"*" (Clean all) was interrupted (Interrupt); the job is cancelled"* ]] ||
    fail "Ctrl-C during the wait: $status $err"
[ "$(wait_for_job q-hold "${out##*as job q-hold-}")" = canceled ] || fail "q-hold: the job was not cancelled"
touch "$work/devices/hold/go"
sleep 1
[ -z "$(compgen -G "$work/devices/hold/job-*")" ] || fail "q-hold: the cancelled job reached the device"

# A scheduler that takes the connection and never answers, and one that refuses it: named with
# host and port and the real cause.
python3 -c '
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
print(listener.getsockname()[1], flush=True)
held = []
while True:
    held.append(listener.accept())
' >"$work/silent.port" &
printer_pids+=($!)
eventually test -s "$work/silent.port" || fail "the silent scheduler never said its port"
silent=$(cat "$work/silent.port")
expect 1 lpmaint -h "127.0.0.1:$silent" --timeout 1 status
[ "$err" = "lpmaint: Unable to list the queues - no answer from the scheduler at 127.0.0.1:$silent within 1 second" ] ||
    fail "a silent scheduler: $err"
expect 1 lpmaint -h "127.0.0.1:$closed" status
[ "$err" = "lpmaint: Unable to connect to the scheduler at 127.0.0.1:$closed - Connection refused: is it running?" ] ||
    fail "a refused connection: $err"

# The error lines, each once.
expect 1 lpmaint clean q-nosuch
[[ $err == "lpmaint: There is no queue named q-nosuch on the scheduler at "*": lpstat -p lists them." ]] ||
    fail "unknown queue: $err"
expect 1 lpmaint clean q-new
[ "$err" = "lpmaint: q-new has no maintenance: it takes no command files. lpmaint enable q-new gives it maintenance." ] ||
    fail "a queue without maintenance: $err"
expect 1 env CUPS_SERVER="$work/none.sock" "$lpmaint" status
[[ $err == "lpmaint: Unable to connect to the scheduler at $work/none.sock - "*": is it running?" ]] ||
    fail "no scheduler: $err"
expect 0 env CUPS_SERVER="$work/none.sock" "$lpmaint" -h "$CUPS_SERVER" status q-six # -h wins
lpadmin -p q-full -E -v file:///dev/full -P "$work/new.ppd"
expect 0 lpmaint enable q-full
expect 1 lpmaint clean q-full
[[ $err == "lpmaint: The job q-full-"*" (Clean all) stopped: Unable to write printer data - No space left on device. Fix the device, then send it again with lp -i q-full-"*" -H restart, or drop it with cancel q-full-"*"." ]] ||
    fail "a stopped job: $err"
expect 2 lpmaint set-alignment q-four 1
[[ $err == "lpmaint: set-alignment needs a queue and two numbers
Usage: lpmaint [OPTIONS] set-alignment QUEUE A B"* ]] || fail "a missing argument: $err"
expect 2 lpmaint frobnicate q-four
[[ $err == "lpmaint: there is no command frobnicate"* ]] || fail "an unknown command: $err"
# Several queues, options anywhere: each queue its own outcome, the status the worst of them.
expect 1 lpmaint clean q-six --wait 30 q-nosuch -- q-six
[[ $out == *"q-six: clean done"*"q-six: clean done"* && $err == *"no queue named q-nosuch"* ]] ||
    fail "clean of several queues: $out $err"
# Bash completion: commands, a command's options, the scheduler's queues.
complete() { :; } # the completion file registers itself; not needed here
# shellcheck source=/dev/null # the installed completion file
. "$work/prefix/share/bash-completion/completions/lpmaint"
completions() { # the completions of the words given, the last one being completed
    COMP_WORDS=(lpmaint "$@")
    COMP_CWORD=$#
    _lpmaint
    printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}
[ "$(completions no)" = nozzle-check ] || fail "completion of a command: $(completions no)"
[ "$(completions status --j)" = --json ] || fail "completion of an option: $(completions status --j)"
[ "$(completions enable --language b)" = bjl ] || fail "completion of a language"
[ "$(completions levels --j)" = --json ] || fail "completion of levels --json: $(completions levels --j)"
[ "$(completions help cl)" = clean ] || fail "completion of help's command: $(completions help cl)"
[[ " $(PATH="$cache/usr/bin:$PATH" completions levels q-si) " == " q-six " ]] ||
    fail "completion of a queue: $(PATH="$cache/usr/bin:$PATH" completions levels q-si)"
[[ " $(PATH="$cache/usr/bin:$PATH" completions clean q-six "") " == *" all black "* ]] ||
    fail "completion of clean's kind: $(PATH="$cache/usr/bin:$PATH" completions clean q-six "")"
# Queue names are data: each is offered quoted, so that the line names that queue, and nothing
# of it runs or expands. The names the scheduler refuses (spaces, quotes) come from an lpstat that
# lists them beside the scheduler's.
# shellcheck disable=SC2016 # the names hold what a shell would run, never run here
hostile=('q$(touch${IFS}PWNED)' 'q`touch${IFS}PWNED`' 'q;touch${IFS}PWNED' 'q*' 'q[ab]?' 'q~x{a,b}'
    'q with spaces' "q'single" 'q"double' 'q\backslash')
refused=()
for name in "${hostile[@]}"; do
    lpadmin -p "$name" -v "capture:$work/devices" -m raw || refused+=("$name")
done
mkdir -p "$work/lists"
printf '%s\n' "${refused[@]}" >"$work/lists/refused"
cat >"$work/lists/lpstat" <<SH
#!/bin/sh
"$cache/usr/bin/lpstat" "\$@"
cat "$work/lists/refused"
SH
chmod 0755 "$work/lists/lpstat"
offered() { # the completions of the words given, one a line, completed in $work
    local PATH=$work/lists:$PATH
    COMP_WORDS=(lpmaint "$@") COMP_CWORD=$#
    (cd "$work" && _lpmaint && printf '%s\n' "${COMPREPLY[@]}")
}
for name in "${hostile[@]}"; do
    printf -v quoted '%q' "$name"
    for typed in "${name:0:2}" "${quoted:0:3}"; do
        got=$(offered levels "$typed")
        grep -qxF -- "$quoted" <<<"$got" || fail "completing $typed did not offer $quoted: $got"
    done
    eval "set -- $quoted" # the offered word, read back as the shell reads the command line
    [ "$1" = "$name" ] || fail "$quoted names $1, not $name"
done
[ -z "$(compgen -G "$work/PWNED*")" ] || fail "completion ran a queue's name"

# Help never asks the scheduler.
expect 0 env CUPS_SERVER="$work/none.sock" "$lpmaint" clean --help
[[ $out == "Usage: lpmaint [OPTIONS] clean QUEUE...|--all [all|black]"* ]] || fail "clean --help: $out"
expect 0 lpmaint --version
[ "$out" = "lpmaint $version" ] || fail "--version: $out, not lpmaint $version"

# With the private bus, lpmaint hears its job end from the scheduler: a job that takes a second
# costs at most 8 requests, where looking at it soon and then less often takes about 10. Without
# a bus, lpmaint looks at its job instead.
if [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
    cat >"$bin/backend/pause" <<'SH'
#!/bin/sh
# A device that takes a second over each job.
[ $# -eq 0 ] && { echo 'direct pause "Unknown" "Pause"'; exit 0; }
exec 3>&-
cat ${6:+"$6"} >/dev/null
sleep 1
SH
    chmod 0700 "$bin/backend/pause"
    lpadmin -p q-pause -E -v "pause:/" -P "$work/new.ppd"
    expect 0 lpmaint enable q-pause
    before=$(wc -l <"$work/log/access_log")
    expect 0 lpmaint clean q-pause
    asked=$(($(wc -l <"$work/log/access_log") - before))
    [ "$asked" -le 8 ] || fail "clean with job events made $asked requests: $(tail -n "$asked" "$work/log/access_log")"
    lpadmin -x q-pause
fi
expect 0 env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" "$lpmaint" clean q-six
[[ $out == "q-six: sent Clean all as job q-six-"*"
q-six: clean done (job q-six-"*")." ]] || fail "clean without a bus: $out"

# A user who is not root: maintenance and levels work, changing a queue is refused.
expect 0 as_nobody clean q-six
expect 0 as_nobody status q-six
expect 1 as_nobody enable q-new
[ "$err" = "lpmaint: enable needs an administrator of the scheduler: run it as root (sudo lpmaint enable q-new)." ] ||
    fail "enable as nobody: $err"
expect 1 as_nobody disable q-six
[[ $err == "lpmaint: disable needs an administrator"* ]] || fail "disable as nobody: $err"
# Keeping idle inkjets healthy, with idle times in seconds (the time is the point here): a
# queue with no history and no record gets a nozzle check, whose bytes reach the device; the same
# run again at once sends nothing, nor does a run after a job just printed; past its idle time
# one nozzle check, or a clean; none leaves the queue out; a paused queue is skipped; a value
# that cannot be used is named; lpmaint's record outlasts a purged history. status and the
# Prometheus form show the last use; the units verify.
export STATE_DIRECTORY=$work/state-lpmaint
record=$STATE_DIRECTORY/keep-alive
filter=maintremotejet # own's
mkdir -p "$work/devices/idle"
lpadmin -p q-idle -E -v "capture:$work/devices/idle" -P "$work/new.ppd"
expect 0 lpmaint enable q-idle
unknown="q-idle: no use known (no completed job in the scheduler's history, no exercise in lpmaint's record)"
expect 0 lpmaint keep-alive q-idle --dry-run
[ "$out" = "$unknown: lpmaint keep-alive would send nozzle-check; nothing sent (--dry-run)." ] ||
    fail "keep-alive --dry-run says $out $err"
[ -z "$(compgen -G "$work/devices/idle/job-*")" ] || fail "keep-alive --dry-run sent a job"
idle_jobs() { find "$work/devices/idle" -name 'job-*' | wc -l; }
exercised() { # keep-alive sends the exercise $1 (its line $2) and says so; one job more on the device
    local before
    before=$(idle_jobs)
    expect 0 lpmaint keep-alive q-idle
    [[ $out == *": $1.
q-idle: sent $2 as job q-idle-"*"
q-idle: $1 done (job q-idle-"*")." ]] || fail "keep-alive does not send $1: $out $err"
    [ "$(idle_jobs)" = $((before + 1)) ] || fail "keep-alive sent not one job"
    cmp "$(last_job "$work/devices/idle")" <(printf '#CUPS-COMMAND\n%s\n' "$2" | own /dev/stdin) ||
        fail "keep-alive's $1 sent other bytes"
    grep -q "^q-idle	[0-9]*	done$" "$record" || fail "keep-alive did not record its $1: $(cat "$record")"
}
exercised nozzle-check PrintSelfTestPage
[[ $out == "$unknown: nozzle-check."* ]] || fail "keep-alive on a queue never used: $out"
nothing() { # keep-alive sends nothing, for the reason given
    local before
    before=$(idle_jobs)
    expect "${2:-0}" lpmaint keep-alive q-idle "${@:3}"
    [[ "$out$err" == *"$1"* ]] || fail "keep-alive says $out $err, not $1"
    [ "$(idle_jobs)" = "$before" ] || fail "keep-alive sent a job: $out"
}
nothing "within its idle time of 7 days; nothing sent, the next exercise is due"
printed=$(print_job q-idle text)
[ "$(wait_for_job q-idle "$printed")" = completed ] || fail "q-idle: the text job did not complete"
nothing "(just now), within its idle time of 1 hour; nothing sent" 0 --idle 1h
lpadmin -p q-idle -o keep-alive-idle-default=1s
sleep 2
exercised nozzle-check PrintSelfTestPage
[[ $out == "q-idle: unused since "*", longer than its idle time of 1 second: nozzle-check."* ]] ||
    fail "keep-alive past the idle time: $out"
lpadmin -p q-idle -o keep-alive-exercise-default=clean
sleep 2
exercised clean "Clean all"
lpadmin -p q-idle -o keep-alive-exercise-default=none
sleep 2
nothing "q-idle: left out (exercise none); nothing sent."
lpadmin -p q-idle -o keep-alive-exercise-default=nozzle-check
"$cache/usr/sbin/cupsdisable" q-idle
nothing "but skipped: paused (cupsenable q-idle resumes it); nothing sent."
"$cache/usr/sbin/cupsenable" q-idle
lpadmin -p q-idle -o keep-alive-idle-default=soon
nothing "lpmaint: q-idle: keep-alive-idle-default=soon is no duration such as 7d, 36h or 90s; skipped." 1
lpadmin -p q-idle -o keep-alive-idle-default=7d
expect 0 lpmaint status q-idle
[[ $out == *"  keep-alive: last used "*"; nozzle-check every 7 days unused, next due "*"(in 7 days)"* ]] ||
    fail "status of a queue kept alive: $out"
expect 0 lpmaint status --prometheus
grep -Eq '^lpmaint_last_used_timestamp_seconds\{queue="q-idle"\} [1-9][0-9]*$' <<<"$out" ||
    fail "no last use in the Prometheus form: $out"
# A purged history: the record still tells the last exercise; without it, no use is known.
request Purge-Jobs >"$work/request.test"
ipp q-idle >/dev/null
nothing "within its idle time of 7 days; nothing sent"
rm "$record"
exercised nozzle-check PrintSelfTestPage
[[ $out == "$unknown: nozzle-check."* ]] || fail "keep-alive with no history and no record: $out"
unset STATE_DIRECTORY
sed "s|^ExecStart=[^ ]*|ExecStart=$work/prefix/bin/lpmaint|" "$units/lpmaint-keep-alive.service" \
    >"$work/lpmaint-keep-alive.service"
cp "$units/lpmaint-keep-alive.timer" "$work/"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$work/lpmaint-keep-alive.service" "$work/lpmaint-keep-alive.timer" ||
        fail "systemd-analyze finds fault with the keep-alive units"
fi

# A queue whose PPD file is a symbolic link, as configuration management sets queues up: the
# scheduler keeps the file but does not hand it out. lpmaint never takes it for a raw queue:
# enable, disable and status say so in one line, with what to do, and change nothing.
lpadmin -p q-linked -E -v "capture:$work/devices/new" -P "$work/new.ppd"
expect 0 lpmaint enable q-linked
mv "$work/root/ppd/q-linked.ppd" "$work/linked.ppd"
ln -s "$work/linked.ppd" "$work/root/ppd/q-linked.ppd"
cp "$work/linked.ppd" "$work/linked.before"
link_kept() { [ -L "$work/root/ppd/q-linked.ppd" ] && cmp -s "$work/linked.ppd" "$work/linked.before"; }
unserved="lpmaint: The scheduler does not hand out the PPD file of q-linked (its model: Test), so lpmaint cannot read it and changed nothing. The scheduler hands out no PPD file that is a symbolic link: give the queue the file itself (lpadmin -p q-linked -P FILE), then try again."
for command in "enable q-linked --language escp2" "disable q-linked" "status q-linked"; do
    read -r -a words <<<"$command"
    expect 1 lpmaint "${words[@]}"
    [ "$err" = "$unserved" ] || fail "$command on a linked PPD file: $err"
done
link_kept || fail "a linked PPD file was changed"
[ "$(printer_attribute q-linked printer-make-and-model)" = Test ] ||
    fail "q-linked lost its model: $(printer_attribute q-linked printer-make-and-model)"
# The package, last since its removal gives back every queue: its lpmaint gives a queue
# maintenance; removing it with no scheduler to reach names the queues that still send command
# files to the filters, one given by hand too; removing it gives the queue back through the
# scheduler, byte for byte, and names only the one given by hand and the one whose linked PPD
# file it cannot read, saying why. An upgrade changes nothing.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
    (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
    dpkg-deb -x "$work"/deb/*.deb "$work/package"
    dpkg-deb -e "$work"/deb/*.deb "$work/package/DEBIAN"
    lpadmin -p q-package -E -v "capture:$work/devices/new" -P "$work/new.ppd"
    cp "$work/root/ppd/q-package.ppd" "$work/package.before"
    sed 's/"text\/plain application\/vnd.cups-raw 0 -"/"application\/vnd.cups-command application\/vnd.cups-raw 0 maintremotejet"/' \
        "$work/new.ppd" >"$work/hand.ppd"
    lpadmin -p q-hand -E -v "capture:$work/devices/new" -P "$work/hand.ppd"
    expect 0 "$work/package/usr/bin/lpmaint" enable q-package
    remove_package() {
        env PATH="$work/package/usr/bin:$PATH" CUPS_SERVERROOT="$work/root" "$@" \
            sh "$work/package/DEBIAN/prerm" remove
    }
    expect 0 remove_package CUPS_SERVER="$work/none.sock"
    [[ $err == "lpmaint: Unable to connect to the scheduler"*"
maintfilters: these queues still send maintenance command files to its filters: "*"q-hand"*"q-package"* ]] ||
        fail "removing the package with no scheduler: $err"
    expect 0 remove_package
    [[ $out == *"q-package: maintenance off; the queue is as it was before."* ]] || fail "removing the package says $out"
    cmp "$work/root/ppd/q-package.ppd" "$work/package.before" || fail "removing the package did not give q-package back"
    [[ $err == "$unserved
maintfilters: these queues still send maintenance command files to its filters: q-hand q-linked
"*'run "lpmaint disable q-hand q-linked"'* ]] || fail "removing the package names: $err"
    link_kept || fail "removing the package changed a linked PPD file"
    upgrade=$(env PATH="$work/package/usr/bin:$PATH" sh "$work/package/DEBIAN/prerm" upgrade "$version" 2>&1)
    [ -z "$upgrade" ] || fail "an upgrade's prerm says $upgrade"
else
    echo "cpack or dpkg-deb missing: the package's removal not tested"
fi
echo "lpmaint against the scheduler: ok"
