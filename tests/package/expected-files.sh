# The files an installation holds, relative to its prefix, one a line, sorted. Sourced by the
# package checks; $programs holds the programs the build makes, $PA_ICON_SIZES the icon sizes.
expected_files() {
  {
    local program
    for program in "${programs[@]}"; do
      echo "bin/$program"
      echo "share/man/man1/$program.1.gz"
    done
    if [[ " ${programs[*]} " == *" pacommander "* ]]; then
      echo share/applications/pacommander.desktop
      local size
      for size in ${PA_ICON_SIZES:?}; do echo "share/icons/hicolor/${size}x${size}/apps/pacommander.png"; done
      echo share/icons/hicolor/scalable/apps/pacommander.svg
    fi
    if [[ " ${programs[*]} " == *" pacampus "* ]]; then
      echo share/applications/pacampus.desktop
    fi
    echo share/bash-completion/completions/pacmd
    echo lib/systemd/system/pacmd-schedule.service
    local doc
    for doc in copyright LICENSE NOTICE THIRD-PARTY-NOTICES; do echo "share/doc/pacommander/$doc"; done
  } | LC_ALL=C sort
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
