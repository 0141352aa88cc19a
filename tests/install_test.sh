#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the project into a temporary prefix, under a umask that would leave folders
# group-writable, and checks what an administrator gets: both filters in the spooler's filter
# folder with mode 0755, their PPD lines, compressed manual pages that render without a warning
# and name this version, the copyright, changelog, README and example command files, folders of mode 0755 only; and a Debian
# package whose unpacked filters write the same bytes as the built ones. Where lpmaint is built,
# it is installed in bin, where every user finds it, with its manual page and packaged too, and no filter links the
# spooler's client library that it uses.
set -euo pipefail
build=$1 source=$2 version=$3
example=$source/examples/weekly-maintenance.cmd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
umask 0002

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pages=(maintremotejet maintbjlscript)
if [ -x "$build/lpmaint/lpmaint" ]; then
    pages+=(lpmaint)
    [ "$(stat -c %a "$prefix/bin/lpmaint")" = 755 ] || fail "lpmaint is not installed in bin with mode 0755"
fi
for program in maintremotejet maintbjlscript; do
    installed=$prefix/lib/cups/filter/$program
    if readelf -d "$installed" | grep -q 'NEEDED.*libcups'; then fail "$program links libcups"; fi
    [ "$(stat -c %a "$installed")" = 755 ] || fail "$installed has mode $(stat -c %a "$installed")"
    grep -q "^\*cupsFilter2: \".* 0 $program\"$" "$prefix/share/maintfilters/$program.ppd-lines" ||
        fail "no PPD lines for $program"
done
for program in "${pages[@]}"; do
    page=$prefix/share/man/man8/$program.8.gz
    [ -f "$page" ] || fail "no compressed manual page $page"
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
    rendered=$(zcat "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)
    grep -q "^SYNOPSIS" <<<"$rendered" || fail "$page renders without its synopsis"
    grep -q "maintfilters $version" <<<"$rendered" || fail "$page does not name version $version"
    for section in ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section" <<<"$rendered" || fail "$page has no $section section"
    done
    if command -v mandoc >/dev/null; then
        zcat "$page" >"$work/$program.8"
        mandoc -Tlint -W warning "$work/$program.8" || fail "$page: mandoc warns"
    else
        echo "mandoc not installed: its lint check skipped"
    fi
done
[ -f "$prefix/share/doc/maintfilters/copyright" ] || fail "no copyright file"
zcat "$prefix/share/doc/maintfilters/README.md.gz" | cmp - "$source/README.md" || fail "no README"
for example in "$source"/examples/*.cmd; do
    cmp "$example" "$prefix/share/doc/maintfilters/examples/${example##*/}" || fail "no ${example##*/}"
done
zcat "$prefix/share/doc/maintfilters/changelog.gz" | head -1 | grep -q "^maintfilters ($version)" ||
    fail "the changelog does not start with version $version"
loose=$(find "$prefix" -type d ! -perm 755)
[ -z "$loose" ] || fail "folders not of mode 0755: $loose"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/unpacked"
for program in maintremotejet maintbjlscript; do
    unpacked=$work/unpacked/usr/lib/cups/filter/$program
    [ -x "$unpacked" ] || fail "$deb holds no $program"
    [ -f "$work/unpacked/usr/share/man/man8/$program.8.gz" ] || fail "$deb holds no manual page for $program"
    cmp <("$unpacked" 1 alice title 1 "" "$example") <("$build/$program" 1 alice title 1 "" "$example") ||
        fail "$program from the package writes other bytes"
done
if [ -x "$build/lpmaint/lpmaint" ]; then
    [ -x "$work/unpacked/usr/bin/lpmaint" ] || fail "$deb holds no lpmaint"
    dpkg-deb -f "$deb" Depends | grep -q libcups2 || fail "$deb does not depend on libcups2 for lpmaint"
    # The daily reading of ink levels ships as units, never enabled by the package itself.
    for unit in lpmaint-levels.service lpmaint-levels.timer lpmaint-keep-alive.service \
        lpmaint-keep-alive.timer lpmaint-metrics.service lpmaint-metrics.timer; do
        [ -f "$work/unpacked/usr/lib/systemd/system/$unit" ] || fail "$deb holds no $unit"
    done
    [ -f "$work/unpacked/usr/share/bash-completion/completions/lpmaint" ] ||
        fail "$deb holds no bash completion for lpmaint"
    dpkg-deb -e "$deb" "$work/control"
    if cat "$work"/control/* | grep -v '^[[:space:]]*#' | grep -Eq '(systemctl|deb-systemd-helper).* enable'; then
        fail "$deb enables a unit"
    fi
    # Purging removes the links that enabled the units, also one made with systemctl enable, and
    # the mask that removal set: in a root of its own, as dpkg runs the scripts.
    if command -v deb-systemd-helper >/dev/null; then
        root=$work/root units=$root/usr/lib/systemd/system wants=$root/etc/systemd/system/timers.target.wants
        mkdir -p "$units" "$wants"
        cp "$work"/unpacked/usr/lib/systemd/system/* "$units/"
        as_dpkg() { env DPKG_ROOT="$root" DPKG_MAINTSCRIPT_PACKAGE=maintfilters DPKG_MAINTSCRIPT_NAME="$1" \
            sh "$work/control/$1" "$2"; }
        as_dpkg postinst configure
        ln -s /usr/lib/systemd/system/lpmaint-levels.timer "$wants/lpmaint-levels.timer"
        ln -s /usr/lib/systemd/system/lpmaint-keep-alive.timer "$wants/lpmaint-keep-alive.timer"
        rm "$units"/*
        as_dpkg postrm remove
        [ "$(readlink "$root/etc/systemd/system/lpmaint-levels.timer")" = /dev/null ] ||
            fail "removing the package leaves the timer unmasked"
        as_dpkg postrm purge
        left=$(find "$root/etc" -name 'lpmaint-*')
        [ -z "$left" ] || fail "purging the package leaves: $left"
    else
        echo "deb-systemd-helper not installed: purging the units' links not tested"
    fi
fi
echo "install, manual pages and package: ok"
