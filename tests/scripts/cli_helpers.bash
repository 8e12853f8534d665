# Shared by the kvdiskbench, install and example test scripts (sourced, not a test itself).
# Each script is called with the build tree as $1 and the source tree as $2.

kv_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A fresh directory on the build tree's disk (tmpfs would refuse direct I/O), removed on exit.
kv_scratch_dir() {
  KV_SCRATCH=$(mktemp -d "$1/scratch-XXXXXX")
  trap 'rm -rf "$KV_SCRATCH"' EXIT
}

# The sanitizers the build tree was configured with, empty for a plain build.
kv_sanitizers() {
  sed -n 's/^KV_SANITIZE:STRING=//p' "$1/CMakeCache.txt"
}

# Compiler flags that a program linked against the build's library needs to load it.
kv_sanitizer_flags() {
  local san
  san=$(kv_sanitizers "$1")
  [ -n "$san" ] && echo "-fsanitize=$san"
  return 0
}

# For a host that is not built with the sanitizers (python3): their runtime has to come first.
kv_sanitizer_preload() {
  case "$(kv_sanitizers "$1")" in
    *address*) cc -print-file-name=libasan.so ;;
    *thread*) cc -print-file-name=libtsan.so ;;
  esac
}
