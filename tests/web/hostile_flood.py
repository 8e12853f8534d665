"""Floods of hostile connections against a kvdiskbench serve, and the owner's probes through them.

A flood keeps a number of sockets of one kind open from one thread, none with the token, and opens
a new one whenever the server closes one, as a client that wants to keep the server full would.
"""
import errno
import http.client
import os
import resource
import selectors
import socket
import subprocess
import sys
import threading
import time

try:
    from serve_support import HANG
except ImportError:  # run as another user from its text alone (FloodProcesses)
    HANG = 120

# Each hostile socket sends one byte this often, slower than any deadline of the server.
TRICKLE_EVERY = 1.0


def raise_descriptor_limit(wanted):
    """One descriptor per hostile socket and some to spare; the soft limit is often 1024."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def _kinds(authority):
    """Each kind: what a socket sends when it connects, what it then trickles a byte at a time,
    and whether it reads the answers; no opening at all means it closes at once."""
    host = "Host: %s\r\n" % authority
    page = "GET /app.js HTTP/1.1\r\n" + host + "\r\n"
    return {
        # A head that never ends: a header line a byte at a time.
        "trickled heads": ("GET /api/state HTTP/1.1\r\n" + host, "X-Slow: 1\r\n", True),
        # A body the page takes none of, announced and sent a byte at a time.
        "announced bodies on the page": (
            "GET / HTTP/1.1\r\n" + host + "Content-Length: 16000\r\n\r\n", "x", True),
        # The same on the API, where it is refused without the token and the rest drained.
        "announced bodies on the API": (
            "POST /api/run HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n"
            "Content-Length: 16000\r\n\r\n", " ", True),
        # A refused request whose client never stops sending: the server drains what comes.
        "draining after a refusal": ("GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
                                     "X-More: 1\r\n", True),
        # The page's files asked for again and again and never read, until the server's writes
        # have to wait.
        "answers left unread": (page * 64, page, False),
        # Connect and close, as fast as the server lets it.
        "connection churn": (None, None, False),
        # Non-blocking connects that send nothing and stay open, each one the server closes
        # replaced at once: from many processes, they keep the accept queue full.
        "silent connections": (b"", None, True),
    }


# The kinds that one process runs in the suite; silent connections matter from many processes at
# once, which bench/serve_flood.py --processes measures.
KINDS = [kind for kind in _kinds("h:1") if kind != "silent connections"]


class Flood:
    """count sockets of one kind against host:port, kept up from a thread until stopped."""

    def __init__(self, host, port, authority, kind, count):
        self.address = (host, port)
        self.opening, self.trickle, self.reads = _kinds(authority)[kind]
        if isinstance(self.opening, str):
            self.opening = self.opening.encode()
        if isinstance(self.trickle, str):
            self.trickle = self.trickle.encode()
        self.count = count
        self.selector = selectors.DefaultSelector()
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.connected = 0  # connections the server's side completed, in all
        self.closed_by_server = 0
        self.open_now = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        # Per socket: [state, next trickle time, position in the trickle text]
        self.sockets = {}

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_event.set()
        self.thread.join(HANG)
        for sock in list(self.sockets):
            self._drop(sock)
        self.selector.close()

    def wait_established(self, timeout=HANG):
        """Until as many connections as the flood's count have been made; a hang only ends it."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                if self.connected >= self.count:
                    return
            if time.monotonic() > deadline or not self.thread.is_alive():
                raise AssertionError("hang: the flood made %d of %d connections"
                                     % (self.connected, self.count))
            time.sleep(0.05)

    def _open(self):
        sock = socket.socket(socket.AF_INET6 if ":" in self.address[0] else socket.AF_INET)
        sock.setblocking(False)
        code = sock.connect_ex(self.address)
        if code not in (0, errno.EINPROGRESS, errno.EWOULDBLOCK):
            sock.close()
            return False
        self.sockets[sock] = ["connecting", 0.0, 0]
        self.selector.register(sock, selectors.EVENT_WRITE)
        return True

    def _drop(self, sock):
        if sock not in self.sockets:
            return
        del self.sockets[sock]
        try:
            self.selector.unregister(sock)
        except (KeyError, ValueError):
            pass
        sock.close()

    def _lost(self, sock):
        """The server closed it: it is replaced by a new one."""
        self._drop(sock)
        with self.lock:
            self.closed_by_server += 1

    def _connected(self, sock, now):
        if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            return self._drop(sock)
        with self.lock:
            self.connected += 1
        if self.opening is None:
            return self._drop(sock)
        try:
            if self.opening:
                sock.send(self.opening)
        except OSError:
            return self._lost(sock)
        self.sockets[sock] = ["open", now + TRICKLE_EVERY if self.trickle else float("inf"), 0]
        if self.reads:
            self.selector.modify(sock, selectors.EVENT_READ)
        else:
            self.selector.unregister(sock)

    def _read(self, sock):
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            return self._lost(sock)
        if not data and self.trickle is None:
            return self._lost(sock)
        if not data:
            # Half closed by the server: it may still be reading, so the socket keeps sending
            # until a send fails.
            self.selector.unregister(sock)
            self.sockets[sock][0] = "half closed"

    def _trickle_due(self, now):
        for sock, entry in list(self.sockets.items()):
            if entry[0] == "connecting" or entry[1] > now:
                continue
            position = entry[2]
            try:
                sock.send(self.trickle[position:position + 1])
            except BlockingIOError:
                pass
            except OSError:
                self._lost(sock)
                continue
            entry[1] = now + TRICKLE_EVERY
            entry[2] = (position + 1) % len(self.trickle)

    def _run(self):
        next_trickle = time.monotonic()
        while not self.stop_event.is_set():
            while len(self.sockets) < self.count and self._open():
                pass
            with self.lock:
                self.open_now = len(self.sockets)
            now = time.monotonic()
            wait = max(0.0, min(0.1, next_trickle - now))
            for key, _ in self.selector.select(wait):
                sock = key.fileobj
                if sock not in self.sockets:
                    continue
                if self.sockets[sock][0] == "connecting":
                    self._connected(sock, time.monotonic())
                else:
                    self._read(sock)
            now = time.monotonic()
            if self.trickle is not None and now >= next_trickle:
                self._trickle_due(now)
                next_trickle = now + 0.1


class FloodProcesses:
    """processes floods of one kind, count sockets each, each in a process of its own, run as
    user (a name, through setpriv) or as this one. Each process runs this file's text alone."""

    def __init__(self, host, port, authority, kind, count, processes, user=None):
        with open(os.path.abspath(__file__)) as f:
            text = f.read()
        prefix = []
        if user:
            prefix = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"]
        self.children = [
            subprocess.Popen(prefix + [sys.executable, "-c", text, host, str(port), authority,
                                       kind, str(count)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             cwd="/")
            for _ in range(processes)]
        self.stop_event = threading.Event()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_event.set()
        for child in self.children:
            child.stdin.close()
        for child in self.children:
            try:
                child.wait(HANG)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            child.stdout.close()

    def wait_established(self, timeout=HANG):
        """Until each process has made as many connections as its count; a hang only ends it."""
        for child in self.children:
            line = child.stdout.readline()
            if line.strip() != "established":
                raise AssertionError("hang: a flood process said %r (exit %r)"
                                     % (line, child.poll()))


def _run_alone(host, port, authority, kind, count):
    """One flood process: says "established" once its sockets are up, ends when stdin closes."""
    count = int(count)
    raise_descriptor_limit(count + 64)
    with Flood(host, int(port), authority, kind, count) as flood:
        flood.wait_established()
        print("established", flush=True)
        sys.stdin.read()


# A handshake that a full accept queue dropped is retried by the kernel after 1, 2, 4, ... 64 s;
# a person would reload long before. A connection not made in this time is tried afresh.
CONNECT_TRY = 5


def connect_afresh(server, deadline):
    """A connection to the server, tried afresh every CONNECT_TRY seconds until the deadline."""
    while True:
        try:
            return socket.create_connection(
                (server.host, server.port), timeout=max(min(CONNECT_TRY, deadline - time.monotonic()), 0.1))
        except socket.timeout:
            if time.monotonic() >= deadline:
                raise


def probe(server, timeout=HANG):
    """One authenticated request from the owner: its outcome (the status, or what went wrong)
    and the seconds it took, the attempts to connect included. The answer itself is waited for
    until the deadline."""
    started = time.monotonic()
    deadline = started + timeout
    try:
        sock = connect_afresh(server, deadline)
        sock.settimeout(max(deadline - time.monotonic(), 1))
        status, _, _ = server.request("GET", "/api/state", sock=sock)
        outcome = status
    except (OSError, http.client.HTTPException) as e:
        outcome = type(e).__name__
    return outcome, time.monotonic() - started


def probe_through(server, kind, count, probes=10, pause=0.3, processes=0, user=None):
    """The owner's probes under a flood of count sockets of one kind: [(outcome, seconds)].
    With processes, each of that many processes (run as user) keeps count sockets."""
    results = []
    if processes:
        flood = FloodProcesses(server.host, server.port, server.authority, kind, count, processes,
                               user)
    else:
        flood = Flood(server.host, server.port, server.authority, kind, count)
    with flood:
        flood.wait_established()
        # One trickle round, so that every socket has been read by the server at least once.
        flood.stop_event.wait(TRICKLE_EVERY)
        for _ in range(probes):
            results.append(probe(server))
            flood.stop_event.wait(pause)
    return results


if __name__ == "__main__":
    _run_alone(*sys.argv[1:6])
