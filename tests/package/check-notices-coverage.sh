#!/usr/bin/env bash
# Checks that the programs ship nothing of others without a notice: every file that went into
# them, as the build itself recorded it (the libraries and objects on each program's link line,
# the libraries the compiler adds, and every header the compiler read for their objects, found
# in the dependency files it wrote), that is not the project's own is traced to the Debian source
# package it came from, and that package must be named in THIRD-PARTY-NOTICES. Outside Windows,
# packages linked as shared libraries are exempt (the package depends on them, and they carry
# their own notices), and so are the kernel's interface headers.
#
#   check-notices-coverage.sh BUILD_DIR NOTICES WINDOWS(0|1) "IMPLICIT-LIBS" "PROGRAM-DIR..." \
#                             [ROOT=SOURCE-PACKAGE...]
# PROGRAM-DIR is a program's CMakeFiles/NAME.dir; ROOT=SOURCE-PACKAGE names a folder outside
# Debian's packages whose files come from that source package (a Qt built from Debian's source).
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
build=$(realpath "$1")
notices=$2
windows=$3
read -ra implicit <<<"$4"
read -ra program_dirs <<<"$5"
shift 5
roots=("$@")
source=$(realpath "$(dirname "$0")/../..")
[ -f "$notices" ] || fail "no $notices: build the target third_party_notices"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/files"

# The words of a link line, with response files (@FILE) read in, relative to where it ran.
link_words() {  # DIR LINK-LINE-FILE
  local word
  for word in $(cat "$2"); do
    if [[ $word == @* ]]; then
      link_words "$1" "$1/${word#@}"
    else
      echo "$word"
    fi
  done
}

# The file that -lNAME names, as the compiler finds it: statically linked on Windows. Each name is
# asked once (every program links the same few).
declare -A library_files=()
library_file() {  # COMPILER NAME
  local kind file
  if [ -z "${library_files[$1 $2]+x}" ]; then
    for kind in $([ "$windows" = 1 ] && echo a || echo "so a"); do
      file=$("$1" -print-file-name="lib$2.$kind")
      [ "$file" != "lib$2.$kind" ] && { library_files[$1 $2]=$file; break; }
    done
    [ -n "${library_files[$1 $2]+x}" ] || fail "the compiler finds no library $2"
  fi
  echo "${library_files[$1 $2]}"
}

for program_dir in "${program_dirs[@]}"; do
  [ -f "$program_dir/link.txt" ] || fail "no link line $program_dir/link.txt: build the programs"
  dir=$(dirname "$(dirname "$program_dir")")  # where the link ran
  # The compiler that linked: the first word of the link line's last command (before it, CMake
  # may gather the objects into an archive).
  compiler=$(awk 'NF {word = $1} END {print word}' "$program_dir/link.txt")
  objects_dirs=("$program_dir")
  for word in $(link_words "$dir" "$program_dir/link.txt"); do
    case $word in
      -l*) library_file "$compiler" "${word#-l}" >>"$work/files" ;;
      -*) ;;
      *.a | *.so | *.so.* | *.lib | *.o | *.obj)
        file=$(realpath -m "$dir/$word" 2>/dev/null)
        [[ $word == /* ]] && file=$(realpath -m "$word")
        echo "$file" >>"$work/files"
        # One of the project's own libraries: its objects' headers count too.
        if [[ $file == "$build"/* && $file == */lib*.a ]]; then
          name=$(basename "$file" .a)
          objects_dirs+=("$(dirname "$file")/CMakeFiles/${name#lib}.dir")
        fi
        ;;
    esac
  done
  for name in "${implicit[@]}"; do library_file "$compiler" "$name" >>"$work/files"; done
  for objects_dir in "${objects_dirs[@]}"; do
    [ -d "$objects_dir" ] || fail "no $objects_dir"
    compiled_in=$(dirname "$(dirname "$objects_dir")")
    [ -n "$(find "$objects_dir" -name '*.d' -print -quit)" ] ||
      fail "no dependency files in $objects_dir: build the programs"
    # Every path after the target of each rule; relative ones are relative to where it compiled.
    find "$objects_dir" -name '*.d' -exec cat {} + |
      sed -e 's/^[^:]*: //' -e 's/\\$//' | tr -s ' \t' '\n\n' | sed '/^$/d' |
      awk -v dir="$compiled_in" '{ print (substr($0, 1, 1) == "/" ? $0 : dir "/" $0) }' \
      >>"$work/files"
  done
done

# Each file not the project's own, by source package. The paths are resolved all at once: one
# process per file would take minutes.
: >"$work/owned"
root_dirs=()
for root in ${roots[@]+"${roots[@]}"}; do root_dirs+=("$(realpath -m "${root%=*}")"); done
sort -u "$work/files" | xargs -r -d '\n' realpath -m -- | sort -u | while read -r file; do
  case $file in "$build"/* | "$source"/*) continue ;; esac
  for i in ${roots[@]+"${!roots[@]}"}; do
    if [[ $file == "${root_dirs[i]}"/* ]]; then
      echo "${roots[i]##*=} $file" >>"$work/owned"
      continue 2
    fi
  done
  echo "$file"
done >"$work/system"

# "SOURCE-PACKAGE FILE" for each file of a list: one question to dpkg for all of them (and, for
# those a merged /usr holds under their other name, one more), then the source of each package.
sources_of() {  # FILE-LIST
  local -A package_of=() source_of=()
  local file package source_package
  ask_dpkg() {  # FILE-LIST PREFIX-TO-ADD
    local line package path
    while IFS= read -r line; do
      [[ $line == *": /"* ]] || continue
      package=${line%%: /*} path=/${line#*: /}
      package=${package%%,*}
      package_of[$2$path]=${package%%:*}
    done < <(xargs -r -d '\n' dpkg -S <"$1" 2>/dev/null || true)
  }
  ask_dpkg "$1" ""
  while read -r file; do
    [ -n "${package_of[$file]+x}" ] || echo "${file#/usr}"
  done <"$1" | grep '^/' >"$work/unowned" || true
  ask_dpkg "$work/unowned" /usr
  while read -r package source_package; do
    source_of[$package]=${source_package:-$package}
  done < <(printf '%s\n' "${package_of[@]}" | sort -u |
             xargs -r dpkg-query -W -f='${Package} ${source:Package}\n')
  while read -r file; do
    [ -n "${package_of[$file]+x}" ] || fail "no Debian package holds $file: where does it come from?"
    echo "${source_of[${package_of[$file]}]} $file"
  done <"$1"
}
sources_of "$work/system" >>"$work/owned"
sort -u -k1,1 "$work/owned" >"$work/by-source"

named=$(sed -n 's/^Debian package: .* (source: \(.*\))$/\1/p' "$notices" | sort -u)
# Outside Windows: the shared libraries the programs load (those on their link lines and what
# those need, as the dynamic linker finds them) come with packages of their own, notices included;
# and the kernel's interface headers are for every program to use.
exempt=""
if [ "$windows" != 1 ]; then
  for program_dir in "${program_dirs[@]}"; do
    program=$(dirname "$(dirname "$program_dir")")/$(basename "$program_dir" .dir)
    [ -x "$program" ] || fail "no program $program"
    ldd "$program" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p'
  done | sort -u | xargs -r realpath | sort -u >"$work/loaded"
  exempt="linux $(sources_of "$work/loaded" | cut -d' ' -f1 | sort -u | tr '\n' ' ')"
fi
missing=0
while read -r package example; do
  if grep -qxF "$package" <<<"$named"; then
    echo "noticed: $package (e.g. $example)"
  elif [[ " $exempt " == *" $package "* ]]; then
    echo "comes with its own package: $package (e.g. $example)"
  else
    echo "FAIL: the programs contain $package ($example) but $notices has no notice of it" >&2
    missing=1
  fi
done <"$work/by-source"
[ "$missing" = 0 ] || exit 1
