#!/usr/bin/env bash
# The notices generator, on copies of Debian's copyright files in a scratch folder: it writes
# each component whole (version, licence, Debian's text, the licence texts that text refers to),
# and the Debian copyright file with a stanza per component; and when a copyright file or a licence
# text is missing, or a package is not installed, it stops naming the package and leaves no file.
#   check-notices-generator.sh GENERATOR COPYRIGHT-HEAD
set -euo pipefail
generator=$1 head=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Two Debian packages that the build installs, one with a copyright file of the test's own that
# refers to a licence text by name, as Debian's files do.
real=libcli11-dev referring=nlohmann-json3-dev
for package in $real $referring; do
  dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is not installed (scripts/setup.sh build)"
done
mkdir -p "$scratch/doc/$real" "$scratch/doc/$referring" "$scratch/licences"
cp "/usr/share/doc/$real/copyright" "$scratch/doc/$real/copyright"
cat >"$scratch/doc/$referring/copyright" <<'EOF'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2001 Somebody Else
License: Test-Licence

License: Test-Licence
 Its full text is in /usr/share/common-licenses/Test-Licence.
EOF
echo "The whole text of the test licence." >"$scratch/licences/Test-Licence"

components() {  # PACKAGE... : one component line each
  local package
  for package in "$@"; do
    printf 'Component %s|%s|Licence-%s|pacmd|usr/include/%s/*\n' "$package" "$package" "$package" "$package"
  done >"$scratch/components"
}
run() {  # DOC-DIR LICENCE-DIR: the generator's status, its error output in $scratch/err
  rm -f "$scratch/notices" "$scratch/copyright"
  # A file of an earlier build is never left to be packed in the place of a failed one.
  echo "stale" >"$scratch/notices"
  echo "stale" >"$scratch/copyright"
  PA_DOC_DIR=$1 PA_LICENCE_DIR=$2 bash "$generator" --copyright "$head" "$scratch/copyright" \
    "$scratch/components" "Notices of the test" "$scratch/notices" 2>"$scratch/err" >/dev/null
}

# Whole: every component with its version, licence and Debian's text, the referred text once.
components $real $referring
run "$scratch/doc" "$scratch/licences" || { cat "$scratch/err" >&2; fail "the generator failed"; }
notices=$(cat "$scratch/notices")
for package in $real $referring; do
  version=$(dpkg-query -W -f='${Version}' "$package")
  grep -qxF "Version: $version" <<<"$notices" || fail "no version $version of $package"
  grep -qxF "Licence: Licence-$package" <<<"$notices" || fail "no licence of $package"
  grep -qF "Debian package: $package (source: " <<<"$notices" || fail "no package $package"
  grep -qF "$(cat "$scratch/doc/$package/copyright")" <<<"$notices" || fail "not Debian's text of $package"
done
[ "$(grep -cxF "The whole text of the test licence." <<<"$notices")" = 1 ] ||
  fail "the licence text referred to is not there once"
copyright=$(cat "$scratch/copyright")
grep -qx "Files: usr/include/$referring/\*" <<<"$copyright" || fail "no stanza of $referring"
grep -qx "Copyright: 2001 Somebody Else" <<<"$copyright" || fail "not the stanza's copyright"
grep -qx "License: Test-Licence" <<<"$copyright" || fail "no licence paragraph of $referring"
grep -qx "License: Apache-2.0" <<<"$copyright" || fail "the project's own licence is gone"

# Each hole stops it, naming the package, and leaves no file behind.
rm "$scratch/licences/Test-Licence"
mkdir -p "$scratch/doc-without"
while IFS='|' read -r case packages doc licences named; do
  # shellcheck disable=SC2086  # the packages are words
  components $packages
  if run "$doc" "$licences"; then fail "$case: the generator succeeded"; fi
  grep -qF "$named" "$scratch/err" || fail "$case: the message does not name $named: $(cat "$scratch/err")"
  [ ! -e "$scratch/notices" ] && [ ! -e "$scratch/copyright" ] || fail "$case: a file was left behind"
  echo "$case: $(cat "$scratch/err")"
done <<EOF
no copyright file|$real $referring|$scratch/doc-without|$scratch/licences|$real
a package not installed|$real pa-no-such-package|$scratch/doc|$scratch/licences|pa-no-such-package
a licence text missing|$real $referring|$scratch/doc|$scratch/licences|$referring
EOF
echo "the notices are whole, or not made"
