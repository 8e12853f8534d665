"""The same run from the command line with --quiet and from `kvdiskbench serve` with a client
following its event stream as the page does, in interleaved rounds: each test's IOPS and CPU
time per request as the run record gives them (the process's CPU, all its threads, while the
test ran), and the server's own CPU during the run.

usage: watched.py KVDISKBENCH DIR SIZE_MIB SECONDS TEST_MASK [ROUNDS]

The server's own CPU is that of its threads that were there before the run started and are
still there after it (the listener and the event pump; the run's thread and the library's worker
come and go with the run), read from /proc/PID/task/TID/schedstat, and the whole process's over
the run from /proc/PID/stat. The client is a Python thread of this script that reads every
event; its CPU is not counted."""
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading

from compare import MIN_ROUNDS, median_interval

MARGIN = 0.01


def thread_ns(pid):
    """Each thread's time on a CPU so far, in ns."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except OSError:
            pass
    return out


def process_s(pid):
    """The process's user and system time so far, all threads, those ended included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def per_test(record, seconds):
    """(test key, IOPS, CPU µs per request) for each test of the run record."""
    cpu = {t["test"]: t["cpu_user_s"] + t["cpu_system_s"] for t in record["tests"]}
    return [(s["test"], s["iops"]["best"], cpu[s["test"]] * 1e6 / (s["iops"]["best"] * seconds))
            for s in record["summary"]]


def cli_run(cli, directory, size_mib, seconds, mask, history):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "run.json")
        subprocess.run([cli, directory, "-s", str(size_mib), "-d", str(seconds), "-n", "1",
                        "-t", mask, "--quiet", "--history-file", history, "-o", out],
                       check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return per_test(json.load(f), seconds), None


class Server:
    def __init__(self, cli, history):
        self.proc = subprocess.Popen([cli, "serve", "--history-file", history],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        for line in self.proc.stdout:
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#code=(\S+)", line)
            if m:
                break
        else:
            sys.exit("kvdiskbench serve printed no link")
        self.port = int(m.group(1))
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        status, body = self.call("POST", "/api/session", {"code": m.group(2)}, token=False)
        self.token = body["token"]

    def call(self, method, path, body=None, token=True):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        if token:
            headers["Authorization"] = f"Bearer {self.token}"
        c.request(method, path, body=json.dumps(body) if body is not None else None,
                  headers=headers)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, json.loads(data) if data else None

    def follow(self, started, ended, counts):
        """Reads the event stream until the run's end, as the page does."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        c.request("GET", "/api/events", headers={"Authorization": f"Bearer {self.token}"})
        r = c.getresponse()
        seen_run = False
        name = None
        while True:
            line = r.fp.readline()
            if not line:
                break
            line = line.decode().rstrip("\r\n")
            if line.startswith("event: "):
                name = line[7:]
                counts[name] = counts.get(name, 0) + 1
                seen_run = seen_run or name == "run"
            elif line == "" and name == "snapshot":
                # The stream follows from here: a run started now comes as its own events.
                started.set()
            elif line == "" and name == "end" and seen_run:
                break
        c.close()
        ended.set()

    def run(self, directory, size_mib, seconds, mask):
        started, ended, counts = threading.Event(), threading.Event(), {}
        threading.Thread(target=self.follow, args=(started, ended, counts), daemon=True).start()
        started.wait(60)
        pid = self.proc.pid
        before_threads, before_s = thread_ns(pid), process_s(pid)
        status, _ = self.call("POST", "/api/run", {"dir": directory, "size_mb": size_mib,
                                                  "duration_s": seconds, "passes": 1,
                                                  "test_mask": int(mask, 16)})
        if status != 202:
            sys.exit(f"POST /api/run answered {status}")
        if not ended.wait(600):
            sys.exit("the run did not end")
        after_threads, after_s = thread_ns(pid), process_s(pid)
        own = sum(after_threads[t] - before_threads[t] for t in before_threads
                  if t in after_threads) / 1e9
        _, listing = self.call("GET", "/api/history?limit=1")
        _, record = self.call(
            "GET", f"/api/history/{listing['runs'][0]['id']}/export?format=json")
        return per_test(record, seconds), (own, after_s - before_s, counts)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(60)


def main():
    args = sys.argv[1:]
    if len(args) < 5:
        sys.exit(__doc__)
    cli, directory, size_mib, seconds, mask = args[0], args[1], int(args[2]), int(args[3]), args[4]
    rounds = int(args[5]) if len(args) > 5 else MIN_ROUNDS
    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as tmp:
        server = Server(cli, os.path.join(tmp, "serve.db"))
        rows = []
        try:
            for r in range(rounds):
                order = ["cli", "page"] if r % 2 == 0 else ["page", "cli"]
                got = {}
                for who in order:
                    if who == "cli":
                        got[who] = cli_run(cli, directory, size_mib, seconds, mask,
                                           os.path.join(tmp, "cli.db"))
                    else:
                        got[who] = server.run(directory, size_mib, seconds, mask)
                rows.append(got)
                own, whole, counts = got["page"][1]
                print(f"round {r + 1} " + "  ".join(
                    f"{c[0]}: cli {c[1]:.0f} IOPS {c[2]:.3f} us/req, page {p[1]:.0f} IOPS "
                    f"{p[2]:.3f} us/req" for c, p in zip(got["cli"][0], got["page"][0]))
                      + f"  server's threads {own:.3f} s of the process's {whole:.2f} s, events "
                      f"{sum(counts.values())}", file=sys.stderr)
        finally:
            server.stop()
    load_after = os.getloadavg()[0]
    med = statistics.median
    print(f"{directory}, {size_mib} MiB file, {seconds} s per test, {rounds} interleaved rounds, "
          f"load average {load_before:.1f} → {load_after:.1f}\n")
    print("| Test | CLI IOPS | page IOPS | CLI CPU µs/req | page CPU µs/req | IOPS page/CLI | "
          "CPU/req page/CLI | against 1 % |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for k, (test, _, _) in enumerate(rows[0]["cli"][0]):
        c = [g["cli"][0][k] for g in rows]
        p = [g["page"][0][k] for g in rows]
        qi = [b[1] / a[1] for a, b in zip(c, p)]
        qc = [b[2] / a[2] for a, b in zip(c, p)]
        if len(qc) >= MIN_ROUNDS:
            lo, hi, cover = median_interval(qc)
            v = ("within 1 %" if hi <= 1 + MARGIN else "above 1 %" if lo > 1 + MARGIN
                 else "undecided") + f" ({cover * 100:.0f} %: {lo:.3f}–{hi:.3f})"
        else:
            v = "no verdict"
        print(f"| {test} | {med(x[1] for x in c):.0f} | {med(x[1] for x in p):.0f} | "
              f"{med(x[2] for x in c):.3f} | {med(x[2] for x in p):.3f} | "
              f"{med(qi):.3f} ({min(qi):.3f}–{max(qi):.3f}) | "
              f"{med(qc):.3f} ({min(qc):.3f}–{max(qc):.3f}) | {v} |")
    own = [g["page"][1][0] for g in rows]
    whole = [g["page"][1][1] for g in rows]
    events = [sum(g["page"][1][2].values()) for g in rows]
    print(f"\nThe server's own threads during a run: {med(own) * 1000:.1f} ms of CPU "
          f"({min(own) * 1000:.1f}–{max(own) * 1000:.1f}), of the process's {med(whole):.2f} s; "
          f"{med(events):.0f} events per run to the client.")


if __name__ == "__main__":
    main()
