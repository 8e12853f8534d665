"""The library's tests as the benchmark scripts run them: read from the library's own catalogue,
which kvdb_bench prints ("kvdb_bench catalogue"), so that no script spells a test of its own."""
import subprocess
from typing import NamedTuple


class Test(NamedTuple):
    bit: int        # the mask bit that chooses it
    pair: str       # "SEQ1M Q8T1": the result report's row name
    kind: str       # "read" or "write"
    random: bool
    block: int      # bytes per request
    depth: int      # requests in flight

    @property
    def label(self):
        return f"{self.pair} {self.kind}"

    @property
    def fio_rw(self):
        """fio's --rw for the same access."""
        return ("rand" if self.random else "") + self.kind


def load(kvdb_bench):
    """The tests in mask-bit order and the name of the test file, from kvdb_bench."""
    out = subprocess.run([kvdb_bench, "catalogue"], check=True, capture_output=True, text=True).stdout
    tests, test_file = [], None
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "test":
            bit, pair, kind, order, block, depth = fields[1:]
            tests.append(Test(int(bit, 16), pair, kind, order == "rand", int(block), int(depth)))
        elif fields[0] == "test_file":
            test_file = fields[1]
    return tests, test_file
