"""Several timed runs at once, each on its own file in a directory of its own on one volume, as
the workers of that many sessions run them, against as many bare loops at once (one process
each, on the same files) and fio with --numjobs on the same files; one, two and four at a time,
interleaved within each round.

usage: concurrent.py [--no-fio] [--cpus LIST] RUNNER BARE DIR SIZE_MIB SECONDS [ROUNDS]
(bench/concurrent.sh builds RUNNER and BARE). --cpus LIST (taskset -c LIST) keeps the runs on
those CPUs.

Prints, for every catalogue row and count: the medians of the aggregate IOPS, ours/fio within
each round, the scaling from one run, and each session's CPU time per request against a single
session's in the same round: the median over the rounds of the costliest session's ratio, its
spread, and a verdict on whether four at once stay within 5 % of one; beside it the same ratio
for the bare loops, which tells what the device and the kernel add when several share them."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from compare import MIN_ROUNDS, median_interval, workloads

COUNTS = [1, 2, 4]
MARGIN = 0.05  # a session among several may cost this much more CPU per request than one alone


def ours(prefix, runner, files, size_mib, seconds, w):
    _, rw, rnd, bs, qd = w
    mode = "read" if "read" in rw else "write"
    out = subprocess.run(
        prefix + [runner, "runs", ",".join(files), str(size_mib), str(int(seconds * 1000)), mode,
                  "rand" if rnd else "seq", str(bs), str(qd)],
        check=True, capture_output=True, text=True).stdout.splitlines()
    total = float(out[0].split()[1])
    cpu = [float(line.split()[4]) for line in out[1:]]
    return total, cpu, [float(line.split()[2]) for line in out[1:]]


def bare(prefix, program, files, size_mib, seconds, w):
    """One bare loop per file, started together, each a process of its own."""
    _, rw, rnd, bs, qd = w
    mode = "read" if "read" in rw else "write"
    procs = [subprocess.Popen(prefix + [program, f, str(size_mib), str(int(seconds * 1000)), mode,
                                        "rand" if rnd else "seq", str(bs), str(qd)],
                              stdout=subprocess.PIPE, text=True) for f in files]
    fields = []
    for p in procs:
        out, _ = p.communicate()
        if p.returncode != 0:
            sys.exit(f"kvdb_bare failed on {w[0]}")
        fields.append(dict(zip(out.split()[0::2], out.split()[1::2])))
    return (sum(float(f["iops"]) for f in fields), [float(f["cpu_us_per_req"]) for f in fields],
            [float(f["iops"]) for f in fields])


def fio(prefix, directory, n, size_mib, seconds, w, test_file):
    _, rw, _, bs, qd = w
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = prefix + [
            "fio", "--name=t", f"--filename_format={directory}/s$jobnum/{test_file}",
            f"--size={size_mib << 20}", f"--numjobs={n}", "--group_reporting",
            "--ioengine=io_uring", "--direct=1", "--thread", "--time_based",
            f"--runtime={seconds}", "--norandommap", "--randrepeat=0",
            "--output-format=json", f"--output={out.name}",
            f"--rw={rw}", f"--bs={bs}", f"--iodepth={qd}"]
        if "write" in rw:
            cmd.append("--sync=dsync")
        subprocess.run(cmd, check=True, capture_output=True)
        job = json.load(open(out.name))["jobs"][0]
    return float(job["read" if "read" in rw else "write"]["iops"])


def verdict(ratios):
    if len(ratios) < MIN_ROUNDS:
        return f"no verdict: {len(ratios)} rounds, {MIN_ROUNDS} needed"
    lo, hi, cover = median_interval(ratios)
    where = f"{cover * 100:.0f} %: {lo:.3f}–{hi:.3f}"
    if hi <= 1 + MARGIN:
        return f"within 5 % ({where})"
    if lo > 1 + MARGIN:
        return f"above 5 % ({where})"
    return f"undecided ({where})"


def main():
    args = sys.argv[1:]
    with_fio = "--no-fio" not in args
    args = [a for a in args if a != "--no-fio"]
    prefix = []
    if "--cpus" in args:
        i = args.index("--cpus")
        prefix = ["taskset", "-c", args[i + 1]]
        del args[i:i + 2]
    if len(args) < 5:
        sys.exit(__doc__)
    runner, bare_program, directory = args[0], args[1], args[2]
    size_mib, seconds = int(args[3]), float(args[4])
    rounds = int(args[5]) if len(args) > 5 else MIN_ROUNDS
    only = os.environ.get("KV_BENCH_ONLY")  # e.g. "5,7": catalogue rows to run
    tests, test_file = workloads(runner)
    chosen = [w for i, w in enumerate(tests, 1) if not only or str(i) in only.split(",")]
    dirs = [os.path.join(directory, f"s{k}") for k in range(max(COUNTS))]
    files = [os.path.join(d, test_file) for d in dirs]
    load_before = os.getloadavg()[0]
    runs = {(w[0], n): [] for w in chosen for n in COUNTS}
    try:
        for d, f in zip(dirs, files):
            os.makedirs(d, exist_ok=True)
            subprocess.run([runner, "fill", f, str(size_mib)], check=True, capture_output=True)
        for r in range(rounds):
            for w in chosen:
                # The counts and the programs take turns at going first.
                counts = COUNTS[r % len(COUNTS):] + COUNTS[:r % len(COUNTS)]
                for n in counts:
                    who = ["ours", "bare", "fio"] if with_fio else ["ours", "bare"]
                    got = {}
                    for p in (who if r % 2 == 0 else who[::-1]):
                        if p == "ours":
                            got[p] = ours(prefix, runner, files[:n], size_mib, seconds, w)
                        elif p == "bare":
                            got[p] = bare(prefix, bare_program, files[:n], size_mib, seconds, w)
                        else:
                            got[p] = (fio(prefix, directory, n, size_mib, seconds, w, test_file),
                                      [], [])
                    runs[(w[0], n)].append(got)
                    cpu = " ".join(f"{c:.2f}" for c in got["ours"][1])
                    cpu_bare = " ".join(f"{c:.2f}" for c in got["bare"][1])
                    fio_text = f"  fio {got['fio'][0]:>9.0f}" if with_fio else ""
                    print(f"round {r + 1} {w[0]:<17} x{n}  ours {got['ours'][0]:>9.0f} IOPS, "
                          f"CPU us/req {cpu}  bare {got['bare'][0]:>9.0f} IOPS, CPU us/req "
                          f"{cpu_bare}{fio_text}", file=sys.stderr)
    finally:
        for d, f in zip(dirs, files):
            # A folder that is a device's mount point (bench/loops.sh) is the device's to keep.
            if os.path.ismount(d):
                if os.path.exists(f):
                    os.remove(f)
            else:
                shutil.rmtree(d, ignore_errors=True)
    load_after = os.getloadavg()[0]
    med = statistics.median
    pinned = f", on CPUs {prefix[2]}" if prefix else ""
    print(f"{directory}, {size_mib} MiB per file, {seconds:g} s per run, {rounds} interleaved "
          f"rounds{pinned}, load average {load_before:.1f} → {load_after:.1f} (medians)\n")
    progs = ["ours", "bare", "fio"] if with_fio else ["ours", "bare"]
    print("| Workload | runs | " + " | ".join(f"{p} IOPS" for p in progs)
          + (" | ours/fio" if with_fio else "") + " | " + " | ".join(f"{p} ×1" for p in progs)
          + " | CPU µs/req per session | costliest session / one alone | against one alone "
          "| bare: costliest / one alone |")
    print("|---|---:|" + "---:|" * (2 * len(progs) + (1 if with_fio else 0)) + "---:|---:|---|---:|")
    for w in chosen:
        one = runs[(w[0], 1)]
        for n in COUNTS:
            rs = runs[(w[0], n)]
            cells = [f"{med(g[p][0] for g in rs):.0f}" for p in progs]
            if with_fio:
                cells.append(f"{med(g['ours'][0] / g['fio'][0] for g in rs):.2f}")
            # Scaling and CPU within each round, against that round's single run.
            cells += [f"{med(g[p][0] / o[p][0] for g, o in zip(rs, one)):.2f}" for p in progs]
            cells.append(f"{med(c for g in rs for c in g['ours'][1]):.2f}")
            worst = [max(g["ours"][1]) / o["ours"][1][0] for g, o in zip(rs, one)]
            cells.append(f"{med(worst):.3f} ({min(worst):.3f}–{max(worst):.3f})")
            cells.append("" if n == 1 else verdict(worst))
            worst_bare = [max(g["bare"][1]) / o["bare"][1][0] for g, o in zip(rs, one)]
            cells.append(f"{med(worst_bare):.3f} ({min(worst_bare):.3f}–{max(worst_bare):.3f})")
            print(f"| {w[0]} | {n} | " + " | ".join(cells) + " |")
    # Each run at once against the bare loop on the same file at once, in the same round: where
    # every file has a device of its own (bench/loops.sh), what a session costs beyond the floor
    # of its device while the others run.
    n = max(COUNTS)
    print(f"\n{n} at once, each run against the bare loop on its file while {n} bare loops run: "
          "median (lowest–highest) over the rounds, and for the CPU a verdict against 5 %.\n")
    print("| Workload | file | IOPS ours/bare | CPU/req ours/bare | against its bare loop |")
    print("|---|---|---:|---:|---|")
    for w in chosen:
        rs = runs[(w[0], n)]
        for k in range(n):
            q = [g["ours"][2][k] / g["bare"][2][k] for g in rs]
            c = [g["ours"][1][k] / g["bare"][1][k] for g in rs]
            print(f"| {w[0]} | s{k} | {med(q):.3f} ({min(q):.3f}–{max(q):.3f}) | "
                  f"{med(c):.3f} ({min(c):.3f}–{max(c):.3f}) | {verdict(c)} |")
        # All together: the sums of IOPS, and CPU per request over all their requests.
        q = [g["ours"][0] / g["bare"][0] for g in rs]
        c = [(sum(x * y for x, y in zip(g["ours"][1], g["ours"][2])) / g["ours"][0])
             / (sum(x * y for x, y in zip(g["bare"][1], g["bare"][2])) / g["bare"][0])
             for g in rs]
        print(f"| {w[0]} | all {n} | {med(q):.3f} ({min(q):.3f}–{max(q):.3f}) | "
              f"{med(c):.3f} ({min(c):.3f}–{max(c):.3f}) | {verdict(c)} |")


if __name__ == "__main__":
    main()
