#!/usr/bin/env python3
"""The owner's probes through floods of hostile connections: for each kind of flood, how many of
the owner's requests were answered and how long each took.

bench/serve_flood.py BUILD [--wine] [--sockets N] [--probes N] [--kind NAME]... [--processes N]
                     [--user NAME] [--busy]

BUILD is a build tree (kvdiskbench in it, or kvdiskbench.exe run by wine with --wine, on the
tree's own Wine prefix). Each kind runs against a fresh server with a history of its own. With
--processes, each of N processes keeps --sockets sockets (run as --user, through setpriv); with
--busy, a busy loop per core runs for each kind, each ending after at most BUSY_MAX seconds.
"""
import argparse
import os
import shutil
import sys
import subprocess
import tempfile

BUSY_MAX = 300
BUSY_LOOP = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--sockets", type=int, default=1100)
    parser.add_argument("--probes", type=int, default=10)
    parser.add_argument("--kind", action="append")
    parser.add_argument("--processes", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--busy", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.wine:
        os.environ["KV_SERVE_WINE"] = shutil.which("wine")
        os.environ.setdefault("WINEPREFIX", os.path.join(build, "wineprefix"))
        os.environ.setdefault("WINEDEBUG", "-all")
        # One server for the prefix, detached from the output of the programs it serves.
        subprocess.run([shutil.which("wineserver"), "-p30"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if not os.path.isdir(os.path.join(os.environ["WINEPREFIX"], "drive_c")):
            subprocess.run([os.environ["KV_SERVE_WINE"], "wineboot", "-i"], check=True,
                           env=dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml="),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Read by serve_support when it is imported.
    import hostile_flood
    from serve_support import WINE, Server

    binary = [WINE, os.path.join(build, "kvdiskbench.exe")] if WINE else os.path.join(build, "kvdiskbench")
    hostile_flood.raise_descriptor_limit(args.sockets + 256)
    scratch = tempfile.mkdtemp(prefix="kvbench-flood.")
    try:
        print("%d hostile sockets of each kind%s, %d probes of the owner (GET /api/state), %s%s"
              % (args.sockets,
                 " in each of %d processes%s" % (args.processes,
                                                  " as " + args.user if args.user else "")
                 if args.processes else "",
                 args.probes, "Wine" if WINE else "Linux",
                 ", a busy loop on each of %d cores" % os.cpu_count() if args.busy else ""))
        for kind in args.kind or hostile_flood.KINDS:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, kind.replace(" ", "-")))
            # Each loop ends itself, even when this script is killed before it can end them.
            busy = [subprocess.Popen([sys.executable, "-c", BUSY_LOOP % BUSY_MAX])
                    for _ in range(os.cpu_count() if args.busy else 0)]
            server = Server(binary, env=env)
            try:
                results = hostile_flood.probe_through(server, kind, args.sockets, args.probes,
                                                      processes=args.processes, user=args.user)
            finally:
                server.stop()
                for loop in busy:
                    loop.kill()
                    loop.wait()
            answered = sum(1 for outcome, _ in results if outcome == 200)
            quick = sum(1 for outcome, took in results if outcome == 200 and took < 1.0)
            times = " ".join("%.3f" % took if outcome == 200 else str(outcome)
                             for outcome, took in results)
            print("%-30s answered %2d/%d, within 1 s %2d/%d; s: %s"
                  % (kind, answered, len(results), quick, len(results), times))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
