#!/bin/bash
# pacmd's options are described in three places: its help texts, its man page and the reference
# page. The help is what the program takes; the other two must name exactly those options.
# usage: check-pacmd-options.sh PACMD MAN_PAGE REFERENCE_PAGE
set -euo pipefail
pacmd=$1 man_page=$2 reference=$3

# Lines that show other programs (systemctl --now, curl --data-binary) are not pacmd's.
options() { grep -vE '(systemctl|curl|jq|schtasks|padevice|mail) ' | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u; }

help=$(
  {
    "$pacmd" --help
    for command in speak settings check groups messages schedule history; do
      "$pacmd" "$command" --help
    done
  } | options
)
# roff writes a hyphen as \- ; only the option's own spelling counts.
man=$(sed 's/\\-/-/g' "$man_page" | options)
# The reference names options in code spans: `--every DURATION`, `--hosts -`.
reference_options=$(grep -oE -- '`--[a-z][a-z0-9-]+[^`]*`' "$reference" | options)

status=0
compare() {
  local name=$1 listed=$2
  local missing extra
  missing=$(comm -23 <(echo "$help") <(echo "$listed"))
  extra=$(comm -13 <(echo "$help") <(echo "$listed"))
  if [[ -n $missing ]]; then
    echo "$name does not name these options of pacmd's help:" $missing
    status=1
  fi
  if [[ -n $extra ]]; then
    echo "$name names options pacmd's help does not have:" $extra
    status=1
  fi
}
compare "the man page ($man_page)" "$man"
compare "the reference ($reference)" "$reference_options"
[[ $status == 0 ]] && echo "$(echo "$help" | wc -l) options, the same in the help, the man page and the reference"
exit $status
