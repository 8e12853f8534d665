#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix: a silent install with PATH, the licence, the
# notices, the README and its pages beside the programs, the installed program's version and a short run, the Start-menu
# entry, then silent uninstalls that remove them all and keep the history or, when asked, delete it.
# Usage: windows_installer.sh PACKAGES_DIR SOURCE_DIR SCRATCH_PARENT
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
packages=$1 source=$2
version=$(sed -n 's/^project(kelvoran-diskbench VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
setup=$packages/kvdiskbench-$version-setup.exe
[ -f "$setup" ] || kv_fail "no installer $setup"

# Direct I/O needs a disk, not the tmpfs that /tmp may be; the prefix goes under a short path.
kv_scratch_dir "$3"
WINEPREFIX=$(mktemp -d /tmp/kvw-XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$KV_SCRATCH" "$WINEPREFIX"' EXIT
export WINEPREFIX WINEDEBUG=-all
wine wineboot -i >/dev/null 2>&1
wineserver -w

# Runs a Windows program to its end and every process it started with it.
run() { local rc=0; wine "$@" || rc=$?; wineserver -w; return $rc; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(unix_path "$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
appdata=$(unix_path "$(wine cmd /c echo '%APPDATA%' 2>/dev/null | tr -d '\r')")
dir=$local_appdata/Programs/kvdiskbench
menu="$appdata/Microsoft/Windows/Start Menu/Programs/kvdiskbench"
history=$local_appdata/kvdiskbench/history.sqlite
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
win_dir='C:\users\'"$(whoami)"'\AppData\Local\Programs\kvdiskbench'

install() {  # installer switches...
  run "$setup" /S "$@" || kv_fail "the installer failed"
  for file in kvdiskbench.exe kelvoran-diskbench.dll README.md LICENSE THIRD-PARTY-NOTICES.txt uninstall.exe; do
    [ -f "$dir/$file" ] || kv_fail "not installed: $file"
  done
  cmp -s "$source/LICENSE" "$dir/LICENSE" || kv_fail "the installed LICENSE is not the source tree's"
  kv_check_user_docs "$source" "$dir" "the installation" "$source/packaging/windows/README.md"
  for part in "mingw-w64 runtime" winpthreads "GCC runtime libraries" nlohmann/json CLI11 Boost SQLite; do
    grep -q "^$part [0-9]" "$dir/THIRD-PARTY-NOTICES.txt" || kv_fail "the installed notices lack $part"
  done
}
uninstall() {  # uninstaller switches...
  run "$dir/uninstall.exe" /S "$@" || kv_fail "the uninstaller failed"
  [ ! -e "$dir" ] || kv_fail "left behind: $(find "$dir")"
  [ ! -e "$menu" ] || kv_fail "the Start-menu folder was left behind"
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvdiskbench' >/dev/null 2>&1 &&
    kv_fail "the uninstaller's registration was left behind"
  wine reg query 'HKCU\Software\kvdiskbench' >/dev/null 2>&1 && kv_fail "the program's key was left behind"
  case ";$(reg_value 'HKCU\Environment' Path);" in
    *";$win_dir;"*) kv_fail "PATH still holds the folder" ;;
  esac
}

# The user's own PATH, with an entry that begins like the installed folder.
user_path="C:\\keep;${win_dir}2"
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$user_path" /f >/dev/null 2>&1
install /PATH
[ "$(run "$dir/kvdiskbench.exe" --version | tr -d '\r')" = "kvdiskbench (kelvoran-diskbench) $version" ] ||
  kv_fail "the installed kvdiskbench.exe --version"
mkdir "$KV_SCRATCH/run"
run "$dir/kvdiskbench.exe" -q -s 64 -d 1 -t seq1m-q1t1:read "$(winepath -w "$KV_SCRATCH/run" | tr -d '\r')" \
  >"$KV_SCRATCH/out" 2>&1 || kv_fail "the installed program's run: $(cat "$KV_SCRATCH/out")"
[ -f "$history" ] || kv_fail "the run was not kept in $history"
[ -f "$menu/kvdiskbench.lnk" ] || kv_fail "no Start-menu entry"
grep -qxF 'serve --open' <<<"$(strings -el "$menu/kvdiskbench.lnk")" || kv_fail "the Start-menu entry does not start serve --open"
# An upgrade over the same folder adds the folder to PATH once, whatever else PATH holds.
install /PATH
path_entries=$(reg_value 'HKCU\Environment' Path | tr ';' '\n')
[ "$(grep -cxF "$win_dir" <<<"$path_entries")" -eq 1 ] || kv_fail "PATH after /PATH twice: $path_entries"
[ "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvdiskbench' DisplayVersion)" = "$version" ] ||
  kv_fail "no uninstaller registered"

uninstall
[ -f "$history" ] || kv_fail "the uninstaller deleted the history unasked"
[ "$(reg_value 'HKCU\Environment' Path)" = "$user_path" ] ||
  kv_fail "the uninstaller left PATH as '$(reg_value 'HKCU\Environment' Path)', not '$user_path'"

# Without /PATH the user's PATH is left alone; /DELETEHISTORY takes the history too.
install
[ "$(reg_value 'HKCU\Environment' Path)" = "$user_path" ] || kv_fail "PATH changed without /PATH"
uninstall /DELETEHISTORY
[ ! -e "$local_appdata/kvdiskbench" ] || kv_fail "/DELETEHISTORY left $(ls -A "$local_appdata/kvdiskbench")"

# The daily task, chosen with /SCHEDULE=DIR. Wine's task scheduler takes a task's XML (not the
# /SC switches) and registers it in the prefix's Tasks folder, but keeps neither its trigger nor
# its action and runs nothing: the test sees the task registered, reads its action from the
# definition the installer gave schtasks, runs that command line as the task would, and sees the
# uninstaller remove both. Without /SCHEDULE there is no task.
task=$WINEPREFIX/drive_c/windows/system32/tasks/kvdiskbench-scheduled
install
[ ! -e "$task" ] || kv_fail "a task was made without /SCHEDULE"
uninstall
# An XML special character in the folder's name; no space, which Wine would quote.
mkdir "$KV_SCRATCH/sched&co"
win_sched=$(winepath -w "$KV_SCRATCH/sched&co" | tr -d '\r')
install "/SCHEDULE=$win_sched"
[ -f "$task" ] || kv_fail "no scheduled task after /SCHEDULE"
[ "$(reg_value 'HKCU\Software\kvdiskbench' ScheduledTask)" = 0x1 ] || kv_fail "the task is not remembered for the uninstaller"
python3 - "$dir/kvdiskbench-scheduled.xml" >"$KV_SCRATCH/task" <<'PY' || kv_fail "the task's definition"
import sys, xml.etree.ElementTree as ET
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
root = ET.fromstring(open(sys.argv[1], encoding="utf-16").read().replace('encoding="UTF-16"', ""))
print(root.find("t:Actions/t:Exec/t:Command", ns).text)
print(root.find("t:Actions/t:Exec/t:Arguments", ns).text)
PY
command=$(sed -n 1p "$KV_SCRATCH/task") arguments=$(sed -n 2p "$KV_SCRATCH/task")
[ "$command" = "$win_dir\kvdiskbench.exe" ] || kv_fail "the task runs '$command'"
[ "$arguments" = "-q \"$win_sched\"" ] || kv_fail "the task's arguments: $arguments"
# Its arguments split as Windows splits a command line without backslashes before quotes.
eval "set -- $(sed 's/\\/\\\\/g' <<<"$arguments")"
run "$(unix_path "$command")" "$@" >"$KV_SCRATCH/out" 2>&1 || kv_fail "the task's command line: $(cat "$KV_SCRATCH/out")"
run "$dir/kvdiskbench.exe" history >"$KV_SCRATCH/list" 2>&1
grep -qF 'sched&co' "$KV_SCRATCH/list" || kv_fail "the task's run is not in the history: $(cat "$KV_SCRATCH/list")"
uninstall /DELETEHISTORY
[ ! -e "$task" ] || kv_fail "the uninstaller left the scheduled task"
echo "windows installer: ok"
