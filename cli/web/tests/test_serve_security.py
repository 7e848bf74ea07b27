#!/usr/bin/env python3
"""What tulva serve refuses, asked of a running server with plain HTTP, and
the book judged afterwards by the tulva program.

Usage: test_serve_security.py TULVA_PROGRAM
"""
import http.client
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

TULVA = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("TULVA_PROGRAM", "tulva")


def tulva(book, *args, check=True):
    return subprocess.run([TULVA, "-C", book, *args], capture_output=True, text=True, check=check)


def entries(book):
    """The entries of the book as the program lists them."""
    return tulva(book, "register", "--all", "--csv").stdout


class Server:
    def __init__(self, book, *args, program=None):
        self.proc = subprocess.Popen([*(program or [TULVA]), "-C", book, "serve", "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://([^/]+)/\?token=(\w+)", line)
        if not m:
            self.proc.kill()
            raise AssertionError("no address printed: %r %r" % (line, self.proc.stderr.read()))
        self.host, self.token = m.group(1), m.group(2)
        self.port = int(self.host.rsplit(":", 1)[1])

    def request(self, method, path, body=None, headers=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        h = {"Host": host or self.host}
        h.update(headers or {})
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read().decode("utf-8", "replace")
        conn.close()
        return r, data

    def login(self):
        r, _ = self.request("GET", "/?token=" + self.token)
        assert r.status == 303, r.status
        cookie = r.getheader("Set-Cookie")
        session = cookie.split(";")[0]
        r, page = self.request("GET", "/account?id=1", headers={"Cookie": session})
        csrf = re.search(r'name="csrf" value="(\w+)"', page).group(1)
        return cookie, session, csrf

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, out, err


def form(**fields):
    from urllib.parse import urlencode
    return urlencode(fields), {"Content-Type": "application/x-www-form-urlencoded"}


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tulva-serve-security-")
        cls.book = cls.dir.name
        tulva(cls.book, "init")
        tulva(cls.book, "add-account", "Ann", "Checking", "--opening", "100", "--on", "2025-01-01")
        tulva(cls.book, "add", "Ann:Checking", "2025-01-02", "-5", "--payee", "<script>alert(1)</script>\"'&")
        cls.server = Server(cls.book)
        cls.cookie, cls.session, cls.csrf = cls.server.login()

    @classmethod
    def tearDownClass(cls):
        code, out, err = cls.server.stop()
        assert code == 0, (code, err)
        cls.dir.cleanup()

    def test_no_session_without_the_token(self):
        for path in ["/", "/account?id=1", "/reports", "/reports/download?kind=spending&format=csv", "/check"]:
            r, page = self.server.request("GET", path)
            self.assertEqual(r.status, 401, path)
            self.assertNotIn("Checking", page, path)
        r, _ = self.server.request("GET", "/?token=" + "0" * len(self.server.token))
        self.assertEqual(r.status, 403)
        self.assertIsNone(r.getheader("Set-Cookie"))
        r, _ = self.server.request("GET", "/", headers={"Cookie": "tulva_session=" + "1" * 48})
        self.assertEqual(r.status, 401)

    def test_the_session_cookie(self):
        self.assertIn("HttpOnly", self.cookie)
        self.assertIn("SameSite=Strict", self.cookie)
        self.assertNotIn(self.server.token, self.cookie)

    def test_a_change_without_its_csrf_token_is_refused_and_nothing_changed(self):
        before = entries(self.book)
        base = dict(account="1", date="2025-01-03", amount="-7", payee="forged")
        cases = [
            ("no token", base, {"Cookie": self.session}, 403),
            ("a wrong token", dict(base, csrf="0" * len(self.csrf)), {"Cookie": self.session}, 403),
            ("no session", dict(base, csrf=self.csrf), {}, 401),
        ]
        for name, fields, headers, status in cases:
            body, h = form(**fields)
            h.update(headers)
            for path in ["/entry/add", "/entry/delete", "/transfer/add", "/repair", "/import/store"]:
                r, _ = self.server.request("POST", path, body, h)
                self.assertEqual(r.status, status, "%s to %s" % (name, path))
        self.assertEqual(entries(self.book), before)

    def test_a_foreign_host_or_origin_is_refused(self):
        before = entries(self.book)
        port = str(self.server.port)
        r, _ = self.server.request("GET", "/", headers={"Cookie": self.session}, host="evil.example:" + port)
        self.assertEqual(r.status, 403)
        r, _ = self.server.request("GET", "/?token=" + self.server.token, host="evil.example:" + port)
        self.assertEqual(r.status, 403, "a rebound name gets no session even with the token")
        self.assertIsNone(r.getheader("Set-Cookie"))
        body, h = form(account="1", date="2025-01-03", amount="-7", payee="cross-site", csrf=self.csrf)
        h.update({"Cookie": self.session})
        for origin in ["http://evil.example", "http://evil.example:" + port, "null", "https://" + self.server.host]:
            r, _ = self.server.request("POST", "/entry/add", body, dict(h, Origin=origin))
            self.assertEqual(r.status, 403, origin)
        self.assertEqual(entries(self.book), before)
        # The same form from the server's own origin is stored.
        r, _ = self.server.request("POST", "/entry/add", body, dict(h, Origin="http://" + self.server.host))
        self.assertEqual(r.status, 303)
        self.assertIn("cross-site", entries(self.book))
        tulva(self.book, "delete", re.search(r"^[^,]*,(\d+),[^\n]*cross-site", entries(self.book), re.M).group(1))

    def test_stored_text_is_shown_as_text_under_a_policy_without_inline_scripts(self):
        r, page = self.server.request("GET", "/account?id=1", headers={"Cookie": self.session})
        self.assertEqual(r.status, 200)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;", page)
        self.assertNotIn("<script>alert", page)
        self.assertEqual(re.findall(r"<script\b[^>]*>", page), ['<script src="/static/app.js" defer>'])
        csp = r.getheader("Content-Security-Policy")
        self.assertIn("script-src 'self'", csp)
        self.assertIn("default-src 'none'", csp)
        self.assertNotIn("unsafe-inline", csp.split("script-src")[1].split(";")[0])
        self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff")

    def test_bounds_on_uploads_bodies_and_addresses(self):
        before = entries(self.book)
        boundary = "xyzzy"
        big = "!Type:Bank\n" + "D01/05/2025\nT-1.00\nPbig\n^\n" * 200000  # over 4 MiB
        parts = []
        for name, value in [("csrf", self.csrf), ("format", "qif"), ("account", "Ann:Checking")]:
            parts.append('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (boundary, name, value))
        parts.append('--%s\r\nContent-Disposition: form-data; name="file"; filename="big.qif"\r\n'
                     'Content-Type: application/octet-stream\r\n\r\n%s\r\n--%s--\r\n' % (boundary, big, boundary))
        body = "".join(parts).encode()
        self.assertGreater(len(body), 4 << 20)
        r, page = self.server.request("POST", "/import/preview", body, {
            "Cookie": self.session, "Content-Type": "multipart/form-data; boundary=" + boundary})
        self.assertEqual(r.status, 413)
        self.assertIn("nothing was stored", page)
        body, h = form(account="1", date="2025-01-03", amount="-7", payee="x" * 20000, csrf=self.csrf)
        h.update({"Cookie": self.session})
        r, _ = self.server.request("POST", "/entry/add", body, h)
        self.assertEqual(r.status, 413)
        r, _ = self.server.request("GET", "/account?id=1&payee=" + "a" * 10000, headers={"Cookie": self.session})
        self.assertEqual(r.status, 414)
        self.assertEqual(entries(self.book), before)

    def test_errors_are_pages(self):
        cases = ["/account?id=999", "/account?id=x", "/entry?n=0", "/entry?n=99999", "/nowhere",
                 "/reports?kind=nothing", "/reports?from=31.02.2025", "/account?id=1&min=1,5",
                 "/reports/download?kind=nothing&format=csv"]
        for path in cases:
            r, page = self.server.request("GET", path, headers={"Cookie": self.session})
            self.assertIn(r.status, (404, 422), path)
            self.assertIn("<nav", page, path)
        r, _ = self.server.request("GET", "/", headers={"Cookie": self.session})
        self.assertEqual(r.status, 200, "the server after the errors")


class Starting(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tulva-serve-start-")
        self.book = self.dir.name
        tulva(self.book, "init")
        tulva(self.book, "add-account", "Ann", "Checking")

    def tearDown(self):
        self.dir.cleanup()

    def test_a_non_loopback_address_needs_listen(self):
        for address in ["0.0.0.0", "192.0.2.7", "[::]"]:
            r = subprocess.run([TULVA, "-C", self.book, "serve", "--port", address + ":0"],
                               capture_output=True, text=True, timeout=20)
            self.assertEqual(r.returncode, 2, address)
            self.assertIn("--listen", r.stderr, address)
            self.assertEqual(r.stdout, "", address)
        server = Server(self.book, "--listen", "0.0.0.0")
        code, _, err = server.stop()
        self.assertEqual(code, 0)
        self.assertIn("warning", err)

    def test_a_kept_token(self):
        path = os.path.join(self.book, "token")
        first = Server(self.book, "--token-file", path)
        self.assertEqual(first.stop()[0], 0)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        again = Server(self.book, "--token-file", path)
        self.assertEqual(again.token, first.token)
        self.assertEqual(again.stop()[0], 0)
        os.chmod(path, 0o644)
        r = subprocess.run([TULVA, "-C", self.book, "serve", "--port", "0", "--token-file", path],
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn("read by others", r.stderr)


if __name__ == "__main__":
    unittest.main()
