#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds this source tree twice, in two folders of different names and path lengths, with the
# same SOURCE_DATE_EPOCH and the project's own flags, and checks that both filters and the Debian package come out
# byte-identical.
set -euo pipefail
source=$1 compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
# The project's own build: a packager's flags, which may set paths of their own, stay out.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

# The tree's files: in a git checkout those git knows or would add, else all but build folders.
tree_files() {
    if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$source" ls-files -z --cached --others --exclude-standard
    else
        find . -path './build*' -prune -o -type f -print0
    fi | while IFS= read -r -d '' file; do
        [ -e "$file" ] && printf '%s\0' "$file"
    done
}

for copy in "$work/one" "$work/a-second-and-longer-folder"; do
    mkdir -p "$copy/src"
    (cd "$source" && tree_files | tar --null -T - -cf -) | tar -xf - -C "$copy/src"
    cmake -S "$copy/src" -B "$copy/src/build" -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
    cmake --build "$copy/src/build" >/dev/null
    (cd "$copy/src/build" && cpack -G DEB >/dev/null 2>&1)
done
for file in maintremotejet maintbjlscript "$(cd "$work/one/src/build" && ls ./*.deb)"; do
    cmp "$work/one/src/build/$file" "$work/a-second-and-longer-folder/src/build/$file" || {
        echo "FAIL: $file differs between the two builds" >&2
        exit 1
    }
done
echo "two builds in two folders: identical filters and package"
