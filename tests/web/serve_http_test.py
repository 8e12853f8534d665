"""kvdiskbench serve against its real HTTP server on 127.0.0.1.

Arguments: the kvdiskbench binary and a scratch directory on a disk that takes direct I/O. With
KV_SERVE_WINE set to the wine program, the binary is kvdiskbench.exe and the same cases run
against it, but for those that need POSIX (names as bytes, mounts, FUSE, SIGTERM).
"""
import http.cookiejar
import json
import os
import re
import shutil
import stat
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from serve_support import (HANG, WINE, FaultFs, Server, code_of, command_of, first_status,
                           send_until_answered, server_path, settings, test_file)

BINARY = [WINE, sys.argv[1]] if WINE else sys.argv[1]
SCRATCH = sys.argv[2]
FAULTFS = os.environ.get("KV_FAULTFS", "")
# The live streams one server keeps at once, as docs/serve.md states it.
STREAMS_MAX = 32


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
            ("the token in the cookie the page once used", "POST", "/api/run", good,
             {"Cookie": "kvdb_token_%d=%s" % (s.port, s.token)}, False, 401),
            ("the token under another scheme", "GET", "/api/state", None,
             {"Authorization": "Basic " + s.token}, False, 401),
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
            ({"dir": "/tmp\0/etc"}, "dir", "must not contain a NUL"),
            ({"size_mb": 63}, "size_mb", "64 to 32768"),
            ({"size_mb": 2 ** 63}, "size_mb", "9223372036854775808 is outside"),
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

    def test_settings_come_as_json_by_media_type_and_with_each_key_once(self):
        s = self.server
        # Refused settings: a type that is accepted reaches their check (422) and starts nothing.
        refused = json.dumps(settings(self.dir, passes=0))
        for content_type, expected in [
            ("application/json", 422),
            ("APPLICATION/JSON; charset=utf-8", 422),
            ("Application/Json ;charset=UTF-8", 422),
            ("application/jsonp", 415),
            ("application/json-seq", 415),
            ("text/json", 415),
            ("application/json, text/plain", 415),
            ("json", 415),
            ("", 415),
        ]:
            with self.subTest(content_type=content_type):
                status, _, text = s.request("POST", "/api/run", refused, {"Content-Type": content_type})
                self.assertEqual(status, expected, text)
        d = json.dumps(server_path(self.dir))
        missing = json.dumps(server_path(self.dir + "/missing"))
        for name, body, key in [
            ("dir twice", '{"dir": %s, "dir": %s, "passes": 0}' % (missing, d), "dir"),
            ("a number twice", '{"dir": %s, "passes": 1, "passes": 0}' % d, "passes"),
            ("the same key escaped", '{"dir": %s, "d\\u0069r": %s, "passes": 0}' % (missing, d), "dir"),
            ("twice in an inner object", '{"dir": %s, "x": {"a": 1, "a": 2}}' % d, "a"),
            ("once in each of two objects", '{"dir": %s, "x": {"dir": 1}, "passes": 0}' % d, None),
            ("nested as deep as a body can", '{"dir": %s, "x": %s%s}' % (d, "[" * 8000, "]" * 8000), "nests"),
        ]:
            with self.subTest(name):
                status, _, text = s.request("POST", "/api/run", body, {"Content-Type": "application/json"})
                if key is None:
                    self.assertEqual(status, 422, text)
                else:
                    self.assertEqual(status, 400, text)
                    self.assertIn(key if key == "nests" else "'%s'" % key, json.loads(text)["error"])
                self.assert_nothing_started()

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


class PathSpellings(unittest.TestCase):
    """Every way of writing an API path is that path or refused; only the page's files are public."""

    # How each spelling rewrites a path: a path not in its one plain form is refused with 400,
    # one that only writes a letter as an escape or in capitals is a path like any other.
    SPELLINGS = [
        ("//", lambda p: "/" + p, 400),
        ("///", lambda p: "//" + p, 400),
        ("/%2f", lambda p: "/%2f" + p[1:], 400),
        ("/%2F", lambda p: "/%2F" + p[1:], 400),
        ("/./", lambda p: "/." + p, 400),
        ("/api/./", lambda p: p.replace("/api/", "/api/./", 1), 400),
        ("/api/%2e/", lambda p: p.replace("/api/", "/api/%2e/", 1), 400),
        ("/api/%2E%2E/api/", lambda p: p.replace("/api/", "/api/%2E%2E/api/", 1), 400),
        ("/api//", lambda p: p.replace("/api/", "/api//", 1), 400),
        ("trailing /", lambda p: p + "/", 400),
        ("/x/../api/", lambda p: "/x/.." + p, 400),
        ("/api%2f", lambda p: p.replace("/api/", "/api%2f", 1), 400),
        ("/api%5c", lambda p: p.replace("/api/", "/api%5c", 1), 400),
        ("a NUL", lambda p: p + "%00", 400),
        ("a malformed escape", lambda p: p + "%zz", 400),
        ("a cut escape", lambda p: p + "%2", 400),
        ("absolute form", lambda p: "http://{authority}" + p, 400),
        ("/%61pi/", lambda p: p.replace("/api/", "/%61pi/", 1), 401),
        ("/API/", lambda p: p.replace("/api/", "/API/", 1), 401),
    ]

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(SCRATCH, "spellings")
        os.makedirs(cls.dir, exist_ok=True)
        cls.history = os.path.join(cls.dir, "history.sqlite")
        if os.path.exists(cls.history):
            os.remove(cls.history)
        cls.server = Server(BINARY, "--history-file", server_path(cls.history))
        s = cls.server
        if s.json("POST", "/api/run", settings(cls.dir, test_mask=1))[0] != 202:
            raise AssertionError("the run that gives the history a record did not start")
        events = s.wait_for(is_end)
        cls.record = (events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"])["record_id"]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def routes(self):
        """Each route with a request that it would carry out, as method, path and body."""
        i = self.record
        return [
            ("GET", "/api/catalogue", None),
            ("GET", "/api/state", None),
            ("GET", "/api/events", None),
            ("GET", "/api/volumes", None),
            ("GET", "/api/formats", None),
            ("GET", "/api/history", None),
            ("GET", "/api/history/%d" % i, None),
            ("GET", "/api/history/%d/export?format=json" % i, None),
            ("GET", "/api/compare?a=%d&b=%d" % (i, i), None),
            ("GET", "/api/fleet", None),
            ("POST", "/api/run", json.dumps(settings(self.dir, test_mask=1))),
            ("POST", "/api/run/stop", None),
            ("DELETE", "/api/history/%d" % i, None),
        ]

    def status_of(self, method, target, body=None, token=False, server=None):
        """The status of one request on a connection of its own, read before any body."""
        server = server or self.server
        extra = "Connection: close\r\n"
        if body is not None:
            extra += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body.encode())
        elif method != "GET":
            extra += "Content-Length: 0\r\n"
        with server.connect() as sock:
            return first_status(sock, server.head_text(method, target, extra, token=token) + (body or "").encode())

    def test_no_spelling_reaches_an_api_call_without_the_token(self):
        s = self.server
        for method, path, body in self.routes():
            for name, spell, expected in self.SPELLINGS:
                plain, mark, query = path.partition("?")
                target = spell(plain).replace("{authority}", s.authority) + mark + query
                with self.subTest(route="%s %s" % (method, path), spelling=name, target=target):
                    self.assertEqual(self.status_of(method, target, body), expected)
        # Nothing started, nothing deleted, and the server answers its owner as before.
        status, state = s.json("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertFalse(state["active"])
        self.assertFalse(os.path.exists(test_file(self.dir)))
        self.assertEqual(s.request("GET", "/api/history/%d" % self.record)[0], 200)
        _, listed = s.json("GET", "/api/history")
        self.assertEqual([r["id"] for r in listed["runs"]], [self.record])

    def test_the_same_on_ipv6_loopback_and_on_every_interface(self):
        run = json.dumps(settings(self.dir, test_mask=1))
        for listen in ("[::1]:0", "0.0.0.0:0"):
            server = Server(BINARY, "--listen", listen)
            # The URL's own authority: brackets around an IPv6 address.
            server.authority = urllib.parse.urlsplit(server.url).netloc
            try:
                for method, target, body, token, expected in [
                    ("GET", "//api/state", None, False, 400),
                    ("GET", "/%2fapi/state", None, False, 400),
                    ("GET", "///api/volumes", None, False, 400),
                    ("GET", "//api/events", None, False, 400),
                    ("POST", "//api/run", run, False, 400),
                    ("DELETE", "//api/history/%d" % self.record, None, False, 400),
                    ("GET", "/%61pi/state", None, False, 401),
                    ("GET", "/api/state", None, True, 200),
                ]:
                    with self.subTest(listen=listen, method=method, target=target):
                        self.assertEqual(self.status_of(method, target, body, token, server), expected)
                self.assertFalse(server.json("GET", "/api/state")[1]["active"])
            finally:
                server.stop()
        self.assertFalse(os.path.exists(test_file(self.dir)))

    def test_only_the_page_files_are_public_and_each_path_has_one_meaning(self):
        s = self.server
        cases = [
            # Without the token: the page's files, however their letters are written, and nothing else.
            ("the page", "GET", "/", False, 200),
            ("a page file", "GET", "/app.js", False, 200),
            ("a page file's letter as an escape", "GET", "/%61pp.js", False, 200),
            ("a page file's head", "HEAD", "/app.css", False, 200),
            ("a page file behind //", "GET", "//app.js", False, 400),
            ("a page file with a trailing /", "GET", "/app.js/", False, 400),
            ("a page file by a dot segment", "GET", "/./app.js", False, 400),
            ("a file that is not built in", "GET", "/../CMakeLists.txt", False, 400),
            ("an unknown path", "GET", "/no-such-file", False, 401),
            ("a path that only starts like the API", "GET", "/apix", False, 401),
            ("bare /api", "GET", "/api", False, 401),
            ("an unknown API path", "GET", "/api/no/such/call", False, 401),
            ("a change to the page", "POST", "/", False, 401),
            ("a page file by another method", "DELETE", "/app.js", False, 401),
            # With the token: an escaped letter is the route, and what is unknown is not found.
            ("the state with an escaped letter", "GET", "/%61pi/st%61te", True, 200),
            ("an unknown path with the token", "GET", "/no-such-file", True, 404),
            ("an unknown API path with the token", "GET", "/api/no/such/call", True, 404),
            ("a known API path by another method", "PUT", "/api/state", True, 405),
            ("a page file by another method, with the token", "POST", "/app.js", True, 405),
            ("still refused with the token", "GET", "//api/state", True, 400),
        ]
        for name, method, target, token, expected in cases:
            with self.subTest(name, target=target):
                self.assertEqual(self.status_of(method, target, token=token), expected)


class Credentials(unittest.TestCase):
    """A link carries a one-time code, traded once for the token; the token counts only as
    "Authorization: Bearer", never as a cookie, which every server on the host would receive."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_link_opens_the_page_once_and_the_token_is_never_printed(self):
        s = Server(BINARY)
        try:
            printed = urllib.parse.urlsplit(s.url)
            self.assertEqual((printed.path, printed.query), ("/", ""))
            self.assertRegex(printed.fragment, r"^code=[0-9a-f]{64}$")
            self.assertNotEqual(s.code, s.token)
            status, body = s.trade(s.code)
            self.assertEqual(status, 410, body)
            self.assertIn("used already", body["error"])
            self.assertIn("Enter", body["error"], "it says how to get a fresh link")
            # Enter where it runs: a fresh link, for another browser or a day later.
            fresh = s.fresh_link()
            self.assertEqual(urllib.parse.urlsplit(fresh)[:3], printed[:3])
            self.assertNotEqual(code_of(fresh), s.code)
            self.assertEqual(s.trade(code_of(fresh)), (200, {"token": s.token}))
            self.assertEqual(s.trade(code_of(fresh))[0], 410)
            # A page asks for a link of its own for a new tab; without the token it gets none.
            self.assertEqual(s.request("POST", "/api/link", token=False)[0], 401)
            status, body = s.json("POST", "/api/link")
            self.assertEqual(status, 200, body)
            self.assertEqual(s.trade(body["code"]), (200, {"token": s.token}))
        finally:
            s.stop()
        said = "".join(s.printed) + s.stderr
        self.assertEqual(len(s.printed), 2, s.printed)
        self.assertNotIn(s.token, said)
        self.assertIn("Enter prints a fresh", s.stderr)

    def test_a_code_that_is_not_this_servers_is_refused_and_uses_nothing_up(self):
        s = self.server
        kept = code_of(s.fresh_link())
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("a code never issued", {"code": "0" * 64}, {}, 401),
            ("the token itself", {"code": s.token}, {}, 401),
            ("the code one character short", {"code": kept[:-1]}, {}, 401),
            ("an empty code", {"code": ""}, {}, 401),
            ("no code", {}, {}, 400),
            ("a code that is a number", {"code": 7}, {}, 400),
            ("not JSON", '{"code": ', json_type, 400),
            ("the right code as a form", "code=" + kept, form, 415),
            ("the right code from a foreign origin", {"code": kept}, {"Origin": "http://attacker.example"}, 403),
            ("the right code cross-site", {"code": kept}, {"Sec-Fetch-Site": "cross-site"}, 403),
        ]
        for name, body, headers, expected in cases:
            with self.subTest(name):
                status, _, text = s.request("POST", "/api/session", body, headers, token=False)
                self.assertEqual(status, expected, text)
                self.assertNotIn(s.token, text)
        self.assertEqual(s.request("GET", "/api/session", token=False)[0], 401)
        self.assertEqual(s.trade(kept), (200, {"token": s.token}))

    def test_no_cookie_is_set_and_none_is_a_credential(self):
        s = self.server
        cookie = {"Cookie": "kvdb_token_%d=%s" % (s.port, s.token)}
        for method, path in [("GET", "/api/state"), ("GET", "/api/events"), ("GET", "/api/volumes"),
                             ("POST", "/api/link"), ("DELETE", "/api/history/1")]:
            with self.subTest(path=path):
                self.assertEqual(s.request(method, path, headers=cookie, token=False)[0], 401)
        # A browser's cookie jar on the way in: the link (whose code it never sends), the page's
        # files, the trade and the API. Nothing is ever set.
        jar = http.cookiejar.CookieJar()
        browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        fresh = s.fresh_link()
        for url in (fresh, "http://%s/?token=%s" % (s.authority, s.token), "http://%s/app.js" % s.authority):
            with browser.open(url, timeout=60) as page:
                self.assertEqual(page.status, 200)
                self.assertNotIn("Set-Cookie", page.headers)
        self.assertEqual(len(jar), 0)
        for method, path, body in [("POST", "/api/session", {"code": code_of(fresh)}), ("GET", "/api/state", None)]:
            status, headers, _ = s.request(method, path, body)
            self.assertEqual(status, 200)
            self.assertNotIn("Set-Cookie", headers)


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
        # As a script sends it: no body, and so neither Content-Length nor Transfer-Encoding.
        status, _, text = s.raw(s.head_text("POST", "/api/run/stop", "Connection: close\r\n"))
        self.assertEqual(status, 202, text)
        events = s.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertEqual(end["outcome"], "cancelled")
        self.assertFalse(os.path.exists(test_file(self.dir)))
        _, state = s.json("GET", "/api/state")
        self.assertEqual(state["results"][0]["test"], "SEQ1M Q8T1")
        # The next run may start once this one has ended.
        self.assertEqual(s.json("POST", "/api/run", settings(self.dir, test_mask=1))[0], 202)
        s.wait_for(is_end)

    def test_the_catalogue_names_the_tests_and_a_body_without_settings_gets_its_defaults(self):
        s = self.server
        status, catalogue = s.json("GET", "/api/catalogue")
        self.assertEqual(status, 200)
        tests = [(t["bit"], t["key"], t["label"], t["pair"], t["read"], t["block_bytes"], t["queue_depth"])
                 for t in catalogue["tests"]]
        self.assertEqual(tests, [
            (0x01, "seq1m-q8t1:read", "SEQ1M Q8T1 Read", "SEQ1M Q8T1", True, 1048576, 8),
            (0x02, "seq1m-q8t1:write", "SEQ1M Q8T1 Write", "SEQ1M Q8T1", False, 1048576, 8),
            (0x04, "seq1m-q1t1:read", "SEQ1M Q1T1 Read", "SEQ1M Q1T1", True, 1048576, 1),
            (0x08, "seq1m-q1t1:write", "SEQ1M Q1T1 Write", "SEQ1M Q1T1", False, 1048576, 1),
            (0x10, "rnd4k-q32t1:read", "RND4K Q32T1 Read", "RND4K Q32T1", True, 4096, 32),
            (0x20, "rnd4k-q32t1:write", "RND4K Q32T1 Write", "RND4K Q32T1", False, 4096, 32),
            (0x40, "rnd4k-q1t1:read", "RND4K Q1T1 Read", "RND4K Q1T1", True, 4096, 1),
            (0x80, "rnd4k-q1t1:write", "RND4K Q1T1 Write", "RND4K Q1T1", False, 4096, 1)])
        self.assertEqual(catalogue["defaults"], {"size_mb": 1024, "duration_s": 5, "passes": 1, "test_mask": 0xFF})
        self.assertEqual({k: (v["low"], v["high"]) for k, v in catalogue["limits"].items() if k != "dir"},
                         {"size_mb": (64, 32768), "duration_s": (1, 60), "passes": (1, 9), "test_mask": (1, 0xFF)})
        # Only the directory: the run takes the defaults that the catalogue names, and is stopped
        # while it prepares its file.
        self.assertEqual(s.json("POST", "/api/run", {"dir": server_path(self.dir)})[0], 202)
        _, state = s.json("GET", "/api/state")
        self.assertEqual({k: state["run"]["settings"][k] for k in catalogue["defaults"]}, catalogue["defaults"])
        self.assertEqual(s.json("POST", "/api/run/stop")[0], 202)
        s.wait_for(is_end)
        self.assertFalse(os.path.exists(test_file(self.dir)))

    def test_a_run_in_a_directory_whose_name_is_not_ascii(self):
        directory = os.path.join(os.path.realpath(SCRATCH), "wd-ж-ü-€")
        os.makedirs(directory, exist_ok=True)
        s = self.server
        self.assertEqual(s.json("POST", "/api/run", settings(directory, test_mask=1))[0], 202)
        events = s.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertEqual(end["outcome"], "done", end)
        _, state = s.json("GET", "/api/state")
        self.assertEqual(state["run"]["settings"]["dir"], server_path(directory))
        _, stored = s.json("GET", "/api/history/%d" % end["record_id"])
        self.assertEqual(stored["dir"], server_path(directory))
        self.assertFalse(os.path.exists(test_file(directory)))

    def test_sigterm_and_ctrl_c_cancel_the_run_and_remove_its_test_file(self):
        # Under Wine a SIGINT is the console's Ctrl-C, and there is no SIGTERM to take.
        sigs = (signal.SIGINT,) if WINE else (signal.SIGTERM, signal.SIGINT)
        for sig in sigs:
            with self.subTest(signal=sig.name):
                if sig != sigs[0]:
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
            "openmetrics": ("application/openmetrics-text", lambda t: self.assertTrue(t.endswith("\n# EOF\n"))),
        }
        # The page's links come from the formats the server names, each with its file's name.
        status, listed = s.json("GET", "/api/formats")
        self.assertEqual(status, 200)
        self.assertEqual([f["name"] for f in listed["formats"]], list(checks))
        for f in listed["formats"]:
            name, (media, check) = f["name"], checks[f["name"]]
            with self.subTest(format=name):
                status, headers, text = s.request("GET", "/api/history/%d/export?format=%s" % (first, name))
                self.assertEqual(status, 200, text)
                self.assertTrue(headers["Content-Type"].startswith(media), headers["Content-Type"])
                self.assertEqual(headers["Content-Type"], f["media_type"])
                self.assertEqual(headers["Content-Disposition"],
                                 'attachment; filename="kvdiskbench-run-%d.%s"' % (first, f["extension"]))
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
        s = Server(BINARY, "--history-file", server_path(path))
        try:
            self.assertEqual(s.json("POST", "/api/run", settings(self.dir, test_mask=1))[0], 202)
            events = s.wait_for(is_end)
            end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
            _, body = s.json("GET", "/api/history")
            self.assertEqual([r["id"] for r in body["runs"]], [end["record_id"]], "a new file: this run alone")
        finally:
            self.assertEqual(s.stop(), 0)
        listed = subprocess.run([*command_of(BINARY), "show", str(end["record_id"]), "--history-file",
                                 server_path(path)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("SEQ1M Q8T1", listed.stdout)

    def test_volumes_name_their_file_system_and_space(self):
        status, body = self.server.json("GET", "/api/volumes")
        self.assertEqual(status, 200)
        # Under Wine, the drive letters: Z: is where Wine maps /.
        root = [v for v in body["volumes"] if v["mount_point"] == ("Z:\\" if WINE else "/")]
        self.assertEqual(len(root), 1, body)
        self.assertTrue(root[0]["fs_type"])
        self.assertGreater(root[0]["total_bytes"], 0)
        for v in body["volumes"]:
            self.assertFalse(v["mount_point"].startswith(("/proc", "/sys")), v)


@unittest.skipUnless(FAULTFS and not WINE and os.geteuid() == 0 and os.access("/dev/fuse", os.R_OK | os.W_OK),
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

    def test_a_run_whose_write_test_fails_keeps_its_read_test(self):
        s = self.server
        # Writes fail from the read test on: the write test fails at its first request.
        self.assertEqual(s.json("POST", "/api/run", settings(self.device.mount, test_mask=0x0C))[0], 202)
        s.wait_for(lambda n, d: n == "progress" and d["current_test"] == "SEQ1M Q1T1 Read")
        self.device.command("write eio 0")
        events = s.wait_for(is_end)
        end = events[-1][1] if events[-1][0] == "end" else events[-1][1]["end"]
        self.assertEqual((end["outcome"], end["error"]), ("failed", "I/O error during SEQ1M Q1T1 Write"))
        self.assertGreater(end["record_id"], 0, "the measured read test is kept")
        _, state = s.json("GET", "/api/state")
        self.assertEqual([(r["test"], r["kind"]) for r in state["results"]], [("SEQ1M Q1T1", "read")])
        _, stored = s.json("GET", "/api/history/%d" % end["record_id"])
        self.assertEqual((stored["outcome"], stored["error"]), ("failed", end["error"]))
        measured = {t["test_index"]: t["measured"] for t in stored["summary"]}
        self.assertEqual(measured, {2: 1, 3: 0}, stored["summary"])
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
        # A hangup only ever cancels, as in a run on the command line: nobody is left to ask twice.
        s.process.send_signal(signal.SIGHUP)
        time.sleep(1.0)
        self.assertIsNone(s.process.poll(), "a hangup after the first request ended the server")
        s.process.send_signal(signal.SIGTERM)
        code = s.process.wait(HANG)
        self.device.command("release")
        s.stderr_file.seek(0)
        said = s.stderr_file.read()
        s.stderr_file.close()
        s.process.stdout.close()
        s.process.stdin.close()
        self.assertEqual(code, 128 + signal.SIGTERM, said)
        self.assertIn("stopping; the running benchmark is cancelled", said)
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
        # Nothing ran, so nothing is said to be cancelled.
        self.assertIn("stopping.\n", s.stderr)
        self.assertNotIn("cancelled", s.stderr)
        # Each spelling's reading is in the parser's tests; here, that a refusal ends with 2.
        for address in ("example.org:8080", "127.0.0.1:70000"):
            with self.subTest(address=address):
                done = subprocess.run([*command_of(BINARY), "serve", "--listen", address], capture_output=True,
                                      text=True, timeout=HANG)
                self.assertEqual(done.returncode, 2, done.stderr)

    def test_localhost_listens_on_127_0_0_1(self):
        s = Server(BINARY, "--listen", "localhost:0")
        try:
            self.assertEqual(s.host, "127.0.0.1", s.url)
            for host in ("localhost:%d" % s.port, "127.0.0.1:%d" % s.port):
                with self.subTest(host=host):
                    self.assertEqual(s.request("GET", "/api/state", headers={"Host": host})[0], 200)
        finally:
            s.stop()
        self.assertNotIn("warning", s.stderr)

    def test_a_busy_port_and_a_foreign_address_are_named_and_end_with_1(self):
        first = Server(BINARY)
        try:
            for address, words in [("127.0.0.1:%d" % first.port, "address already in use"),
                                   ("192.0.2.1:0", "the address is not one of this machine's")]:
                with self.subTest(address=address):
                    done = subprocess.run([*command_of(BINARY), "serve", "--listen", address],
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn("cannot listen on %s: %s" % (address, words), done.stderr)
            # Every connection still reaches the first server.
            for _ in range(20):
                self.assertEqual(first.request("GET", "/api/state")[0], 200)
        finally:
            first.stop()

    def test_two_servers_do_not_take_each_others_token_or_codes(self):
        servers = [Server(BINARY), Server(BINARY)]
        try:
            a, b = servers
            self.assertNotEqual(a.token, b.token)
            self.assertEqual(a.request("GET", "/api/state", token=b.token)[0], 401)
            self.assertEqual(b.trade(code_of(a.fresh_link()))[0], 401)
        finally:
            for s in servers:
                s.stop()


class HostileClients(unittest.TestCase):
    """Local clients that do not follow the protocol's manners; the server stays available."""

    def setUp(self):
        self.server = Server(BINARY)

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0, self.server.stderr)

    def test_head_checks_come_before_the_body_and_framing_is_strict(self):
        s = self.server
        json_type = "Content-Type: application/json\r\n"
        cases = [
            ("a refused request's body is not waited for", s.head_text(
                "POST", "/api/run", json_type + "Content-Length: 100000000\r\n", token=False), 401),
            ("no 100 Continue without the token", s.head_text(
                "POST", "/api/run", json_type + "Expect: 100-continue\r\nContent-Length: 2\r\n",
                token=False), 401),
            ("a stop without a body", s.head_text("POST", "/api/run/stop"), 409),
            ("the scheme in lower case", s.head_text(
                "GET", "/api/state", "Authorization: bearer %s\r\n" % s.token, token=False), 200),
            ("Sec-Fetch-Site in capitals", s.head_text(
                "POST", "/api/run/stop", "Sec-Fetch-Site: Cross-Site\r\nContent-Length: 0\r\n"), 403),
            ("two Origin headers", s.head_text("POST", "/api/run/stop", "Content-Length: 0\r\n"
                                               "Origin: http://%s\r\nOrigin: http://attacker.example\r\n"
                                               % s.authority), 400),
            ("two Host headers", s.head_text("GET", "/api/state", "Host: attacker.example\r\n"), 400),
            ("two equal Content-Lengths", s.head_text(
                "POST", "/api/run", json_type + "Content-Length: 2\r\nContent-Length: 2\r\n") + b"{}", 400),
            ("Content-Length with chunked", s.head_text(
                "POST", "/api/run", json_type + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n")
             + b"2\r\n{}\r\n0\r\n\r\n", 400),
            ("a coding other than chunked", s.head_text(
                "POST", "/api/run", json_type + "Transfer-Encoding: gzip\r\n"), 400),
            ("too many header lines", s.head_text(
                "GET", "/api/state", "".join("X-Line-%d: 1\r\n" % i for i in range(100))), 431),
        ]
        for name, data, expected in cases:
            with self.subTest(name), s.connect() as sock:
                self.assertEqual(first_status(sock, data), expected)
        self.assertIsNone(s.json("GET", "/api/state")[1]["run"])

    def test_a_body_is_refused_from_the_head_on_every_route_that_takes_none(self):
        s = self.server
        announced = "Content-Length: 16000\r\n"
        chunked = "Transfer-Encoding: chunked\r\n"
        # Only the head is sent: a server that waited for the body would answer nothing until it
        # gave up on it, and then only by closing.
        cases = [
            ("the page with a body announced, no token", "GET", "/", announced, False, 413),
            ("the page with a chunked body, no token", "GET", "/", chunked, False, 413),
            ("a page file with one byte announced", "GET", "/app.js", "Content-Length: 1\r\n", False, 413),
            ("an API read with a body", "GET", "/api/state", announced, True, 413),
            ("a stop with a body", "POST", "/api/run/stop", "Content-Length: 2\r\n", True, 413),
            ("a delete with a chunked body", "DELETE", "/api/history/1", chunked, True, 413),
            ("an unknown path with a body", "POST", "/api/nothing", announced, True, 404),
            ("without the token the token comes first", "GET", "/api/state", announced, False, 401),
            ("an empty body is no body", "GET", "/", "Content-Length: 0\r\n", False, 200),
        ]
        for name, method, path, extra, token, expected in cases:
            with self.subTest(name), s.connect() as sock:
                self.assertEqual(first_status(sock, s.head_text(method, path, extra, token=token)), expected)
        self.assertIsNone(s.json("GET", "/api/state")[1]["run"])

    def test_oversized_heads_and_bodies_are_refused_while_they_arrive(self):
        s = self.server
        body_head = s.head_text("POST", "/api/run", "Content-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n")
        chunk = b"%x\r\n%s\r\n" % (64 * 1024, b" " * 64 * 1024)
        cases = [
            # Bounded: a server that reads it all gets 32 MiB, not the million lines it could.
            ("header lines without a token", [s.head_text("GET", "/api/state", token=False)[:-2]]
             + [b"X-Flood: 1\r\n" * 4096] * 640, 431),
            ("one long header line", [s.head_text("GET", "/api/state")[:-2] + b"X-Long: "]
             + [b"a" * 65536] * 512, 431),
            ("a chunked body over the limit", [body_head] + [chunk] * 32, 413),
        ]
        for name, pieces, expected in cases:
            with self.subTest(name), s.connect(timeout=30) as sock:
                status, sent = send_until_answered(sock, pieces)
                self.assertEqual(status, expected)
                self.assertLess(sent, 8 * 1024 * 1024, "refused only after all was read")
        self.assertEqual(s.request("GET", "/api/state")[0], 200)

    def test_held_idle_and_trickling_connections_leave_the_api_answering(self):
        s = self.server
        held = []
        stop = threading.Event()

        def trickle():
            # One more header line every half second on half of them, as a slow client sends.
            while not stop.wait(0.5):
                for sock in held[::2]:
                    try:
                        sock.send(b"X-Slow: 1\r\n")
                    except OSError:
                        pass

        trickler = threading.Thread(target=trickle)
        try:
            for _ in range(500):
                sock = s.connect()
                sock.sendall(s.head_text("GET", "/api/state", token=False)[:-2])
                held.append(sock)
            trickler.start()
            for _ in range(5):
                status, _, _ = s.request("GET", "/api/state", timeout=60)
                self.assertEqual(status, 200)
                stop.wait(0.5)
            started = time.monotonic()
            self.assertEqual(s.stop(), 0, s.stderr)
            self.assertLess(time.monotonic() - started, 60, "the held connections kept it from ending")
        finally:
            stop.set()
            if trickler.is_alive():
                trickler.join()
            for sock in held:
                sock.close()

    def test_live_streams_have_a_stated_limit_and_a_closed_one_frees_its_place(self):
        s = self.server
        streams = []
        try:
            for _ in range(STREAMS_MAX):
                sock = s.connect()
                self.assertEqual(first_status(sock, s.head_text("GET", "/api/events")), 200)
                streams.append(sock)
            status, _, text = s.request("GET", "/api/events")
            self.assertEqual(status, 503)
            self.assertIn("at most %d" % STREAMS_MAX, text)
            # The streams hold no worker: everything else is answered.
            self.assertEqual(s.request("GET", "/api/state")[0], 200)
            streams.pop().close()
            deadline = time.monotonic() + HANG
            while True:
                with s.connect() as sock:
                    if first_status(sock, s.head_text("GET", "/api/events")) == 200:
                        break
                self.assertLess(time.monotonic(), deadline, "the closed stream's place stayed taken")
                time.sleep(0.2)
        finally:
            for sock in streams:
                sock.close()


@unittest.skipIf(WINE, "names as bytes and mounts: POSIX")
class FileNames(unittest.TestCase):
    """Names that are not UTF-8: shown with their odd bytes escaped, never an error."""

    def test_a_run_on_a_directory_whose_real_path_is_not_utf8(self):
        base = os.path.join(SCRATCH, "names")
        bad = os.fsencode(base) + b"/bad\xff"
        os.makedirs(bad, exist_ok=True)
        link = os.path.join(base, "badlink")
        if not os.path.islink(link):
            os.symlink(bad, link)
        s = Server(BINARY)
        try:
            self.assertEqual(s.json("POST", "/api/run", settings(link, test_mask=1))[0], 202)
            events = s.wait_for(is_end)
            shown = base + "/bad\\xFF"
            self.assertEqual(events[0][1]["run"]["settings"]["dir"], shown)
            status, state = s.json("GET", "/api/state")
            self.assertEqual(status, 200)
            self.assertEqual(state["run"]["settings"]["dir"], shown)
            self.assertEqual(state["end"]["outcome"], "done")
            status, history = s.json("GET", "/api/history")
            self.assertEqual(status, 200)
            self.assertIn("bad", history["runs"][0]["dir"])
            self.assertEqual(s.request("GET", "/api/history/%d" % history["runs"][0]["id"])[0], 200)
            self.assertFalse(os.path.exists(bad + b"/kvdiskbench.tmp"))
        finally:
            self.assertEqual(s.stop(), 0, s.stderr)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "a mount needs root")
    def test_a_mount_point_that_is_not_utf8(self):
        point = os.fsencode(SCRATCH) + b"/mount\xfe"
        os.makedirs(point, exist_ok=True)
        # In a mount namespace of the server's own, gone with it.
        script = 'mount -t tmpfs kvdb-names "$0" && exec "$@"'
        s = Server(BINARY, prefix=["unshare", "-m", "sh", "-c", script, point])
        try:
            status, body = s.json("GET", "/api/volumes")
            self.assertEqual(status, 200)
            shown = os.fsdecode(os.fsencode(SCRATCH)) + "/mount\\xFE"
            self.assertIn(shown, [v["mount_point"] for v in body["volumes"]])
        finally:
            self.assertEqual(s.stop(), 0, s.stderr)


@unittest.skipIf(WINE, "under Wine the shell hands the address to Wine's own browser launcher")
class OpeningABrowser(unittest.TestCase):
    def test_the_opener_gets_a_file_only_this_user_reads_that_leads_to_the_page(self):
        tools = tempfile.mkdtemp(dir=SCRATCH)
        seen = os.path.join(tools, "argv")
        # An opener that only writes down what it was handed.
        with open(os.path.join(tools, "xdg-open"), "w") as opener:
            opener.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n' % (seen, seen, seen))
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        runtime = tempfile.mkdtemp(dir=SCRATCH)
        temporary = tempfile.mkdtemp(dir=SCRATCH)
        base = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "TMPDIR")}
        base.update(PATH=tools + ":" + os.environ["PATH"], DISPLAY=":97")
        for place, extra in [(runtime, {"XDG_RUNTIME_DIR": runtime}), (temporary, {"TMPDIR": temporary})]:
            with self.subTest(env=extra):
                if os.path.exists(seen):
                    os.unlink(seen)
                s = Server(BINARY, "--open", env=dict(base, **extra))
                try:
                    deadline = time.monotonic() + HANG
                    while not os.path.exists(seen):
                        self.assertLess(time.monotonic(), deadline, "hang: the opener was not started")
                        time.sleep(0.05)
                    with open(seen) as f:
                        handed = f.read().splitlines()
                    self.assertEqual(len(handed), 1, handed)
                    self.assertIsNone(re.search("[0-9a-f]{32}", handed[0]), "a secret on the command line")
                    path = handed[0]
                    self.assertEqual(os.path.dirname(os.path.dirname(path)), place)
                    for name, mode in [(path, 0o600), (os.path.dirname(path), 0o700)]:
                        info = os.lstat(name)
                        self.assertEqual(stat.S_IMODE(info.st_mode), mode, name)
                        self.assertEqual(info.st_uid, os.geteuid(), name)
                    self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode))
                    with open(path) as f:
                        text = f.read()
                    self.assertNotIn(s.token, text)
                    url = re.search(r'http-equiv="refresh" content="0; url=([^"]+)"', text).group(1)
                    self.assertEqual(urllib.parse.urlsplit(url).netloc, s.authority)
                    # Its own code: the printed link still opens the page elsewhere.
                    self.assertNotEqual(code_of(url), s.code)
                    self.assertEqual(s.trade(code_of(url)), (200, {"token": s.token}))
                    self.assertEqual(s.request("GET", "/", token=False)[0], 200)
                finally:
                    s.stop()
                self.assertFalse(os.path.exists(os.path.dirname(path)), "left behind")
                self.assertNotIn("no browser", s.stderr)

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
