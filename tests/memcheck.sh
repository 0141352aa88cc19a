#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a filter under valgrind's memcheck on a command file and on a megabyte-long line, and
# checks that it makes no memory error and that its only heap blocks are the C library's own
# for the input: its buffer, and the stream itself when opened by name. Standard output's buffer
# is the filter's own.
set -euo pipefail
valgrind=$1 program=$2 example=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the number of heap allocations; fails on any memcheck error.
allocations() {
    "$valgrind" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
        --log-file="$work/log" "$@" >/dev/null 2>"$work/err" || {
        cat "$work/log" "$work/err" >&2
        return 1
    }
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/log" | tr -d ,
}

expect() {
    if [ "$1" != "$2" ]; then
        echo "$3: $1 heap allocations, expected $2" >&2
        cat "$work/log" >&2
        exit 1
    fi
}

{ printf 'Clean '; head -c 1048576 /dev/zero | tr '\0' 'x'; printf '\nPrintSelfTestPage\n'; } >"$work/long"

expect "$(allocations "$program" 1 user title 1 "" "$example")" 2 "example by name"
expect "$(allocations "$program" 1 user title 1 "" <"$example")" 1 "example on standard input"
expect "$(allocations "$program" 1 user title 1 "" "$work/long")" 2 "megabyte line by name"
echo "memcheck: no errors; heap holds only stream buffers"
