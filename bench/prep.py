"""The preparation as the file grows: the library's fill (kvdb_bench fill) against the bare loop
writing the same bytes the same way (kvdb_bare fill: 4 MiB at a time, cached and synchronous,
one flush at the end), in interleaved rounds at each size, with the peak resident set of each;
and, given KVDISKBENCH, the peak resident set of a whole session (preparation, then one test).

usage: prep.py RUNNER BARE DIR SIZE_MIB[,SIZE_MIB...] ROUNDS [KVDISKBENCH TEST]
(bench/prep.sh builds RUNNER and BARE). Each rate is the program's own, from the open of the
file to its close after the flush, so that starting a process counts for neither."""
import os
import statistics
import sys

import catalogue
from session import run_measured


def fill(program, path, size_mib):
    text, rss_kib = run_measured([program, "fill", path, str(size_mib)])
    fields = dict(zip(text.split()[0::2], text.split()[1::2]))
    os.remove(path)
    return float(fields["fill_mbps"]), float(fields["cpu_s"]), rss_kib / 1024


def session_rss(cli, directory, size_mib, test):
    _, rss_kib = run_measured([cli, directory, "-s", str(size_mib), "-t", test, "-d", "1",
                               "--json", "-q", "--no-save"])
    return rss_kib / 1024


def main():
    if len(sys.argv) not in (6, 8):
        sys.exit(__doc__)
    runner, bare, directory = sys.argv[1:4]
    sizes = [int(s) for s in sys.argv[4].split(",")]
    rounds = int(sys.argv[5])
    cli, test = (sys.argv[6], sys.argv[7]) if len(sys.argv) == 8 else (None, None)
    path = os.path.join(directory, catalogue.load(runner)[1])
    load_before = os.getloadavg()[0]
    got = {s: [] for s in sizes}
    for r in range(rounds):
        for s in sizes:
            order = ["ours", "bare"] if r % 2 == 0 else ["bare", "ours"]
            one = {p: fill(runner if p == "ours" else bare, path, s) for p in order}
            if cli:
                one["session"] = session_rss(cli, directory, s, test)
            got[s].append(one)
            print(f"round {r + 1} {s} MiB ours {one['ours'][0]:.0f} MB/s "
                  f"bare {one['bare'][0]:.0f} MB/s, peak RSS ours {one['ours'][2]:.1f} MiB "
                  f"bare {one['bare'][2]:.1f} MiB", file=sys.stderr)
    load_after = os.getloadavg()[0]
    med = statistics.median
    print(f"{directory}, {rounds} interleaved rounds, load average {load_before:.1f} → "
          f"{load_after:.1f} (medians; ratios within each round)\n")
    head = ("| File | ours MB/s | bare MB/s | ours/bare (lowest–highest) | ours CPU s | bare CPU s "
            "| peak RSS ours MiB | peak RSS bare MiB |")
    sep = "|---|---:|---:|---:|---:|---:|---:|---:|"
    if cli:
        head += f" peak RSS session ({test}) MiB |"
        sep += "---:|"
    print(head + "\n" + sep)
    for s in sizes:
        rs = got[s]
        q = [g["ours"][0] / g["bare"][0] for g in rs]
        cells = [f"{med(g['ours'][0] for g in rs):.0f}", f"{med(g['bare'][0] for g in rs):.0f}",
                 f"{med(q):.3f} ({min(q):.3f}–{max(q):.3f})",
                 f"{med(g['ours'][1] for g in rs):.2f}", f"{med(g['bare'][1] for g in rs):.2f}",
                 f"{max(g['ours'][2] for g in rs):.1f}", f"{max(g['bare'][2] for g in rs):.1f}"]
        if cli:
            cells.append(f"{max(g['session'] for g in rs):.1f}")
        label = f"{s // 1024} GiB" if s >= 1024 else f"{s} MiB"
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
