#!/usr/bin/env bash
# Builds every package into build/packages/: the three Debian packages, the Windows zip and the
# Windows installer. scripts/package.sh [linux|windows]... builds only those (both by default).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
out=$build/packages
jobs=${KV_JOBS:-$(nproc)}
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux windows)

# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"

# Builds quietly into its own tree; the log is shown when a step fails.
quiet() {  # log, command...
  local log=$1; shift
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "package.sh: failed (log above, also in $log)" >&2
    exit 1
  fi
}

linux() {
  kv_require_packages cmake make g++ liburing-dev nlohmann-json3-dev libcli11-dev libsqlite3-dev \
    libboost-dev pkg-config dpkg-dev file
  local tree=$build/package-linux log=$build/package-linux.log
  : >"$log"
  echo "package.sh: Debian packages in $tree (log in $log)"
  # Debian's own hardening flags, as its packages are built with, and immediate binding; given
  # on every configure, as the environment's flags count only in a new tree.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow
  local cppflags ldflags
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  quiet "$log" cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DKV_DEBIAN_DOCS=ON -DKV_SCHEDULED_UNITS=ON \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
  quiet "$log" cmake --build "$tree" -j "$jobs"
  rm -rf "$tree/packages" "$out"/*.deb
  quiet "$log" cpack -B "$tree/packages" --config "$tree/CPackConfig.cmake"
  cp "$tree"/packages/*.deb "$out/"
}

windows() {
  kv_require_packages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    nlohmann-json3-dev libcli11-dev nsis unzip
  local tree=$build/package-windows log=$build/package-windows.log
  : >"$log"
  echo "package.sh: Windows zip and installer in $tree (log in $log)"
  # Its SQLite comes from the npm registry unless KV_SQLITE_AMALGAMATION names a local copy.
  quiet "$log" cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF \
    ${KV_SQLITE_AMALGAMATION:+-DKV_SQLITE_AMALGAMATION="$KV_SQLITE_AMALGAMATION"}
  quiet "$log" cmake --build "$tree" -j "$jobs"
  rm -rf "$tree/packages" "$tree/installer-stage" "$out"/*.zip "$out"/*-setup.exe
  quiet "$log" cpack -B "$tree/packages" --config "$tree/CPackConfig.cmake"
  local zip
  zip=$(echo "$tree"/packages/*.zip)
  # The installer carries what the zip carries, from the same tree.
  quiet "$log" unzip -q "$zip" -d "$tree/installer-stage"
  local stage version
  stage=$(echo "$tree"/installer-stage/*)
  version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$tree/installer.nsi")
  quiet "$log" makensis -V2 -DSTAGE="$stage" -DOUTFILE="$out/kvdiskbench-$version-setup.exe" \
    "$tree/installer.nsi"
  cp "$zip" "$out/"
}

mkdir -p "$out"
for platform in "${platforms[@]}"; do
  case $platform in
    linux | windows) "$platform" ;;
    *) echo "package.sh: unknown platform '$platform' (linux or windows)" >&2; exit 2 ;;
  esac
done
echo "package.sh: packages in $out:"
ls -1 "$out"
