"""Runs each catalogue workload through kvdb_bench, through fio and through a bare io_uring loop
(kvdb_bare, the floor: the least a program can do per request) in interleaved rounds, and prints
the medians of IOPS and CPU time per request, then every ratio of ours to the others with its
spread over the rounds and, for the floor, a verdict that names its uncertainty.

usage: compare.py [--tuned] [--no-fio] [--cpu N] [--base RUNNER] [--aio NORING] RUNNER BARE DIR
                  SIZE_MIB SECONDS [ROUNDS]

--tuned adds fio with fixed buffers and a registered file; --no-fio leaves fio out; --cpu N pins
every program to CPU N (taskset), so that they share one core's caches and none migrates;
--base RUNNER adds a kvdb_bench built from another tree (an earlier commit) as "base".
--aio NORING measures the kernel AIO engine: every program runs under NORING (kvdb_noring), which
refuses io_uring_setup to it, BARE is the bare AIO loop (kvdb_bare_aio) and fio runs its libaio
engine; a run that did not take the AIO engine stops the benchmark.
ROUNDS is 7 by default; fewer give figures but no verdict."""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

import catalogue


def workloads(runner):
    """Each of the library's tests as (name, rw for fio, random, block, queue depth), in the
    catalogue's order, and the test file's name: from the library itself (bench/catalogue.py)."""
    tests, test_file = catalogue.load(runner)
    return [(t.label, t.fio_rw, int(t.random), t.block, t.depth) for t in tests], test_file


MIN_ROUNDS = 7
FLOOR_MARGIN = 0.03  # ours may cost this much more CPU per request than the floor
CONFIDENCE = 0.85


def ours(prefix, runner, path, size_mib, seconds, w, bare=False, engine=None):
    _, rw, rnd, bs, qd = w
    mode = "read" if "read" in rw else "write"
    out = subprocess.run(
        prefix + [runner] + ([] if bare else ["run"])
        + [path, str(size_mib), str(int(seconds * 1000)), mode, "rand" if rnd else "seq", str(bs),
           str(qd)], check=True, capture_output=True, text=True).stdout.split()
    fields = dict(zip(out[0::2], out[1::2]))
    if engine and fields.get("engine") != engine:
        sys.exit(f"{runner} ran on {fields.get('engine')}, not {engine}")
    return float(fields["iops"]), float(fields["cpu_us_per_req"])


def fio(prefix, path, size_mib, seconds, w, tuned=False, ioengine="io_uring"):
    """fio's CPU per request is its job thread's usr + sys over the job's runtime: fio reads
    RUSAGE_THREAD for the job thread too."""
    _, rw, _, bs, qd = w
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = prefix + [
            "fio", "--name=t", f"--filename={path}", f"--size={size_mib << 20}",
            f"--ioengine={ioengine}", "--direct=1", "--thread", "--numjobs=1", "--time_based",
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


def median_interval(values, confidence=CONFIDENCE):
    """A distribution-free interval for the median: the k-th smallest and the k-th largest of n
    values, with the largest k whose coverage (binomial, p = 1/2) is at least confidence. With 7
    values that is the 2nd and the 6th, 87.5 %; with 9, the 2nd and the 8th, 96 %."""
    xs = sorted(values)
    n = len(xs)
    k, cover = 1, 1.0 - 2 * 0.5 ** n
    for j in range(2, n // 2 + 1):
        c = 1.0 - 2 * sum(math.comb(n, i) for i in range(j)) * 0.5 ** n
        if c < confidence:
            break
        k, cover = j, c
    return xs[k - 1], xs[n - k], cover


def verdict(ratios):
    """ours/floor CPU per request over the rounds: at the floor when the interval's top is within
    the margin, above it when its bottom is past the margin, otherwise undecided."""
    if len(ratios) < MIN_ROUNDS:
        return f"no verdict: {len(ratios)} rounds, {MIN_ROUNDS} needed"
    lo, hi, cover = median_interval(ratios)
    half = (hi - lo) / 2 * 100
    med = statistics.median(ratios)
    where = f"{(med - 1) * 100:+.1f} % ±{half:.1f} % ({cover * 100:.0f} %: {lo:.3f}–{hi:.3f})"
    if hi <= 1 + FLOOR_MARGIN:
        return f"at the floor, {where}"
    if lo > 1 + FLOOR_MARGIN:
        return f"above the floor, {where}"
    return f"undecided, {where}"


def main():
    args = sys.argv[1:]
    tuned = "--tuned" in args
    with_fio = "--no-fio" not in args
    prefix = []
    if "--cpu" in args:
        i = args.index("--cpu")
        prefix = ["taskset", "-c", args[i + 1]]
        del args[i:i + 2]
    aio = None
    if "--aio" in args:
        i = args.index("--aio")
        aio = args[i + 1]
        del args[i:i + 2]
    base = None
    if "--base" in args:
        i = args.index("--base")
        base = args[i + 1]
        del args[i:i + 2]
    args = [a for a in args if a not in ("--tuned", "--no-fio")]
    if len(args) < 5:
        sys.exit(__doc__)
    runner, bare, directory = args[0], args[1], args[2]
    size_mib, seconds = int(args[3]), float(args[4])
    rounds = int(args[5]) if len(args) > 5 else MIN_ROUNDS
    only = os.environ.get("KV_BENCH_ONLY")  # e.g. "5,7": catalogue rows to run
    tests, test_file = workloads(runner)
    chosen = [w for i, w in enumerate(tests, 1) if not only or str(i) in only.split(",")]
    path = os.path.join(directory, test_file)
    # Under the filter every program pays its cost on each system call alike.
    engine = "aio" if aio else None
    run_prefix = prefix + ([aio] if aio else [])
    programs = {
        "ours": lambda w: ours(run_prefix, runner, path, size_mib, seconds, w, engine=engine),
        "bare": lambda w: ours(run_prefix, bare, path, size_mib, seconds, w, bare=True),
    }
    if base:
        programs["base"] = lambda w: ours(run_prefix, base, path, size_mib, seconds, w,
                                          engine=engine)
    if with_fio:
        programs["fio"] = lambda w: fio(run_prefix, path, size_mib, seconds, w,
                                        ioengine="libaio" if aio else "io_uring")
    if with_fio and tuned and not aio:
        programs["tuned fio"] = lambda w: fio(prefix, path, size_mib, seconds, w, tuned=True)
    names = list(programs)
    load_before = os.getloadavg()[0]
    subprocess.run([runner, "fill", path, str(size_mib)], check=True, capture_output=True)
    try:
        runs = {w[0]: [] for w in chosen}
        for r in range(rounds):
            for w in chosen:
                # Who goes first rotates too, so that a device warming up favours none.
                order = names[r % len(names):] + names[:r % len(names)]
                got = {n: programs[n](w) for n in order}
                runs[w[0]].append(got)
                print(f"round {r + 1} {w[0]:<18} " + "  ".join(
                    f"{n} {got[n][0]:>9.0f} IOPS {got[n][1]:7.2f} us/req" for n in names),
                    file=sys.stderr)
    finally:
        os.remove(path)
    load_after = os.getloadavg()[0]
    med = statistics.median
    others = names[1:]
    pinned = f", pinned to CPU {prefix[2]}" if prefix else ""
    if aio:
        pinned += ", kernel AIO (io_uring refused by seccomp), fio libaio"
    print(f"{directory}, {size_mib} MiB file, {seconds:g} s per run, {rounds} interleaved rounds"
          f"{pinned}, load average {load_before:.1f} → {load_after:.1f} (medians)\n")
    print("| Workload | " + " | ".join(f"{n} IOPS" for n in names) + " | "
          + " | ".join(f"{n} CPU µs/req" for n in names) + " |")
    print("|---|" + "---:|" * (2 * len(names)))
    for w in chosen:
        rs = runs[w[0]]
        cells = [f"{med(g[n][0] for g in rs):.0f}" for n in names]
        cells += [f"{med(g[n][1] for g in rs):.2f}" for n in names]
        print(f"| {w[0]} | " + " | ".join(cells) + " |")
    # Ratios are taken within each round, where the programs met the same machine.
    print("\nRatios within each round: median (lowest–highest).\n")
    print("| Workload | " + " | ".join(f"IOPS ours/{n}" for n in others) + " | "
          + " | ".join(f"CPU/req ours/{n}" for n in others) + " | CPU/req against the floor |")
    print("|---|" + "---:|" * (2 * len(others)) + "---|")
    for w in chosen:
        rs = runs[w[0]]
        cells = []
        for field in (0, 1):
            for n in others:
                q = [g["ours"][field] / g[n][field] for g in rs]
                cells.append(f"{med(q):.3f} ({min(q):.3f}–{max(q):.3f})")
        cells.append(verdict([g["ours"][1] / g["bare"][1] for g in rs]))
        print(f"| {w[0]} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
