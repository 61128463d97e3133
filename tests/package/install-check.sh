# The start both installation checks share (check-install.sh, check-deb.sh), sourced with their
# arguments BUILD_DIR VERSION "PROGRAM...": sets build, version and programs, loads the expected
# files, and makes a scratch folder that is removed on exit.
build=$1
version=$2
read -ra programs <<<"$3"
source "$(dirname "${BASH_SOURCE[0]}")/expected-files.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The licence, the notice and the third-party notices as the source and the build have them, and
# the copyright file with a stanza for each component of the notices that has one.
check_licence_files() {  # DOC_DIR
  local file package
  for file in LICENSE NOTICE; do
    cmp -s "$1/$file" "$(dirname "${BASH_SOURCE[0]}")/../../$file" ||
      fail "$1/$file is not the project's $file"
  done
  cmp -s "$1/THIRD-PARTY-NOTICES" "$build/THIRD-PARTY-NOTICES" ||
    fail "$1/THIRD-PARTY-NOTICES is not the build's"
  grep -qx 'License: Apache-2.0' "$1/copyright" || fail "the copyright file does not say Apache-2.0"
  for package in $(sed -n 's/^Debian package: \([^ ]*\) .*/\1/p' "$build/THIRD-PARTY-NOTICES"); do
    grep -q "^Comment: .*, from Debian's $package, compiled into " "$1/copyright" ||
      fail "the copyright file has no stanza of $package"
  done
}
