"""The server and the proxy that the readers over HTTP read through:
Debian's nginx on a free loopback port, from a configuration, a root and
an access log in a folder of its own, whose log counts each reader's
requests and bytes; and a small proxy of the harness's own that holds each
request for a cloud's round trip. Both are children of the harness, and
end when it ends, however it ends."""

import ctypes
import http.client
import http.server
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

_HARNESS = os.getpid()


def die_with_parent():
    """In the child, before it runs: end when the harness ends, however it
    ends (Linux's parent-death signal), and at once if it ended already,
    between the fork and here."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    if os.getppid() != _HARNESS:
        os._exit(1)


# The servers' folders outside the run's scratch folder, which an
# interrupted run removes on its way out.
OWN_FOLDERS = set()


def end_on_signals():
    """An interrupted run ends there and then, its servers, proxies and
    readers with it, rather than wait for the questions under way."""
    def end(number, _frame):
        for folder in list(OWN_FOLDERS):
            shutil.rmtree(folder, ignore_errors=True)
        os._exit(128 + number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """nginx in the foreground, one process, on a loopback port, serving the
    folder ROOT, with its configuration and logs in SCRATCH. The
    configuration names every path relative to SCRATCH, nginx's prefix,
    and the root through a link there: nginx's configuration has no way to
    quote a "$", which a path may hold."""

    def __init__(self, root, scratch):
        # nginx joins the prefix to paths such as the root's, and reads a
        # "$" there as a variable: a folder whose path has one (a TMPDIR of
        # the user's) is swapped for one of plain characters.
        self.own = None
        if not re.fullmatch(r"[A-Za-z0-9_./+-]+", os.path.abspath(scratch)):
            base = next((b for b in ("/tmp", "/var/tmp", "/dev/shm") if os.access(b, os.W_OK)), None)
            if base is None:
                raise RuntimeError(f"no folder of plain characters for nginx beside {scratch}")
            scratch = self.own = tempfile.mkdtemp(prefix="tavro-http-", dir=base)
            OWN_FOLDERS.add(scratch)
        self.scratch = scratch
        self.log = os.path.join(scratch, "access.log")
        os.makedirs(os.path.join(scratch, "temp"), exist_ok=True)
        os.symlink(os.path.abspath(root), os.path.join(scratch, "served"))
        # A free port may be taken by another server before nginx binds it,
        # and nginx tries to bind for seconds while the other answers: the
        # server answers its own name at /TOKEN, and is tried on another
        # port until the one that answers is this one.
        self.token = "tavro-" + secrets.token_hex(8)
        for _ in range(5):
            self.port = free_port()
            if self._start(scratch):
                return
        raise RuntimeError("nginx found no free port of its own in 5 tries")

    def _start(self, scratch):
        """nginx on self.port; whether the server that answers there is it."""
        conf = os.path.join(scratch, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""daemon off;
master_process off;
worker_processes 1;
pid nginx.pid;
error_log error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path temp; proxy_temp_path temp; fastcgi_temp_path temp; uwsgi_temp_path temp;
  scgi_temp_path temp;
  types {{ }}
  default_type application/octet-stream;
  log_format ranges '$msec $request_time $status $body_bytes_sent "$request_method" "$http_range"';
  server {{
    listen 127.0.0.1:{self.port};
    root served;
    access_log access.log ranges;
    location = /{self.token} {{ access_log off; return 200 "{self.token}"; }}
  }}
}}
""")
        open(self.log, "w").close()
        self.process = subprocess.Popen([os.environ.get("TAVRO_NGINX", "nginx"), "-e", os.path.join(scratch, "error.log"),
                                         "-p", scratch + "/", "-c", conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                said = self.process.stderr.read().decode(errors="replace")
                with open(os.path.join(scratch, "error.log"), errors="replace") as log:
                    said += log.read()
                if "Address already in use" in said:
                    self.stop(keep=True)
                    return False
                self.stop()
                raise RuntimeError("nginx did not start: " + said)
            try:
                answer = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                answer.request("GET", "/" + self.token)
                said = answer.getresponse().read().decode(errors="replace")
                answer.close()
            except (OSError, http.client.HTTPException):
                time.sleep(0.1)
                continue
            if said == self.token:
                return True
            self.stop(keep=True)  # another server's port
            return False
        self.stop()
        raise RuntimeError("nginx did not listen within 10 s")

    def url(self, name, port=None):
        return f"http://127.0.0.1:{port or self.port}/{name}"

    def mark(self):
        with open(self.log) as log:
            return len(log.readlines())

    def requests_since(self, mark):
        """(method, status, bytes) of each request logged since MARK. nginx
        logs a request once it has sent the answer, which its client may
        have read already: the log is read until it stays as it is for a
        moment."""
        lines, deadline = None, time.monotonic() + 2
        while True:
            with open(self.log) as log:
                now = log.readlines()[mark:]
            if now == lines or time.monotonic() > deadline:
                break
            lines = now
            time.sleep(0.1)
        lines = now
        found = []
        for line in lines:
            parts = re.match(r'(\S+) (\S+) (\d+) (\d+) "(\w+)"', line)
            if parts:
                found.append((parts.group(5), int(parts.group(3)), int(parts.group(4))))
        return found

    def stop(self, keep=False):
        """nginx ended; and, but with KEEP, its folder of its own gone."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()
        if self.own and not keep:
            shutil.rmtree(self.own, ignore_errors=True)
            OWN_FOLDERS.discard(self.own)


class Proxy:
    """An HTTP proxy on loopback that holds each request for DELAY seconds
    before it passes it on to the server, one thread a connection, so that
    a reader's requests in parallel wait in parallel. It keeps how many
    were in flight at once."""

    def __init__(self, upstream_port, delay):
        proxy = self
        self.in_flight = 0
        self.most_in_flight = 0
        self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                # Each answer goes out at once, not held for the next write.
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def forward(self, body):
                with proxy.lock:
                    proxy.in_flight += 1
                    proxy.most_in_flight = max(proxy.most_in_flight, proxy.in_flight)
                try:
                    time.sleep(delay)
                    headers = {k: v for k, v in self.headers.items() if k.lower() in ("range", "accept", "user-agent")}
                    # One connection to the server for each of the reader's,
                    # kept alive as the reader keeps its own.
                    if getattr(self, "upstream", None) is None:
                        self.upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=60)
                    try:
                        self.upstream.request(self.command, self.path, headers=headers)
                        answer = self.upstream.getresponse()
                    except (http.client.HTTPException, OSError):
                        self.upstream.close()
                        self.upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=60)
                        self.upstream.request(self.command, self.path, headers=headers)
                        answer = self.upstream.getresponse()
                    data = answer.read()
                finally:
                    with proxy.lock:
                        proxy.in_flight -= 1
                self.send_response(answer.status)
                for key, value in answer.getheaders():
                    if key.lower() in ("content-range", "accept-ranges", "content-type", "last-modified", "etag"):
                        self.send_header(key, value)
                self.send_header("Content-Length", answer.getheader("Content-Length", str(len(data))))
                self.end_headers()
                if body:
                    self.wfile.write(data)

            def do_GET(self):
                self.forward(True)

            def do_HEAD(self):
                self.forward(False)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
