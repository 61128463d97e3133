#!/usr/bin/env bash
# The example files under docs/examples are what pacmd reads without a fault: every schedule
# passes `pacmd schedule check` with the example groups and messages, the groups read without an
# error line, and every saved message is listed and may be spoken (its variables and characters).
# Usage: check-examples.sh PACMD EXAMPLES_FOLDER
set -euo pipefail
pacmd=$1
examples=$2

# A home of the check's own: pacmd reads the examples as a user's configuration and never the
# user running the test's; the examples are copied so nothing can be written beside them.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/state" "$scratch/data" "$scratch/cache" "$scratch/system"
cp -R "$examples" "$scratch/config"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
       XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" PACMD_SYSTEM_CONFIG="$scratch/system"
unset PACMD_LOG PACMD_HOST

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs pacmd with ARGS; fails when it exits other than 0 or prints an error line (anything but
# the listing and its "... in FOLDER:" heading).
expect_clean() {
  local what=$1; shift
  local out err status=0
  out=$("$pacmd" "$@" 2>"$scratch/stderr") || status=$?
  err=$(grep -v -E '^(Groups|Messages) in .*:$' "$scratch/stderr" || true)
  printf '%s\n' "$out"
  if [[ $status -ne 0 || -n $err ]]; then
    fail "$what: exit status $status"
    [[ -z $err ]] || printf '  %s\n' "$err"
  fi
}

[[ -d $scratch/config/pacmd/groups && -d $scratch/config/pacmd/messages ]] ||
  fail "$examples is not a pacmd configuration folder (pacmd/groups, pacmd/messages)"

shopt -s nullglob
schedules=("$scratch"/config/*.toml "$scratch"/config/*/*.toml)
[[ ${#schedules[@]} -gt 0 ]] || fail "no schedule in $examples"
for schedule in "${schedules[@]}"; do
  expect_clean "pacmd schedule check ${schedule#"$scratch/config/"}" schedule check "$schedule"
done

groups=("$scratch"/config/pacmd/groups/*)
[[ ${#groups[@]} -gt 0 ]] || fail "no group in $examples/pacmd/groups"
expect_clean "pacmd groups --tree" groups --tree
# Every group file is listed: a file the reader skipped would be missing here.
listing=$("$pacmd" groups 2>/dev/null || true)
for group in "${groups[@]}"; do
  name=${group##*/}
  [[ $'\n'$listing == *$'\n'"$name: "* ]] || fail "group \"$name\" is not listed by pacmd groups"
done

messages=("$scratch"/config/pacmd/messages/*)
[[ ${#messages[@]} -gt 0 ]] || fail "no message in $examples/pacmd/messages"
message_listing=$("$pacmd" messages 2>/dev/null || true)
expect_clean "pacmd messages" messages
for message in "${messages[@]}"; do
  name=${message##*/}
  [[ $'\n'$message_listing == *$'\n'"$name: "* ]] || fail "message \"$name\" is not listed by pacmd messages"
  # Its variables and characters are checked as a schedule's event naming it has them checked
  # (nothing is sent: check reads the file and what it names).
  printf '[[event]]\nname = "try"\ntime = "08:00"\nhost = "127.0.0.1:9"\nspeak.message = "%s"\n' \
    "$name" >"$scratch/message.toml"
  expect_clean "message \"$name\" as an event speaks it" schedule check "$scratch/message.toml"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures example check(s) failed"
  exit 1
fi
echo "every example is valid"
