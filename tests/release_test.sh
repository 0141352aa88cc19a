#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the release tarball with the dist target and checks it as a packager takes it: one top
# folder NAME-VERSION/ holding exactly the committed files, the same bytes when made twice, and
# manual pages that carry the release commit's date when the tarball is configured outside git,
# unpacked inside another repository with a commit of another date, in a far time zone and with
# no SOURCE_DATE_EPOCH. Exits 77 (skipped) outside the project's git checkout.
set -euo pipefail
build=$1 source=$2 name=$3 version=$4
if [ ! -e "$source/.git" ] || ! command -v git >/dev/null; then
    echo "not a git checkout: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
tarball=$build/$name-$version.tar.gz
top=$name-$version

rm -f "$tarball"
cmake --build "$build" --target dist >/dev/null
mv "$tarball" "$work/first.tar.gz"
cmake --build "$build" --target dist >/dev/null
cmp "$work/first.tar.gz" "$tarball" || fail "the tarball made twice differs"

listed=$(tar -tzf "$tarball" | grep -v '/$' | sort)
expected=$(git -C "$source" ls-tree -r --name-only HEAD | sed "s|^|$top/|" | sort)
[ "$listed" = "$expected" ] || fail "the tarball does not hold exactly the committed files:
$(diff <(echo "$expected") <(echo "$listed") || true)"

commit_time=$(git -C "$source" log -1 --format=%ct)
release_date=$(date -u -d "@$commit_time" +%Y-%m-%d)

# A packaging repository whose own last commit is years older, the tree unpacked inside it.
packaging=$work/packaging
mkdir "$packaging"
git -C "$packaging" init -q
GIT_COMMITTER_DATE="2001-02-03T04:05:06Z" git -C "$packaging" -c user.name=packager \
    -c user.email=packager@example.invalid commit -q --allow-empty -m packaging
tar -xzf "$tarball" -C "$packaging"
[ "$(cat "$packaging/$top/packaging/release-time")" = "$commit_time" ] ||
    fail "the tarball does not record its commit time"

env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati \
    cmake -S "$packaging/$top" -B "$work/build" -DBUILD_TESTING=OFF >"$work/configure" 2>&1 ||
    fail "configuring the tarball's tree failed: $(cat "$work/configure")"
for page in maintremotejet.8 maintbjlscript.8; do
    dated=$(sed -n 's/^\.TH [A-Z]* 8 \([0-9-]*\) .*/\1/p' "$work/build/man/$page")
    [ "$dated" = "$release_date" ] || fail "$page is dated $dated, not the release's $release_date"
done
echo "release tarball: committed files only, reproducible, dated by its commit"
