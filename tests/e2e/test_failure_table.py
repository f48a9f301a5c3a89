#!/usr/bin/env python3
"""The failure table of README.md, row by row, against the built plugin.

Each row of the table names a failure and what the agent gets: the status,
the Quillmont-Plugin-Error-Code value, the X-Request-Id, and where the
reason goes. This test reads the table out of README.md, provokes each
failure with the fixed case kept here under the row's first cell, and
checks every other cell against the run. A row without a case, or a case
without a row, fails: the table and the plugin cannot drift apart.

    test_failure_table.py --exe PATH [--launcher=CMD] [--path-style=posix|windows] [unittest args]
"""

import os
import re
import resource
import subprocess
import sys
import tempfile
import shutil
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_plugin as tp  # noqa: E402  the suite's requests, replies and test base
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import notes, plugin  # noqa: E402
from support.plugin import native, program  # noqa: E402

README = os.path.join(tp.SOURCE_DIR, "README.md")
COLUMNS = ["failure", "status", "`Quillmont-Plugin-Error-Code`", "`X-Request-Id`", "where the reason goes"]
TXID = "tx-fail"


def cells(line):
    """The cells of one Markdown table row; a backslash-escaped | stays in its cell."""
    inner = line.strip()[1:-1]
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", inner)]


def failure_table():
    """The rows of the table under the README's "## Failures" heading."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## Failures\n(.*?)(?=^## )", text, re.M | re.S)
    if not m:
        raise AssertionError("README.md has no \"## Failures\" section")
    lines = [l for l in m.group(1).split("\n") if l.startswith("|")]
    if len(lines) < 3:
        raise AssertionError("the Failures section holds no table")
    head = cells(lines[0])
    if head != COLUMNS:
        raise AssertionError("failure table columns %r, expected %r" % (head, COLUMNS))
    rows = []
    for line in lines[2:]:
        row = cells(line)
        if len(row) != len(COLUMNS):
            raise AssertionError("failure table row with %d cells: %r" % (len(row), line))
        rows.append(dict(zip(["failure", "status", "code", "id", "reason"], row)))
    return rows


def quoted(cell):
    """The texts in backticks of a cell."""
    return re.findall(r"`([^`]+)`", cell)


def req(head, body=b""):
    return head.encode("utf-8") + body


GOOD_HEAD = "POST /filesystem/command HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: %s\r\n" % TXID


# Two million paths need far more than 64 MiB of address space.
MANY_EMPTY_PATHS = b"[" + b",".join([b'""'] * 2_000_000) + b"]"


def feed_huge_head(pipe):
    # A field that fits the head's cap (256 MiB) but not the address space.
    pipe.write(GOOD_HEAD.encode() + b"X-Filler: ")
    chunk = b"f" * (1 << 20)
    for _ in range(100):
        pipe.write(chunk)
    pipe.write(b"\r\nQuillmont-Plugin-Task-Input: []\r\n\r\n")
    pipe.close()


# The provoking case of each row, under the row's first cell. Keys:
#   stdin: bytes written and closed; feed: writes and closes the pipe itself
#   keep_open: standard input stays open after stdin
#   config: the configuration file's text (default: a 10 s time limit)
#   args: the arguments (default: the configuration file)
#   stdout_closed: standard output is a pipe nobody reads
#   address_limit: RLIMIT_AS in bytes (a directly started, unsanitized POSIX build only)
CASES = {
    "the request path is not the configured command path": dict(
        stdin=req("POST /filesystem/other HTTP/1.1\r\nX-Request-Id: %s\r\nQuillmont-Plugin-Task-Input: []\r\n\r\n"
                  % TXID)),
    "no request head within the time limit": dict(
        stdin=b"POST /filesystem/command HTTP/1.1\r\n", keep_open=True, config='{"requestTimeout": "300ms"}'),
    "standard input ends before a request": dict(stdin=b""),
    "standard input ends inside the request head": dict(stdin=req(GOOD_HEAD)),
    "a first line that is no request line": dict(stdin=b"GARBAGE\r\n\r\n"),
    "a request line longer than 64 KiB": dict(
        stdin=b"POST /" + b"a" * (64 << 10) + b" HTTP/1.1\r\n\r\n"),
    "too little memory to read the request head": dict(feed=feed_huge_head, address_limit=64 << 20),
    "a body shorter than its `Content-Length`, standard input closed": dict(
        stdin=req(GOOD_HEAD + "Content-Length: 10\r\n\r\n", b'["/')),
    "a body still incomplete at the time limit": dict(
        stdin=req(GOOD_HEAD + "Content-Length: 10\r\n\r\n", b'["/'), keep_open=True,
        config='{"requestTimeout": "500ms"}'),
    "a `Content-Length` over 64 MiB": dict(stdin=req(GOOD_HEAD + "Content-Length: 67108865\r\n\r\n", b"[]")),
    "a malformed chunked body": dict(stdin=req(GOOD_HEAD + "Transfer-Encoding: chunked\r\n\r\nzz\r\n")),
    "an empty task input: an empty header value, or no header and no body": dict(
        stdin=req(GOOD_HEAD + "Quillmont-Plugin-Task-Input: \r\n\r\n")),
    "a task input that is no JSON list of paths": dict(
        stdin=req(GOOD_HEAD + 'Quillmont-Plugin-Task-Input: {"a":1}\r\n\r\n')),
    "too little memory for the task": dict(
        stdin=req(GOOD_HEAD + "Content-Length: %d\r\n\r\n" % len(MANY_EMPTY_PATHS), MANY_EMPTY_PATHS),
        address_limit=64 << 20),
    "a configuration that cannot be used": dict(
        stdin=req(GOOD_HEAD + "Quillmont-Plugin-Task-Input: []\r\n\r\n"), config='{"requestTimeout": 5}',
        keep_open=True),
    "a reply that cannot be written (standard output closed)": dict(
        stdin=req(GOOD_HEAD + "Quillmont-Plugin-Task-Input: []\r\n\r\n"), stdout_closed=True),
    "an unknown option": dict(args=["--config", "cfg.json"]),
}


def sanitized():
    """Sanitizers reserve terabytes of address space: no RLIMIT_AS leaves them room."""
    with open(program.exe, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


class FailureTable(tp.PluginTest):
    """Every row of README.md's failure table, provoked and checked."""

    def test_rows_and_cases_match(self):
        rows = [r["failure"] for r in failure_table()]
        self.assertEqual(len(rows), len(set(rows)), "two rows with the same failure")
        self.assertEqual(sorted(set(rows) - set(CASES)), [], "rows without a provoking case")
        self.assertEqual(sorted(set(CASES) - set(rows)), [], "cases without a row in README.md")

    def test_each_row(self):
        for row in failure_table():
            with self.subTest(row["failure"]):
                case = CASES.get(row["failure"])
                self.assertIsNotNone(case, "no provoking case for this row")
                self.check_row(row, case)

    # --- running ---------------------------------------------------------------

    def provoke(self, case):
        # Each row starts from the suite's configuration (a 10 s time limit).
        self.write_config(case.get("config", {"pluginPath": {"command": "/filesystem/command"},
                                              "agentPath": {"data": "/filesystem"}, "requestTimeout": "10s"}))
        args = case.get("args", [native(self.cfg)])
        cmd = program.launcher + [program.exe] + list(args)
        preexec = None
        if case.get("address_limit"):
            limit = case["address_limit"]

            def preexec():
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        stdout_r = stdout_w = None
        if case.get("stdout_closed"):
            stdout_r, stdout_w = os.pipe()
            os.close(stdout_r)  # nobody reads: every write fails
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=stdout_w if stdout_w else subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.tmp, env=self.env, preexec_fn=preexec)
        if stdout_w:
            os.close(stdout_w)
        got = {"out": b"", "err": b""}

        def drain(name, f):
            got[name] = f.read()
            f.close()

        readers = [threading.Thread(target=drain, args=("err", proc.stderr))]
        if proc.stdout:
            readers.append(threading.Thread(target=drain, args=("out", proc.stdout)))
        for t in readers:
            t.start()
        try:
            if case.get("feed"):
                case["feed"](proc.stdin)
            else:
                proc.stdin.write(case.get("stdin", b""))
                proc.stdin.flush()
                if not case.get("keep_open"):
                    proc.stdin.close()
        except (BrokenPipeError, OSError, ValueError):
            pass  # the plugin may end before it has read everything
        try:
            rc = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the plugin did not end within 60 s")
        finally:
            for t in readers:
                t.join(10)
            try:
                proc.stdin.close()
            except OSError:
                pass
        return plugin.Result(rc, got["out"], plugin.without_wine_exit_noise(got["err"]), 0.0)

    # --- checking --------------------------------------------------------------

    def check_row(self, row, case):
        if case.get("address_limit") and (program.launcher or program.path_style != "posix" or sanitized()):
            self.skipTest("the address-space limit needs a directly started POSIX build without sanitizers")
        res = self.provoke(case)
        self.assertEqual(res.rc, 0)
        recs = res.records()
        messages = [r["msg"] for r in recs]

        m = re.match(r"(\d{3})\b", row["status"])
        status = int(m.group(1)) if m else None
        code = body = None
        if status is not None:
            code = self.check_reply(res, status, row)
            body = res.out.partition(b"\r\n\r\n")[2].decode("utf-8", "replace")
        else:
            self.assertTrue(row["status"].startswith("none"), "status cell %r: a number or none" % row["status"])
            self.assertFalse(res.out.startswith(b"HTTP/"), res.out[:200])
            shown = quoted(row["status"])
            if shown:
                for text in shown:
                    self.assertTrue(res.out.decode("utf-8", "replace").startswith(text), (text, res.out[:200]))
            else:
                self.assertEqual(res.out, b"", "nothing on standard output")
            self.assertIn(row["code"], ("–", "-"), "no reply, no error code")
            self.assertIn(row["id"], ("–", "-"), "no reply, no request id")

        # Every record of a run that replied carries the id the reply carries.
        want_txid = {"the request's": TXID, "nil": tp.NIL_ID}.get(row["id"])
        if want_txid is not None:
            self.assertEqual([r["txid"] for r in recs], [want_txid] * len(recs), messages)
        # "log (Linux)": on Windows the record can be lost (the log ends before
        # a reply into a pipe, which may wait there).
        log_kept = program.path_style == "posix" or "log (Linux):" not in row["reason"]
        if log_kept:
            self.assertTrue(any(r["level"].strip() == "ERROR" for r in recs), "a failure logs an ERROR record")

        parts = [p.strip() for p in row["reason"].split(";")]
        self.assertTrue(all(":" in p for p in parts), "reason cell %r: place: what" % row["reason"])
        for part in parts:
            place, what = (s.strip() for s in part.split(":", 1))
            if place == "body":
                self.assertIsNotNone(body, "a body without a reply")
                self.check_body(body, code, what)
            elif place == "log" and what == "the code only":
                # The reason is in the body alone: the records name the code and the status.
                self.assertEqual(messages, ["ErrHandlingRequest Error details: " + code,
                                            "ErrHandlingRequest Response failure: Status %d" % status])
            elif place == "log (Linux)" and program.path_style != "posix":
                self.assertTrue(quoted(what), "log part %r names no text" % what)
            elif place in ("log", "log (Linux)"):
                self.assertTrue(quoted(what), "log part %r names no text" % what)
                for text in quoted(what):
                    self.assertTrue(any(text in msg for msg in messages), (text, messages))
            elif place == "standard output":
                self.assertTrue(quoted(what), "standard output part %r names no text" % what)
                for text in quoted(what):
                    self.assertIn(text, res.out.decode("utf-8", "replace"))
            else:
                self.fail("reason cell: unknown place %r" % place)

    def check_reply(self, res, status, row):
        head, sep, _ = res.out.partition(b"\r\n\r\n")
        self.assertEqual(sep, b"\r\n\r\n", res.out[:300])
        m = re.search(rb"\r\nQuillmont-Plugin-Error-Code: ([^\r\n]*)\r\n", head + b"\r\n")
        self.assertIsNotNone(m, head)
        code = m.group(1).decode("utf-8")
        self.assertIn(code, quoted(row["code"]), "the reply's error code is none the table names")
        ids = {"the request's": TXID, "nil": tp.NIL_ID}
        self.assertIn(row["id"], ids, "request id cell %r: the request's or nil" % row["id"])
        want = tp.error_reply(status, code, ids[row["id"]], body="")
        self.assertEqual(head + sep, want, "the error reply's head")
        return code

    def check_body(self, body, code, what):
        if what == "the code":
            self.assertEqual(body, code)
            return
        m = re.fullmatch(r"the code, a call stack, then `([^`]+)`", what)
        self.assertIsNotNone(m, "body part %r: \"the code\" or \"the code, a call stack, then `...`\"" % what)
        lines = body.rstrip("\n").split("\n")
        self.assertEqual(lines[0], code, body[:300])
        self.assertRegex(body, r"\n\t\t[^\n]+\n\t[^\n]+:\d+\n", "a call stack")
        self.assertTrue(lines[-1].startswith(m.group(1)), (m.group(1), lines[-1]))


def main():
    _, rest = plugin.parse_options(sys.argv[1:])
    prog = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    notes.report()
    sys.exit(not prog.result.wasSuccessful())


if __name__ == "__main__":
    main()
