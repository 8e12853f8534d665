"""The owner of a kvdiskbench serve is answered through floods of hostile local connections.

Arguments: the kvdiskbench binary and a scratch directory. With KV_SERVE_WINE set to the wine
program, the binary is kvdiskbench.exe. Each kind of flood keeps 1,100 sockets without the token
open against a fresh server, more than the 1,000 connections it keeps, and replaces each one the
server closes; the owner's requests must each be answered, however long they take.
"""
import os
import sys
import unittest

from hostile_flood import KINDS, probe_through, raise_descriptor_limit
from serve_support import WINE, Server

BINARY = [WINE, sys.argv[1]] if WINE else sys.argv[1]
SCRATCH = sys.argv[2]
HOSTILE_SOCKETS = 1100
PROBES = 10


class Floods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        limit = raise_descriptor_limit(HOSTILE_SOCKETS + 256)
        if limit < HOSTILE_SOCKETS + 64:
            raise unittest.SkipTest("%d descriptors at most for this process" % limit)

    def test_the_owner_is_answered_under_each_flood(self):
        for kind in KINDS:
            with self.subTest(kind):
                env = dict(os.environ, XDG_DATA_HOME=os.path.join(SCRATCH, kind.replace(" ", "-")))
                server = Server(BINARY, env=env)
                try:
                    results = probe_through(server, kind, HOSTILE_SOCKETS, PROBES)
                finally:
                    self.assertEqual(server.stop(), 0, server.stderr)
                # The time each took is a figure (bench/serve_flood.py), not a condition.
                outcomes = [outcome for outcome, _ in results]
                self.assertEqual(outcomes, [200] * PROBES)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
