"""A real kvdiskbench serve process on 127.0.0.1 and plain HTTP requests to it."""
import http.client
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

# Waits are for an answer or an event; this deadline only ends a hang.
HANG = 120


# Set to the wine program when the server is kvdiskbench.exe: paths and signals differ then.
WINE = os.environ.get("KV_SERVE_WINE", "")
# Wine turns SIGINT into the console's Ctrl-C; a SIGTERM would end the process without a word.
STOP_SIGNAL = signal.SIGINT if WINE else signal.SIGTERM


def server_path(path):
    """A local path as the server names it: under Wine, on the Z: drive that maps /."""
    if not WINE or not path.startswith("/"):
        return path
    return "Z:" + path.replace("/", "\\")


def command_of(binary):
    """The program as a list: a path, or a launcher and a path (such as wine and an .exe)."""
    return list(binary) if isinstance(binary, (list, tuple)) else [binary]


class Server:
    def __init__(self, binary, *args, prefix=(), env=None):
        # Standard error goes to a file: a pipe read only at the end could fill and stall the server.
        self.stderr_file = tempfile.TemporaryFile(mode="w+")
        # Standard input is the terminal's: a line asks for a fresh link.
        self.process = subprocess.Popen([*prefix, *command_of(binary), "serve", *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr_file, text=True, env=env)
        self.printed = []
        self.url = self.read_link()
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        # As the link writes it: an IPv6 address in brackets.
        self.authority = parts.netloc
        # As a script gets its credential: the printed link's code, traded once.
        self.code = code_of(self.url)
        status, answer = self.trade(self.code)
        if status != 200:
            self.process.kill()
            raise RuntimeError("the printed code was refused: %d %r" % (status, answer))
        self.token = answer["token"]

    def read_link(self):
        """The next line that the server prints, which must be a link to open."""
        line = self.process.stdout.readline()
        self.printed.append(line)
        if not line.startswith("Open "):
            self.process.kill()
            self.stderr_file.seek(0)
            raise RuntimeError("no URL printed: %r %s" % (line, self.stderr_file.read()))
        return line[len("Open "):].strip()

    def fresh_link(self):
        """Enter on the server's standard input, and the link it prints for it."""
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return self.read_link()

    def trade(self, code, **kwargs):
        """POST /api/session with a link's code: the status and the answer (the token on 200)."""
        return self.json("POST", "/api/session", {"code": code}, token=False, **kwargs)

    def request(self, method, path, body=None, headers=None, token=True, timeout=HANG, sock=None):
        """Status, headers and body text; token=True sends the right token, a text sends that.
        sock: a connection made already, which the request then uses and closes."""
        all_headers = {"Host": self.authority}
        if token is True:
            all_headers["Authorization"] = "Bearer " + self.token
        elif token:
            all_headers["Authorization"] = "Bearer " + token
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        conn.sock = sock
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for key, value in all_headers.items():
                conn.putheader(key, value)
            data = body.encode() if isinstance(body, str) else body
            if data is None and method == "POST":
                data = b""
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            response = conn.getresponse()
            return response.status, response.headers, response.read().decode()
        finally:
            conn.close()

    def connect(self, timeout=60):
        return socket.create_connection((self.host, self.port), timeout=timeout)

    def raw(self, data, timeout=60):
        """Sends bytes as they are and reads one answer: status, headers, body."""
        with self.connect(timeout) as sock:
            sock.sendall(data)
            return read_response(sock)

    def head_text(self, method, path, extra="", token=True):
        """A request head up to its empty line, with the Host and (token=True) the token."""
        text = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (method, path, self.authority)
        if token:
            text += "Authorization: Bearer %s\r\n" % self.token
        return (text + extra + "\r\n").encode()

    def json(self, method, path, body=None, **kwargs):
        status, _, text = self.request(method, path, body, **kwargs)
        return status, json.loads(text) if text else None

    def events(self, timeout=HANG):
        """The live stream, one (name, data) at a time."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        conn.request("GET", "/api/events", headers={"Host": self.authority,
                                                    "Authorization": "Bearer " + self.token})
        response = conn.getresponse()
        if response.status != 200:
            raise RuntimeError("events: status %d" % response.status)
        name = None
        try:
            while True:
                line = response.readline().decode()
                if not line:
                    return
                line = line.rstrip("\n")
                if line.startswith("event: "):
                    name = line[len("event: "):]
                elif line.startswith("data: "):
                    yield name, json.loads(line[len("data: "):])
        finally:
            conn.close()

    def stderr_so_far(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read()

    def wait_for(self, predicate, timeout=HANG):
        """Follows the events until predicate(name, data) holds; returns everything seen."""
        seen = []
        deadline = time.monotonic() + timeout
        for name, data in self.events(timeout):
            seen.append((name, data))
            if predicate(name, data):
                return seen
            if time.monotonic() > deadline:
                break
        raise AssertionError("hang: not seen in %d s; last events: %r" % (timeout, seen[-5:]))

    def stop(self, sig=STOP_SIGNAL, timeout=HANG):
        if hasattr(self, "stderr"):
            return self.process.returncode
        if self.process.poll() is None:
            self.process.send_signal(sig)
        code = self.process.wait(timeout)
        self.stderr_file.seek(0)
        self.stderr = self.stderr_file.read()
        self.stderr_file.close()
        self.printed.extend(self.process.stdout.readlines())
        self.process.stdout.close()
        self.process.stdin.close()
        # A clean exit after a signal is part of every test; a sanitizer's report ends it otherwise.
        if code != 0:
            raise AssertionError("serve ended with %d: %s" % (code, self.stderr))
        return code


def code_of(url):
    """The one-time code in a link's fragment."""
    fragment = urllib.parse.parse_qs(urllib.parse.urlsplit(url).fragment)
    return fragment["code"][0]


def read_response(sock):
    response = http.client.HTTPResponse(sock)
    response.begin()
    return response.status, response.headers, response.read().decode(errors="replace")


def first_status(sock, data):
    """The status of the first line the server answers with, 1xx included; 0 when it closes."""
    sock.sendall(data)
    line = b""
    while not line.endswith(b"\r\n"):
        piece = sock.recv(1)
        if not piece:
            return 0
        line += piece
    return int(line.split()[1])


def send_until_answered(sock, pieces):
    """Sends pieces until the server answers (or all are sent); the status and the bytes sent."""
    import select
    sent = 0
    for piece in pieces:
        if select.select([sock], [], [], 0)[0]:
            break
        try:
            sock.sendall(piece)
        except (BrokenPipeError, ConnectionResetError):
            break
        sent += len(piece)
    return read_response(sock)[0], sent


def settings(directory, **overrides):
    body = {"dir": server_path(directory), "size_mb": 64, "duration_s": 1, "passes": 1, "test_mask": 0x05}
    body.update({k: server_path(v) if k == "dir" else v for k, v in overrides.items()})
    return body


def test_file(directory):
    return os.path.join(directory, "kvdiskbench.tmp")


class FaultFs:
    """kvdb_faultfs mounted over a backing directory: a device that fails or stalls on command."""

    def __init__(self, binary, backing, mount):
        self.process = subprocess.Popen([binary, backing, mount], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.mount = mount
        first = self.process.stdout.readline().strip()
        if first != "ready":
            self.process.wait(HANG)
            raise RuntimeError("the fault file system did not mount: %r" % first)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if not answer.startswith("ok "):
            raise RuntimeError("%s: %r" % (line, answer))
        return int(answer.split()[1])

    def wait_held(self):
        """Until at least one request is held."""
        deadline = time.monotonic() + HANG
        while self.command("count") == 0:
            if time.monotonic() > deadline:
                raise AssertionError("hang: no request held after %d s" % HANG)
            time.sleep(0.05)

    def close(self):
        # The end of its input: it answers what it holds and unmounts.
        self.process.stdin.close()
        self.process.wait(HANG)
        self.process.stdout.close()
        # A daemon that ended early leaves its mount behind, unusable until detached.
        with open("/proc/self/mounts") as mounts:
            if any(line.split()[1] == self.mount for line in mounts):
                subprocess.run(["umount", "-l", self.mount], check=False)
