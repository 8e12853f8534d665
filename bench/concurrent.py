"""Several timed runs at once, each on its own file in a directory of its own on one volume,
against fio with --numjobs on the same files; from one to four, alternating within each round.
Usage: concurrent.py RUNNER DIR SIZE_MIB SECONDS [ROUNDS]   (bench/concurrent.sh builds RUNNER)
Prints the medians of the aggregate IOPS, ours/fio within each round, and the scaling from one."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import catalogue

COUNTS = [1, 2, 4]


def workloads(tests):
    """The read tests with the most requests in flight: the random one, then the sequential one."""
    def deepest(random):
        return max((t for t in tests if t.kind == "read" and t.random == random), key=lambda t: t.depth)
    return [deepest(True), deepest(False)]


def ours(runner, files, size_mib, seconds, w):
    out = subprocess.run(
        [runner, "runs", ",".join(files), str(size_mib), str(int(seconds * 1000)), w.kind,
         "rand" if w.random else "seq", str(w.block), str(w.depth)],
        check=True, capture_output=True, text=True).stdout.split()
    return float(out[1])


def fio(directory, n, size_mib, seconds, w, test_file):
    rw, bs, qd = w.fio_rw, w.block, w.depth
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["fio", "--name=t", f"--filename_format={directory}/s$jobnum/{test_file}",
               f"--size={size_mib << 20}", f"--numjobs={n}", "--group_reporting",
               "--ioengine=io_uring", "--direct=1", "--thread", "--time_based",
               f"--runtime={seconds}", "--norandommap", "--randrepeat=0",
               "--output-format=json", f"--output={out.name}",
               f"--rw={rw}", f"--bs={bs}", f"--iodepth={qd}"]
        subprocess.run(cmd, check=True, capture_output=True)
        job = json.load(open(out.name))["jobs"][0]
    return float(job["read"]["iops"])


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    runner, directory = sys.argv[1], sys.argv[2]
    size_mib, seconds = int(sys.argv[3]), float(sys.argv[4])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    tests, test_file = catalogue.load(runner)
    chosen = workloads(tests)
    dirs = [os.path.join(directory, f"s{k}") for k in range(max(COUNTS))]
    files = [os.path.join(d, test_file) for d in dirs]
    for d, f in zip(dirs, files):
        os.makedirs(d, exist_ok=True)
        subprocess.run([runner, "fill", f, str(size_mib)], check=True, capture_output=True)
    runs = {(w.label, n): [] for w in chosen for n in COUNTS}
    try:
        for r in range(rounds):
            for w in chosen:
                for n in COUNTS:
                    first_ours = r % 2 == 0  # who goes first alternates
                    got = {}
                    for who in (["ours", "fio"] if first_ours else ["fio", "ours"]):
                        got[who] = (ours(runner, files[:n], size_mib, seconds, w) if who == "ours"
                                    else fio(directory, n, size_mib, seconds, w, test_file))
                    runs[(w.label, n)].append(got)
                    print(f"round {r + 1} {w.label:<17} x{n}  ours {got['ours']:>9.0f}"
                          f"  fio {got['fio']:>9.0f}", file=sys.stderr)
    finally:
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)
    med = statistics.median
    print(f"{directory}, {size_mib} MiB per file, {seconds:g} s per run, {rounds} rounds "
          "(medians)\n")
    print("| Workload | runs | ours IOPS | fio IOPS | ours/fio | ours ×1 | fio ×1 |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for w in chosen:
        one = runs[(w.label, 1)]
        for n in COUNTS:
            rs = runs[(w.label, n)]
            # Scaling within each round, against that round's single run.
            scale = {p: med(g[p] / o[p] for g, o in zip(rs, one)) for p in ("ours", "fio")}
            print(f"| {w.label} | {n} | {med(g['ours'] for g in rs):.0f} | "
                  f"{med(g['fio'] for g in rs):.0f} | {med(g['ours'] / g['fio'] for g in rs):.2f} | "
                  f"{scale['ours']:.2f} | {scale['fio']:.2f} |")


if __name__ == "__main__":
    main()
