#!/usr/bin/env bash
# Fetches and unpacks the source of one Debian package, at the version given, from the archive
# and suites that this system installs its packages from. The system's own apt sources and lists
# are left as they are: the deb-src entries and the lists they bring live in a folder of their own,
# removed at the end.
#
#   scripts/debian-source.sh PACKAGE VERSION DEST     unpacks into DEST (which must not exist)
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 PACKAGE VERSION DEST" >&2
  exit 64
fi
package=$1 version=$2 dest=$3
if [ -e "$dest" ]; then
  echo "debian-source.sh: $dest exists already" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/download"

# One deb-src entry for each deb entry of the system's sources, in either format.
sources=$work/sources.list
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: Types, URIs, Suites, Components and Signed-By, one stanza per blank line.
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "")
          for (i = split(uris, u, " "); i > 0; i--)
            for (j = split(suites, s, " "); j > 0; j--)
              printf "deb-src %s%s %s %s\n", (signed != "" ? "[signed-by=" signed "] " : ""), u[i], s[j], comps
        types = uris = suites = comps = signed = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ /, "")
        if (key == "Types") types = $0
        else if (key == "URIs") uris = $0
        else if (key == "Suites") suites = $0
        else if (key == "Components") comps = $0
        else if (key == "Signed-By") signed = $0
      }
      END { flush() }' "$f"
  done
} > "$sources"
if [ ! -s "$sources" ]; then
  echo "debian-source.sh: no deb entry found in the system's apt sources" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::SourceList=$sources" -o "Dir::Etc::SourceParts=$work/no-parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1"
)
apt-get -q "${apt_options[@]}" update
(cd "$work/download" && apt-get -q "${apt_options[@]}" source --download-only "$package=$version")
dpkg-source -x "$work/download/"*.dsc "$dest"
