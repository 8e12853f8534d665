#!/usr/bin/env bash
# Installs what the build needs, then builds and tests everything: Linux, Windows under Wine,
# and Linux again under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
jobs=${KV_JOBS:-$(nproc)}

# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
kv_require_packages cmake make g++ googletest liburing-dev g++-mingw-w64-x86-64-posix \
  wine wine64 nlohmann-json3-dev libcli11-dev libsqlite3-dev libboost-dev python3 pkg-config \
  util-linux bsdutils locales tmux e2fsprogs btrfs-progs gcc fuse3 libfuse3-dev nodejs chromium \
  bash-completion man-db dpkg-dev file lintian nsis unzip binutils-mingw-w64-x86-64 \
  ansible openssh-server nftables python3-apt cmark-gfm python3-markdown python3-markdown-it \
  clang-format systemd prometheus prometheus-node-exporter python3-junitparser
# Node.js from some sources carries npm and conflicts with Debian's npm package.
command -v npm >/dev/null || kv_require_packages npm
# A decimal-comma locale, so that the reports are shown to stay valid JSON under one.
if ! locale -a 2>/dev/null | grep -i '^de_DE\.utf-\?8$' >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "note: no de_DE.UTF-8 locale; the decimal-comma test will be skipped" >&2
  fi
fi

step() { printf '\n==== %s\n' "$*"; }

run_suite() {  # name, extra cmake arguments...
  local name=$1; shift
  step "$name: configure and build"
  cmake -S "$root" -B "$build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  step "$name: test"
  (cd "$build/$name" && ${KV_CTEST_PREFIX:-} ctest -j "$jobs" --output-on-failure --timeout 1500 -LE packages)
}

# The Linux tree also holds the tests of the packages, run once they are built (at the end).
run_suite linux -DKV_PACKAGES_DIR="$build/packages"
# Its SQLite comes from the npm registry unless KV_SQLITE_AMALGAMATION names a local copy.
run_suite windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  ${KV_SQLITE_AMALGAMATION:+-DKV_SQLITE_AMALGAMATION="$KV_SQLITE_AMALGAMATION"}
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite asan -DKV_SANITIZE=address,undefined
# Without address-space randomisation ThreadSanitizer's fixed shadow layout fits on every kernel.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 KV_CTEST_PREFIX="setarch $(uname -m) -R" \
  run_suite tsan -DKV_SANITIZE=thread

# The packages a user installs, built as scripts/package.sh builds them and tested as installed.
step "packages: build"
KV_BUILD_DIR=$build KV_JOBS=$jobs "$root/scripts/package.sh"
step "packages: test"
(cd "$build/linux" && ctest -L packages --output-on-failure --timeout 1500)

step "all suites passed"
