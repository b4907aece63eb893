#!/usr/bin/env python3
"""A station's operations in the system journal or in its site's log file,
and what zorhost tells whoever runs it.

    station_log_test.py BUILD_DIR journal|file|postgresql|host

`journal`, `file` and `postgresql` run in a mount namespace of their own
(unshare -m): /run is a fresh tmpfs there, so `journal` starts a
systemd-journald of its own on it, and the others have no journal at all.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = ""
CARD = "0:TELMAR:2001"
PIN = "4444"
PAYMENT = ["--set", "STATION_ID=7", "--set", "OPERATOR=OP9", "--set", "TRANS_AMOUNT=2.50",
           "--set", "DATE=2026-12-13", "--answer", "ok"]


def run(argv, env=None, **kwargs):
    full_env = dict(os.environ)
    full_env.update(env or {})
    kwargs.setdefault("capture_output", True)
    return subprocess.run(argv, env=full_env, text=True, timeout=120, **kwargs)


class Site:
    """A SQLite site made by telmar-site, in a folder of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="telmar-station-log.")
        self.path = os.path.join(self.dir, "site")
        made = run([os.path.join(BUILD, "bin/telmar-site"), "create", self.path])
        if made.returncode != 0:
            raise RuntimeError("telmar-site create failed: " + made.stderr)

    def host(self, *arguments, card=CARD, pin=PIN, ui_log=os.devnull, **kwargs):
        argv = [os.path.join(BUILD, "bin/zorhost"), "--site", self.path, "--ui", "script"]
        if ui_log is not None:
            argv += ["--ui-log", ui_log]
        env = {"YKT_CARD": card, "YKT_PIN": pin} if card else {}
        return run(argv + list(arguments), env=env, **kwargs)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def hide_journal():
    """A fresh /run in this process's own mount namespace: no journal there,
    whatever the machine runs."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)


def assert_no_secret(test, text):
    test.assertNotIn(PIN, text)
    test.assertNotIn("2001", text)


class JournalTest(unittest.TestCase):
    """The lines reach a journal that the test starts, found by their fields."""

    @classmethod
    def setUpClass(cls):
        hide_journal()
        if os.path.isdir("/var/log/journal"):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/var/log/journal"], check=True)
        cls.journald = subprocess.Popen(["/lib/systemd/systemd-journald"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists("/run/systemd/journal/socket"):
            if time.monotonic() > deadline or cls.journald.poll() is not None:
                raise RuntimeError("systemd-journald did not start")
            time.sleep(0.1)
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.remove()
        cls.journald.send_signal(signal.SIGTERM)
        cls.journald.wait(timeout=20)

    def entries(self, *matches, count):
        """The station's entries that match, once `count` of them are in."""
        deadline = time.monotonic() + 20
        while True:
            found = run(["journalctl", "--no-pager", "-o", "json", "-t", "telmar-station"] + list(matches))
            entries = [json.loads(line) for line in found.stdout.splitlines()]
            if len(entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.2)

    def test_a_payment_and_a_refusal_are_entries_with_their_fields(self):
        paid = self.site.host(*PAYMENT, "readcard", "post")
        self.assertEqual(paid.returncode, 0, paid.stdout + paid.stderr)
        refused = self.site.host("--set", "STATION_ID=8", "--set", "OPERATOR=OP9", "readcard", pin="1111")
        self.assertEqual(refused.returncode, 1)

        posts = self.entries("TELMAR_STATION=7", "TELMAR_OPERATION=Post", count=1)
        self.assertEqual(len(posts), 1, posts)
        post = posts[0]
        self.assertEqual(post["TELMAR_RESULT"], "1")
        self.assertEqual(post["TELMAR_OPERATOR"], "OP9")
        self.assertEqual(post["TELMAR_CARD"], "**01")
        self.assertEqual(post["PRIORITY"], "6")
        self.assertEqual(post["TELMAR_SITE"], self.site.path)
        self.assertRegex(post["TELMAR_REQUEST"], r"^[0-9a-f]{32}$")
        self.assertGreaterEqual(int(post["TELMAR_MS"]), 0)
        # The balance left, as the box showed it, in UTF-8.
        self.assertIn("余额", post["TELMAR_MESSAGE"])

        refusals = self.entries("TELMAR_STATION=8", count=1)
        self.assertEqual(len(refusals), 1, refusals)
        self.assertEqual(refusals[0]["TELMAR_OPERATION"], "ReadCard")
        self.assertEqual(refusals[0]["TELMAR_RESULT"], "0")
        self.assertEqual(refusals[0]["PRIORITY"], "4")
        self.assertIn("PIN not accepted", refusals[0]["TELMAR_MESSAGE"])

        every = self.entries(count=3)
        self.assertEqual(len(every), 3)
        for entry in every:
            assert_no_secret(self, json.dumps({k: v for k, v in entry.items() if k.startswith(("TELMAR", "MESSAGE"))}))
        self.assertFalse(os.path.exists(os.path.join(self.site.path, "station.log")))


class FileTest(unittest.TestCase):
    """Without a journal the lines go to the site's own file, which rotates."""

    @classmethod
    def setUpClass(cls):
        hide_journal()

    def setUp(self):
        self.site = Site()
        self.log = os.path.join(self.site.path, "station.log")

    def tearDown(self):
        self.site.remove()

    def lines(self, path):
        with open(path, encoding="utf-8") as log:
            return [json.loads(line) for line in log]

    def test_each_operation_is_a_json_line_private_to_the_owner(self):
        paid = self.site.host(*PAYMENT, "readcard", "post")
        self.assertEqual(paid.returncode, 0, paid.stdout + paid.stderr)
        trans_id = next(line for line in paid.stdout.splitlines() if line.startswith("TRANS_ID="))
        cancelled = self.site.host("--set", "STATION_ID=7", "--set", "OPERATOR=OP9", "--set", trans_id,
                                   "--set", "TRANS_TYPE=4", "cancancel", "cancel", "cancancel", card="")
        self.assertEqual(cancelled.returncode, 1, cancelled.stdout + cancelled.stderr)

        lines = self.lines(self.log)
        self.assertEqual([(line["operation"], line["result"]) for line in lines],
                         [("ReadCard", 1), ("Post", 1), ("CanCancel", 1), ("Cancel", 1), ("CanCancel", 0)])
        for line in lines:
            self.assertEqual((line["station"], line["operator"], line["card"]), ("7", "OP9", "**01"))
            self.assertRegex(line["request"], r"^[0-9a-f]{32}$")
            self.assertRegex(line["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        with open(self.log, encoding="utf-8") as log:
            assert_no_secret(self, log.read())
        self.assertEqual(os.stat(self.log).st_mode & 0o777, 0o600)

    def test_a_full_file_moves_aside_and_the_oldest_is_dropped(self):
        with open(self.log, "w") as log:
            log.write(("x" * 1023 + "\n") * 1024)
        for older in range(1, 6):
            with open(f"{self.log}.{older}", "w") as log:
                log.write(f"old {older}\n")
        self.assertEqual(self.site.host(*PAYMENT, "readcard").returncode, 0)

        with open(self.log + ".1") as log:
            self.assertEqual(log.read(), ("x" * 1023 + "\n") * 1024)
        for older in range(2, 6):
            with open(f"{self.log}.{older}") as log:
                self.assertEqual(log.read(), f"old {older - 1}\n")
        self.assertFalse(os.path.exists(self.log + ".6"))
        self.assertEqual([line["operation"] for line in self.lines(self.log)], ["ReadCard"])


class PostgresqlTest(unittest.TestCase):
    """A site with a server of its own: the posting's line names the request
    the database recorded, and a stopped server is named on stderr."""

    @classmethod
    def setUpClass(cls):
        hide_journal()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="telmar-station-log-pg.")
        os.chmod(self.dir, 0o711)  # the server runs as another user
        self.site = os.path.join(self.dir, "site")
        self.tool = os.path.join(BUILD, "bin/telmar-site")
        made = run([self.tool, "create", self.site, "--db", "postgresql"])
        self.assertEqual(made.returncode, 0, made.stderr)

    def tearDown(self):
        run([self.tool, "destroy", self.site, "--force"])
        shutil.rmtree(self.dir, ignore_errors=True)

    def host(self, *arguments):
        return run([os.path.join(BUILD, "bin/zorhost"), "--site", self.site, "--ui", "script"] + list(arguments),
                   env={"YKT_CARD": CARD, "YKT_PIN": PIN})

    def test_the_posting_names_its_request_and_a_stopped_server_is_named(self):
        paid = self.host("--ui-log", os.devnull, *PAYMENT, "readcard", "post")
        self.assertEqual(paid.returncode, 0, paid.stdout + paid.stderr)
        with open(os.path.join(self.site, "station.log"), encoding="utf-8") as log:
            post = [json.loads(line) for line in log][-1]
        recorded = run([self.tool, "sql", self.site, "SELECT RequestId FROM telmar_outcome.request"])
        self.assertEqual((post["operation"], recorded.stdout.split()), ("Post", [post["request"]]))

        self.assertEqual(run([self.tool, "stop", self.site]).returncode, 0)
        refused = self.host("--set", "STATION_ID=7", "readcard")
        self.assertEqual(refused.returncode, 1)
        self.assertRegex(refused.stderr, r"^ReadCard station 7: 0 in \d+ ms: .*Is the server running")
        self.assertEqual(len(refused.stderr.splitlines()), 1, refused.stderr)


class HostTest(unittest.TestCase):
    """What zorhost prints: the reasons on stderr, whole lines, the release."""

    @classmethod
    def setUpClass(cls):
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.remove()

    def test_a_failure_comes_with_its_reason_on_stderr(self):
        not_a_site = tempfile.mkdtemp(prefix="telmar-not-a-site.")
        self.addCleanup(shutil.rmtree, not_a_site)
        cases = [
            ("wrong PIN twice", [self.site.path], {"YKT_PIN": "1111"}, "PIN not accepted"),
            ("blocked card", [self.site.path], {"YKT_CARD": "0:TELMAR:2003", "YKT_PIN": "6666"}, "此卡不能使用"),
            ("not a site folder", [not_a_site], {}, "ReadCard station 1: 0 in"),
        ]
        for name, site, env, reason in cases:
            with self.subTest(name):
                full_env = {"YKT_CARD": CARD, "YKT_PIN": PIN}
                full_env.update(env)
                ran = run([os.path.join(BUILD, "bin/zorhost"), "--site"] + site +
                          ["--ui", "script", "--set", "STATION_ID=1", "readcard"], env=full_env)
                self.assertEqual((ran.returncode, ran.stdout.splitlines()[0]), (1, "readcard: 0"))
                self.assertIn(reason, ran.stderr)

    def test_the_terminal_interface_without_a_terminal_does_not_start(self):
        ran = run([os.path.join(BUILD, "bin/zorhost"), "--site", self.site.path, "--ui", "tty", "readcard"],
                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(ran.returncode, 2)
        self.assertIn("--ui tty: there is no terminal", ran.stderr)

    def test_the_ui_log_on_stdout_shares_a_file_with_the_results_whole(self):
        out = os.path.join(self.site.dir, "out")
        with open(out, "w") as file:
            file.write("before\n")
        with open(out, "r+") as file:  # as a shell's >: at the start, not appending
            ran = self.site.host(*PAYMENT, "--answer", "ok", "--answer", "ok", "--repeat", "3", "readcard", "post",
                                 ui_log="-", stdout=file, capture_output=False, stderr=subprocess.PIPE)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        with open(out, encoding="utf-8") as file:
            lines = file.read().splitlines()
        boxes = [json.loads(line) for line in lines if line.startswith("{")]
        results = [line for line in lines if line in ("readcard: 1", "post: 1")]
        self.assertEqual((len(boxes), len(results)), (6, 6), lines)
        self.assertTrue(all(line.startswith("{") or ": " in line or "=" in line for line in lines), lines)

    def test_the_release_is_printed(self):
        release = os.environ["TELMAR_RELEASE"]
        for program in ("zorhost", "zorcashier"):
            with self.subTest(program):
                ran = run([os.path.join(BUILD, "bin", program), "--version"], env={"DISPLAY": ""})
                self.assertEqual((ran.returncode, ran.stdout), (0, f"{program} {release}\n"))
        ran = self.site.host("version")
        self.assertEqual(ran.stdout.splitlines()[0], f"version: {release} (module 2.0 01/11/2001 zor_ykt.dll)")

    def test_the_desk_leaves_qts_options_to_qt_and_refuses_others(self):
        cases = [(["-platform", "offscreen", "--site", "/nonexistent"], "site directory not found"),
                 (["-platform", "offscreen", "--sitee", "x"], "unknown argument --sitee")]
        for arguments, said in cases:
            with self.subTest(arguments):
                ran = run([os.path.join(BUILD, "bin/zorcashier")] + arguments, env={"XDG_RUNTIME_DIR": self.site.dir})
                self.assertEqual(ran.returncode, 2)
                self.assertIn(said, ran.stderr)


if __name__ == "__main__":
    BUILD = sys.argv[1]
    suite = {"journal": JournalTest, "file": FileTest, "postgresql": PostgresqlTest, "host": HostTest}[sys.argv[2]]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
