"""The readers over HTTP leave no server behind, however their run ends:
a run stopped by a signal, caught or not, takes its nginx with it.

Needs Debian's nginx (on PATH, or TAVRO_NGINX, which scripts/readers sets
when it unpacks one); skipped without it.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(HERE)
NGINX = os.environ.get("TAVRO_NGINX") or shutil.which("nginx") or (
    "/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)

# A run of the harness cut down to its server: it starts one, says where,
# and waits, as a run does while a reader answers.
CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import http_server
http_server.end_on_signals()
server = http_server.Server(sys.argv[2], sys.argv[3])
print(server.process.pid, server.port, server.own or "-", flush=True)
time.sleep(600)
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone but for its parent's bookkeeping.
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().split(") ", 1)[1][0] != "Z"


@unittest.skipUnless(NGINX, "no nginx here")
class ServerEndsWithTheRun(unittest.TestCase):
    def test_signals(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=signal.Signals(number).name), tempfile.TemporaryDirectory() as scratch:
                root = os.path.join(scratch, "served")
                os.makedirs(root)
                with open(os.path.join(root, "TAVRO.test.he5"), "wb") as out:
                    out.write(b"\x89HDF\r\n\x1a\n")
                run = subprocess.Popen([sys.executable, "-c", CHILD, READERS, root, os.path.join(scratch, "server")],
                                       stdout=subprocess.PIPE, text=True, env=dict(os.environ, TAVRO_NGINX=NGINX))
                pid, port, own = run.stdout.readline().split()
                pid, port = int(pid), int(port)
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                self.assertTrue(alive(pid))
                run.send_signal(number)
                run.wait(timeout=30)
                deadline = time.monotonic() + 10
                while alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(alive(pid), "nginx outlived the run")
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                self.assertNotEqual(run.returncode, 0)
                run.stdout.close()
                # A folder of the server's own outside the run's (where the
                # run's has a "$"): gone, but after SIGKILL, which nothing
                # can catch.
                if own != "-":
                    if number != signal.SIGKILL:
                        self.assertFalse(os.path.exists(own), "the server's folder outlived the run")
                    shutil.rmtree(own, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
