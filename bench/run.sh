#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures both filters against the plain C floor program and prints one table: a four-line
# job's whole-process wall and CPU time as the spooler pays them (medians over many interleaved
# runs, beside a byte-identical copy of the floor that shows the noise), its instructions
# (callgrind), wall time over a generated 100 MB command file (median of several runs, shown as
# information), heap allocations (memcheck) and peak resident memory. It reports each target as
# met or missed and fails only when a measurement could not be taken.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-5}
jobs=${BENCH_JOBS:-2000}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build-bench
programs=("$bin/bench/bench_floor" "$bin/maintremotejet" "$bin/maintbjlscript")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#CUPS-COMMAND\nClean black\nPrintSelfTestPage\nReportLevels\n' >"$work/job"

# 100 MiB of the kinds of lines a command file holds, in a seeded random order: a block repeated
# over and over would let the branch predictor learn it, which real files do not allow.
awk -v seed="${BENCH_SEED:-1}" -v size=$((100 * 1024 * 1024)) 'BEGIN {
    srand(seed)
    while (written < size) {
        kind = int(rand() * 9)
        if (kind == 0) line = sprintf("# pass %d", int(rand() * 100000))
        else if (kind == 1) line = "Clean all"
        else if (kind == 2) line = ""
        else if (kind == 3) line = sprintf("PrintAlignmentPage %d", int(rand() * 3))
        else if (kind == 4) line = sprintf("  SetAlignment %d -%d", int(rand() * 200), int(rand() * 50))
        else if (kind == 5) line = "PrintSelfTestPage"
        else if (kind == 6) line = "ReportLevels"
        else if (kind == 7) line = "\t# checked"
        else line = "Clean black"
        print line
        written += length(line) + 1
    }
}' >"$work/big"

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 1 bench title 1 "" "$2" \
        2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
allocations() {
    valgrind --tool=memcheck --leak-check=no "$1" 1 bench title 1 "" "$2" 2>&1 >/dev/null |
        sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,
}
# Field 1 of runstat's line is the wall time, field 2 the peak resident memory.
median_runstat() {
    for _ in $(seq "$runs"); do "$bin/bench/runstat" "$1" 1 bench title 1 "" "$2" | cut -d' ' -f"$3"; done |
        sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

declare -A result noise
# The whole-process figures: every program's jobs interleaved, the floor's copy among them.
cp "$bin/bench/bench_floor" "$work/floor_copy"
while read -r program wall cpu; do
    name=$(basename "$program")
    result[$name,wall]=$wall result[$name,cpu]=$cpu
done < <("$bin/bench/jobtime" "$jobs" "${BENCH_SEED:-1}" "$work/job" "${programs[@]}" "$work/floor_copy")
for program in "${programs[@]}"; do
    name=$(basename "$program")
    result[$name,insn]=$(instructions "$program" "$work/job")
    result[$name,time]=$(median_runstat "$program" "$work/big" 1)
    result[$name,heap_job]=$(allocations "$program" "$work/job")
    result[$name,heap_big]=$(allocations "$program" "$work/big")
    result[$name,rss_job]=$(median_runstat "$program" "$work/job" 2)
    result[$name,rss_big]=$(median_runstat "$program" "$work/big" 2)
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "MISSED") }'; }

printf '%s, %d MiB command file, its wall time and peak memory the median of %d runs; whole jobs the median of %d interleaved runs\n\n' \
    "$(uname -m)" $(($(stat -c %s "$work/big") >> 20)) "$runs" "$jobs"
printf '| measure | bench_floor | maintremotejet | maintbjlscript |\n|---|---|---|---|\n'
for row in "wall:wall µs, whole 4-line job" "cpu:CPU µs, whole 4-line job" "insn:instructions, 4-line job" "time:wall seconds, 100 MiB" "heap_job:heap allocations, 4-line job" \
    "heap_big:heap allocations, 100 MiB" "rss_job:peak KiB, 4-line job" "rss_big:peak KiB, 100 MiB"; do
    key=${row%%:*}
    printf '| %s | %s | %s | %s |\n' "${row#*:}" "${result[bench_floor,$key]}" \
        "${result[maintremotejet,$key]}" "${result[maintbjlscript,$key]}"
done

# One cell a filter: its measure KEY against the floor's, met when at most LIMIT times it.
ratio_row() {
    local label=$1 key=$2 limit=$3 name r cells=()
    for name in maintremotejet maintbjlscript; do
        r=$(ratio "${result[$name,$key]}" "${result[bench_floor,$key]}")
        cells+=("$r x floor, $(verdict "$r" "$limit")")
    done
    printf '| %s | %s | %s |\n' "$label" "${cells[@]}"
}
aa_shown=
# The noise: the floor's copy against the floor, the same bytes timed in the same rounds. A
# filter meets the 1.03 target when it is within that noise of it.
for key in wall cpu; do
    aa=$(ratio "${result[floor_copy,$key]}" "${result[bench_floor,$key]}")
    noise[$key]=$(awk -v r="$aa" 'BEGIN { d = r - 1; printf "%.3f", d < 0 ? -d : d }')
    aa_shown+="$key $aa x, "
done
printf "\nNoise: the floor's byte-identical copy runs %s the floor's time.\n" "${aa_shown%, }"
printf '\n| target | maintremotejet | maintbjlscript |\n|---|---|---|\n'
ratio_row "whole job wall <= 1.03 x floor (+ noise ${noise[wall]})" wall "$(awk -v n="${noise[wall]}" 'BEGIN { print 1.03 + n }')"
ratio_row "whole job CPU <= 1.03 x floor (+ noise ${noise[cpu]})" cpu "$(awk -v n="${noise[cpu]}" 'BEGIN { print 1.03 + n }')"
ratio_row "instructions <= 1.15 x floor" insn 1.15

cells=()
for name in maintremotejet maintbjlscript; do
    # The floor's allocations are exactly the C library's stream buffers for the same streams.
    if [ "${result[$name,heap_job]}" -le "${result[bench_floor,heap_job]}" ] &&
        [ "${result[$name,heap_big]}" -le "${result[bench_floor,heap_big]}" ]; then
        cells+=("met")
    else
        cells+=("MISSED")
    fi
done
printf '| %s | %s | %s |\n' "heap: stream buffers only" "${cells[@]}"
cells=()
for name in maintremotejet maintbjlscript; do
    # The peak of even the floor program wanders by about 128 KiB from run to run (where the
    # loader places things); memory that grew with the input would show as megabytes.
    d=$((result[$name,rss_big] - result[$name,rss_job]))
    cells+=("$(printf '%+d' "$d") KiB, $([ "$d" -le 256 ] && echo met || echo MISSED)")
done
printf '| %s | %s | %s |\n' "peak memory 100 MiB = 4 lines" "${cells[@]}"
