#!/usr/bin/env bash
# Installs the Debian packages the project needs to build and test, and nothing
# that is already there. Safe to run any number of times.
set -euo pipefail

packages=(
  make cmake g++ pkg-config      # the build
  googletest libgtest-dev        # the tests
  qt6-base-dev libgl-dev         # the window (Qt 6 Widgets; Qt's CMake files look for OpenGL headers)
  fonts-dejavu-core              # a sans-serif font for the window where Tahoma is not installed
  xvfb xauth                     # a display for the window on machines without one: xvfb-run make run
  clang libclang-rt-14-dev       # fuzzing (libFuzzer) and sanitizer runtimes
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
