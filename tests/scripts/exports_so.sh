#!/usr/bin/env bash
# The shared library exports exactly the seven diskbench_ functions and carries its major-version SONAME.
set -euo pipefail
build=$1

lib=$(find "$build" -maxdepth 1 -name 'libkelvoran-diskbench.so.1.*' -type f | head -n 1)
[[ -n $lib ]] || { echo "no libkelvoran-diskbench.so.1.* in $build"; exit 1; }

want=$(printf '%s\n' diskbench_cancel diskbench_free diskbench_progress diskbench_result \
  diskbench_start diskbench_status diskbench_version)
got=$(nm -D --defined-only --format=posix "$lib" | awk '{print $1}' | sort)
if [[ $got != "$want" ]]; then
  echo "exported symbols differ from the seven:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
for name in $want; do
  type=$(nm -D --defined-only --format=posix "$lib" | awk -v n="$name" '$1 == n {print $2}')
  [[ $type == T ]] || { echo "$name is not a function (type $type)"; exit 1; }
done

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[[ $soname == libkelvoran-diskbench.so.1 ]] || { echo "SONAME is '$soname'"; exit 1; }
echo "exports and SONAME as expected: $lib"
