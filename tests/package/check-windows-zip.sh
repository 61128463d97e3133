#!/usr/bin/env bash
# The ZIP that `make windows` packed (cpack in BUILD_DIR): the programs, the README, the
# licence, the notice and the third-party notices, at its top, the last three as the source and the
# build have them.
#   check-windows-zip.sh BUILD_DIR VERSION PROGRAM...   (the programs as built, to be packed)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
source=$(cd "$(dirname "$0")/../.." && pwd)

zip=$build/pacommander-$version-win64.zip
[ -f "$zip" ] || fail "no $zip: run cpack in $build (make windows)"
for program in "$@"; do
  [ "$zip" -nt "$program" ] || fail "the zip is older than $program: run cpack in $build again"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch" || fail "$zip does not unpack"
listing=$(cd "$scratch" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(for program in "$@"; do basename "$program"; done |
  cat - <(printf '%s\n' LICENSE NOTICE README.md THIRD-PARTY-NOTICES) | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "the zip holds $(echo $listing), not $(echo $expected)"
for file in LICENSE NOTICE; do
  cmp -s "$scratch/$file" "$source/$file" || fail "the zip's $file is not the project's"
done
cmp -s "$scratch/THIRD-PARTY-NOTICES" "$build/THIRD-PARTY-NOTICES" ||
  fail "the zip's THIRD-PARTY-NOTICES is not the build's"
echo "$(basename "$zip") holds: $(echo $listing)"
