"""kvdiskbench serve with a history of many imported hosts: the history a page at a time and the
fleet view, over its real HTTP server.

Arguments: the kvdiskbench binary and a scratch directory on a disk that takes direct I/O.
"""
import json
import os
import subprocess
import sys
import unittest
import uuid
import xml.dom.minidom

from serve_support import Server

BINARY, SCRATCH = sys.argv[1], sys.argv[2]
HOSTS = 120


class FleetPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run_dir = os.path.join(SCRATCH, "run")
        os.makedirs(run_dir, exist_ok=True)
        one = json.loads(subprocess.run(
            [BINARY, "-q", "-s", "64", "-t", "rnd4k-q1t1:read", "-d", "1", "--no-save", "--format", "record",
             run_dir], check=True, capture_output=True, text=True).stdout)
        cls.one = dict(one)
        records = os.path.join(SCRATCH, "records")
        os.makedirs(records, exist_ok=True)
        for i in range(HOSTS):
            one["uid"] = uuid.uuid4().hex
            one["label"] = "node-%03d" % i
            one["started_utc"] = "2026-12-01T%02d:%02d:00Z" % (i // 60, i % 60)
            path = os.path.join(records, one["label"] + ".json")
            with open(path, "w") as f:
                json.dump(one, f)
        subprocess.run([BINARY, "import", records], check=True, capture_output=True)
        cls.server = Server(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_history_comes_a_page_at_a_time(self):
        status, first = self.server.json("GET", "/api/history")
        self.assertEqual(status, 200)
        self.assertEqual((first["total"], first["offset"], len(first["runs"])), (HOSTS, 0, 50))
        self.assertEqual(first["runs"][0]["host"], "node-%03d" % (HOSTS - 1))
        seen = [r["id"] for r in first["runs"]]
        offset = 50
        while offset < HOSTS:
            status, page = self.server.json("GET", "/api/history?offset=%d&limit=50" % offset)
            self.assertEqual(status, 200)
            seen += [r["id"] for r in page["runs"]]
            offset += 50
        self.assertEqual(len(seen), HOSTS)
        self.assertEqual(len(set(seen)), HOSTS)
        # No request returns everything.
        status, big = self.server.json("GET", "/api/history?limit=100000")
        self.assertEqual((status, big["limit"], len(big["runs"])), (200, 500, HOSTS))
        for bad in ["limit=0", "limit=-1", "offset=x", "limit=1e3"]:
            status, body = self.server.json("GET", "/api/history?" + bad)
            self.assertEqual(status, 400, bad)
            self.assertIn("error", body)

    def test_fleet_of_the_latest_import(self):
        status, report = self.server.json("GET", "/api/fleet")
        self.assertEqual(status, 200)
        self.assertEqual(len(report["hosts"]), HOSTS)
        self.assertEqual(report["tests"][0]["test"], "rnd4k-q1t1:read")
        status, some = self.server.json("GET", "/api/fleet?name=node-00*")
        self.assertEqual(sorted(h["name"] for h in some["hosts"]), ["node-%03d" % i for i in range(10)])
        status, _, svg = self.server.request("GET", "/api/fleet?name=node-00*&format=svg")
        self.assertEqual(status, 200)
        xml.dom.minidom.parseString(svg)
        status, body = self.server.json("GET", "/api/fleet?format=pdf")
        self.assertEqual(status, 400)
        # The picture for a width: the export's layout from 800 px, stacked below; nothing else.
        for width, drawn in (("360", 'width="360"'), ("1280", 'width="1280"')):
            status, _, svg = self.server.request("GET", "/api/fleet?name=node-00*&format=svg&width=" + width)
            self.assertEqual(status, 200)
            self.assertIn(drawn, xml.dom.minidom.parseString(svg).documentElement.toxml()[:200])
        for bad in ("format=svg&width=239", "format=svg&width=4001", "format=svg&width=12x", "format=csv&width=400",
                    "width=400"):
            status, body = self.server.json("GET", "/api/fleet?" + bad)
            self.assertEqual(status, 400, bad)
            self.assertIn("width", body["error"])
        status, body = self.server.json("GET", "/api/fleet?format=openmetrics")
        self.assertEqual((status, body["error"]), (400, "a fleet has no openmetrics form: each host writes its own with --textfile DIR"))
        status, body = self.server.json("GET", "/api/fleet?ids=1,x")
        self.assertEqual(status, 400)
        status, _, _ = self.server.request("GET", "/api/fleet", token="wrong")
        self.assertEqual(status, 401)

    def test_round_with_its_missing_hosts(self):
        # Runs last but one (by name): once a round is stored it is the default.
        folder = os.path.join(SCRATCH, "round")
        os.makedirs(folder, exist_ok=True)
        for name in ("r-a", "r-b", "r-c"):
            record = dict(self.one, uid=uuid.uuid4().hex, label=name, round="R7",
                          started_utc="2026-12-02T10:00:00Z")
            with open(os.path.join(folder, name + ".json"), "w") as f:
                json.dump(record, f)
        manifest = {"kind": "kvdiskbench-round", "round": "R7", "started_utc": "2026-12-02T09:59:00Z",
                    "hosts": [{"name": n, "state": "measured", "why": ""} for n in ("r-a", "r-b", "r-c")] +
                    [{"name": "r-d", "state": "unreachable", "why": "ssh: connect timed out"}]}
        with open(os.path.join(folder, "kvdiskbench-round.json"), "w") as f:
            json.dump(manifest, f)
        subprocess.run([BINARY, "import", folder], check=True, capture_output=True)
        for query in ("", "?round=R7"):
            status, report = self.server.json("GET", "/api/fleet" + query)
            self.assertEqual(status, 200)
            self.assertEqual((report["round"], report["round_started_utc"]), ("R7", "2026-12-02T09:59:00Z"))
            self.assertEqual(sorted(h["name"] for h in report["hosts"]), ["r-a", "r-b", "r-c"])
            self.assertEqual(report["missing"], [{"name": "r-d", "state": "unreachable", "why": "ssh: connect timed out"}])
            self.assertIn("3 or more hosts measured", report["rule"])
            self.assertEqual(report["flags"], [])
            for host in report["hosts"]:
                self.assertEqual((host["round"], host["started_utc"]), ("R7", "2026-12-02T10:00:00Z"))
                cell = host["tests"][0]
                self.assertGreater(cell["iops"], 0)
                self.assertGreater(cell["lat_us"], 0)
                # The fields the page had before stay.
                for key in ("mbps", "diff_pct", "outlier", "measured"):
                    self.assertIn(key, cell)
        status, body = self.server.json("GET", "/api/fleet?round=../x")
        self.assertEqual(status, 400)
        status, _, html = self.server.request("GET", "/api/fleet?format=html")
        self.assertEqual(status, 200)
        self.assertIn("r-d: unreachable: ssh: connect timed out", html)

    def test_the_page_carries_the_fleet_view(self):
        status, _, page = self.server.request("GET", "/fleet.js")
        self.assertEqual(status, 200)
        self.assertIn("/api/fleet", page)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
