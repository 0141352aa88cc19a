#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the spooler's own programs that the spooler tests run into a cache folder, taken from the
# distribution's packages with apt-get download and dpkg-deb: the scheduler (cupsd and its
# cups-exec), the standalone filter runner (cupsfilter), the clients (lp, lpstat, cancel,
# lpadmin, cupsenable, cupsdisable, ipptool), libcups and libpaper, and mime.types. Only those
# files are unpacked, so none of the filters and backends the packages carry ever reaches the
# disk, and the packages are deleted at once; nothing is installed. Does nothing when the cache
# is already filled.
set -euo pipefail
cache=$(realpath -m "$1")
wanted=(
    "cups ./usr/sbin/cupsfilter"
    "cups-daemon ./usr/sbin/cupsd ./usr/lib/cups/daemon/cups-exec ./usr/share/cups/mime/mime.types"
    "cups-client ./usr/bin/lp ./usr/bin/lpstat ./usr/bin/cancel ./usr/sbin/lpadmin ./usr/sbin/cupsaccept ./usr/sbin/cupsenable ./usr/sbin/cupsdisable"
    "cups-ipp-utils ./usr/bin/ipptool"
    "libcups2 ./usr/lib/*/libcups.so.2*"
    "libpaper1 ./usr/lib/*/libpaper.so.1*"
)
[ -f "$cache/complete" ] && exit 0

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt downloads as its own unprivileged user where it can; the folder is that user's alone.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$download"; fi
packages=()
for entry in "${wanted[@]}"; do packages+=("${entry%% *}"); done
(cd "$download" && apt-get download "${packages[@]}" >/dev/null)

rm -rf "$cache"
mkdir -p "$cache"
cd "$download" # holds only the packages, so the shell leaves the members' patterns to tar
for entry in "${wanted[@]}"; do
    read -r package members <<<"$entry"
    # shellcheck disable=SC2086 # split into one pattern a member
    dpkg-deb --fsys-tarfile "${package}"_*.deb | tar -x -C "$cache" --wildcards $members
done
touch "$cache/complete"
