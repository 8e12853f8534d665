"""Runs each catalogue workload through kvdb_bench and through fio in alternation and prints
the medians: IOPS of each, the ratios ours/fio, and CPU time per request of each. With --tuned,
fio also runs with fixed buffers and a registered file beside its defaults. A bare io_uring loop
(kvdb_bare) runs beside them as the floor: the least a program can do per request."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

import catalogue


def ours(runner, path, size_mib, seconds, w, bare=False):
    out = subprocess.run(
        [runner] + ([] if bare else ["run"]) + [path, str(size_mib), str(int(seconds * 1000)),
                                                w.kind, "rand" if w.random else "seq", str(w.block),
                                                str(w.depth)],
        check=True, capture_output=True, text=True).stdout.split()
    fields = dict(zip(out[0::2], out[1::2]))
    return float(fields["iops"]), float(fields["cpu_us_per_req"])


def fio(path, size_mib, seconds, w, tuned=False):
    rw, bs, qd = w.fio_rw, w.block, w.depth
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["fio", "--name=t", f"--filename={path}", f"--size={size_mib << 20}",
               "--ioengine=io_uring", "--direct=1", "--thread", "--numjobs=1", "--time_based",
               f"--runtime={seconds}", "--norandommap", "--randrepeat=0",
               "--output-format=json", f"--output={out.name}",
               f"--rw={rw}", f"--bs={bs}", f"--iodepth={qd}"]
        if "write" in rw:
            cmd.append("--sync=dsync")
        if tuned:
            cmd += ["--fixedbufs", "--registerfiles"]
        subprocess.run(cmd, check=True, capture_output=True)
        job = json.load(open(out.name))["jobs"][0]
    d = job["read" if "read" in rw else "write"]
    cpu_us = (job["usr_cpu"] + job["sys_cpu"]) / 100.0 * job["job_runtime"] * 1000.0
    return float(d["iops"]), cpu_us / d["total_ios"]


def main():
    args = sys.argv[1:]
    tuned = "--tuned" in args
    args = [a for a in args if a != "--tuned"]
    if len(args) < 5:
        sys.exit("usage: compare.py [--tuned] RUNNER BARE DIR SIZE_MIB SECONDS [ROUNDS]")
    runner, bare, directory = args[0], args[1], args[2]
    size_mib, seconds = int(args[3]), float(args[4])
    rounds = int(args[5]) if len(args) > 5 else 3
    only = os.environ.get("KV_BENCH_ONLY")  # e.g. "5,7": catalogue rows to run
    workloads, test_file = catalogue.load(runner)
    chosen = [w for i, w in enumerate(workloads, 1) if not only or str(i) in only.split(",")]
    path = os.path.join(directory, test_file)
    programs = {
        "ours": lambda w: ours(runner, path, size_mib, seconds, w),
        "fio": lambda w: fio(path, size_mib, seconds, w),
        "bare": lambda w: ours(bare, path, size_mib, seconds, w, bare=True),
    }
    if tuned:
        programs["tuned fio"] = lambda w: fio(path, size_mib, seconds, w, tuned=True)
    names = list(programs)
    subprocess.run([runner, "fill", path, str(size_mib)], check=True, capture_output=True)
    try:
        runs = {w.label: [] for w in chosen}
        for r in range(rounds):
            for w in chosen:
                # Who goes first rotates too, so that a device warming up favours none.
                order = names[r % len(names):] + names[:r % len(names)]
                got = {n: programs[n](w) for n in order}
                runs[w.label].append(got)
                print(f"round {r + 1} {w.label:<18} " + "  ".join(
                    f"{n} {got[n][0]:>9.0f} IOPS {got[n][1]:7.2f} us/req" for n in names),
                    file=sys.stderr)
    finally:
        os.remove(path)
    med = statistics.median
    others = names[1:]
    print(f"{directory}, {size_mib} MiB file, {seconds:g} s per run, {rounds} rounds (medians)\n")
    print("| Workload | " + " | ".join(f"{n} IOPS" for n in names) + " | "
          + " | ".join(f"ours/{n}" for n in others) + " | "
          + " | ".join(f"{n} CPU µs/req" for n in names) + " |")
    print("|---|" + "---:|" * (2 * len(names) + len(others)))
    for w in chosen:
        rs = runs[w.label]
        cells = [f"{med(g[n][0] for g in rs):.0f}" for n in names]
        cells += [f"{med(g['ours'][0] / g[n][0] for g in rs):.2f}" for n in others]
        cells += [f"{med(g[n][1] for g in rs):.2f}" for n in names]
        print(f"| {w.label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
