"""The updater's reads from the network under Wine, through the update_verify
tool (the code updater.exe links), against a server on the loopback
address that this test starts on a free port:

- the feed's fetch is bounded: a body of the limit is taken, one byte more
  is refused without reading further, an answer other than 200 is refused,
  and plain http to anything but the loopback address is refused before
  any connection;
- a package's download never puts more than the announced size on the
  disk, continues a partial file with a range request where the server
  honours one, starts afresh where it does not, and says when a download
  ends early.
"""

import http.server
import threading
import unittest

from harness import LauncherTestCase, dos_path

# A package's bytes: every value, so that a shifted or repeated piece shows.
DATA = bytes(range(256)) * 1200 + b"end"


class Server(http.server.ThreadingHTTPServer):
    """127.0.0.1 on a free port. `mode` says how /package is answered:
    "whole" (200, ranges ignored), "ranges" (206 for a range request),
    "truncated" (the full length announced, half of it sent) or "more" (the
    bytes and then more, with no length)."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.mode = "whole"
        self.ranges_asked = []

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, body, length=None):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        if self.path.startswith("/size/"):
            size = int(self.path.split("/")[2])
            self.send_body(200, b"f" * size, size)
        elif self.path == "/package":
            requested = self.headers.get("Range")
            if requested:
                server.ranges_asked.append(requested)
            if server.mode == "ranges" and requested:
                start = int(requested.split("=")[1].rstrip("-"))
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(DATA) - 1, len(DATA)))
                self.send_header("Content-Length", str(len(DATA) - start))
                self.end_headers()
                self.wfile.write(DATA[start:])
            elif server.mode == "truncated":
                self.send_body(200, DATA[:len(DATA) // 2], len(DATA))
                self.close_connection = True
            elif server.mode == "more":
                self.send_body(200, DATA + b"x" * 100000)
                self.close_connection = True
            else:
                self.send_body(200, DATA, len(DATA))
        else:
            self.send_body(404, b"", 0)


class Network(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.server = Server()
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.package = self.temp.path / "package.zip"

    def tool(self, *arguments) -> str:
        result = self.session.wine(self.session.tool("update_verify.exe"), list(arguments))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("utf-8", "replace").strip()

    def download(self, size=len(DATA)) -> str:
        return self.tool("download", self.server.url("/package"), dos_path(self.package), str(size))

    def test_the_feeds_fetch_is_bounded(self):
        cases = [
            ("exactly the limit", self.server.url("/size/1000"), 1000, r"^1000 bytes$"),
            ("one byte over", self.server.url("/size/1001"), 1000, r"sends more than the 1000 bytes expected$"),
            ("not found", self.server.url("/nothing"), 1000, r"^the server answered 404 for "),
            ("plain http elsewhere", "http://192.0.2.1/feed", 1000, r"^refused to fetch http://192\.0\.2\.1/feed: "),
            ("http to a name that only starts like loopback", "http://127.0.0.1.example/feed", 1000,
             r"^refused to fetch "),
            ("another scheme", "ftp://127.0.0.1/feed", 1000, r"^refused to fetch "),
        ]
        for name, url, limit, expected in cases:
            with self.subTest(name):
                self.assertRegex(self.tool("fetch", url, str(limit)), expected)

    def test_a_download_is_continued_where_the_server_allows(self):
        self.server.mode = "truncated"
        self.assertRegex(self.download(), r"ended early$")
        partial = self.package.read_bytes()
        self.assertTrue(0 < len(partial) < len(DATA) and DATA.startswith(partial), len(partial))

        self.server.mode = "ranges"
        self.assertEqual(self.download(), "complete")
        self.assertEqual(self.server.ranges_asked, ["bytes=%d-" % len(partial)])
        self.assertEqual(self.package.read_bytes(), DATA)
        # Complete already: nothing is asked for again.
        self.assertEqual(self.download(), "complete")
        self.assertEqual(len(self.server.ranges_asked), 1)

    def test_a_download_starts_afresh_where_it_cannot_continue(self):
        cases = [
            ("a server that ignores the range", b"\0" * 5000),
            ("a file longer than the package", DATA + b"tail"),
        ]
        for name, left_over in cases:
            with self.subTest(name):
                self.package.write_bytes(left_over)
                self.assertEqual(self.download(), "complete")
                self.assertEqual(self.package.read_bytes(), DATA)

    def test_a_download_never_takes_more_than_announced(self):
        self.server.mode = "more"
        self.assertRegex(self.download(), r"sends more than the %d bytes expected$" % len(DATA))
        self.assertLessEqual(self.package.stat().st_size, len(DATA))
        # A smaller announced size is a bound too, whatever the server sends.
        self.server.mode = "whole"
        self.package.unlink()
        self.assertRegex(self.download(size=1000), r"sends more than the 1000 bytes expected$")
        self.assertLessEqual(self.package.stat().st_size, 1000)


if __name__ == "__main__":
    unittest.main()
