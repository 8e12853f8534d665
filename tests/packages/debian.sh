#!/usr/bin/env bash
# The Debian packages: lintian finds no error and only the warnings the development page explains,
# each carries the licence and the notices of what it carries from other projects, the tool the
# README and the user's pages of docs/; then,
# in a throwaway root (an overlay over this system's root in a private mount namespace), dpkg
# installs them, the tool runs, man finds its page, bash finds its completion, a C program builds
# against the development package through pkg-config and CMake, and a purge leaves nothing behind.
# Usage: debian.sh PACKAGES_DIR SOURCE_DIR SCRATCH_PARENT
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
packages=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
version=$(sed -n 's/^project(kelvoran-diskbench VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
debs=("$packages/libkelvoran-diskbench${version%%.*}_$version-1_amd64.deb"
  "$packages/libkelvoran-diskbench-dev_$version-1_amd64.deb" "$packages/kvdiskbench_$version-1_amd64.deb")
for deb in "${debs[@]}"; do [ -f "$deb" ] || kv_fail "no package $deb"; done
kv_scratch_dir "$3"

command -v lintian >/dev/null || kv_fail "lintian is not installed"
lintian --no-tag-display-limit "${debs[@]}" >"$KV_SCRATCH/lintian" 2>&1 || true
grep '^E: ' "$KV_SCRATCH/lintian" && kv_fail "lintian errors (above)"
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$KV_SCRATCH/lintian" | sort -u); do
  grep -qF "\`$tag\`" "$source/docs/development.md" ||
    kv_fail "lintian warning $tag is not explained in docs/development.md"
done

# The symbols file lists what the library exports, neither more nor less.
dpkg-deb -x "${debs[0]}" "$KV_SCRATCH/runtime"
dpkg-deb -e "${debs[0]}" "$KV_SCRATCH/runtime-control"
exported=$(nm -D --defined-only "$KV_SCRATCH"/runtime/usr/lib/*/libkelvoran-diskbench.so.1 | awk '$2 == "T" {print $3}' | sort)
listed=$(sed -n 's/^ \([a-z_]*\)@Base .*/\1/p' "$KV_SCRATCH/runtime-control/symbols" | sort)
[ "$exported" = "$listed" ] || kv_fail "the symbols file lists $listed; the library exports $exported"

# Each package carries the licence in its DEP-5 copyright file, the notices of what its files
# carry from other projects, and the notices file of the build.
grant=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  tree=$KV_SCRATCH/doc-$name
  dpkg-deb -x "$deb" "$tree"
  copyright=$tree/usr/share/doc/$name/copyright
  [ -f "$copyright" ] || kv_fail "$name has no copyright file"
  head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    kv_fail "$name's copyright file is not in the machine-readable format"
  licence=$(awk '/^Files: \*$/ {p = 1; next} p && /^License: Expat$/ {t = 1; next}
    t && /^ / {sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next} t {exit}' "$copyright")
  [ "$licence" = "$grant" ] || kv_fail "$name's copyright file does not carry the MIT licence of LICENSE"
  grep -qx 'Copyright: 2026 the kelvoran-diskbench authors' "$copyright" || kv_fail "$name's copyright line"
  notices=$tree/usr/share/doc/$name/THIRD-PARTY-NOTICES.txt
  [ -f "$notices" ] || kv_fail "$name has no THIRD-PARTY-NOTICES.txt"
  for part in nlohmann/json CLI11 Boost; do
    grep -q "^$part [0-9]" "$notices" || kv_fail "$name's notices lack $part"
  done
  carried=$(sed -n 's/^Comment: \([^ ]*\) .*/\1/p' "$copyright" | sort | tr '\n' ' ')
  case $name in
    kvdiskbench) want="Boost CLI11 nlohmann/json " ;;
    *) want="" ;;
  esac
  [ "$carried" = "$want" ] || kv_fail "$name's copyright file names '$carried' as carried, not '$want'"
done
kv_check_user_docs "$source" "$KV_SCRATCH/doc-kvdiskbench/usr/share/doc/kvdiskbench" "the kvdiskbench package"

# The schedule: its units, its runner and its configuration file (a conffile), none enabled.
tool=$KV_SCRATCH/doc-kvdiskbench
for unit in service timer; do
  [ -f "$tool/lib/systemd/system/kvdiskbench-scheduled.$unit" ] || kv_fail "no kvdiskbench-scheduled.$unit"
done
[ -x "$tool/usr/libexec/kvdiskbench/kvdiskbench-scheduled" ] || kv_fail "no runner of the schedule"
dpkg-deb -e "${debs[2]}" "$KV_SCRATCH/tool-control"
grep -qx /etc/kvdiskbench/scheduled.conf "$KV_SCRATCH/tool-control/conffiles" ||
  kv_fail "scheduled.conf is not a conffile"
[ -z "$(find "$tool/etc" -name '*.wants')" ] || kv_fail "the package enables a unit: $(find "$tool/etc" -name '*.wants')"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the packages into a throwaway root needs root"
  exit 0
fi
mkdir "$KV_SCRATCH/layers" "$KV_SCRATCH/root" "$KV_SCRATCH/run"
cp "${debs[@]}" "$source/examples/bench_once.c" "$KV_SCRATCH/run/"

# The upper layer lies on a file system of its own, as overlayfs refuses layers that nest.
unshare -m --propagation private env KV_SCRATCH="$KV_SCRATCH" VERSION="$version" bash -s <<'OUTER' ||
set -euo pipefail
mount -t tmpfs kvdb-layers "$KV_SCRATCH/layers"
mkdir "$KV_SCRATCH/layers/upper" "$KV_SCRATCH/layers/work"
mount -t overlay kvdb-root -o "lowerdir=/,upperdir=$KV_SCRATCH/layers/upper,workdir=$KV_SCRATCH/layers/work" \
  "$KV_SCRATCH/root"
for fs in proc sys dev; do mount --rbind "/$fs" "$KV_SCRATCH/root/$fs"; done
# Direct I/O needs a disk, which the overlay's tmpfs is not.
mount --bind "$KV_SCRATCH/run" "$KV_SCRATCH/root/mnt"
exec chroot "$KV_SCRATCH/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  VERSION="$VERSION" bash -s <<'INNER'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
cd /mnt
# What the packages hold and this root did not have before: all of it must go with them.
for deb in *.deb; do dpkg-deb --fsys-tarfile "$deb" | tar t | sed 's|^\./|/|; s|/$||'; done |
  sort -u | while read -r path; do [ -z "$path" ] || [ -e "$path" ] || [ -L "$path" ] || echo "$path"; done >new-paths
[ -s new-paths ] || fail "no new paths in the packages"
dpkg -i ./*.deb >dpkg.log 2>&1 || fail "dpkg -i: $(cat dpkg.log)"

[ "$(kvdiskbench --version)" = "kvdiskbench (kelvoran-diskbench) $VERSION" ] || fail "--version: $(kvdiskbench --version)"
# Output taken whole: grep -q leaving early would fail the pipe.
grep -Eq '=> (/usr)?/lib/x86_64-linux-gnu/libkelvoran-diskbench.so.1 ' <<<"$(ldd /usr/bin/kvdiskbench)" ||
  fail "kvdiskbench does not load the packaged library: $(ldd /usr/bin/kvdiskbench)"
grep -q 'libkelvoran-diskbench.so.1 ' <<<"$(ldconfig -p)" || fail "the loader cache was not updated"
mkdir run
kvdiskbench -q --no-save -s 64 -d 1 -t seq1m-q1t1:read run >out 2>&1 || fail "a short run: $(cat out)"
grep -Eq '^SEQ1M Q1T1 +[0-9]+\.[0-9]{2} ' out || fail "the run's table: $(cat out)"
# The units are installed disabled, pass systemd's own check as installed, and the shipped
# configuration names no directory, which the service says.
[ "$(systemctl is-enabled kvdiskbench-scheduled.timer 2>&1)" = disabled ] ||
  fail "the timer is not disabled: $(systemctl is-enabled kvdiskbench-scheduled.timer 2>&1)"
verify=$(systemd-analyze verify /lib/systemd/system/kvdiskbench-scheduled.service \
  /lib/systemd/system/kvdiskbench-scheduled.timer 2>&1) && [ -z "$verify" ] ||
  fail "systemd-analyze verify of the installed units: $verify"
rc=0
/usr/libexec/kvdiskbench/kvdiskbench-scheduled >sched.out 2>&1 || rc=$?
[ "$rc" -eq 2 ] && grep -q 'names no directory' sched.out || fail "the shipped configuration: exit $rc: $(cat sched.out)"
[ "$(man -w kvdiskbench)" = /usr/share/man/man1/kvdiskbench.1.gz ] || fail "man -w: $(man -w kvdiskbench 2>&1)"
grep -q _kvdiskbench <<<"$(bash -c '. /usr/share/bash-completion/bash_completion
  _completion_loader kvdiskbench; complete -p kvdiskbench')" || fail "bash does not find the completion"

[ "$(pkg-config --modversion kelvoran-diskbench)" = "$VERSION" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046
cc bench_once.c -o bench_once_pc $(pkg-config --cflags --libs kelvoran-diskbench) || fail "the pkg-config build"
./bench_once_pc run >pc.out 2>&1 || fail "the pkg-config build's run: $(cat pc.out)"
mkdir consumer
cp bench_once.c consumer/
cat >consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kelvoran-diskbench 1.0 REQUIRED)
add_executable(bench_once bench_once.c)
target_link_libraries(bench_once PRIVATE kelvoran::diskbench)
CMAKE
{ cmake -S consumer -B consumer/build && cmake --build consumer/build; } >cmake.log 2>&1 ||
  fail "the CMake build: $(cat cmake.log)"
consumer/build/bench_once run >cmake.out 2>&1 || fail "the CMake build's run: $(cat cmake.out)"

dpkg --purge kvdiskbench libkelvoran-diskbench-dev libkelvoran-diskbench1 >>dpkg.log 2>&1 ||
  fail "dpkg --purge: $(cat dpkg.log)"
left=$(while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <new-paths || true)
[ -z "$left" ] || fail "left behind after the purge: $left"
! grep -q 'libkelvoran-diskbench' <<<"$(ldconfig -p)" || fail "the loader cache still lists the library"
echo "debian packages: ok"
INNER
OUTER
  kv_fail "the packages in a throwaway root (above)"
