#!/usr/bin/env bash
# Installs the project into a temporary prefix and checks what an administrator gets: both
# filters in the spooler's filter folder with mode 0755, manual pages that render without a
# warning, and a Debian package whose unpacked filters write the same bytes as the built ones.
set -euo pipefail
build=$1 source=$2
example=$source/examples/weekly-maintenance.cmd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in maintremotejet maintbjlscript; do
    installed=$work/prefix/lib/cups/filter/$program
    [ "$(stat -c %a "$installed")" = 755 ] || fail "$installed has mode $(stat -c %a "$installed")"
    page=$work/prefix/share/man/man8/$program.8
    [ -f "$page" ] || fail "no manual page $page"
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
    groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | grep -q "job-id user title copies options" ||
        fail "$page renders without its synopsis"
done

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/unpacked"
for program in maintremotejet maintbjlscript; do
    unpacked=$work/unpacked/usr/lib/cups/filter/$program
    [ -x "$unpacked" ] || fail "$deb holds no $program"
    [ -f "$work/unpacked/usr/share/man/man8/$program.8" ] || fail "$deb holds no manual page for $program"
    cmp <("$unpacked" 1 alice title 1 "" "$example") <("$build/$program" 1 alice title 1 "" "$example") ||
        fail "$program from the package writes other bytes"
done
echo "install, manual pages and package: ok"
