#!/usr/bin/env bash
# Writes the THIRD-PARTY-NOTICES file of one package of the programs, and for the Debian package
# its copyright file, from Debian's own copyright files of the components the programs are built
# with, as they are installed on this machine: so the texts are those of the versions built.
#
#   third-party-notices.sh [--copyright HEAD OUT] COMPONENTS TITLE NOTICES
#
# COMPONENTS holds one line per component, its fields separated by "|":
#   NAME|PACKAGE|LICENCE|USED-IN[|FILES[|SECTION]]
# PACKAGE is the Debian package whose copyright file and version are taken; FILES the pattern of
# the component's stanza in the Debian copyright file (only components that have one get one);
# SECTION a file of text added after the component's entry, %VERSION% replaced by its version.
# --copyright writes HEAD (the project's own DEP-5 copyright file) to OUT with a stanza and the
# licence paragraphs of each component that has FILES inserted before HEAD's last paragraph.
#
# A copyright file that is missing, a package that is not installed or a licence text that a
# copyright file refers to and that is not there stops it with a message naming the package, and
# no file is left at NOTICES or OUT: a notices file with a hole in it is never made.
# PA_DOC_DIR and PA_LICENCE_DIR move /usr/share/doc and /usr/share/common-licenses (for tests).
set -euo pipefail

doc_dir=${PA_DOC_DIR:-/usr/share/doc}
licence_dir=${PA_LICENCE_DIR:-/usr/share/common-licenses}
copyright_head="" copyright_out=""
if [ "${1:-}" = --copyright ]; then
  copyright_head=$2 copyright_out=$3
  shift 3
fi
if [ $# -ne 3 ]; then
  echo "usage: $0 [--copyright HEAD OUT] COMPONENTS TITLE NOTICES" >&2
  exit 64
fi
components=$1 title=$2 notices=$3

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "third-party-notices.sh: $*" >&2
  # Nothing half made, and nothing older left to be packed in its place.
  rm -f "$notices" ${copyright_out:+"$copyright_out"}
  exit 1
}

# One paragraph of a DEP-5 file as it stands: the one whose Files field is "*" (only its
# Copyright and License fields), or the stand-alone licence paragraph of the licence NAME.
dep5_paragraph() {  # FILE files-star|licence [NAME]
  awk -v want="$2" -v name="${3:-}" '
    function flush() {
      if (want == "files-star" && files == "*") { printf "%s", kept; found = 1; exit }
      if (want == "licence" && files == "" && first == "License: " name) {
        printf "%s", para; found = 1; exit
      }
      para = kept = files = first = field = ""
    }
    /^[[:space:]]*$/ { flush(); next }
    {
      if ($0 !~ /^[[:space:]]/) {
        field = $0; sub(/:.*/, "", field)
        if (para == "") first = $0
        if (field == "Files") { files = $0; sub(/^Files:[[:space:]]*/, "", files) }
      }
      para = para $0 "\n"
      if (field == "Copyright" || (field == "License" && $0 ~ /^License:/)) kept = kept $0 "\n"
    }
    END { if (!found) flush(); exit found ? 0 : 1 }
  ' "$1"
}

index=$work/index entries=$work/entries stanzas=$work/stanzas paragraphs=$work/paragraphs
: >"$index"; : >"$entries"; : >"$stanzas"; : >"$paragraphs"
referred=()
declare -A paragraph_text=()
number=0
while IFS='|' read -r name package licence used_in files section || [ -n "$name" ]; do
  [ -n "$name" ] || continue
  number=$((number + 1))
  copyright=$doc_dir/$package/copyright
  version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
  source=$(dpkg-query -W -f='${source:Package}' "$package" 2>/dev/null || true)
  [ -n "$version" ] && [ -n "$source" ] ||
    fail "$name: the Debian package $package is not installed (scripts/setup.sh installs it)"
  [ -f "$copyright" ] && [ -r "$copyright" ] ||
    fail "$name: the Debian package $package has no copyright file ($copyright)"

  printf '  %d. %s %s (%s), used in %s\n' "$number" "$name" "$version" "$licence" "$used_in" \
    >>"$index"
  {
    printf '\n%s\n%d. %s\n\n' "========================================================================" \
      "$number" "$name"
    printf 'Version: %s\nDebian package: %s (source: %s)\nLicence: %s\nUsed in: %s\n\n' \
      "$version" "$package" "$source" "$licence" "$used_in"
    printf 'Its copyright and licence, as Debian states them in %s:\n\n' "$copyright"
    cat "$copyright"
    if [ -n "${section:-}" ]; then
      [ -f "$section" ] || fail "$name: no such section file $section"
      echo
      sed "s/%VERSION%/$version/g" "$section"
    fi
  } >>"$entries"

  # The licence texts that Debian's file gives by reference only.
  while read -r text; do
    [ -n "$text" ] || continue
    [ -f "$licence_dir/$text" ] ||
      fail "$name: the copyright file of the Debian package $package refers to $licence_dir/$text," \
           "which is not there (the Debian package base-files holds it)"
    [[ " ${referred[*]} " == *" $text "* ]] || referred+=("$text")
  done < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*' "$copyright" | sed 's|.*/||; s/\.*$//' | sort -u)

  if [ -n "$copyright_out" ] && [ -n "${files:-}" ]; then
    star=$(dep5_paragraph "$copyright" files-star) ||
      fail "$name: $copyright of $package has no machine-readable \"Files: *\" paragraph"
    short=$(sed -n 's/^License:[[:space:]]*//p' <<<"$star" | head -1)
    {
      echo
      echo "Files: $files"
      echo "$star"
      echo "Comment: $name $version, from Debian's $package, compiled into $used_in."
    } >>"$stanzas"
    if [ -z "${paragraph_text[$short]+x}" ]; then
      paragraph=$(dep5_paragraph "$copyright" licence "$short") ||
        fail "$name: $copyright of $package has no paragraph with the text of its licence $short"
      paragraph_text[$short]=$paragraph
      printf '\n%s\n' "$paragraph" >>"$paragraphs"
    fi
  fi
done <"$components"
[ "$number" -gt 0 ] || fail "$components names no component"

{
  echo "$title"
  echo
  echo "The programs of this package contain the following software of others. Each is named below"
  echo "with the version built in, its licence and the Debian package it was taken from, followed"
  echo "by its copyright and licence exactly as that package states them; the licence texts they"
  echo "refer to follow at the end."
  echo
  cat "$index"
  cat "$entries"
  declare -A given=()
  for text in ${referred[@]+"${referred[@]}"}; do
    printf '\n%s\n' "========================================================================"
    # Some names are another's link (GPL is GPL-3): each text is given once.
    whole=$(realpath "$licence_dir/$text")
    if [ -n "${given[$whole]+x}" ]; then
      printf 'The licence text referred to above as %s is the one given as %s.\n' \
        "/usr/share/common-licenses/$text" "/usr/share/common-licenses/${given[$whole]}"
      continue
    fi
    given[$whole]=$text
    printf 'The licence text referred to above as %s:\n\n' "/usr/share/common-licenses/$text"
    cat "$licence_dir/$text"
  done
} >"$work/notices"

if [ -n "$copyright_out" ]; then
  [ -f "$copyright_head" ] || fail "no such copyright file $copyright_head"
  # HEAD's paragraphs, the components' stanzas before its last (the project's licence text), then
  # the components' licence paragraphs.
  awk -v RS= -v ORS='\n\n' '{ para[NR] = $0 } END { for (i = 1; i < NR; i++) print para[i] }' \
    "$copyright_head" | sed '$d' >"$work/copyright"
  cat "$stanzas" >>"$work/copyright"
  printf '\n' >>"$work/copyright"
  awk -v RS= '{ last = $0 } END { print last }' "$copyright_head" >>"$work/copyright"
  cat "$paragraphs" >>"$work/copyright"
  mv "$work/copyright" "$copyright_out.new"
fi
mv "$work/notices" "$notices.new"
mv "$notices.new" "$notices"
[ -z "$copyright_out" ] || mv "$copyright_out.new" "$copyright_out"
