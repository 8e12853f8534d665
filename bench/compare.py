"""Runs each catalogue workload through kvdb_bench and through fio in alternation and prints
the medians: IOPS of both, the ratio ours/fio, and CPU time per request of both."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

# name, rw for fio, random, block, queue depth (the catalogue, in its order)
WORKLOADS = [
    ("SEQ1M Q8T1 read", "read", 0, 1048576, 8),
    ("SEQ1M Q8T1 write", "write", 0, 1048576, 8),
    ("SEQ1M Q1T1 read", "read", 0, 1048576, 1),
    ("SEQ1M Q1T1 write", "write", 0, 1048576, 1),
    ("RND4K Q32T1 read", "randread", 1, 4096, 32),
    ("RND4K Q32T1 write", "randwrite", 1, 4096, 32),
    ("RND4K Q1T1 read", "randread", 1, 4096, 1),
    ("RND4K Q1T1 write", "randwrite", 1, 4096, 1),
]


def ours(runner, path, size_mib, seconds, w):
    _, rw, rnd, bs, qd = w
    mode = "read" if "read" in rw else "write"
    out = subprocess.run(
        [runner, "run", path, str(size_mib), str(int(seconds * 1000)), mode,
         "rand" if rnd else "seq", str(bs), str(qd)],
        check=True, capture_output=True, text=True).stdout.split()
    fields = dict(zip(out[0::2], out[1::2]))
    return float(fields["iops"]), float(fields["cpu_us_per_req"])


def fio(path, size_mib, seconds, w):
    _, rw, _, bs, qd = w
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["fio", "--name=t", f"--filename={path}", f"--size={size_mib << 20}",
               "--ioengine=io_uring", "--direct=1", "--thread", "--numjobs=1", "--time_based",
               f"--runtime={seconds}", "--norandommap", "--randrepeat=0",
               "--output-format=json", f"--output={out.name}",
               f"--rw={rw}", f"--bs={bs}", f"--iodepth={qd}"]
        if "write" in rw:
            cmd.append("--sync=dsync")
        subprocess.run(cmd, check=True, capture_output=True)
        job = json.load(open(out.name))["jobs"][0]
    d = job["read" if "read" in rw else "write"]
    cpu_us = (job["usr_cpu"] + job["sys_cpu"]) / 100.0 * job["job_runtime"] * 1000.0
    return float(d["iops"]), cpu_us / d["total_ios"]


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: compare.py RUNNER DIR SIZE_MIB SECONDS [ROUNDS]")
    runner, directory, size_mib, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    only = os.environ.get("KV_BENCH_ONLY")  # e.g. "5,7": catalogue rows to run
    chosen = [w for i, w in enumerate(WORKLOADS, 1) if not only or str(i) in only.split(",")]
    path = os.path.join(directory, "kvdiskbench.tmp")
    subprocess.run([runner, "fill", path, str(size_mib)], check=True)
    try:
        runs = {w[0]: [] for w in chosen}
        for r in range(rounds):
            for w in chosen:
                # Who goes first alternates too, so that a device warming up favours neither.
                if r % 2 == 0:
                    a = ours(runner, path, size_mib, seconds, w)
                    b = fio(path, size_mib, seconds, w)
                else:
                    b = fio(path, size_mib, seconds, w)
                    a = ours(runner, path, size_mib, seconds, w)
                runs[w[0]].append((a, b))
                print(f"round {r + 1} {w[0]:<18} ours {a[0]:>10.0f} IOPS {a[1]:7.2f} us/req"
                      f"  fio {b[0]:>10.0f} IOPS {b[1]:7.2f} us/req", file=sys.stderr)
    finally:
        os.remove(path)
    med = statistics.median
    print(f"{directory}, {size_mib} MiB file, {seconds:g} s per run, {rounds} rounds (medians)\n")
    print("| Workload | ours IOPS | fio IOPS | ours/fio | ours CPU µs/req | fio CPU µs/req |")
    print("|---|---:|---:|---:|---:|---:|")
    for w in chosen:
        rs = runs[w[0]]
        print(f"| {w[0]} | {med(a[0] for a, _ in rs):.0f} | {med(b[0] for _, b in rs):.0f} "
              f"| {med(a[0] / b[0] for a, b in rs):.2f} | {med(a[1] for a, _ in rs):.2f} "
              f"| {med(b[1] for _, b in rs):.2f} |")


if __name__ == "__main__":
    main()
