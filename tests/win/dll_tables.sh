#!/usr/bin/env bash
# Reads the DLL's PE headers: 64-bit, importing only system DLLs, exporting exactly the seven functions;
# and the program's imports: our DLL and DLLs that Windows takes from its own folder alone.
# Usage: dll_tables.sh format|imports|exports|program-imports OBJDUMP DLL|EXE
set -euo pipefail
check=$1 objdump=$2 dll=$3

[[ -f $dll ]] || { echo "missing: $dll"; exit 1; }
headers=$("$objdump" -p "$dll")

# Prints what differs between the expected and the actual list; fails when they differ.
same() {  # label, expected (one a line), actual (one a line)
    if ! diff <(sort <<<"$2") <(sort <<<"$3"); then
        echo "$1 differ (< expected, > found)"
        exit 1
    fi
}

case $check in
format)
    grep -q 'file format pei-x86-64' <<<"$headers" || { echo "not a 64-bit PE image"; exit 1; }
    grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || { echo "not PE32+"; exit 1; }
    sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -Eqx '[[:space:]]*DLL' ||
        { echo "not a DLL"; exit 1; }
    ;;
imports)
    found=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    grep -qx 'KERNEL32.dll' <<<"$found" || { echo "KERNEL32.dll not imported"; exit 1; }
    foreign=$(grep -vx -e 'KERNEL32.dll' -e 'msvcrt.dll' <<<"$found" || true)
    if [[ -n $foreign ]]; then
        echo "imports beyond the system DLLs:"
        echo "$foreign"
        exit 1
    fi
    ;;
program-imports)
    # The loader resolves these before main, searching the program's folder first for any DLL
    # that is not a KnownDLL; every other DLL is delay-loaded or loaded from System32 by name.
    found=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    foreign=$(grep -vix -e 'kelvoran-diskbench.dll' -e 'KERNEL32.dll' -e 'msvcrt.dll' \
      -e 'SHELL32.dll' -e 'WS2_32.dll' -e 'ADVAPI32.dll' -e 'USER32.dll' -e 'ole32.dll' <<<"$found" || true)
    if [[ -n $foreign ]]; then
        echo "imports that a DLL planted beside the program would answer:"
        echo "$foreign"
        exit 1
    fi
    ;;
exports)
    # The name table follows "[Ordinal/Name Pointer] Table" up to the first blank line.
    found=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/s/^[[:space:]]*\[ *[0-9]*\] //p' <<<"$headers")
    same "exports" "diskbench_start
diskbench_status
diskbench_cancel
diskbench_free
diskbench_version
diskbench_progress
diskbench_result" "$found"
    ;;
*)
    echo "unknown check: $check"
    exit 2
    ;;
esac
echo "$check: ok"
