"""The update tests' HTTP server on a loopback address, started and stopped
by the tests, and the test products' description (products.json, written
by build_products.py).

    server = UpdateServer(host, port)
    server.publish("/feed", feed_bytes)
    server.publish("/2.0.0/Product-2.0.0-windows-x64.zip", data, cut=1000)
    server.publish("/2.0.0/...", data, gone=True)
    ...
    server.stop()

A published file is served whole (GET, with its length), or with `cut`:
its full length announced, only the first `cut` bytes sent and the
connection closed (a truncated download); with `gone` the server goes away
when that file is asked for, before answering (the server gone in the
middle). Every other path is 404. `requests` lists the paths asked for.
Each connection is bounded by a timeout, and stop() ends the server and
waits for it.
"""

import http.server
import json
import os
import socketserver
import threading
from pathlib import Path

CONNECTION_TIMEOUT = 30


def load() -> dict:
    """The test products (TOBRILUNEX_UPDATE_PRODUCTS names their products.json)."""
    with open(os.environ["TOBRILUNEX_UPDATE_PRODUCTS"], encoding="utf-8") as f:
        return json.load(f)


class _Handler(http.server.BaseHTTPRequestHandler):
    timeout = CONNECTION_TIMEOUT
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        path = self.path.split("?", 1)[0]
        with server.lock:
            server.requests.append(path)
            entry = server.files.get(path)
        if entry is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data, cut, gone = entry
        if gone:
            self.close_connection = True
            threading.Thread(target=server.stop, daemon=True).start()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if cut is None:
            self.wfile.write(data)
        else:
            self.wfile.write(data[:cut])
            self.wfile.flush()
            self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class UpdateServer:
    def __init__(self, host: str, port: int):
        self.lock = threading.Lock()
        self.files = {}
        self.requests = []
        self._server = _Server((host, port), _Handler)
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self._stopped = False

    def publish(self, path: str, data, cut=None, gone=False):
        if isinstance(data, (str, Path)):
            data = Path(data).read_bytes()
        with self.lock:
            self.files[path] = (data, cut, gone)

    def clear(self):
        with self.lock:
            self.files.clear()
            self.requests.clear()

    def stop(self):
        with self.lock:
            if self._stopped:
                return
            self._stopped = True
        self._server.shutdown()
        self._server.server_close()
        if threading.current_thread() is not self._thread:
            self._thread.join(CONNECTION_TIMEOUT)
