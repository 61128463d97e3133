#!/usr/bin/env bash
# Drives pacmd's bash completion the way bash does and checks what it offers.
#   check-completion.sh COMPLETION_FILE PACMD
set -euo pipefail
source "$1"
pacmd=$2
source "$(dirname "$0")/expected-files.sh"

# Completes the last word of the given command line.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _pacmd
  echo "${COMPREPLY[*]}"
}

expect() {
  [ "$2" = "$3" ] || fail "$1: offered '$3', expected '$2'"
}

expect "command words" "speak settings check groups messages schedule history" "$(offers "$pacmd" "")"
expect "history's options" "--since" "$(offers "$pacmd" history --sin)"
expect "a command word begun alike" "check" "$(offers "$pacmd" ch)"
expect "a command word begun" "settings" "$(offers "$pacmd" se)"
expect "the text to speak is free" "" "$(offers "$pacmd" speak hel)"
expect "an option's value is free" "" "$(offers "$pacmd" settings --phone "")"
expect "options begun" "--host" "$(offers "$pacmd" speak --ho | tr ' ' '\n' | grep -x -- --host)"
expect "options from --help" "--version" "$(offers "$pacmd" --vers)"
expect "the short option" "-v" "$(offers "$pacmd" speak -v)"
if "$pacmd" --help | grep -q -- --hosts; then
  cd "$(mktemp -d)"
  touch building-a.txt
  expect "a hosts file" "building-a.txt" "$(offers "$pacmd" speak --hosts bui)"
fi
# Group names come from the folder of groups, not from the working folder.
export XDG_CONFIG_HOME=$(mktemp -d)
mkdir -p "$XDG_CONFIG_HOME/pacmd/groups"
touch "$XDG_CONFIG_HOME/pacmd/groups/lobby" "$XDG_CONFIG_HOME/pacmd/groups/library"
expect "a group" "lobby" "$(offers "$pacmd" speak --group lob)"
expect "groups begun alike" "library lobby" "$(offers "$pacmd" speak --group l | tr ' ' '\n' | sort | xargs)"
# Saved messages come from the messages folder beside them.
mkdir -p "$XDG_CONFIG_HOME/pacmd/messages"
touch "$XDG_CONFIG_HOME/pacmd/messages/lockdown" "$XDG_CONFIG_HOME/pacmd/messages/all-clear"
expect "a message" "lockdown" "$(offers "$pacmd" speak --message lo)"
expect "an interval is free" "" "$(offers "$pacmd" speak --every "")"
# With --system, those of the machine's folder (PACMD_SYSTEM_CONFIG stands in for /etc).
export PACMD_SYSTEM_CONFIG=$(mktemp -d)
mkdir -p "$PACMD_SYSTEM_CONFIG/pacmd/groups" "$PACMD_SYSTEM_CONFIG/pacmd/messages"
touch "$PACMD_SYSTEM_CONFIG/pacmd/groups/gym" "$PACMD_SYSTEM_CONFIG/pacmd/messages/lunch"
expect "a machine's group" "gym" "$(offers "$pacmd" speak --system --group g)"
expect "a machine's message" "lunch" "$(offers "$pacmd" --system speak --message l)"
expect "not the user's with --system" "" "$(offers "$pacmd" speak --system --group lob)"
rm -r "$XDG_CONFIG_HOME" "$PACMD_SYSTEM_CONFIG"
unset PACMD_SYSTEM_CONFIG
expect "run's system option" "--system" "$(cd "$(mktemp -d)" && offers "$pacmd" schedule run x.toml --sy)"
# pacmd schedule: its verbs, then a schedule file (*.toml, or a folder on the way to one), then
# the options of that verb as `pacmd schedule --help` shows them.
cd "$(mktemp -d)"
mkdir terms
touch school.toml notes.txt record.log
expect "schedule's verbs" "check show next run pause resume hold release" "$(offers "$pacmd" schedule "")"
expect "schedule's verbs begun alike" "run resume release" "$(offers "$pacmd" schedule r)"
expect "a schedule file or a folder" "school.toml terms" "$(offers "$pacmd" schedule show "" | tr ' ' '\n' | sort | xargs)"
expect "nothing after the file" "" "$(offers "$pacmd" schedule check school.toml "")"
expect "run's options" "--grace --help --log --parallel --system --timeout" "$(offers "$pacmd" schedule run school.toml -- | tr ' ' '\n' | sort | xargs)"
expect "show's option begun" "--week" "$(offers "$pacmd" schedule show school.toml --w)"
expect "pause's option" "--for" "$(offers "$pacmd" schedule pause school.toml --f)"
expect "hold names no file" "" "$(offers "$pacmd" schedule hold "")"
expect "hold's options" "--for --help --reason" "$(offers "$pacmd" schedule hold -- | tr ' ' '\n' | sort | xargs)"
expect "the record" "record.log" "$(offers "$pacmd" schedule run school.toml --log rec)"
expect "the file after an option's value" "school.toml" "$(offers "$pacmd" schedule run --grace 5m sch)"
expect "a date is free" "" "$(offers "$pacmd" schedule show school.toml --date "")"
complete -p pacmd | grep -q -- '-F _pacmd' || fail "pacmd is not bound to the completion"
echo "completion offers what it should"
