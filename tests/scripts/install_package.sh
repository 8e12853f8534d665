#!/usr/bin/env bash
# cmake --install lays out the library, header, kvdiskbench and package files under a prefix, and
# a tiny consumer builds against that prefix both through find_package and through pkg-config.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
kv_scratch_dir "$1"
prefix="$KV_SCRATCH/prefix"
san_flags=$(kv_sanitizer_flags "$1")

cmake --install "$1" --prefix "$prefix" >"$KV_SCRATCH/install.log" || kv_fail "install: $(cat "$KV_SCRATCH/install.log")"
for file in include/kelvoran/diskbench.h bin/kvdiskbench lib/libkelvoran-diskbench.so.1.0.0 \
  lib/cmake/kelvoran-diskbench/kelvoran-diskbench-config.cmake \
  lib/cmake/kelvoran-diskbench/kelvoran-diskbench-config-version.cmake \
  lib/pkgconfig/kelvoran-diskbench.pc share/man/man1/kvdiskbench.1.gz \
  share/bash-completion/completions/kvdiskbench share/doc/kelvoran-diskbench/LICENSE \
  share/doc/kelvoran-diskbench/THIRD-PARTY-NOTICES.txt; do
  [ -f "$prefix/$file" ] || kv_fail "not installed: $file"
done
kv_check_user_docs "$2" "$prefix/share/doc/kelvoran-diskbench" "the installation"
[ "$(readlink "$prefix/lib/libkelvoran-diskbench.so.1")" = libkelvoran-diskbench.so.1.0.0 ] ||
  kv_fail "no SONAME link"
[ "$(readlink "$prefix/lib/libkelvoran-diskbench.so")" = libkelvoran-diskbench.so.1 ] ||
  kv_fail "no development link"
# The installed program finds the installed library, not the build tree's.
ldd "$prefix/bin/kvdiskbench" | grep -F "$prefix/bin/../lib/libkelvoran-diskbench.so.1" >/dev/null ||
  kv_fail "kvdiskbench does not load the installed library: $(ldd "$prefix/bin/kvdiskbench")"
[ "$("$prefix/bin/kvdiskbench" --version)" = "kvdiskbench (kelvoran-diskbench) 1.0.0" ] || kv_fail "the installed kvdiskbench does not run"

[ "$(MANPATH="$prefix/share/man" man -w kvdiskbench)" = "$prefix/share/man/man1/kvdiskbench.1.gz" ] ||
  kv_fail "man does not find the installed page"

consumer="$KV_SCRATCH/consumer"
mkdir -p "$consumer"
cat >"$consumer/main.c" <<'C'
#include <kelvoran/diskbench.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    if (diskbench_status(-1) != -1 || strcmp(diskbench_version(), "1.0.0") != 0) return 1;
    printf("consumer sees %s\n", diskbench_version());
    return 0;
}
C
cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kelvoran-diskbench 1.0 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE kelvoran::diskbench)
CMAKE

cmake -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san_flags" \
  >"$KV_SCRATCH/consumer.log" 2>&1 || kv_fail "find_package consumer: $(cat "$KV_SCRATCH/consumer.log")"
cmake --build "$consumer/build" >>"$KV_SCRATCH/consumer.log" 2>&1 ||
  kv_fail "find_package consumer build: $(cat "$KV_SCRATCH/consumer.log")"
"$consumer/build/consumer" || kv_fail "the find_package consumer does not run"

pc() { PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@" kelvoran-diskbench; }
[ "$(pc --modversion)" = 1.0.0 ] || kv_fail "pkg-config version: $(pc --modversion)"
# shellcheck disable=SC2046,SC2086
cc $san_flags "$consumer/main.c" -o "$consumer/consumer-pc" $(pc --cflags --libs) \
  -Wl,-rpath,"$prefix/lib" || kv_fail "the pkg-config consumer does not build"
"$consumer/consumer-pc" || kv_fail "the pkg-config consumer does not run"
ldd "$consumer/consumer-pc" | grep -F "$prefix/lib/libkelvoran-diskbench.so.1" >/dev/null ||
  kv_fail "the pkg-config consumer does not load the installed library"
