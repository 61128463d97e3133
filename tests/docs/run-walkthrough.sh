#!/usr/bin/env bash
# Runs a Markdown walk-through as a reader would: every ```sh block, as written and in order, as
# one bash script (set -euo pipefail), so that any command that fails fails the run. The programs
# are found on PATH, the given folders first (the build's pacmd and padevice); HOME and the XDG
# folders are a fresh temporary folder's, and so is the working directory. It runs in a private
# network namespace with loopback alone, so nothing it starts can reach another machine; where
# none can be made it exits 77 (skipped). Other blocks (console, bat, text, toml) are only shown.
# Usage: run-walkthrough.sh FILE.md [PROGRAM_FOLDER ...]
set -euo pipefail
readonly kLimitSeconds=200   # the whole walk-through; its own waits are bounded below this

if [[ $# -lt 1 || ! -f $1 ]]; then
  echo "usage: run-walkthrough.sh FILE.md [PROGRAM_FOLDER ...]" >&2
  exit 64
fi
page=$(cd "$(dirname -- "$1")" && pwd)/$(basename -- "$1")
self=$(cd "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)/$(basename -- "${BASH_SOURCE[0]}")

# Into a network namespace of our own: as root (CI) or as an unprivileged user's namespace.
if [[ ${PA_WALKTHROUGH_NETNS:-} != 1 ]]; then
  for unshare_options in -n -rn; do
    if unshare "$unshare_options" true 2>/dev/null; then
      PA_WALKTHROUGH_NETNS=1 exec unshare "$unshare_options" "$BASH" "$self" "$@"
    fi
  done
  echo "skipped: no private network namespace can be made here (unshare -n or -rn)"
  exit 77
fi
if ! ip link set lo up 2>/dev/null; then
  echo "skipped: loopback cannot be brought up in the private network namespace (ip link)"
  exit 77
fi

page_name=$(basename -- "$page")
shift
for folder in "$@"; do PATH=$(cd "$folder" && pwd):$PATH; done
export PATH

scratch=$(mktemp -d)
runner_group=
cleanup() {
  # Everything the walk-through started is in the process group of its timeout: end it all.
  if [[ -n $runner_group ]]; then
    kill -TERM -- "-$runner_group" 2>/dev/null || true
    sleep 0.5
    kill -KILL -- "-$runner_group" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The runnable blocks, each marked with its line in the page, so a failure can be found there.
{
  echo "set -euo pipefail"
  echo "trap 'echo \"failed: \$BASH_COMMAND (line \$LINENO of the script below)\" >&2' ERR"
  awk -v page="$page_name" '
    /^```sh[[:space:]]*$/ { inside = 1; print "# " page ":" NR + 1; next }
    inside && /^```[[:space:]]*$/ { inside = 0; print ""; next }
    inside { print }
    END { if (inside) { print "echo \"" page ": a sh block is not closed\" >&2; exit 1" } }
  ' "$page"
} >"$scratch/walkthrough.sh"

blocks=$(grep -c '^```sh[[:space:]]*$' "$page" || true)
if [[ $blocks -eq 0 ]]; then
  echo "$page_name: no sh block to run"
  exit 1
fi
# The network rule, before anything runs: no address but loopback's in what runs.
if grep -n -o -E '\b([0-9]{1,3}\.){3}[0-9]{1,3}\b' "$scratch/walkthrough.sh" | grep -v -E ':127\.'; then
  echo "$page_name: the runnable blocks name an address outside loopback (above)"
  exit 1
fi

mkdir -p "$scratch"/{home,config,state,data,cache,work,system}
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
       XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
       PACMD_SYSTEM_CONFIG="$scratch/system"
unset PACMD_LOG PACMD_HOST

echo "running the $blocks sh blocks of $page_name"
cd "$scratch/work"
# timeout leads a process group of its own, which every program the blocks start shares.
timeout --kill-after=5 "$kLimitSeconds" "$BASH" "$scratch/walkthrough.sh" </dev/null &
runner_group=$!
status=0
wait "$runner_group" || status=$?
if [[ $status -eq 124 ]]; then
  echo "FAIL: $page_name did not finish within $kLimitSeconds s"
elif [[ $status -ne 0 ]]; then
  echo "FAIL: $page_name: a command failed (exit status $status); the blocks as run:"
  cat -n "$scratch/walkthrough.sh"
fi
exit "$status"
