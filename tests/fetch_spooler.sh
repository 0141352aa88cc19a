#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the spooler's standalone filter runner into a cache folder: cupsfilter, its mime.types and
# libcups.so.2, taken from the distribution's packages with apt-get download and dpkg-deb. Only
# those three files are unpacked and the packages are deleted at once: nothing of the spooler's
# own filters and drivers is installed or kept. Does nothing when the folder is already filled.
set -euo pipefail
cache=$1
[ -x "$cache/usr/sbin/cupsfilter" ] && exit 0

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt downloads as its own unprivileged user where it can; the folder is that user's alone.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$download"; fi
(cd "$download" && apt-get download cups cups-daemon libcups2 >/dev/null)

mkdir -p "$cache"
dpkg-deb --fsys-tarfile "$download"/cups_*.deb | tar -x -C "$cache" ./usr/sbin/cupsfilter
dpkg-deb --fsys-tarfile "$download"/cups-daemon_*.deb |
    tar -x -C "$cache" ./usr/share/cups/mime/mime.types
dpkg-deb --fsys-tarfile "$download"/libcups2_*.deb |
    tar -x -C "$cache" --wildcards './usr/lib/*/libcups.so.2*'
