#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures lpmaint against a private scheduler, as the tests run one (root; the spooler's own
# programs), and prints two tables with their targets:
# - A maintenance command whose job takes 3 s: the time from the job's end (its device's last
#   act) to lpmaint's exit, p50 and p95 over many runs, and the requests the command makes; with
#   the scheduler's job events (its D-Bus notifier on a private system bus) and without them
#   (lpmaint then looks at the job). Targets with events: p95 <= 50 ms, at most 8 requests.
# - lpmaint status over 1,000 queues against lpstat -l -p: wall time (the median of interleaved
#   runs), the scheduler's CPU time (their mean) and the requests. Target: at most 2x lpstat on wall and CPU.
# The fleet: 800 raster queues (no command files), 150 PostScript queues (command files, but no
# maintenance filter) and 50 with maintenance; status reads the PPD files of those 200 only.
# Reports each target as met or missed; fails only when a measurement could not be taken.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-20}
job_seconds=${BENCH_JOB_SECONDS:-3}
queues=${BENCH_QUEUES:-1000}

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build=$source/build cache=$source/build/spooler-cache download=download
lpmaint=$build/lpmaint/lpmaint
[ -x "$lpmaint" ] || { echo "lpmaint is not built (no libcups development files)"; exit 1; }
# shellcheck source=../tests/private_scheduler.sh source-path=SCRIPTDIR
. "$source/tests/private_scheduler.sh"
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "no dbus-daemon for the private bus"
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
printf '%s\n*cupsFilter2: "application/vnd.cups-raster application/vnd.cups-raw 0 -"\n' "$plain" >"$work/raster.ppd"
printf '%s\n' "$plain" >"$work/postscript.ppd"

# 1. A maintenance command's end, with and without events.
lpadmin -p bench -E -v "timed:/$job_seconds/$work/ended" -P "$work/raster.ppd"
"$lpmaint" enable bench --language escp2 >/dev/null
declare -A latency asked
for _ in $(seq "$runs"); do
    for way in events looking; do
        before=$(requests)
        if [ "$way" = events ]; then
            "$lpmaint" clean bench >/dev/null
        else
            DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus "$lpmaint" clean bench >/dev/null
        fi
        exited=$(now_ms)
        latency[$way]+="$((exited - $(cat "$work/ended"))) "
        asked[$way]+="$(($(requests) - before)) "
    done
    printf '.' >&2
done
echo >&2

# 2. The fleet.
for i in $(seq "$queues"); do
    kind=raster
    [ $((i % 20)) -lt 3 ] && kind=postscript
    lpadmin -p "fleet$i" -E -v "file:///dev/null" -P "$work/$kind.ppd"
    if [ $((i % 20)) -eq 3 ]; then "$lpmaint" enable "fleet$i" --language escp2 >/dev/null; fi
done
lpadmin -x bench
declare -A wall cpu count median
for _ in $(seq 9); do
    for tool in lpstat lpmaint; do
        before=$(requests) cpu_before=$(scheduler_cpu) start=$(now_ms)
        if [ "$tool" = lpstat ]; then lpstat -l -p >/dev/null; else "$lpmaint" status >/dev/null; fi
        wall[$tool]+="$(($(now_ms) - start)) "
        cpu[$tool]+="$(awk -v a="$cpu_before" -v b="$(scheduler_cpu)" 'BEGIN { print b - a }') "
        count[$tool]=$(($(requests) - before))
    done
done

printf '%s, %s s jobs, %d runs each way\n\n' "$(uname -m)" "$job_seconds" "$runs"
printf '| maintenance command | job end to exit, p50 | p95 | requests (max) |\n|---|---|---|---|\n'
for way in events looking; do
    p50=$(tr ' ' '\n' <<<"${latency[$way]}" | grep . | percentile 0.5)
    p95=$(tr ' ' '\n' <<<"${latency[$way]}" | grep . | percentile 0.95)
    most=$(tr ' ' '\n' <<<"${asked[$way]}" | grep . | sort -n | tail -n 1)
    printf '| %s | %s ms | %s ms | %s |\n' "$way" "$p50" "$p95" "$most"
    [ "$way" = events ] && events_p95=$p95 events_requests=$most
done
printf '\n| %d queues | wall, median | scheduler CPU, mean | requests |\n|---|---|---|---|\n' "$queues"
for tool in lpstat lpmaint; do
    w=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | percentile 0.5)
    # The scheduler's clock counts in ticks (often 10 ms): the mean over the runs.
    c=$(tr ' ' '\n' <<<"${cpu[$tool]}" | awk 'NF { s += $1; n++ } END { printf "%.1f", s / n }')
    printf '| %s | %s ms | %s ms | %s |\n' "$([ "$tool" = lpstat ] && echo "lpstat -l -p" || echo "lpmaint status")" "$w" "$c" "${count[$tool]}"
    median[$tool,wall]=$w median[$tool,cpu]=$c
done
printf '\n| target | measured | |\n|---|---|---|\n'
printf '| events: p95 job end to exit <= 50 ms | %s ms | %s |\n' "$events_p95" "$(verdict "$events_p95" 50)"
printf '| events: requests <= 8 | %s | %s |\n' "$events_requests" "$(verdict "$events_requests" 8)"
for what in wall cpu; do
    r=$(awk -v l="${median[lpmaint,$what]}" -v s="${median[lpstat,$what]}" 'BEGIN { printf "%.2f", (s > 0 ? l / s : 0) }')
    printf '| status %s <= 2 x lpstat -l -p | %s x | %s |\n' "$what" "$r" "$(verdict "$r" 2)"
done
