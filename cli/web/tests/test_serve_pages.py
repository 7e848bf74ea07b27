#!/usr/bin/env python3
"""tulva serve's pages against the program's own answers: the pages it keeps
between requests follow a change made by another process, a register page
is the window of the account's entries it names, and a book the server's
user may only read is served with its forms off.

Usage: test_serve_pages.py TULVA_PROGRAM
"""
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_serve_security as served  # noqa: E402  (takes TULVA_PROGRAM from argv)

tulva, Server, form = served.tulva, served.Server, served.form


def big_book(book, entries):
    """Ann:Checking with `entries` entries over several months, Ann:Cash with none."""
    tulva(book, "init")
    tulva(book, "add-account", "Ann", "Checking", "--opening", "100", "--on", "2025-01-01")
    tulva(book, "add-account", "Ann", "Cash", "--type", "cash")
    path = os.path.join(book, "a.qif")
    with open(path, "w") as f:
        f.write("!Type:Bank\n")
        for i in range(entries):
            f.write("D%02d/%02d/2025\nT-%d.%02d\nPShop %d\nLFood\n^\n" % (1 + i // 28 % 12, 1 + i % 28, i + 1, i % 100, i % 7))
    tulva(book, "import", "--format", "qif", "--account", "Ann:Checking", path)


def register_rows(page):
    """(entry number, amount, balance) of each row of a register page."""
    return re.findall(r'<tr data-entry="(\d+)">.*?<td class="n[^"]*">([-0-9,.]+)</td><td class="n[^"]*">([-0-9,.]+)</td>', page)


def plain(amount):
    return amount.replace(",", "")


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tulva-serve-pages-")
        cls.book = cls.dir.name
        big_book(cls.book, 120)
        cls.server = Server(cls.book)
        _, cls.session, cls.csrf = cls.server.login()

    @classmethod
    def tearDownClass(cls):
        code, _, err = cls.server.stop()
        assert code == 0, (code, err)
        cls.dir.cleanup()

    def get(self, path):
        r, page = self.server.request("GET", path, headers={"Cookie": self.session})
        self.assertEqual(r.status, 200, path)
        return page

    def test_register_pages_are_windows_of_the_accounts_entries(self):
        listed = list(csv.DictReader(io.StringIO(tulva(self.book, "register", "Ann:Checking", "--csv").stdout)))
        n = len(listed)  # 121, or one more after the other test's change
        self.assertIn(n, (121, 122))
        expected = [(r["number"], r["amount"], r["balance"]) for r in listed]
        for path, first, last in [("/account?id=1&page=1", 0, 50), ("/account?id=1&page=2", 50, 100),
                                  ("/account?id=1&page=3", 100, n), ("/account?id=1", 100, n),
                                  ("/account?id=1&page=9", 100, n)]:
            page = self.get(path)
            rows = [(n, plain(a), plain(b)) for n, a, b in register_rows(page)]
            self.assertEqual(rows, expected[first:last], path)
            self.assertIn("entries %d&ndash;%d of %d" % (first + 1, last, n), page, path)
        self.assertIn("No entries.", self.get("/account?id=2"))

    def test_kept_pages_follow_a_change_made_beside_the_server(self):
        # Each page read twice (the second from what the server keeps), then
        # again after a tulva add by another process.
        pages = {
            "accounts": "/",
            "spending": "/reports/download?kind=spending&format=csv",
            "net worth": "/reports/download?kind=networth&format=csv",
            "cash flow": "/reports?kind=cashflow",
            "search": "/account?id=1&payee=late",
            "check": "/check",
        }
        before = {name: self.get(path) for name, path in pages.items()}
        for name, path in pages.items():
            self.assertEqual(self.get(path), before[name], name)
        self.assertNotIn("Latecomer", before["search"])
        tulva(self.book, "add", "Ann:Checking", "2025-12-30", "-1234.56", "--payee", "Latecomer", "--category", "Food")
        after = {name: self.get(path) for name, path in pages.items()}
        balance = tulva(self.book, "accounts").stdout.split("\n")[1].split()[-1]
        self.assertIn(">" + f"{float(balance):,.2f}" + "<", after["accounts"])
        self.assertEqual(after["spending"], tulva(self.book, "report", "spending", "--format", "csv").stdout)
        self.assertEqual(after["net worth"], tulva(self.book, "report", "networth", "--format", "csv").stdout)
        self.assertIn("1,234.56", after["cash flow"])
        self.assertNotIn("1,234.56", before["cash flow"])
        self.assertEqual(len(register_rows(after["search"])), 1)
        self.assertIn("Latecomer", after["search"])
        self.assertIn("is healthy", after["check"])


class ReadOnly(unittest.TestCase):
    """The book's files root's and read-only, the server run as nobody."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to run the server as another user")
        cls.dir = tempfile.TemporaryDirectory(prefix="tulva-serve-read-only-")
        root = cls.dir.name
        cls.book = os.path.join(root, "book")
        os.mkdir(cls.book)
        # No category yet: the book lacks the index of categories, which a
        # read-only connection cannot make.
        tulva(cls.book, "init")
        tulva(cls.book, "add-account", "Ann", "Checking", "--opening", "100", "--on", "2025-01-01")
        tulva(cls.book, "add", "Ann:Checking", "2025-12-30", "-5", "--payee", "Kiosk")
        # The other user reaches the program through a copy beside the book.
        cls.program = os.path.join(root, "tulva")
        shutil.copy(served.TULVA, cls.program)
        os.chmod(root, 0o755)
        for where, dirs, files in os.walk(cls.book):
            os.chmod(where, 0o555)
            for f in files:
                os.chmod(os.path.join(where, f), 0o444)
        cls.digest = cls.book_digest()
        cls.server = Server(cls.book, program=["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", cls.program])
        _, cls.session, cls.csrf = cls.server.login()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        for where, dirs, files in os.walk(cls.book):
            os.chmod(where, 0o755)
        cls.dir.cleanup()

    @classmethod
    def book_digest(cls):
        h = hashlib.sha256()
        for where, dirs, files in sorted(os.walk(cls.book)):
            for f in sorted(files):
                with open(os.path.join(where, f), "rb") as data:
                    h.update(f.encode() + data.read())
        return h.hexdigest()

    def test_pages_are_served_with_their_forms_off_and_changes_refused(self):
        for path in ["/", "/account?id=1", "/account?id=1&payee=kiosk", "/reports?kind=spending", "/reports?kind=networth",
                     "/reports/download?kind=cashflow&format=csv", "/check", "/import", "/budgets", "/schedules", "/entry?n=2"]:
            r, page = self.server.request("GET", path, headers={"Cookie": self.session})
            self.assertEqual(r.status, 200, path)
            if path.startswith("/reports/download"):
                self.assertIn("Ann:Checking,total", page)
                continue
            self.assertIn('id="read-only"', page, path)
            for post in re.findall(r'<form method="post".*?</form>', page, re.S):
                for control in re.findall(r"<(?:button|input|select|textarea)\b[^>]*>", post):
                    self.assertIn(" disabled", control, (path, control))
        register = self.server.request("GET", "/account?id=1", headers={"Cookie": self.session})[1]
        self.assertIn("Kiosk", register)
        self.assertRegex(register, r'<form method="get"[^>]*>.*<button type="submit">Search</button>')
        body, h = form(csrf=self.csrf, account="1", date="2025-12-31", amount="-1", payee="refused")
        h["Cookie"] = self.session
        for path in ["/entry/add", "/entry/delete", "/budget/set", "/schedule/post"]:
            r, page = self.server.request("POST", path, body, h)
            self.assertEqual(r.status, 403, path)
            self.assertIn("read-only", page)
        self.assertEqual(self.book_digest(), self.digest)


if __name__ == "__main__":
    unittest.main(verbosity=2)
