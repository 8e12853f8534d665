"""kvdiskbench.exe serve with DLLs planted beside it: none is loaded, and it works as ever.

Arguments: the kvdiskbench.exe in the planted folder, a scratch directory, and the names of the
planted DLLs. Each planted DLL leaves NAME.loaded beside itself when it is loaded, and makes every
random byte 0x41.
"""
import os
import sys

from serve_support import WINE, Server

EXE, SCRATCH, PLANTED = sys.argv[1], sys.argv[2], sys.argv[3:]
FOLDER = os.path.dirname(EXE)


def loaded_marks():
    """The planted DLLs that left their mark, named as the loader named them."""
    return sorted(name[:-len(".loaded")] for name in os.listdir(FOLDER) if name.endswith(".loaded"))


def main():
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(SCRATCH, "data"))
    failures = []
    server = None
    try:
        # The link's code is traded for the token as the server starts: random bytes, then an
        # accepted connection and an answer.
        server = Server([WINE, EXE], env=env)
        status, _, body = server.request("GET", "/api/state")
        if status != 200:
            failures.append("GET /api/state: %d %s" % (status, body))
        if len(set(server.token)) < 4:
            failures.append("a token of the planter's choosing: %r" % server.token)
    except (OSError, RuntimeError) as e:
        failures.append("serve did not answer: %s: %s" % (type(e).__name__, e))
    finally:
        if server is not None:
            code = server.stop()
            if code != 0:
                failures.append("serve ended with %d: %s" % (code, server.stderr))
    failures[:0] = ["the planted %s was loaded" % name for name in loaded_marks()]
    for line in failures:
        print("FAIL:", line)
    if failures:
        sys.exit(1)
    print("ok: none of %s was loaded; the token and the answer came from the system's DLLs"
          % ", ".join(PLANTED))


if __name__ == "__main__":
    main()
