#!/usr/bin/env bash
# The history and compare as a person reads them on a real terminal (tmux): runs in three places,
# one of them given as ".", each row naming its directory in full as show does, the Host column
# said to be a label where it shows one; and two runs on ext4 and on btrfs mounted with compression
# (loop devices), whose compare names only the mount options that differ, each run's on its own line.
set -euo pipefail
# shellcheck source=tests/scripts/cli_helpers.bash
. "$2/tests/scripts/cli_helpers.bash"
bin=$(cd "$1" && pwd)/kvdiskbench
[ "$(id -u)" -eq 0 ] || kv_skip "loop devices and mounts need root"
command -v tmux >/dev/null || kv_skip "no tmux"
command -v mkfs.btrfs >/dev/null || kv_skip "no mkfs.btrfs (Debian package btrfs-progs)"
kv_scratch_dir "$1"
kv_socket_dir
s=$(cd "$KV_SCRATCH" && pwd -P)
sock="$KV_SOCKETS/tmux"
loops=()
mounts=()
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$KV_SCRATCH" "$KV_SOCKETS"
}
trap cleanup EXIT
hist="$s/history.sqlite"
quick=(-q -s 64 -t seq1m-q1t1:read -d 1 --history-file "$hist")

for fs in ext4 btrfs; do
  truncate -s 256M "$s/$fs.img"
  loop=$(losetup -f --show "$s/$fs.img")
  loops+=("$loop")
  "mkfs.$fs" -q "$loop" >/dev/null
  mkdir "$s/$fs"
  options=defaults
  [ "$fs" = btrfs ] && options=compress=zstd:3
  mount -o "$options" "$loop" "$s/$fs"
  mounts+=("$s/$fs")
done
mkdir "$s/one" "$s/two"
(cd "$s/one" && "$bin" "${quick[@]}" .) >/dev/null || kv_fail "the run in ."
"$bin" "${quick[@]}" --label rack2-db1 "$s/two" >/dev/null || kv_fail "the labelled run"
"$bin" "${quick[@]}" "$s/ext4" >/dev/null || kv_fail "the run on ext4"
"$bin" "${quick[@]}" "$s/btrfs" >/dev/null || kv_fail "the run on btrfs"

# One command in a terminal 200 columns wide, its screen once it has ended; each in a server of
# its own, as one told to end may still hold its socket.
shown=0
on_screen() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  shown=$((shown + 1))
  sock="$KV_SOCKETS/tmux-$shown"
  tmux -S "$sock" new-session -d -x 200 -y 60 "$(printf '%q ' "$bin" "$@"); echo EXIT=\$?; sleep 600"
  ended() { screen=$(tmux -S "$sock" capture-pane -p); grep -q '^EXIT=' <<<"$screen"; }
  kv_wait_for "the end of '$*' in tmux" ended
  grep -q '^EXIT=0$' <<<"$screen" || kv_fail "'$*' in tmux:"$'\n'"$screen"
}

on_screen history --history-file "$hist"
row() { grep -E "^ +$1  " <<<"$screen" || kv_fail "no row $1:"$'\n'"$screen"; }
for entry in "1|$s/one" "2|$s/two" "3|$s/ext4" "4|$s/btrfs"; do
  grep -qF " ${entry#*|} " <<<"$(row "${entry%%|*}")" || kv_fail "run ${entry%%|*} is not shown in ${entry#*|}:"$'\n'"$screen"
done
grep -q ' rack2-db1 ' <<<"$(row 2)" || kv_fail "the label is not in the Host column:"$'\n'"$screen"
grep -q "^Host: the run's label" <<<"$screen" || kv_fail "the history does not say that Host shows a label:"$'\n'"$screen"
# Without a label the Host column is the host's own name, and the note is left out.
on_screen history --history-file "$hist" --limit 1
grep -q "^Host: " <<<"$screen" && kv_fail "a note on labels with none shown:"$'\n'"$screen"

on_screen compare 3 4 --history-file "$hist"
grep -q 'file system ext4 against btrfs' <<<"$screen" || kv_fail "compare names no file system:"$'\n'"$screen"
a=$(grep -E '^  mount options of run 3: ' <<<"$screen") || kv_fail "no line of run 3's mount options:"$'\n'"$screen"
b=$(grep -E '^  mount options of run 4: ' <<<"$screen") || kv_fail "no line of run 4's mount options:"$'\n'"$screen"
grep -q 'compress=zstd:3' <<<"$b" || kv_fail "run 4's own options lack its compression: $b"
# What both mounts have (rw, relatime) is on neither line.
printf '%s\n%s\n' "$a" "$b" | grep -Eq '(^|[ ,])(rw|relatime)(,|$)' && kv_fail "shared options shown:"$'\n'"$a"$'\n'"$b"
grep -q 'mount options .* against ' <<<"$screen" && kv_fail "the options run together:"$'\n'"$screen"
echo "history names each place in full and its labels; compare gives the mount options that differ"
