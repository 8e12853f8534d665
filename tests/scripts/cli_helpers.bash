# Shared by the kvdiskbench, install and example test scripts (sourced, not a test itself).
# Each script is called with the build tree as $1 and the source tree as $2.

kv_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A test that cannot run here says why and ends with this code, which CTest shows as skipped
# (tests/CMakeLists.txt reads it from this line).
KV_SKIP_CODE=77
kv_skip() {
  echo "skipped: $*"
  exit "$KV_SKIP_CODE"
}

# A fresh directory on the build tree's disk (tmpfs would refuse direct I/O), removed on exit.
kv_scratch_dir() {
  KV_SCRATCH=$(mktemp -d "$1/scratch-XXXXXX")
  trap 'rm -rf "$KV_SCRATCH" ${KV_SOCKETS:+"$KV_SOCKETS"}' EXIT
}

# The tests' fault file system over DIR/backing at DIR/mnt, taking commands on fd 3 and answering in
# DIR/fs.out; its end, and the scratch folder's, at exit. Returns 1 (with the reason in
# KV_FAULTFS_WHY) when it did not mount, so that each test says what it leaves out.
kv_faultfs_start() {  # faultfs binary, scratch dir
  local dir=$2
  mkdir "$dir/backing" "$dir/mnt"
  mkfifo "$dir/commands"
  "$1" "$dir/backing" "$dir/mnt" <"$dir/commands" >"$dir/fs.out" 2>"$dir/fs.err" &
  KV_FAULTFS_PID=$!
  KV_FAULTFS_DIR=$dir
  exec 3>"$dir/commands"
  trap kv_faultfs_stop EXIT
  until grep -q '^ready' "$dir/fs.out"; do
    kill -0 "$KV_FAULTFS_PID" 2>/dev/null || { KV_FAULTFS_WHY=$(cat "$dir/fs.err"); return 1; }
    sleep 0.05
  done
}

kv_faultfs_stop() {
  # The end of its input unmounts it; one that died before unmounting leaves a dead mount behind.
  exec 3>&-
  wait "$KV_FAULTFS_PID" 2>/dev/null || true
  if grep -qF " $KV_FAULTFS_DIR/mnt " /proc/self/mountinfo; then
    fusermount3 -u -z "$KV_FAULTFS_DIR/mnt" 2>/dev/null || umount -l "$KV_FAULTFS_DIR/mnt" 2>/dev/null || true
  fi
  rm -rf "$KV_SCRATCH"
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

# Waits are for events, never for a length of time: the deadline only ends a hang, and says what
# never came.
KV_HANG_SECONDS=${KV_HANG_SECONDS:-120}

kv_wait_for() {  # what is awaited, command that succeeds once it is there...
  local what=$1 deadline=$((SECONDS + KV_HANG_SECONDS))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || kv_fail "hang: no $what after $KV_HANG_SECONDS s"
    sleep 0.05
  done
}

# Until FILE holds TEXT; PID, when given, ending first is a failure, not a wait to the deadline.
kv_wait_line() {  # file, text[, pid]
  local file=$1 text=$2 pid=${3:-} deadline=$((SECONDS + KV_HANG_SECONDS))
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      grep -qF -- "$text" "$file" 2>/dev/null && return 0
      kv_fail "the process ended without '$text' in $file: $(cat "$file" 2>/dev/null)"
    fi
    [ "$SECONDS" -lt "$deadline" ] ||
      kv_fail "hang: no '$text' in $file after $KV_HANG_SECONDS s: $(cat "$file" 2>/dev/null)"
    sleep 0.05
  done
}

# Until the process PID has ended (a zombie counts: it runs nothing any more).
kv_wait_gone() {  # pid, what it is
  local deadline=$((SECONDS + KV_HANG_SECONDS)) state
  while state=$(sed -n 's/^State:\s*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) &&
    [ -n "$state" ] && [ "$state" != Z ]; do
    [ "$SECONDS" -lt "$deadline" ] || kv_fail "hang: $2 still runs after $KV_HANG_SECONDS s"
    sleep 0.05
  done
}

# A short private directory for sockets, removed on exit with the scratch directory: a Unix
# socket's path has room for 107 bytes, which a build tree deep in the file system may take alone.
kv_socket_dir() {
  KV_SOCKETS=$(mktemp -d /tmp/kvdb-XXXXXX)
}

# The README and the pages of docs/ that an installation carries: all but the development page.
kv_user_docs() {  # source tree
  echo README.md
  (cd "$1" && find docs -maxdepth 1 -type f ! -name development.md | sort)
}

# The monitoring files that the packages carry beside the pages, in monitoring/.
kv_monitoring_files() {
  echo kvdiskbench-dashboard.json kvdiskbench-alerts.yml
}

# Each of them under DIR, as in the source tree; the README from the file given as the fourth
# argument instead, when there is one (Windows has its own).
kv_check_user_docs() {  # source tree, installed directory, what it is[, the README's source]
  local page
  for page in $(kv_user_docs "$1"); do
    local from=$1/$page
    [ "$page" = README.md ] && [ -n "${4:-}" ] && from=$4
    cmp -s "$from" "$2/$page" || kv_fail "$3: $page is not ${from#"$1"/}"
  done
  for page in $(kv_monitoring_files); do
    cmp -s "$1/deploy/monitoring/$page" "$2/monitoring/$page" ||
      kv_fail "$3: monitoring/$page is not the source tree's"
  done
}
