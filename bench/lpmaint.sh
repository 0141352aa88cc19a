#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures lpmaint against a private scheduler, as the tests run one (root; the spooler's own
# programs), and prints its tables with their targets:
# - A maintenance command: the time from the job's end (its device's last act) to lpmaint's exit,
#   p50 and p95 over many back-to-back runs, and the requests it makes; for a job that takes
#   3 s and one that ends at once; with the scheduler's job events (its D-Bus notifier on a
#   private system bus), with events while another subscription on the queue is held, listening
#   on a bus where no signal comes, and without events (lpmaint then looks at the job). Targets: with events p95 <= 50 ms and at most
#   8 requests; a job that ends at once seen within 150 ms every way.
# - lpmaint status in each form beside lpstat -l -p, on fleets of 1,000 PostScript queues,
#   1,000 mixed and 5,000 mixed queues (BENCH_FLEETS): wall time (the median of interleaved
#   runs), the scheduler's CPU time (their mean) and the requests (from its access log). Target:
#   at most 2x lpstat on wall and CPU. Mixed: 80 % raster (no command files), 15 % PostScript
#   (command files, no maintenance filter), 5 % with maintenance.
# - levels --all: the requests it makes a queue.
# Reports each target as met or missed; fails only when a measurement could not be taken.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-20}
fleets=${BENCH_FLEETS:-postscript:1000 mixed:1000 mixed:5000}

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build=$source/build cache=$source/build/spooler-cache download=download
lpmaint=$build/lpmaint/lpmaint
[ -x "$lpmaint" ] || { echo "lpmaint is not built (no libcups development files)"; exit 1; }
# shellcheck source=../tests/private_scheduler.sh source-path=SCRIPTDIR
. "$source/tests/private_scheduler.sh"
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no dbus-daemon for the private bus"
# A second bus, where no scheduler signals: lpmaint listens, its jobs' subscriptions are made, and
# no signal ever comes, as when something holds them back. Stopped with the printers.
sed "s|unix:path=$work/bus<|unix:path=$work/silent-bus<|" "$work/bus.conf" >"$work/silent-bus.conf"
dbus-daemon --config-file="$work/silent-bus.conf" --nofork --nosyslog --print-address=3 \
    3>"$work/silent-bus.address" 2>/dev/null &
printer_pids+=("$!")
eventually test -s "$work/silent-bus.address" || fail "the second bus did not start"
lpstat() { "$cache/usr/bin/lpstat" "$@"; }
# The requests the scheduler has logged so far, one line each.
requests() { wc -l <"$work/log/access_log"; }
# The scheduler's CPU time so far, in milliseconds (user and system).
ticks=$(getconf CLK_TCK)
scheduler_cpu() { awk -v t="$ticks" '{ print ($14 + $15) * 1000 / t }' "/proc/$cupsd_pid/stat"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# The value at a fraction of the sorted numbers on standard input (nearest rank).
percentile() { sort -n | awk -v p="$1" '{ v[NR] = $1 } END { i = int(NR * p + 0.999999); print v[i < 1 ? 1 : i] }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "MISSED") }'; }

# A device that takes its job, holds it for the seconds its URI names, and writes the time it let
# go, in milliseconds, as its last act.
cat >"$bin/backend/timed" <<'SH'
#!/bin/sh
[ $# -eq 0 ] && { echo 'direct timed "Unknown" "Timed"'; exit 0; }
exec 3>&-
cat ${6:+"$6"} >/dev/null
seconds=${DEVICE_URI#timed:/}
sleep "${seconds%%/*}"
date +%s%3N >"/${DEVICE_URI#timed:/*/}"
SH
chmod 0700 "$bin/backend/timed"
plain='*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Bench"
*Product: "(Bench)"
*ModelName: "Bench"
*ShortNickName: "Bench"
*NickName: "Bench"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize'
cat >"$work/subscribe.test" <<'TEST'
{
  OPERATION Create-Printer-Subscriptions
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name root
  GROUP subscription-attributes-tag
  ATTR uri notify-recipient-uri dbus://
  ATTR keyword notify-events printer-state-changed,job-state-changed
  ATTR integer notify-lease-duration 0
}
TEST
short_p95=()
printf '%s\n*cupsFilter2: "application/vnd.cups-raster application/vnd.cups-raw 0 -"\n' "$plain" >"$work/raster.ppd"
printf '%s\n' "$plain" >"$work/postscript.ppd"

# 1. A maintenance command's end, with and without events, for a 3 s job and one that ends at
# once.
declare -A latency asked
for seconds in 3 0; do
    lpadmin -p bench -E -v "timed:/$seconds/$work/ended" -P "$work/raster.ppd"
    "$lpmaint" enable bench --language escp2 >/dev/null
    for _ in $(seq "$runs"); do
        for way in events held silent looking; do
            before=$(requests)
            case $way in
            events) "$lpmaint" clean bench >/dev/null ;;
            held) # a subscription of its own on the queue, as a desktop tool holds one
                "$cache/usr/bin/ipptool" "ipp://127.0.0.1:$port/printers/bench" "$work/subscribe.test" >/dev/null
                "$lpmaint" clean bench >/dev/null ;;
            silent) DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/silent-bus "$lpmaint" clean bench >/dev/null ;;
            looking) DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus "$lpmaint" clean bench >/dev/null ;;
            esac
            exited=$(now_ms)
            latency[$seconds,$way]+="$((exited - $(cat "$work/ended"))) "
            asked[$seconds,$way]+="$(($(requests) - before)) "
        done
        printf '.' >&2
    done
    lpadmin -x bench
done
echo >&2

# 2. The fleets, each made from nothing, its tools measured interleaved.
tools=("lpstat -l -p" "lpmaint status" "lpmaint status --script" "lpmaint status --json" "lpmaint status --prometheus")
run_tool() {
    case $1 in
    lpstat*) lpstat -l -p ;;
    *) read -r -a words <<<"${1#lpmaint }"; "$lpmaint" "${words[@]}" ;;
    esac
}
declare -A wall cpu count median first
for fleet in $fleets; do
    kind_of=${fleet%%:*} size=${fleet#*:}
    for i in $(seq "$size"); do
        kind=postscript
        if [ "$kind_of" = mixed ]; then
            kind=raster
            [ $((i % 20)) -lt 3 ] && kind=postscript
        fi
        if [ "$kind_of" = mixed ] && [ $((i % 20)) -eq 3 ]; then
            # With maintenance, on a device that takes each job at once.
            lpadmin -p "fleet$i" -E -v "timed:/0/$work/fleet-ended" -P "$work/$kind.ppd"
            "$lpmaint" enable "fleet$i" --language escp2 >/dev/null
        else
            lpadmin -p "fleet$i" -E -v "socket://127.0.0.1:9/?snmp=false" -P "$work/$kind.ppd"
        fi
    done
    sleep 2 # the last change's second has passed
    # The first status, with nothing kept: it reads the PPD file of every queue that takes
    # command files. Shown, not a target.
    rm -rf "${XDG_CACHE_HOME:?}/lpmaint"
    before=$(requests) cpu_before=$(scheduler_cpu) start=$(now_ms)
    "$lpmaint" status >/dev/null
    first[$fleet]="$(($(now_ms) - start)) ms, scheduler CPU $(awk -v a="$cpu_before" -v b="$(scheduler_cpu)" 'BEGIN { print b - a }') ms, $(($(requests) - before)) requests"
    for tool in "${tools[@]}"; do run_tool "$tool" >/dev/null; done # once, as every run after
    for _ in $(seq 9); do
        for tool in "${tools[@]}"; do
            before=$(requests) cpu_before=$(scheduler_cpu) start=$(now_ms)
            run_tool "$tool" >/dev/null
            wall[$fleet,$tool]+="$(($(now_ms) - start)) "
            cpu[$fleet,$tool]+="$(awk -v a="$cpu_before" -v b="$(scheduler_cpu)" 'BEGIN { print b - a }') "
            count[$fleet,$tool]=$(($(requests) - before))
        done
    done
    if [ "$kind_of" = mixed ] && [ -z "${levels_requests:-}" ]; then
        # levels --all on the 5 % with maintenance.
        with=$( ("$lpmaint" status --script || true) | awk -F '\t' '$1 == "queue" && $3 == "on"' | wc -l)
        before=$(requests)
        "$lpmaint" levels --all >/dev/null 2>&1 || true
        levels_requests=$(awk -v r="$(($(requests) - before))" -v q="$with" 'BEGIN { printf "%.1f", r / q }')
    fi
    for i in $(seq "$size"); do lpadmin -x "fleet$i"; done
    printf '.' >&2
done
echo >&2

printf '%s, %d runs each way\n\n' "$(uname -m)" "$runs"
printf '| maintenance command | job | job end to exit, p50 | p95 | requests (max) |\n|---|---|---|---|---|\n'
for seconds in 3 0; do
    for way in events held silent looking; do
        p50=$(tr ' ' '\n' <<<"${latency[$seconds,$way]}" | grep . | percentile 0.5)
        p95=$(tr ' ' '\n' <<<"${latency[$seconds,$way]}" | grep . | percentile 0.95)
        most=$(tr ' ' '\n' <<<"${asked[$seconds,$way]}" | grep . | sort -n | tail -n 1)
        printf '| %s | %s s | %s ms | %s ms | %s |\n' "$way" "$seconds" "$p50" "$p95" "$most"
        [ "$way,$seconds" = events,3 ] && events_p95=$p95 events_requests=$most
        [ "$seconds" = 0 ] && short_p95[${#short_p95[@]}]=$p95
    done
done
printf '\n| fleet | tool | wall, median | scheduler CPU, mean | requests | wall / lpstat | CPU / lpstat |\n|---|---|---|---|---|---|---|\n'
for fleet in $fleets; do
    for tool in "${tools[@]}"; do
        w=$(tr ' ' '\n' <<<"${wall[$fleet,$tool]}" | grep . | percentile 0.5)
        # The scheduler's clock counts in ticks (often 10 ms): the mean over the runs.
        c=$(tr ' ' '\n' <<<"${cpu[$fleet,$tool]}" | awk 'NF { s += $1; n++ } END { printf "%.1f", s / n }')
        median[$fleet,$tool,wall]=$w median[$fleet,$tool,cpu]=$c
        rw=$(awk -v l="$w" -v s="${median[$fleet,lpstat -l -p,wall]}" 'BEGIN { printf "%.2f", (s > 0 ? l / s : 0) }')
        rc=$(awk -v l="$c" -v s="${median[$fleet,lpstat -l -p,cpu]}" 'BEGIN { printf "%.2f", (s > 0 ? l / s : 0) }')
        printf '| %s | %s | %s ms | %s ms | %s | %s | %s |\n' "$fleet" "$tool" "$w" "$c" "${count[$fleet,$tool]}" "$rw" "$rc"
        [ "$tool" = "lpstat -l -p" ] || worst=$(awk -v a="${worst:-0}" -v b="$rw" -v c="$rc" 'BEGIN { m = a; if (b > m) m = b; if (c > m) m = c; print m }')
    done
done
for fleet in $fleets; do printf '\n%s: the first status, with nothing kept: %s\n' "$fleet" "${first[$fleet]}"; done
printf '\nlevels --all: %s requests a queue\n' "${levels_requests:-?}"
printf '\n| target | measured | |\n|---|---|---|\n'
printf '| events: p95 job end to exit <= 50 ms | %s ms | %s |\n' "$events_p95" "$(verdict "$events_p95" 50)"
printf '| events: requests <= 8 | %s | %s |\n' "$events_requests" "$(verdict "$events_requests" 8)"
short_worst=$(printf '%s\n' "${short_p95[@]}" | sort -n | tail -n 1)
printf '| a job that ends at once: p95 <= 150 ms, every way | %s ms | %s |\n' "$short_worst" "$(verdict "$short_worst" 150)"
printf '| status, every form and fleet: <= 2 x lpstat -l -p, wall and CPU | %s x | %s |\n' "$worst" "$(verdict "$worst" 2)"
