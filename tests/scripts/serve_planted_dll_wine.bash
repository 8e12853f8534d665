#!/usr/bin/env bash
# kvdiskbench.exe in a folder where another user planted DLLs named as the system's bcrypt.dll and
# mswsock.dll: none of them is loaded, and serve still makes its codes and answers. Run by the
# Windows build's CTest with the build tree, the source tree, the Wine program and the planted DLL.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
export KV_SERVE_WINE=$3
folder=$KV_SCRATCH/unpacked
mkdir "$folder"
cp "$1/kvdiskbench.exe" "$1/kelvoran-diskbench.dll" "$folder/"
planted=(bcrypt.dll mswsock.dll)
for name in "${planted[@]}"; do cp "$4" "$folder/$name"; done
# Wine would use its own copies of these in place of any file it finds; Windows takes the first
# file it finds in its search, which is what native-first makes Wine do.
export WINEDLLOVERRIDES="bcrypt,mswsock=n,b"
exec python3 "$2/tests/web/serve_planted_dll_test.py" "$folder/kvdiskbench.exe" "$KV_SCRATCH" \
  "${planted[@]}"
