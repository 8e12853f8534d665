"""kvdiskbench serve against its real HTTP server on 127.0.0.1.

Arguments: the kvdiskbench binary and a scratch directory on a disk that takes direct I/O.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from serve_support import HANG, FaultFs, Server, settings, test_file

BINARY, SCRATCH = sys.argv[1], sys.argv[2]
FAULTFS = os.environ.get("KV_FAULTFS", "")


def is_end(name, data):
    return name == "end" or (name == "snapshot" and data.get("end"))


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(SCRATCH, "refusals")
        os.makedirs(cls.dir, exist_ok=True)
        cls.server = Server(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assert_nothing_started(self):
        status, state = self.server.json("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertIsNone(state["run"])
        self.assertFalse(os.path.exists(test_file(self.dir)))

    def test_each_refusal_has_its_status_and_starts_nothing(self):
        s = self.server
        good = settings(self.dir)
        wrong = "0" * len(s.token) if s.token[0] != "0" else "1" * len(s.token)
        cases = [
            ("no token", "POST", "/api/run", good, {}, False, 401),
            ("no token, unknown API path", "GET", "/api/no/such/call", None, {}, False, 401),
            ("wrong token", "POST", "/api/run", good, {}, wrong, 401),
            ("token one character short", "GET", "/api/state", None, {}, s.token[:-1], 401),
            ("wrong token in the cookie", "POST", "/api/run", good,
             {"Cookie": "kvdb_token=" + wrong}, False, 401),
            ("token in the query of an API call", "GET", "/api/state?token=" + s.token, None, {},
             False, 401),
            ("foreign Host (DNS rebinding)", "POST", "/api/run", good,
             {"Host": "attacker.example:%d" % s.port}, True, 403),
            ("localhost on another port", "GET", "/api/state", None,
             {"Host": "localhost:%d" % (s.port + 1)}, True, 403),
            ("foreign Host for the page", "GET", "/", None, {"Host": "attacker.example"}, False, 403),
            ("foreign Origin", "POST", "/api/run", good,
             {"Origin": "http://attacker.example"}, True, 403),
            ("cross-site fetch", "POST", "/api/run", good, {"Sec-Fetch-Site": "cross-site"}, True, 403),
            ("oversized body", "POST", "/api/run", '{"dir":"' + "a" * 100000 + '"}',
             {"Content-Type": "application/json"}, True, 413),
            ("malformed JSON", "POST", "/api/run", '{"dir": "/tmp", ',
             {"Content-Type": "application/json"}, True, 400),
            ("JSON that is not an object", "POST", "/api/run", "[1, 2]",
             {"Content-Type": "application/json"}, True, 422),
            ("not sent as JSON", "POST", "/api/run", "dir=/tmp",
             {"Content-Type": "application/x-www-form-urlencoded"}, True, 415),
            ("invalid directory", "POST", "/api/run", settings(self.dir + "/missing"), {}, True, 422),
            ("stop with nothing running", "POST", "/api/run/stop", None, {}, True, 409),
            ("a file that is not built in", "GET", "/../CMakeLists.txt", None, {}, False, 404),
        ]
        for name, method, path, body, headers, token, expected in cases:
            with self.subTest(name):
                status, _, text = s.request(method, path, body, headers, token=token)
                self.assertEqual(status, expected, text)
                self.assert_nothing_started()

    def test_each_refused_setting_is_named_with_its_field(self):
        cases = [
            ({"dir": ""}, "dir", "must not be empty"),
            ({"dir": test_file(self.dir) + "-not-there"}, "dir", "no such directory"),
            ({"dir": os.path.abspath(__file__)}, "dir", "not a directory"),
            ({"dir": "/" + "d" * 1000}, "dir", "1 to 959 bytes"),
            ({"size_mb": 63}, "size_mb", "64 to 32768"),
            ({"size_mb": "64"}, "size_mb", "not a whole number"),
            ({"duration_s": 61}, "duration_s", "1 to 60"),
            ({"passes": 0}, "passes", "1 to 9"),
            ({"test_mask": 256}, "test_mask", "1 to 255"),
            ({"colour": "red"}, "colour", "unknown setting"),
        ]
        for change, field, words in cases:
            with self.subTest(field=field, change=change):
                status, body = self.server.json("POST", "/api/run", settings(self.dir, **change))
                self.assertEqual(status, 422)
                self.assertEqual([r["field"] for r in body["refusals"]], [field])
                self.assertIn(words, body["refusals"][0]["message"])
                self.assert_nothing_started()

    def test_the_url_token_becomes_a_strict_http_only_cookie(self):
        s = self.server
        status, headers, _ = s.request("GET", "/?token=" + s.token, token=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        for part in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(part, cookie)
        pair = cookie.split(";")[0]
        status, _, _ = s.request("GET", "/api/state", headers={"Cookie": pair}, token=False)
        self.assertEqual(status, 200)
        status, headers, _ = s.request("GET", "/?token=" + s.token[::-1], token=False)
        self.assertEqual(status, 303)
        self.assertNotIn("Set-Cookie", headers)

    def test_the_page_is_served_with_a_policy_of_its_own_origin_only(self):
        status, headers, text = self.server.request("GET", "/", token=False)
        self.assertEqual(status, 200)
        self.assertIn("<html", text)
        policy = headers["Content-Security-Policy"]
        self.assertIn("default-src 'self'", policy)
        self.assertNotIn("http", policy)
        self.assertNotIn("unsafe", policy)
        for path in ("/app.js", "/app.css"):
            self.assertEqual(self.server.request("GET", path, token=False)[0], 200, path)


class Runs(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(SCRATCH, self.id().rsplit(".", 1)[-1])
        os.makedirs(self.dir, exist_ok=True)
        self.server = Server(BINARY)

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0, self.server.stderr)

    def test_a_run_from_start_to_end_with_its_events(self):
        s = self.server
        status, _ = s.json("POST", "/api/run", settings(self.dir))
        self.assertEqual(status, 202)
        # A second start while one runs is refused and leaves the first untouched.
        status, body = s.json("POST", "/api/run", settings(self.dir, test_mask=0xFF))
        self.assertEqual(status, 409)
        self.assertIn("running", body["error"])
        events = s.wait_for(is_end)
        names = [name for name, _ in events]
        self.assertEqual(names[0], "snapshot")
        self.assertEqual(events[0][1]["run"]["settings"]["test_mask"], 0x05)
        progress = [d for n, d in events if n == "progress"]
        percents = [p["percent"] for p in progress]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100.0)
        self.assertIn("SEQ1M Q1T1 Read", [p["current_test"] for p in progress])
        samples = [d for n, d in events if n == "sample"]
        self.assertTrue(any(x["mbps"] > 0 for x in samples), samples)
        results = [d for n, d in events if n == "result"]
        self.assertEqual([(r["test"], r["kind"]) for r in results],
                         [("SEQ1M Q8T1", "read"), ("SEQ1M Q1T1", "read")])
        for r in results:
            self.assertGreater(r["mbps"], 0)
            self.assertGreater(r["iops"], 0)
            self.assertGreater(r["lat_us"], 0)
        end = events[-1][1] if names[-1] == "end" else events[-1][1]["end"]
        self.assertEqual(end["outcome"], "done")
        self.assertFalse(os.path.exists(test_file(self.dir)))
        # A page that connects later gets the same finished run.
        status, state = s.json("GET", "/api/state")
        self.assertFalse(state["active"])
        self.assertEqual(len(state["results"]), 2)

    def test_stop_keeps_what_was_measured_and_a_late_page_sees_the_same_run(self):
        s = self.server
        s.json("POST", "/api/run", settings(self.dir, test_mask=0xFF, duration_s=2))
        s.wait_for(lambda n, d: n == "result")
        _, state = s.json("GET", "/api/state")
        self.assertTrue(state["active"])
        self.assertEqual(state["run"]["number"], 1)
        # A second page: the snapshot already holds the first result.
        first = next(iter(s.events()))
        self.assertEqual(first[0], "snapshot")
        self.assertEqual(len(first[1]["results"]), 1)
        status, _ = s.json("POST", "/api/run/stop")
        self.assertEqual(status, 202)
        events = s.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertEqual(end["outcome"], "cancelled")
        self.assertFalse(os.path.exists(test_file(self.dir)))
        _, state = s.json("GET", "/api/state")
        self.assertEqual(state["results"][0]["test"], "SEQ1M Q8T1")
        # The next run may start once this one has ended.
        self.assertEqual(s.json("POST", "/api/run", settings(self.dir, test_mask=1))[0], 202)
        s.wait_for(is_end)

    def test_sigterm_and_ctrl_c_cancel_the_run_and_remove_its_test_file(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if sig != signal.SIGTERM:
                    self.server = Server(BINARY)
                s = self.server
                s.json("POST", "/api/run", settings(self.dir, test_mask=0xFF, duration_s=30))
                s.wait_for(lambda n, d: n == "progress" and d["state"] == 2)
                self.assertTrue(os.path.exists(test_file(self.dir)))
                started = time.monotonic()
                self.assertEqual(s.stop(sig), 0, s.stderr)
                # Far from the four minutes the run would take, however slowly this runs.
                self.assertLess(time.monotonic() - started, 60)
                self.assertIn("stopped", s.stderr)
                self.assertFalse(os.path.exists(test_file(self.dir)))
        self.server = Server(BINARY)


class History(unittest.TestCase):
    """Two finished runs, stored by the server, listed, opened, compared, exported, deleted."""

    def setUp(self):
        self.dir = os.path.join(SCRATCH, "history")
        os.makedirs(self.dir, exist_ok=True)
        self.server = Server(BINARY)

    def tearDown(self):
        self.server.stop()

    def run_once(self, mask):
        self.assertEqual(self.server.json("POST", "/api/run", settings(self.dir, test_mask=mask))[0], 202)
        events = self.server.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertGreater(end["record_id"], 0)
        return end["record_id"]

    def test_stored_runs_are_listed_compared_exported_and_deleted(self):
        s = self.server
        first, second = self.run_once(0x01), self.run_once(0x03)
        status, body = s.json("GET", "/api/history")
        self.assertEqual(status, 200)
        ids = [r["id"] for r in body["runs"]]
        self.assertEqual(ids[:2], [second, first], "newest first")
        self.assertEqual(body["runs"][0]["outcome"], "done")

        status, run = s.json("GET", "/api/history/%d" % first)
        self.assertEqual(status, 200)
        self.assertEqual([t["test_index"] for t in run["summary"]], [0])
        self.assertGreater(run["summary"][0]["mbps"], 0)

        status, compared = s.json("GET", "/api/compare?a=%d&b=%d" % (first, second))
        self.assertEqual(status, 200)
        rows = {r["test_index"]: r for r in compared["rows"]}
        self.assertEqual(sorted(rows), [0, 1])
        self.assertTrue(rows[0]["both"])
        self.assertFalse(rows[1]["both"], "measured in one run only")
        a, b = rows[0]["a_mbps"], rows[0]["b_mbps"]
        self.assertAlmostEqual(rows[0]["change_pct"], (b - a) / a * 100, places=6)
        self.assertFalse(rows[0]["spread_known"], "one pass each: no spread to judge by")

        checks = {
            "json": ("application/json", lambda t: self.assertIn(str(first), t)),
            "csv": ("text/csv", lambda t: self.assertIn(",", t.splitlines()[0])),
            "markdown": ("text/markdown", lambda t: self.assertIn("|", t)),
            "svg": ("image/svg+xml", lambda t: self.assertRegex(t, r"<svg[\s>]")),
            "html": ("text/html", lambda t: self.assertIn("<svg", t)),
        }
        for name, (media, check) in checks.items():
            with self.subTest(format=name):
                status, headers, text = s.request("GET", "/api/history/%d/export?format=%s" % (first, name))
                self.assertEqual(status, 200, text)
                self.assertTrue(headers["Content-Type"].startswith(media), headers["Content-Type"])
                self.assertIn("attachment", headers["Content-Disposition"])
                check(text)

        for path, expected in [("/api/history/%d/export?format=pdf" % first, 400),
                               ("/api/history/999999", 404), ("/api/history/x", 404),
                               ("/api/compare?a=%d&b=999999" % first, 404)]:
            with self.subTest(path=path):
                self.assertEqual(s.request("GET", path)[0], expected)

        self.assertEqual(s.request("DELETE", "/api/history/%d" % first)[0], 200)
        self.assertEqual(s.request("GET", "/api/history/%d" % first)[0], 404)
        self.assertEqual(s.request("DELETE", "/api/history/%d" % first)[0], 404)
        _, body = s.json("GET", "/api/history")
        self.assertNotIn(first, [r["id"] for r in body["runs"]])

    def test_history_file_chooses_where_runs_are_kept(self):
        path = os.path.join(self.dir, "chosen.sqlite")
        s = Server(BINARY, "--history-file", path)
        try:
            self.assertEqual(s.json("POST", "/api/run", settings(self.dir, test_mask=1))[0], 202)
            events = s.wait_for(is_end)
            end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
            _, body = s.json("GET", "/api/history")
            self.assertEqual([r["id"] for r in body["runs"]], [end["record_id"]], "a new file: this run alone")
        finally:
            self.assertEqual(s.stop(), 0)
        listed = subprocess.run([BINARY, "show", str(end["record_id"]), "--history-file", path],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("SEQ1M Q8T1", listed.stdout)

    def test_volumes_name_their_file_system_and_space(self):
        status, body = self.server.json("GET", "/api/volumes")
        self.assertEqual(status, 200)
        root = [v for v in body["volumes"] if v["mount_point"] == "/"]
        self.assertEqual(len(root), 1, body)
        self.assertTrue(root[0]["fs_type"])
        self.assertGreater(root[0]["total_bytes"], 0)
        for v in body["volumes"]:
            self.assertFalse(v["mount_point"].startswith(("/proc", "/sys")), v)


@unittest.skipUnless(FAULTFS and os.geteuid() == 0 and os.access("/dev/fuse", os.R_OK | os.W_OK),
                     "the fault file system needs kvdb_faultfs, root and /dev/fuse")
class DeviceFaults(unittest.TestCase):
    """A device that fails or stops answering, from the kernel's own FUSE."""

    def setUp(self):
        name = self.id().rsplit(".", 1)[-1]
        backing = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else SCRATCH)
        self.addCleanup(shutil.rmtree, backing, True)
        mount = os.path.join(SCRATCH, name)
        os.makedirs(mount, exist_ok=True)
        self.device = FaultFs(FAULTFS, backing, mount)
        self.addCleanup(self.device.close)
        self.server = Server(BINARY)

    def test_a_failing_device_ends_the_run_as_failed_and_without_a_figure_it_is_not_kept(self):
        s = self.server
        # The preparation is held after its first 16 MiB until the device fails (the checks before
        # the start write to it too).
        self.device.command("write stall %d" % (16 * 1048576))
        started = s.json("POST", "/api/run", settings(self.device.mount, size_mb=1024, test_mask=1))
        self.assertEqual(started[0], 202)
        self.device.wait_held()
        self.device.command("write eio 0")
        self.device.command("release")
        events = s.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertEqual(end["outcome"], "failed")
        self.assertTrue(end["error"])
        # Its one test failed before measuring: there is nothing to keep.
        self.assertEqual(end["record_id"], 0)
        _, listed = s.json("GET", "/api/history")
        self.assertEqual(listed["runs"], [])
        self.assertEqual(s.stop(), 0)

    def test_a_second_sigterm_ends_a_server_that_waits_on_a_stalled_device(self):
        s = self.server
        s.json("POST", "/api/run", settings(self.device.mount, test_mask=1, duration_s=30))
        s.wait_for(lambda n, d: n == "progress" and d["state"] == 2)
        self.device.command("read stall")
        self.device.wait_held()
        s.process.send_signal(signal.SIGTERM)
        time.sleep(1.5)
        self.assertIsNone(s.process.poll(), "the cancel waits for the held requests")
        s.process.send_signal(signal.SIGTERM)
        code = s.process.wait(HANG)
        self.device.command("release")
        s.stderr_file.seek(0)
        said = s.stderr_file.read()
        s.stderr_file.close()
        s.process.stdout.close()
        self.assertEqual(code, 128 + signal.SIGTERM, said)
        self.assertIn("interrupted again", said)


class Listening(unittest.TestCase):
    def test_a_wildcard_address_warns_and_still_refuses_foreign_names(self):
        s = Server(BINARY, "--listen", "0.0.0.0:0")
        try:
            status, _, _ = s.request("GET", "/api/state", headers={"Host": "127.0.0.1:%d" % s.port})
            self.assertEqual(status, 200)
            status, _, _ = s.request("GET", "/api/state", headers={"Host": "nas.example:%d" % s.port})
            self.assertEqual(status, 403)
        finally:
            s.stop()
        self.assertIn("not a loopback address", s.stderr)
        self.assertIn("anyone who can reach this port and has the token", s.stderr.lower())

    def test_a_loopback_address_does_not_warn_and_names_are_refused(self):
        s = Server(BINARY, "--listen", "127.0.0.1:0")
        s.stop()
        self.assertNotIn("warning", s.stderr)
        import subprocess
        for address in ("localhost:8080", "127.0.0.1:70000", "127.0.0.1:x"):
            with self.subTest(address=address):
                done = subprocess.run([BINARY, "serve", "--listen", address], capture_output=True,
                                      text=True, timeout=HANG)
                self.assertEqual(done.returncode, 2, done.stderr)


class OpeningABrowser(unittest.TestCase):
    def test_without_a_browser_it_says_so_and_the_token_is_printed_once(self):
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        home = tempfile.mkdtemp(dir=SCRATCH)
        # No desktop at all, then a display that nobody serves, where the real xdg-open gives up.
        for extra in ({}, {"DISPLAY": ":97", "HOME": home}):
            with self.subTest(env=extra):
                s = Server(BINARY, "--open", env=dict(base, **extra))
                try:
                    deadline = time.monotonic() + 120
                    while "no browser could be opened" not in s.stderr_so_far():
                        self.assertLess(time.monotonic(), deadline, s.stderr_so_far())
                        time.sleep(0.05)
                finally:
                    s.stop()
                self.assertNotIn(s.token, s.stderr)
                self.assertEqual(s.stderr.count("no browser could be opened"), 1, s.stderr)
                lines = [l for l in s.stderr.splitlines() if not l.startswith("kvdiskbench serve: ")]
                self.assertEqual(lines, [], s.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
