#!/usr/bin/env bash
# Runs the commands README.md shows, as written there (scripts/test, which is
# what CI runs, aside), and fails when one fails or when README.md no longer
# shows it so. Only the environment points them at a place of their own:
# HOME (the default device and desktop roots), QERN_DESKTOP_ROOT for the Palm
# side, QERN_BUILD_DIR (the build under test), offscreen windows, and
# QERN_QUIT_WHEN_SHOWN, which makes QERN quit once its main dialog is up.
#
# usage: check_readme_commands.sh SOURCE_DIR BUILD_DIR
#        check_readme_commands.sh SOURCE_DIR BUILD_DIR --qerndesk
#   runs those of tools/qerndesk/README.md instead, with qerndesk on the PATH
#   and the tree's samples/ in their folder.
set -euo pipefail
top=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
readme=$top/README.md
if [ "${3:-}" = --qerndesk ]; then readme=$top/tools/qerndesk/README.md; fi
# The scripts configure the tree as scripts/setup does: another build (another
# type, warnings not errors) would be configured anew and rebuilt whole.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$readme" = "$top/README.md" ] && { [ "$(cached CMAKE_BUILD_TYPE)" != RelWithDebInfo ] || [ "$(cached QERN_WERROR)" != ON ]; }; then
  echo "skipped: $build is not configured as scripts/setup configures it (RelWithDebInfo, QERN_WERROR=ON)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home QERN_BUILD_DIR=$build QT_QPA_PLATFORM=offscreen QERN_QUIT_WHEN_SHOWN=1
unset QERN_DEVICE_ROOT QERN_DESKTOP_ROOT QT_SCALE_FACTOR
# The commands run in a folder of their own, where the README's scripts/ are
# the tree's and its build/ is the build under test.
cwd=$work/cwd
mkdir -p "$HOME" "$cwd"
ln -s "$top/scripts" "$cwd/scripts"
ln -s "$build" "$cwd/build"
device=$HOME/.local/share/qern/device

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# The command as README.md writes it.
shown() { grep -qF -- "$1" "$readme" || fail "${readme#"$top"/} no longer shows '$1'"; }
# Runs the command line `$1`, which README.md shows as `$2` (by default as it
# stands), its output in $work/out.
run() {
  shown "${2:-$1}"
  echo "+ $1" >&2
  local status=0
  (cd "$cwd" && eval "$1") >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/out" >&2
    fail "'$1' ended with status $status"
  fi
}

if [ "$readme" != "$top/README.md" ]; then
  export PATH=$build/tools/qerndesk:$PATH
  ln -s "$top/samples" "$cwd/samples"
  # The sample survey's workbook, checked and built, its JSON definition read again.
  run 'qerndesk check samples/household.xlsx'
  grep -q "36 questions, 6 rules, 1 classifiers" "$work/out" || fail "check: $(cat "$work/out")"
  run 'qerndesk build samples/household.xlsx -o out'
  run 'qerndesk template out/household.json -o out/again.tmt'
  "$build/tools/qerndesk/qerndesk" template "$top/samples/household.json" -o "$work/reference.tmt"
  cmp -s "$cwd/out/household.tmt" "$work/reference.tmt" || fail "the workbook's template differs from household.json's"
  cmp -s "$cwd/out/again.tmt" "$work/reference.tmt" || fail "the JSON beside the template gives other bytes"
  [ -s "$cwd/out/Settlements.cls" ] || fail "build wrote no classifier file"
  run 'qerndesk test samples/household.xlsx'
  grep -q "3 tests, 0 failed" "$work/out" || fail "test: $(cat "$work/out")"
  run 'qerndesk print samples/household.xlsx -o household.html'
  grep -q "go to question 10" "$cwd/household.html" || fail "print wrote no jumps"
  # Accounts, their password on standard input; the server started, then stopped by SIGTERM.
  printf 'a long password\na long password\n' >"$work/password"
  run 'qerndesk user add anna --role supervisor --devices 0123456789abcdef0123456789abcdef' <"$work/password"
  run 'qerndesk user list'
  grep -q "^anna	supervisor	0123456789abcdef0123456789abcdef" "$work/out" || fail "user list: $(cat "$work/out")"
  run 'qerndesk user remove anna'
  shown 'qerndesk serve --listen 127.0.0.1:0'
  (cd "$cwd" && exec qerndesk serve --listen 127.0.0.1:0) >"$work/serve" 2>&1 &
  server=$!
  for _ in $(seq 200); do grep -q "listening on" "$work/serve" && break; sleep 0.1; done
  grep -q "listening on http://127.0.0.1:" "$work/serve" || { kill "$server"; fail "serve: $(cat "$work/serve")"; }
  kill -TERM "$server"
  wait "$server" || fail "serve ended with status $? on SIGTERM: $(cat "$work/serve")"
  echo "every command of tools/qerndesk/README.md ran as written"
  exit 0
fi

# The first run delivers the sample survey, which QERN imports as it starts.
run 'scripts/run'
grep -q "The sample survey was delivered" "$work/out" || fail "scripts/run delivered nothing: $(cat "$work/out")"
grep -q '"DBState"=dword:00000000' "$device/Windows/registry.reg" || fail "scripts/run: the sample survey was not imported"
[ -z "$(ls "$device/My Documents/Personal/QERN/Sync")" ] || fail "scripts/run: files left in the exchange folder"
# Later runs start on the device as it was left.
run 'QT_SCALE_FACTOR=2 scripts/run'
grep -q "delivered" "$work/out" && fail "a later scripts/run delivered again"

# A new device with the Cyrillic code page, in a home of its own.
mainhome=$HOME
export HOME=$work/home-cyrillic
mkdir -p "$HOME"
run 'scripts/run --codepage 1251'
grep -q '"ACP"="1251"' "$HOME/.local/share/qern/device/Windows/registry.reg" ||
  fail "scripts/run --codepage 1251 left the device without that code page"
export HOME=$mainhome

run 'scripts/screenshots DIR'
for language in english russian ukrainian german; do
  ls "$cwd/DIR/$language/"*.png >/dev/null 2>&1 || fail "scripts/screenshots drew nothing in $language"
done
if [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ] && /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
  for page in signin overview questionnaire review flags flags-unknown-code loads reconciliation rejected; do
    [ -s "$cwd/DIR/web/$page.png" ] || fail "scripts/screenshots drew no $page page"
  done
fi
rm -rf "$cwd/DIR"

# What a Synch leaves, collected as the main PC does.
printf 'array bytes' >"$device/My Documents/Personal/QERN/Sync/ARR00001.ARR"
run 'build/tools/qerndesk/qerndesk collect --device ~/.local/share/qern/device --to DIR'
[ "$(cat "$cwd/DIR/ARR00001.ARR")" = "array bytes" ] || fail "collect did not move the array file"

# The Palm side: a HotSync of the sample survey, then the device's databases.
export QERN_DESKTOP_ROOT=$work/desk
rm -rf "$cwd/DIR"
mkdir -p "$work/desk/NAME/ToPalm" "$cwd/DIR"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brenik\\QERN\\Palm]\r\n"PathSync"="%s"\r\n' "$work/desk" \
  >"$work/desk/registry.reg"
"$build/tools/qerndesk/qerndesk" template "$top/samples/household.json" -o "$work/desk/NAME/ToPalm/HOUSEHOLD.TMT" \
  --palm-user NAME >/dev/null
"$build/tools/qerndesk/qerndesk" classifier "$top/samples/settlements.csv" -o "$work/desk/NAME/ToPalm/SETTLEMENTS.CLS" \
  >/dev/null
run 'build/tools/hotsync/hotsync --device DIR --user NAME'
run 'build/tools/hotsync/hotsync --device DIR --list' 'hotsync --device DIR --list'
grep -q "QERNTemplate" "$work/out" || fail "hotsync --list shows no templates: $(cat "$work/out")"
run 'build/tools/hotsync/hotsync --device DIR --dump QERNTemplate' '`--dump NAME`'
grep -q 'Database "QERNTemplate"' "$work/out" || fail "hotsync --dump shows nothing: $(cat "$work/out")"
echo "every command of README.md ran as written"
