"""What a user sees: whole kvdiskbench sessions (preparation, then the chosen tests) against fio
laying out its own file and reading or writing it the same way, in alternating rounds; the
preparation's rate against fio's buffered 4 MiB writes with a final fsync (both timed over the
whole process); and the peak resident
set of kvdiskbench in a session of each test alone.

usage: session.py KVDISKBENCH KVDB_BENCH DIR SIZE_MIB SECONDS ROUNDS"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import catalogue


def run_measured(cmd):
    """Runs cmd; returns its standard output and its peak resident set in KiB. The peak is read
    from /proc while it runs: a child's ru_maxrss also counts the parent it was forked from."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        peak = 0
        while p.poll() is None:
            try:
                with open(f"/proc/{p.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.02)
        if p.returncode != 0:
            sys.exit(f"failed: {' '.join(cmd)}")
        out.seek(0)
        return out.read().decode(), peak


def ours_session(cli, directory, size_mib, seconds, t):
    text, rss = run_measured([cli, directory, "-s", str(size_mib), "-t", f"0x{t.bit:02x}", "-d",
                              str(seconds), "--json", "-q"])
    row = next(r for r in json.loads(text)["results"] if r["test"] == t.pair)
    return row[t.kind + "_iops"], rss


def fio_session(directory, size_mib, seconds, t):
    """fio on a file it lays out itself, as a new user would run it."""
    path = os.path.join(directory, "fio-session.tmp")
    if os.path.exists(path):
        os.remove(path)
    try:
        cmd = ["fio", "--name=t", f"--filename={path}", f"--size={size_mib}M",
               "--ioengine=io_uring", "--direct=1", "--thread", "--time_based",
               f"--runtime={seconds}", "--norandommap", "--randrepeat=0", "--output-format=json",
               f"--rw={t.fio_rw}", f"--bs={t.block}", f"--iodepth={t.depth}"]
        if t.kind == "write":
            cmd.append("--sync=dsync")
        text, _ = run_measured(cmd)
        return json.loads(text)["jobs"][0][t.kind]["iops"]
    finally:
        if os.path.exists(path):
            os.remove(path)


def wall_mbps(cmd, size_mib):
    """MB/s over the whole process, so that the final flush counts for both programs."""
    t0 = time.monotonic()
    run_measured(cmd)
    return (size_mib << 20) / 1e6 / (time.monotonic() - t0)


def ours_fill(runner, directory, size_mib, test_file):
    path = os.path.join(directory, test_file)
    try:
        return wall_mbps([runner, "fill", path, str(size_mib)], size_mib)
    finally:
        os.remove(path)


def fio_fill(directory, size_mib):
    path = os.path.join(directory, "fio-fill.tmp")
    try:
        return wall_mbps(["fio", "--name=f", f"--filename={path}", f"--size={size_mib}M",
                          "--rw=write", "--bs=4M", "--end_fsync=1", "--output-format=json"],
                         size_mib)
    finally:
        os.remove(path)


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    cli, runner, directory = sys.argv[1:4]
    size_mib, seconds, rounds = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    only = os.environ.get("KV_BENCH_ONLY")  # e.g. "1,5": catalogue rows to run
    tests, test_file = catalogue.load(runner)
    chosen = [t for i, t in enumerate(tests, 1) if not only or str(i) in only.split(",")]
    med = statistics.median
    fills = []
    for r in range(rounds):
        a, b = (ours_fill(runner, directory, size_mib, test_file), fio_fill(directory, size_mib)) if r % 2 == 0 \
            else tuple(reversed((fio_fill(directory, size_mib), ours_fill(runner, directory, size_mib, test_file))))
        fills.append((a, b))
        print(f"round {r + 1} fill ours {a:.0f} MB/s fio {b:.0f} MB/s", file=sys.stderr)
    sessions = {t.label: [] for t in chosen}
    for r in range(rounds):
        for t in chosen:
            if r % 2 == 0:
                a = ours_session(cli, directory, size_mib, seconds, t)
                b = fio_session(directory, size_mib, seconds, t)
            else:
                b = fio_session(directory, size_mib, seconds, t)
                a = ours_session(cli, directory, size_mib, seconds, t)
            sessions[t.label].append((a, b))
            print(f"round {r + 1} {t.label:<18} ours {a[0]:>9.0f} IOPS (peak RSS {a[1] / 1024:.1f} MiB)"
                  f"  fio {b:>9.0f} IOPS", file=sys.stderr)
    print(f"{directory}, {size_mib} MiB, {seconds} s per test, {rounds} rounds (medians)\n")
    print("| Preparation | ours MB/s | fio MB/s | ours/fio |\n|---|---:|---:|---:|")
    print(f"| {size_mib} MiB | {med(a for a, _ in fills):.0f} | {med(b for _, b in fills):.0f} "
          f"| {med(a / b for a, b in fills):.2f} |\n")
    print("| Session | ours IOPS | fio IOPS | ours/fio | peak RSS MiB |\n|---|---|---:|---:|---:|"
          .replace("|---|---|", "|---|---:|"))
    for t in chosen:
        rs = sessions[t.label]
        print(f"| {t.label} | {med(a[0] for a, _ in rs):.0f} | {med(b for _, b in rs):.0f} "
              f"| {med(a[0] / b for a, b in rs):.2f} | {max(a[1] for a, _ in rs) / 1024:.1f} |")


if __name__ == "__main__":
    main()
