#!/usr/bin/env python3
"""The library from Python with ctypes: one short read test on DIR, then its figures.

Usage: bench_once.py LIBRARY [DIR], where LIBRARY is the path of libkelvoran-diskbench.so.1
(or kelvoran-diskbench.dll)."""
import ctypes
import json
import os
import sys
import time

# The public header's constants, copied so that the example needs nothing but the library:
# kelvoran/diskbench.h is where they are defined.
DISKBENCH_DONE = 3
DISKBENCH_ERROR = 5
DISKBENCH_SEQ1M_Q1T1_READ = 0x04
DISKBENCH_FILE_SIZE_MB_MIN = 64
DISKBENCH_DURATION_MS_MIN = 1000


def load(path):
    lib = ctypes.CDLL(path)
    lib.diskbench_start.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
    lib.diskbench_start.restype = ctypes.c_int32
    for name in ("diskbench_status", "diskbench_cancel", "diskbench_free"):
        getattr(lib, name).argtypes = [ctypes.c_int32]
    lib.diskbench_status.restype = ctypes.c_int32
    lib.diskbench_cancel.restype = None
    lib.diskbench_free.restype = None
    for name in ("diskbench_progress", "diskbench_result"):
        getattr(lib, name).argtypes = [ctypes.c_int32]
        getattr(lib, name).restype = ctypes.c_char_p
    lib.diskbench_version.argtypes = []
    lib.diskbench_version.restype = ctypes.c_char_p
    return lib


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lib = load(sys.argv[1])
    directory = sys.argv[2] if len(sys.argv) > 2 else "."
    print("library", lib.diskbench_version().decode())

    session = lib.diskbench_start(os.fsencode(directory), DISKBENCH_FILE_SIZE_MB_MIN,
                                  DISKBENCH_SEQ1M_Q1T1_READ, DISKBENCH_DURATION_MS_MIN)
    if session < 0:
        sys.exit(f"diskbench_start refused: {session}")
    try:
        while 0 <= lib.diskbench_status(session) < DISKBENCH_DONE:
            progress = json.loads(lib.diskbench_progress(session))
            print(f"{progress['percent']:5.1f}%  {progress['current_test']}")
            time.sleep(0.25)
        # ctypes copies the text into a bytes object, so it outlives the session.
        report = json.loads(lib.diskbench_result(session))
    finally:
        lib.diskbench_free(session)

    if report["state"] == DISKBENCH_ERROR:
        sys.exit(f"benchmark failed: {report['error']}")
    for row in report["results"]:
        if row["read_done"]:
            print(f"{row['test']}: read {row['read_mbps']:.2f} MB/s, {row['read_iops']:.0f} IOPS, "
                  f"{row['read_lat_us']:.1f} us")
    return 0 if report["state"] == DISKBENCH_DONE else 1


if __name__ == "__main__":
    sys.exit(main())
