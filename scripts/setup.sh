#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, and nothing that is already there.
# Safe to run any number of times.
#
#   scripts/setup.sh [GROUP...]     groups: build (the default), test, windows, fuzz, bench, package,
#                                   demo
set -euo pipefail

declare -A groups=(
  # The build (`make build`, `make run`): compilers (g++ brings the sanitizer runtimes of the
  # second test run), the libraries the programs and tests use, the window (Qt 6 Widgets; Qt's
  # CMake files look for OpenGL headers), a sans-serif font for the window where Tahoma is not
  # installed, and help2man for the man pages the build makes.
  [build]="make cmake g++ pkg-config
           googletest libgtest-dev
           libcli11-dev nlohmann-json3-dev libcpp-httplib-dev libtomlplusplus-dev
           qt6-base-dev libgl-dev fonts-dejavu-core
           help2man"
  # `make test`: a display server for the window tests, what the package checks run, reuse,
  # which checks that every file of the tree says its licence, and systemd, whose systemd-analyze
  # rates the hardening of the schedule's service unit.
  [test]="xvfb xauth dpkg-dev desktop-file-utils reuse systemd"
  # `make windows` and `make test-windows`: the MinGW-w64 cross compiler (posix threads), the
  # headers and sources the programs and tests build with, and for the window a static Qt built
  # from Debian's qt6-base source (dpkg-source unpacks it; Ninja builds it; the host's Qt tools of
  # the same version run moc, uic and rcc), icotool for the programs' icons, NSIS for the
  # installer and unzip to check the zip; Wine runs the tests, on Xvfb for the window, which
  # xdotool drives from outside, seeing DejaVu as its only fonts.
  [windows]="make cmake ninja-build dpkg-dev
             g++-mingw-w64-x86-64-posix mingw-w64-tools
             googletest libcli11-dev nlohmann-json3-dev libcpp-httplib-dev libtomlplusplus-dev
             qt6-base-dev qt6-base-dev-tools libgl-dev
             icoutils nsis zip unzip
             wine wine64 xvfb xauth xdotool fonts-dejavu-core"
  # `make fuzz`: libFuzzer comes with clang.
  [fuzz]="make cmake clang libclang-rt-dev"
  # `make bench`; curl is the side-by-side reference of the fleet runs.
  [bench]="libbenchmark-dev curl"
  # `make package`: the .deb and its checks.
  [package]="dpkg-dev desktop-file-utils help2man"
  # `make demo --speak`: the simulator speaks aloud when espeak-ng is there (optional).
  [demo]="espeak-ng"
)

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(build)

packages=()
for group in "${wanted[@]}"; do
  if [ -z "${groups[$group]+x}" ]; then
    echo "setup.sh: unknown group '$group' (known: ${!groups[*]})" >&2
    exit 64
  fi
  # shellcheck disable=SC2206  # the lists are plain words
  packages+=(${groups[$group]})
done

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
