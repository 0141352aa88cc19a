#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs both filters under the spooler's standalone filter runner, cupsfilter, routed by a PPD
# line as an administrator would set it up, and checks that spooler and filter agree: the same
# bytes as the filter's own for a file by name and on standard input, a title and options with
# spaces, an unknown command's "ERROR: " line in the spooler's log with the job still a success,
# and a filter failure failing the spooler's run. Exits 77 (skipped) when cupsfilter cannot be had.
set -euo pipefail
build=$1 source=$2 cache=$3 download=${4:-}
example=$source/examples/weekly-maintenance.cmd
root=$("$source/tests/fetch_spooler.sh" "$cache" "$download") || { echo "$root: skipped"; exit 77; }
cache=${root%/}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*" >&2; cat "$work/log" >&2 2>/dev/null || true; exit 1; }

# A private configuration, and a server socket that does not exist, so nothing is contacted.
mkdir -p "$work/serverbin" "$work/serverroot"
cat >"$work/cups-files.conf" <<CONF
DataDir $cache/usr/share/cups
ServerBin $work/serverbin
ServerRoot $work/serverroot
CONF
export CUPS_SERVER=$work/no-such-socket
LD_LIBRARY_PATH=$(dirname "$(ls "$cache"/usr/lib/*/libcups.so.2)")
export LD_LIBRARY_PATH

# Runs cupsfilter on a PPD that routes command files to $program, its output in $work/out and
# its log in $work/log; extra arguments go to cupsfilter, standard input comes from $input.
# cupsfilter itself was once seen to die of a segmentation fault, never again in thousands of
# runs: a run killed by a signal is the runner's fault, not the filter's (whose own end the log
# tells), so it is repeated, and a runner that keeps crashing skips the test with the reason.
spool() {
    local status attempt
    for attempt in 1 2 3; do
        status=0
        "$cache/usr/sbin/cupsfilter" -c "$work/cups-files.conf" -p "$work/printer.ppd" -e \
            -i application/vnd.cups-command -m printer/maintenance "$@" \
            <"${input:-/dev/null}" >"$work/out" 2>"$work/log" || status=$?
        [ "$status" -lt 128 ] && return "$status"
        echo "cupsfilter died of signal $((status - 128)) (run $attempt); the filter's own end:" \
            "$(grep -o 'PID [0-9]* ([^)]*) [a-z].*' "$work/log" | tail -n 1)" >&2
    done
    echo "cupsfilter, the spooler's runner, keeps crashing: not a fault of the filter: skipped"
    exit 77
}

printf '#CUPS-COMMAND\nClean\nFrobnicate heads\nPrintSelfTestPage\n' >"$work/unknown.cmd"
mkdir "$work/unreadable.cmd"

for program in maintremotejet maintbjlscript; do
    filter=$(realpath "$build/$program")
    cp "$source/tests/plain-printer.ppd" "$work/printer.ppd"
    echo "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 $filter\"" \
        >>"$work/printer.ppd"
    own=$("$filter" 1 alice title 1 "" "$example" | od -An -tx1)

    spool -t "Weekly head check" -o "media=A4 paper" -o "note=two words" "$example" ||
        fail "$program: spooler run by file name failed"
    [ "$(od -An -tx1 "$work/out")" = "$own" ] || fail "$program: bytes by file name differ from the filter's own"
    grep -q 'argv\[3\]="Weekly head check"' "$work/log" || fail "$program: title not passed whole"

    input=$example spool -t "From standard input" || fail "$program: spooler run on standard input failed"
    [ "$(od -An -tx1 "$work/out")" = "$own" ] || fail "$program: bytes on standard input differ from the filter's own"

    spool "$work/unknown.cmd" || fail "$program: an unknown command failed the job"
    grep -q '^ERROR: Invalid printer command "Frobnicate heads"!$' "$work/log" ||
        fail "$program: the unknown command's error is not in the spooler's log"

    if spool "$work/unreadable.cmd"; then fail "$program: a filter failure passed"; fi
    grep -q '^ERROR: Unable to read command file' "$work/log" || fail "$program: no read error logged"
done
echo "spooler runs both filters: ok"
