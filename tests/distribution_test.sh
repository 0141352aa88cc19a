#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the build and its Debian package as a distribution would: hardening-check on both
# filters and lpmaint where it is built (control-flow protection aside: this toolchain's start
# files carry none), and lintian
# --pedantic on the package built as the README builds it, under a umask that would leave
# folders group-writable, with no error or warning. Exits 77 (skipped) without those tools.
set -euo pipefail
build=$1
for tool in hardening-check lintian; do
    command -v "$tool" >/dev/null || {
        echo "$tool not installed: skipped"
        exit 77
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

programs=("$build/maintremotejet" "$build/maintbjlscript")
[ -x "$build/lpmaint/lpmaint" ] && programs+=("$build/lpmaint/lpmaint")
hardening-check --nocfprotection "${programs[@]}"

umask 0002
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
# lintian says on standard error that it runs as root; its findings go to standard output.
report=$(lintian --pedantic --info "$work"/*.deb 2>/dev/null)
echo "$report"
if grep -q '^[EW]: ' <<<"$report"; then
    echo "FAIL: lintian finds errors or warnings" >&2
    exit 1
fi
echo "hardening and lintian: ok"
