#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR under two prefixes and checks that exactly the
# expected files land there, below DESTDIR and the prefix only, and that they work.
#   check-install.sh BUILD_DIR VERSION "PROGRAM..."
set -euo pipefail
source "$(dirname "$0")/install-check.sh"

for prefix in /usr /opt/pa-commander; do
  destdir=$scratch/root${prefix//\//-}
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >/dev/null
  root=$destdir$prefix

  outside=$(cd "$destdir" && find . -path ".$prefix" -prune -o \( -type f -o -type l \) -print)
  [ -z "$outside" ] || fail "installed outside $prefix: $outside"
  actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$actual" != "$(expected_files)" ]; then
    diff <(expected_files) <(echo "$actual") >&2 || true
    fail "files installed under $prefix differ from the expected ones (< expected, > installed)"
  fi

  for program in "${programs[@]}"; do
    [ -x "$root/bin/$program" ] || fail "$program is not executable"
    page=$(gzip -dc "$root/share/man/man1/$program.1.gz") || fail "$program.1.gz is not gzip"
    grep -q '^\.SH NAME' <<<"$page" || fail "$program.1 has no NAME section"
  done
  check_licence_files "$root/share/doc/pacommander"
  if [[ " ${programs[*]} " == *" pacmd "* ]]; then
    [ "$("$root/bin/pacmd" --version)" = "pacmd $version"$'\n'"Licence: Apache-2.0" ] ||
      fail "pacmd --version is not $version under Apache-2.0"
    page=$(gzip -dc "$root/share/man/man1/pacmd.1.gz")
    grep -q "pacmd $version" <<<"$page" || fail "pacmd.1 does not carry the version $version"
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS" \
      EXAMPLES; do
      grep -qx "\.SH \"\?$section\"\?" <<<"$page" || fail "pacmd.1 has no $section section"
    done
    # The hand-written page keeps up with the program: every option of the help is described
    # under COMMANDS or OPTIONS.
    options_section=$(sed -n '/^\.SH COMMANDS/,/^\.SH ENVIRONMENT/p' <<<"$page" | sed 's/\\-/-/g')
    for option in $("$root/bin/pacmd" --help | grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' |
      grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u); do
      grep -qE -- "^\.B[IR]? (.* )?\"?$option([ ,\"]|\$)" <<<"$options_section" ||
        fail "pacmd.1 does not describe $option"
    done
  fi
done
echo "installed as expected: ${programs[*]}"
