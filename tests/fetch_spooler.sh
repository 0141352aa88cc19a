#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Finds the spooler's own programs that the spooler tests run and prints the folder they sit
# under (usr/sbin/cupsd below it, and so on): the system's root when the machine has them all,
# else a cache folder. With "download" as the second argument, a cache that is not filled yet is
# filled from the distribution's packages with apt-get download and dpkg-deb: the scheduler
# (cupsd, its cups-exec and its D-Bus notifier), the standalone filter runner (cupsfilter), the clients (lp, lpstat,
# cancel, lpadmin, cupsenable, cupsdisable, ipptool), the network backends (socket, lpd, ipp), libcups and
# libpaper, and mime.types. Only those files are unpacked, so none of the filters and no other
# backend the packages carry ever reaches the disk, and the packages are deleted at once;
# nothing is installed. Without "download" nothing reaches for the network: a machine without
# the programs and without a filled cache makes this fail with the reason on standard output.
set -euo pipefail
cache=$(realpath -m "$1") download=${2:-}
wanted=(
    "cups ./usr/sbin/cupsfilter ./usr/lib/cups/backend-available/socket ./usr/lib/cups/backend-available/lpd"
    "cups-daemon ./usr/sbin/cupsd ./usr/lib/cups/daemon/cups-exec ./usr/lib/cups/backend/ipp ./usr/lib/cups/notifier/dbus ./usr/share/cups/mime/mime.types"
    "cups-client ./usr/bin/lp ./usr/bin/lpstat ./usr/bin/cancel ./usr/sbin/lpadmin ./usr/sbin/cupsaccept ./usr/sbin/cupsenable ./usr/sbin/cupsdisable"
    "cups-ipp-utils ./usr/bin/ipptool"
    "libcups2 ./usr/lib/*/libcups.so.2*"
    "libpaper1 ./usr/lib/*/libpaper.so.1*"
)

# Whether every wanted member is present below the folder $1.
complete() {
    local entry member
    for entry in "${wanted[@]}"; do
        for member in ${entry#* }; do
            # shellcheck disable=SC2086 # a library member is a pattern
            compgen -G "$1/${member#./}" >/dev/null || return 1
        done
    done
}
if complete ""; then echo /; exit 0; fi
if [ -f "$cache/complete" ] && complete "$cache"; then echo "$cache"; exit 0; fi
if [ "$download" != download ]; then
    echo "the spooler's programs are not on this machine, and downloading them was not asked for" \
        "(configure with -DMAINT_FETCH_SPOOLER=ON)"
    exit 1
fi

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt downloads as its own unprivileged user where it can; the folder is that user's alone.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$download"; fi
packages=()
for entry in "${wanted[@]}"; do packages+=("${entry%% *}"); done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
# A fresh machine may not have read the archive's package lists yet; root can.
if ! (cd "$download" && apt-get download "${packages[@]}" >/dev/null 2>&1); then
    if [ "$(id -u)" = 0 ]; then apt-get update >/dev/null 2>&1 || true; fi
    (cd "$download" && apt-get download "${packages[@]}" >/dev/null 2>&1) || {
        echo "apt-get download of the spooler's packages failed"
        exit 1
    }
fi

rm -rf "$cache"
mkdir -p "$cache"
cd "$download" # holds only the packages, so the shell leaves the members' patterns to tar
for entry in "${wanted[@]}"; do
    read -r package members <<<"$entry"
    # shellcheck disable=SC2086 # split into one pattern a member
    dpkg-deb --fsys-tarfile "${package}"_*.deb | tar -x -C "$cache" --wildcards $members
done
touch "$cache/complete"
echo "$cache"
