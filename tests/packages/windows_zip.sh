#!/usr/bin/env bash
# The Windows zip: the program, the DLL exporting the seven functions, the import libraries for
# mingw-w64 and MSVC with the .def listing the same seven, the header, a README of Windows' own
# whose links lead into the zip, the user's pages of docs/, the licence and the notices of the code of other projects that the binaries carry.
# Usage: windows_zip.sh PACKAGES_DIR SOURCE_DIR SCRATCH_PARENT
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
packages=$1 source=$2
version=$(sed -n 's/^project(kelvoran-diskbench VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
zip=$packages/kelvoran-diskbench-$version-win64.zip
[ -f "$zip" ] || kv_fail "no zip $zip"
kv_scratch_dir "$3"
unzip -q "$zip" -d "$KV_SCRATCH"
top=$KV_SCRATCH/kelvoran-diskbench-$version-win64
for file in bin/kvdiskbench.exe bin/kelvoran-diskbench.dll lib/kelvoran-diskbench.dll.a \
  lib/kelvoran-diskbench.lib lib/kelvoran-diskbench.def include/kelvoran/diskbench.h README.md \
  LICENSE THIRD-PARTY-NOTICES.txt; do
  [ -f "$top/$file" ] || kv_fail "not in the zip: $file"
done
cmp -s "$source/LICENSE" "$top/LICENSE" || kv_fail "the zip's LICENSE is not the source tree's"
kv_check_user_docs "$source" "$top" "the zip" "$source/packaging/windows/README.md"
# The Windows README's links lead to files in the zip, and it speaks of what Windows has.
for link in $(grep -oE '\]\([^)#]+' "$top/README.md" | sed 's/^](//'); do
  [ -e "$top/$link" ] || kv_fail "the zip's README links to $link, which the zip does not hold"
done
for text in "bin\\kvdiskbench.exe" "serve --open" "kelvoran-diskbench.lib" "kelvoran-diskbench.dll.a" \
  "#include <kelvoran/diskbench.h>" LICENSE; do
  grep -qF -- "$text" "$top/README.md" || kv_fail "the zip's README says nothing of $text"
done
for part in "mingw-w64 runtime" winpthreads "GCC runtime libraries" nlohmann/json CLI11 Boost SQLite; do
  grep -q "^$part [0-9]" "$top/THIRD-PARTY-NOTICES.txt" || kv_fail "the zip's notices lack $part"
done

bash "$source/tests/win/dll_tables.sh" exports x86_64-w64-mingw32-objdump "$top/bin/kelvoran-diskbench.dll" ||
  kv_fail "the zip's DLL exports (above)"
dll_exports=$(x86_64-w64-mingw32-objdump -p "$top/bin/kelvoran-diskbench.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
def_exports=$(sed -n '/^EXPORTS/,$s/^[[:space:]]\+\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' \
  "$top/lib/kelvoran-diskbench.def" | sort)
[ "$dll_exports" = "$def_exports" ] || kv_fail "the .def lists $def_exports; the DLL exports $dll_exports"
grep -qx 'LIBRARY kelvoran-diskbench.dll' "$top/lib/kelvoran-diskbench.def" || kv_fail "the .def names another DLL"

# Both import libraries name the DLL and import every function.
for lib in kelvoran-diskbench.lib kelvoran-diskbench.dll.a; do
  symbols=$(x86_64-w64-mingw32-nm "$top/lib/$lib" 2>/dev/null)
  for name in $dll_exports; do
    grep -q " __imp_$name\$" <<<"$symbols" || kv_fail "$lib does not import $name"
  done
  grep -qx 'kelvoran-diskbench.dll' <<<"$(strings "$top/lib/$lib")" || kv_fail "$lib does not name the DLL"
done
# A program links against the header and the MSVC import library alone.
cat >"$KV_SCRATCH/host.c" <<'C'
#include <kelvoran/diskbench.h>
#include <stdio.h>
int main(void) { printf("%s\n", diskbench_version()); return diskbench_status(-1) == -1 ? 0 : 1; }
C
x86_64-w64-mingw32-gcc -I"$top/include" "$KV_SCRATCH/host.c" "$top/lib/kelvoran-diskbench.lib" \
  -o "$KV_SCRATCH/host.exe" || kv_fail "a program does not link against kelvoran-diskbench.lib"
grep -q 'DLL Name: kelvoran-diskbench.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$KV_SCRATCH/host.exe")" ||
  kv_fail "the linked program does not import kelvoran-diskbench.dll"
echo "windows zip: ok"
