#!/usr/bin/env bash
# Fails when SQL outside handheld/store names one of QERN's tables: the store
# is the one place a statement on them is written. Tests, their helpers,
# benchmarks and fuzz targets may run their own. Files listed in PENDING
# still hold such SQL and are to move; the list may only shrink (a listed
# file without any fails too, so that its line goes).
set -euo pipefail
top=${1:?usage: check_table_names.sh TOP [PENDING]}
pending=${2:-}
[ -n "$pending" ] && pending=$(realpath "$pending")
cd "$top"
tables='OPTIONS|PASSPORTS|PASSPORT|ALTS|RANGE|ARRAYS|ANKETA|ANKETA_TEXT|CODETBLS|CODETBL_VALUE|LOGRULES|LOGRULESVAL|LOGRULE_MSG|DEVICE_IDENTITY|TEMPLATE_IDENTITY|ENTRY_JOURNAL|INTERVIEW_TIMES|SALVAGED|HANDOVER_FILES'
# A table named where SQL names one: after FROM, INTO, UPDATE, JOIN, TABLE,
# EXISTS or ON (an index's table), within a string literal's line.
pattern="\"[^\"]*\\b(from|into|update|join|table|exists|on)[[:space:]]+($tables)\\b"
if git rev-parse --git-dir >/dev/null 2>&1; then
  files=$(git ls-files -co --exclude-standard 'handheld/*.cpp' 'handheld/*.h' 'tools/*.cpp' 'tools/*.h')
else
  files=$(find handheld tools \( -name '*.cpp' -o -name '*.h' \) -print)
fi
listed=()
if [ -n "$pending" ]; then
  while IFS= read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -n "$line" ] && listed+=("$line")
  done <"$pending"
fi
is_listed() {
  local f
  for f in "${listed[@]}"; do [ "$f" = "$1" ] && return 0; done
  return 1
}
bad=()
stale=()
for f in $files; do
  case "$f" in
    handheld/store/*.cpp | handheld/store/*.h) continue ;;
    */tests/* | */testing/*) continue ;;
  esac
  [ -f "$f" ] || continue
  if grep -qiE "$pattern" "$f"; then
    is_listed "$f" || bad+=("$f")
  fi
done
for f in "${listed[@]}"; do
  if [ ! -f "$f" ] || ! grep -qiE "$pattern" "$f"; then stale+=("$f"); fi
done
status=0
if ((${#bad[@]})); then
  printf "SQL on QERN's tables outside handheld/store:\n" >&2
  for f in "${bad[@]}"; do
    grep -niE "$pattern" "$f" | sed "s|^|  $f:|" >&2
  done
  status=1
fi
if ((${#stale[@]})); then
  printf 'Listed as holding such SQL, but holds none (remove the line):\n' >&2
  printf '  %s\n' "${stale[@]}" >&2
  status=1
fi
((status == 0)) && echo "no SQL on QERN's tables outside handheld/store"
exit $status
