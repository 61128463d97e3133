#!/usr/bin/env bash
# Every relative link of the tree's Markdown files, [text](path) and ![text](path), leads to a
# file or folder that exists. Links to the web (http:, https:, mailto:) and to a place in the
# same page (#anchor) are not followed; a link's own #anchor is left off. Every broken link is
# printed as FILE:LINE: TARGET.
# Usage: check-links.sh SOURCE_FOLDER
set -euo pipefail
root=$1
cd "$root"

# The tracked Markdown files, or, outside a git checkout (a source archive), every one but the
# build folders'.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.md')
else
  mapfile -d '' files < <(find . \( -name '.git' -o -name 'build*' \) -prune -o -name '*.md' -type f -print0)
fi

checked=0 broken=0
for file in "${files[@]}"; do
  file=${file#./}
  [[ -f $file ]] || continue   # listed but deleted in the working tree
  folder=$(dirname -- "$file")
  # Each link as LINE<TAB>TARGET: the target is what stands between "](" and the next ")" or
  # blank (a title "..." may follow a blank). Code spans and fenced blocks are left out, since
  # what they show is not a link.
  while IFS=$'\t' read -r line target; do
    target=${target#<} target=${target%>}
    case $target in
      '' | '#'* | http:* | https:* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    [[ -n $path ]] || continue
    checked=$((checked + 1))
    if [[ $path == /* ]]; then resolved=.$path; else resolved=$folder/$path; fi
    if [[ ! -e $resolved ]]; then
      echo "$file:$line: $target"
      broken=$((broken + 1))
    fi
  done < <(awk '
    /^[[:space:]]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      text = $0
      gsub(/`[^`]*`/, "", text)
      while (match(text, /\]\([^) \t]*/)) {
        print NR "\t" substr(text, RSTART + 2, RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)
      }
    }' "$file")
done

echo "$checked relative links in ${#files[@]} Markdown files, $broken broken"
[[ $broken -eq 0 ]]
