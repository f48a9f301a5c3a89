#!/usr/bin/env python3
"""Fault injection: the built plugin under hostile streams, racing time
limits, odd and huge file trees, and oversized requests.

Every run must end with exit status 0 (never a signal), within its time
bound, with exactly one complete reply on standard output, or none where the
reply cannot be delivered, and standard error holding only whole log records.

    test_faults.py --exe PATH [--launcher=CMD] [--path-style=posix|windows] [unittest args]

The options are those of the end-to-end suite (tests/support/plugin.py).
Cases that rely on POSIX file kinds (FIFOs, sockets, device files, symbolic
links) or on measuring the process itself (peak memory) skip under a
launcher or with Windows paths.
"""

import base64
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import notes, plugin  # noqa: E402
from support.plugin import Result, native, program  # noqa: E402

NIL_ID = "00000000-0000-0000-0000-000000000000"
REASONS = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}


def require_posix():
    """For cases that need POSIX file kinds or a directly started process."""
    if program.path_style != "posix" or program.launcher:
        raise unittest.SkipTest("POSIX file kinds and a directly started program needed")


def request(paths=None, txid="tx-fault", task=None, body=None, headers=(), target="/filesystem/command"):
    """A request as bytes. The task input goes in the header when task is
    given (text), else paths (a list, written as JSON) go in the body."""
    head = ["POST %s HTTP/1.1" % target, "Host: localhost", "X-Request-Id: " + txid]
    head += list(headers)
    if task is not None:
        head.append("Quillmont-Plugin-Task-Input: " + task)
    if body is None and paths is not None:
        body = json.dumps(paths).encode()
    body = body or b""
    if body:
        head.append("Content-Length: %d" % len(body))
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def replace_invalid_utf8(raw):
    """Text with every byte that starts no valid UTF-8 sequence replaced by
    U+FFFD, one per byte (Python's own "replace" merges some runs)."""
    out, i = [], 0
    while i < len(raw):
        b = raw[i]
        n = 1 if b < 0x80 else 2 if 0xC0 <= b < 0xE0 else 3 if 0xE0 <= b < 0xF0 else 4 if 0xF0 <= b < 0xF8 else 0
        try:
            if n == 0 or i + n > len(raw):
                raise ValueError
            out.append(raw[i:i + n].decode("utf-8"))  # strict: no overlong forms, no surrogates
            i += n
        except ValueError:  # UnicodeDecodeError included
            out.append("\ufffd")
            i += 1
    return "".join(out)


class Reply:
    """One HTTP/1.1 reply parsed strictly: status line, "Connection: close",
    fields sorted by name, the empty line, the body to the end."""

    def __init__(self, raw):
        head, sep, self.body = raw.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("no complete reply head: %r" % raw[:300])
        lines = head.split(b"\r\n")
        m = re.fullmatch(rb"HTTP/1\.1 (\d{3}) ([A-Za-z ]+)", lines[0])
        if not m:
            raise AssertionError("bad status line: %r" % lines[0])
        self.status = int(m.group(1))
        if REASONS.get(self.status) != m.group(2).decode():
            raise AssertionError("bad reason phrase: %r" % lines[0])
        if lines[1:2] != [b"Connection: close"]:
            raise AssertionError("no Connection: close line: %r" % lines[:3])
        self.fields = []
        for line in lines[2:]:
            m = re.fullmatch(rb"([A-Za-z0-9-]+): (.*)", line)
            if not m:
                raise AssertionError("bad field line: %r" % line[:200])
            self.fields.append((m.group(1).decode(), m.group(2).decode("utf-8")))
        names = [n for n, _ in self.fields]
        if names != sorted(names):
            raise AssertionError("fields not sorted: %r" % names)


class FaultTest(unittest.TestCase):
    """A temporary folder with a configuration; the FSO_* environment cleared."""

    timeout_text = "30s"

    def setUp(self):
        self.tmp = plugin.fresh_folder(self, "fsa-fault-")
        self.env = plugin.clean_environment()
        self.cfg = os.path.join(self.tmp, "cfg.json")
        self.set_timeout(self.timeout_text)

    def set_timeout(self, text):
        with open(self.cfg, "w") as f:
            json.dump({"requestTimeout": text}, f)

    def plugin(self, timeout=60.0, **kw):
        kw.setdefault("env", self.env)
        kw.setdefault("cwd", self.tmp)
        res = plugin.run([native(self.cfg)], timeout=timeout, **kw)
        self.assertIsNotNone(res, "the plugin did not end within %ss" % timeout)
        self.assertEqual(res.rc, 0, "exit status (negative: killed by a signal); log: %r" % res.err[-2000:])
        res.messages()  # only whole log records
        return res

    def assertSuccess(self, res, txid="tx-fault", count=None):
        """One complete success reply; returns its entries."""
        r = Reply(res.out)
        self.assertEqual(r.status, 200, res.out[:500])
        self.assertEqual(r.fields, [("Content-Type", "text/json"), ("Quillmont-Plugin-Broker-Path", "/filesystem"),
                                    ("Quillmont-Plugin-Persist-Data", "true"), ("X-Request-Id", txid)])
        # Strict UTF-8 and one JSON value to the end: nothing follows the reply.
        entries = json.loads(r.body.decode("utf-8"))
        self.assertIsInstance(entries, list)
        if count is not None:
            self.assertEqual(len(entries), count)
        return entries

    def assertErrorReply(self, res, status, code, txid):
        """One complete error reply; returns its body."""
        r = Reply(res.out)
        self.assertEqual(r.status, status)
        self.assertEqual(r.fields, [("Content-Type", "text/plain"), ("Quillmont-Plugin-Broker-Path", "/errors"),
                                    ("Quillmont-Plugin-Error-Code", code), ("X-Request-Id", txid)])
        return r.body

    def assertMessages(self, res, want):
        """The log's (level, message) list against strings or patterns."""
        got = res.messages()
        self.assertEqual(len(got), len(want), got)
        for (level, msg), (wl, wm) in zip(got, want):
            self.assertEqual(level, wl, got)
            if isinstance(wm, str):
                self.assertEqual(msg, wm, got)
            else:
                self.assertRegex(msg, wm)


class Streams(FaultTest):
    """Closed and broken standard streams, slow and short requests."""

    def test_closed_stdout(self):
        # The reply has nowhere to go: the failed send is logged, nothing else.
        for name, req, tail in [
            ("success reply", request(task="[]"), r"\AErrHandlingRequest Error while sending response .+:\Z"),
            ("error reply", request(task="[]", target="/other"),
             r"\AErrHandlingRequest Error while sending response: .+\Z"),
        ]:
            with self.subTest(name):
                res = self.plugin(stdin=req, shell_redirect=">&-")
                self.assertEqual(res.out, b"")
                self.assertRegex(res.messages()[-1][1], tail)
                self.assertEqual(sum("Error while sending response" in m for _, m in res.messages()), 1)

    def test_reader_closes_early(self):
        # A reply far larger than the pipe: the reader takes 100 bytes and
        # goes away while the plugin is still writing. No SIGPIPE death.
        paths = [native(os.path.join(self.tmp, "missing-%05d-%s" % (i, "x" * 80))) for i in range(3000)]
        r, w = os.pipe()
        got = []

        def read_a_little():
            got.append(os.read(r, 100))
            os.close(r)

        t = threading.Thread(target=read_a_little)
        t.start()
        try:
            res = self.plugin(stdin=request(paths), stdout_fd=w)
        finally:
            os.close(w)
            t.join()
        self.assertTrue(got[0].startswith(b"HTTP/1.1 200 OK\r\n"), got)
        # The failed send has its record when the reader was gone before the
        # reply filled the pipe; once the reply waited for room the log had
        # ended, and the record is lost.
        recs = res.messages()
        self.assertEqual(recs[0][0], "INFO")
        self.assertLessEqual(len(recs), 2, recs)
        # The system's text: Windows says "The pipe is being closed." (or, for
        # a named pipe, "No process is on the other end of the pipe."), Wine
        # "Pipe not connected." for the same thing.
        gone = {"posix": r".*[Bb]roken pipe.*",
                "windows": r"write: (The pipe is being closed|No process is on the other end of the pipe|"
                           r"Pipe not connected)\."}
        if len(recs) == 2:
            self.assertRegex(recs[-1][1], r"\AErrHandlingRequest Error while sending response %s:\Z" % gone[program.path_style])

    def test_stdin_closed_at_once(self):
        # End of input before the request line, or no standard input at all:
        # the read-failure reply at once, not after the time limit.
        # A closed descriptor: POSIX says so; Windows starts the program
        # without a standard input handle ("The handle is invalid."), while
        # Wine hands it one whose reads fail as "Invalid function.".
        closed = {"posix": ".*[Bb]ad file descriptor",
                  "windows": r"read: (The handle is invalid|Invalid handle|Invalid function|Incorrect function)\."}
        for name, kw, reason in [("empty input", {"stdin": b""}, "EOF"),
                                 ("closed descriptor", {"shell_redirect": "<&-"}, closed[program.path_style])]:
            with self.subTest(name):
                res = self.plugin(**kw)
                body = self.assertErrorReply(res, 500, "ErrFileSystemLogMsgListener", NIL_ID)
                self.assertTrue(body.startswith(b"ErrFileSystemLogMsgListener\n"), body)
                self.assertRegex(body.decode().splitlines()[-1], r"\A%s\Z" % reason)
                self.assertLess(res.elapsed, 10.0)
                self.assertMessages(res, [
                    ("ERROR", "ErrHandlingRequest Error details: ErrFileSystemLogMsgListener"),
                    ("ERROR", "ErrHandlingRequest Response failure: Status 500"),
                ])

    def test_request_trickled_past_the_limit(self):
        # One byte every 50 ms: the 400 ms limit passes long before the end of
        # the head. The time-limit reply goes out and the process ends while
        # the reading task still waits.
        self.set_timeout("400ms")
        req = request(task="[]")

        sent = []

        def trickle(pipe):
            for i in range(len(req)):
                pipe.write(req[i:i + 1])
                pipe.flush()
                sent.append(i)
                time.sleep(0.05)

        res = self.plugin(feed=trickle, timeout=30)
        self.assertEqual(self.assertErrorReply(res, 500, "ErrRequestNotReceive", NIL_ID), b"ErrRequestNotReceive")
        # The process ended while the request was still coming (the feeder
        # stopped at the broken pipe, or is still on its way).
        self.assertLess(len(sent), len(req), "the reply must not wait for the whole request")
        self.assertMessages(res, [
            ("ERROR", "ErrHandlingRequest Error while handle request ErrRequestNotReceive:"),
            ("ERROR", "ErrHandlingRequest Error details: ErrRequestNotReceive"),
            ("ERROR", "ErrHandlingRequest Response failure: Status 500"),
        ])

    def short_body(self):
        body = json.dumps([native(self.cfg)]).encode()
        head = request(body=body)[:-len(body)]
        return head, body

    def test_body_shorter_than_content_length_then_closed(self):
        # The request (its head) was taken; the command's body read fails at
        # the early end: a handler error reply with the reader's error.
        head, body = self.short_body()
        res = self.plugin(stdin=head + body[:5])
        self.assertEqual(self.assertErrorReply(res, 500, "unexpected EOF", "tx-fault"), b"unexpected EOF")
        self.assertMessages(res, [
            ("ERROR", "ErrProcessingTask error reading task input unexpected EOF"),
            ("ERROR", "ErrHandlingRequest Error while handle request unexpected EOF:"),
            ("ERROR", "ErrHandlingRequest Error details: unexpected EOF"),
            ("ERROR", "ErrHandlingRequest Response failure: Status 500"),
        ])

    def test_body_shorter_than_content_length_input_open(self):
        # The time limit also bounds the rest of the request, counted from
        # the start of the wait: with the head taken and the body short on an
        # open input, the body read fails at the limit (the reply of a failed
        # body read, with the request's id) and the process ends. Chunked
        # without its last chunk likewise. A body completed within the limit
        # is served.
        self.set_timeout("300ms")
        head, body = self.short_body()
        chunked_head = request(headers=["Transfer-Encoding: chunked"])
        chunks = b"%x\r\n%s\r\n" % (len(body), body)
        timed_out = [
            ("ERROR", "ErrProcessingTask error reading task input i/o timeout"),
            ("ERROR", "ErrHandlingRequest Error while handle request i/o timeout:"),
            ("ERROR", "ErrHandlingRequest Error details: i/o timeout"),
            ("ERROR", "ErrHandlingRequest Response failure: Status 500"),
        ]
        for name, first in [("short body", head + body[:5]), ("no last chunk", chunked_head + chunks)]:
            with self.subTest(name):
                def feed(pipe, first=first):
                    pipe.write(first)
                    pipe.flush()
                    time.sleep(2.0)  # open well past the limit; the plugin ends first

                res = self.plugin(feed=feed, timeout=30)
                self.assertEqual(self.assertErrorReply(res, 500, "i/o timeout", "tx-fault"), b"i/o timeout")
                self.assertGreaterEqual(res.elapsed, 0.3)
                self.assertLess(res.elapsed, 2.0, "the reply must not wait for the input to close")
                self.assertMessages(res, timed_out)

        # Within a longer limit the command waits for the body: the agent
        # completes it (a success reply) or closes its end (the body read
        # error), each while the input would otherwise stay open.
        self.set_timeout("5s")
        for name, rest, check in [
            ("completed", body[5:], lambda res: self.assertSuccess(res, count=1)),
            ("closed", None, lambda res: self.assertErrorReply(res, 500, "unexpected EOF", "tx-fault")),
        ]:
            with self.subTest(name):
                def feed(pipe, rest=rest):
                    pipe.write(head + body[:5])
                    pipe.flush()
                    time.sleep(0.5)
                    if rest is None:
                        return  # plugin.run() closes the input
                    pipe.write(rest)
                    pipe.flush()
                    time.sleep(2.0)

                res = self.plugin(feed=feed, timeout=30)
                self.assertGreaterEqual(res.elapsed, 0.5, "the command must wait for the body")
                self.assertLess(res.elapsed, 2.0)
                check(res)

    def test_body_deadline_counts_from_the_start_of_the_wait(self):
        # The head comes 0.9 s into a 1 s limit, then the body stalls: the
        # reply comes at the limit (1 s after start-up), not a whole limit
        # after the head (which would be at least 1.9 s after the start).
        self.set_timeout("1s")
        head, body = self.short_body()

        def feed(pipe):
            time.sleep(0.9)
            pipe.write(head + body[:5])
            pipe.flush()
            time.sleep(2.0)

        res = self.plugin(feed=feed, timeout=30)
        self.assertErrorReply(res, 500, "i/o timeout", "tx-fault")
        self.assertGreaterEqual(res.elapsed, 1.0)
        self.assertLess(res.elapsed, 1.9)

    def nonblocking_pipe(self, end):
        """A pipe whose read (end 0) or write (end 1) end is in non-blocking
        mode, a mode the plugin shares with the agent."""
        require_posix()
        import fcntl
        fds = os.pipe()
        fcntl.fcntl(fds[end], fcntl.F_SETFL, fcntl.fcntl(fds[end], fcntl.F_GETFL) | os.O_NONBLOCK)
        return fds

    def test_nonblocking_stdout_with_a_slow_reader(self):
        # A reply of well over a megabyte into a non-blocking pipe that a slow
        # reader drains: the plugin waits for room instead of giving up at a
        # full pipe, and the reply arrives whole.
        paths = [native(os.path.join(self.tmp, "missing-%05d-%s" % (i, "x" * 100))) for i in range(10000)]
        r, w = self.nonblocking_pipe(1)
        got = []

        def slow_reader():
            while True:
                b = os.read(r, 16384)
                if not b:
                    break
                got.append(b)
                time.sleep(0.001)
            os.close(r)

        t = threading.Thread(target=slow_reader)
        t.start()
        try:
            res = self.plugin(stdin=request(paths), stdout_fd=w, timeout=120)
        finally:
            os.close(w)
            t.join()
        res.out = b"".join(got)
        self.assertGreater(len(res.out), 1 << 20)
        entries = self.assertSuccess(res, count=len(paths))
        self.assertEqual([e["path"] for e in entries], paths)
        self.assertEqual([lvl for lvl, _ in res.messages()], ["INFO"])  # no failed write logged

    def test_nonblocking_stdin_with_a_late_request(self):
        # Nothing to read at first on a non-blocking input: the plugin waits
        # for the request (a head, then its body a little later) instead of
        # failing the read at once.
        r, w = self.nonblocking_pipe(0)
        head, body = self.short_body()

        def late_writer():
            time.sleep(0.3)
            os.write(w, head + body[:5])
            time.sleep(0.3)
            os.write(w, body[5:])
            time.sleep(0.5)
            os.close(w)

        t = threading.Thread(target=late_writer)
        t.start()
        try:
            res = self.plugin(stdin_fd=r)
        finally:
            os.close(r)
            t.join()
        # A one-entry success shows the wait: the path list is cut inside its
        # text until the second write. (No bound on the time: the writer's
        # pauses start before the plugin does.)
        self.assertSuccess(res, count=1)


class TimeLimitRace(FaultTest):
    """The time limit against input already waiting: whichever wins, exactly
    one complete reply, and only the winner's log records."""

    RUNS = 500
    EOF_RUNS = 200

    def start(self, limit_text, req):
        cfg = os.path.join(self.tmp, "cfg-%s.json" % limit_text)
        r, w = os.pipe()
        os.write(w, req)  # the whole input waits in the pipe before the start
        os.close(w)
        try:
            return plugin.run([native(cfg)], stdin_fd=r, env=self.env, cwd=self.tmp, timeout=30)
        finally:
            os.close(r)

    def one_run(self, limit_text, req):
        # The input waits in a pipe of ours here, so plugin.run() cannot give
        # it again: a failed start under Wine is made again from here.
        res = plugin.retried(lambda: self.start(limit_text, req))
        self.assertIsNotNone(res, "hang with limit %s" % limit_text)
        self.assertEqual(res.rc, 0, res.err[-1000:])
        reply = Reply(res.out)
        messages = [m for _, m in res.messages()]
        if reply.status == 500 and b"ErrRequestNotReceive" in res.out:
            self.assertEqual(self.assertErrorReply(res, 500, "ErrRequestNotReceive", NIL_ID), b"ErrRequestNotReceive")
            self.assertEqual(messages, ["ErrHandlingRequest Error while handle request ErrRequestNotReceive:",
                                        "ErrHandlingRequest Error details: ErrRequestNotReceive",
                                        "ErrHandlingRequest Response failure: Status 500"])
            return "time limit"
        if not req:
            body = self.assertErrorReply(res, 500, "ErrFileSystemLogMsgListener", NIL_ID)
            self.assertTrue(body.rstrip(b"\n").endswith(b"\nEOF"), body)
            self.assertEqual(messages, ["ErrHandlingRequest Error details: ErrFileSystemLogMsgListener",
                                        "ErrHandlingRequest Response failure: Status 500"])
            return "read failed"
        entries = self.assertSuccess(res, count=1)
        self.assertTrue(entries[0]["exists"])
        self.assertEqual([lvl for lvl, _ in res.messages()], ["INFO"])
        return "request"

    def test_limit_races_waiting_input(self):
        # A whole request waiting, under "0s" and limits of a few
        # microseconds; and input that is already at its end under "0s", where
        # the reading task's failure races the limit and may still be in its
        # read while the process ends.
        req = request([native(self.cfg)])
        limits = ["0s", "1us", "3us", "10us", "50us"]
        for text in limits:
            with open(os.path.join(self.tmp, "cfg-%s.json" % text), "w") as f:
                json.dump({"requestTimeout": text}, f)
        runs, eof_runs = self.RUNS, self.EOF_RUNS
        if program.wine:
            # A start under Wine costs ten times a native one (about 0.25 s
            # of a loaded 2-core machine): fewer rounds there, the full
            # count in the native builds.
            runs, eof_runs = runs // 4, eof_runs // 4
        plan = ([("0s", "0s", req)] * runs + [("us", limits[1 + i % 4], req) for i in range(runs)] +
                [("0s, input at its end", "0s", b"")] * eof_runs)
        tally = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outcomes = pool.map(lambda p: self.one_run(p[1], p[2]), plan)
            for (key, _, _), outcome in zip(plan, outcomes):
                tally.setdefault(key, {}).setdefault(outcome, 0)
                tally[key][outcome] += 1
        sys.stderr.write("outcomes: %s\n" % json.dumps(tally, sort_keys=True))
        self.assertEqual(sum(sum(v.values()) for v in tally.values()), len(plan))


class ChangingTree(FaultTest):
    """Another process deletes and creates files and directories while the
    plugin walks the tree: no crash, a success reply every time."""

    MUTATOR = r"""
import os, random, shutil, sys, time
root, stop_at = sys.argv[1], time.monotonic() + float(sys.argv[2])
rnd = random.Random(7)
while time.monotonic() < stop_at:
    d = os.path.join(root, "d%02d" % rnd.randrange(20))
    op = rnd.randrange(4)
    try:
        if op == 0:
            shutil.rmtree(d)
        elif op == 1:
            os.makedirs(os.path.join(d, "n%d" % rnd.randrange(5)), exist_ok=True)
            for i in range(50):
                with open(os.path.join(d, "n%d" % rnd.randrange(5), "f%03d" % i), "wb") as f:
                    f.write(b"x" * i)
        elif op == 2:
            for name in os.listdir(d)[:30]:
                p = os.path.join(d, name)
                os.unlink(p) if not os.path.isdir(p) else shutil.rmtree(p, True)
        else:
            os.rename(d, d + ".moved")
            os.rename(d + ".moved", d)
    except OSError:
        pass
"""

    def test_walk_while_tree_changes(self):
        root = os.path.join(self.tmp, "tree")
        for i in range(20):
            sub = os.path.join(root, "d%02d" % i, "n0")
            os.makedirs(sub)
            for j in range(100):
                with open(os.path.join(sub, "f%03d" % j), "wb") as f:
                    f.write(b"y" * j)
        mutator = subprocess.Popen([sys.executable, "-c", self.MUTATOR, root, "60"])
        try:
            for _ in range(15):
                paths = [root, os.path.join(root, "d00"), os.path.join(root, "d01", "n0")]
                res = self.plugin(stdin=request([native(p) for p in paths]), timeout=30)
                entries = self.assertSuccess(res, count=3)
                self.assertTrue(entries[0]["exists"])
                self.assertTrue(entries[0]["attributes"]["isDirectory"])
                for e in entries:
                    self.assertEqual(set(e) - {"attributes"}, {"path", "exists", "platform"})
        finally:
            mutator.kill()
            mutator.wait()

    # Files and directories come and go only below d*/m, deleted in bulk and
    # in random order; d*/n0 stays. A directory sometimes turns into a file
    # of the same name and back. No rename: an entry is never seen under two
    # names, so every true total lies between the two bounds below.
    BOUNDED_MUTATOR = r"""
import os, random, shutil, sys, time
root, stop_at = sys.argv[1], time.monotonic() + float(sys.argv[2])
rnd = random.Random(int(sys.argv[3]))
def fill(d, n):
    os.makedirs(d, exist_ok=True)
    for i in range(n):
        with open(os.path.join(d, "f%03d" % i), "wb") as f:
            f.write(b"z" * (i % 40))
while time.monotonic() < stop_at:
    m = os.path.join(root, "d%02d" % rnd.randrange(20), "m")
    op = rnd.randrange(4)
    try:
        if op == 0:
            shutil.rmtree(m)
        elif op == 1:
            fill(m, 150)
            for k in range(3):
                fill(os.path.join(m, "s%d" % k), 40)
        elif op == 2:
            names = os.listdir(m)
            rnd.shuffle(names)
            for name in names:
                p = os.path.join(m, name)
                shutil.rmtree(p, True) if os.path.isdir(p) else os.unlink(p)
        else:
            s = os.path.join(m, "s%d" % rnd.randrange(3))
            if os.path.isdir(s):
                shutil.rmtree(s)
                with open(s, "wb") as f:
                    f.write(b"w" * 40)
            else:
                os.unlink(s)
                fill(s, 40)
    except OSError:
        pass
"""

    def test_vanished_entries_never_collapse_a_total(self):
        # An entry deleted between the listing and its examination is no
        # longer part of the tree: the walk goes on without it. Before, about
        # one walk in ten here ended with the directory's own size.
        root = os.path.join(self.tmp, "tree")
        stable = 0
        for i in range(20):
            sub = os.path.join(root, "d%02d" % i, "n0")
            os.makedirs(sub)
            for j in range(100):
                with open(os.path.join(sub, "f%03d" % j), "wb") as f:
                    f.write(b"y" * j)
                stable += j
            # d*/m starts full, the mutators' work to undo.
            m = os.path.join(root, "d%02d" % i, "m")
            for sub, n in ((m, 150), (os.path.join(m, "s0"), 40), (os.path.join(m, "s1"), 40),
                           (os.path.join(m, "s2"), 40)):
                os.makedirs(sub, exist_ok=True)
                for j in range(n):
                    with open(os.path.join(sub, "f%03d" % j), "wb") as f:
                        f.write(b"z" * (j % 40))
        # d*/m at its fullest: 150 files of i % 40 bytes, and s0..s2 each 40
        # files of 0..39 bytes (or one file of 40).
        per_m = sum(i % 40 for i in range(150)) + 3 * max(sum(range(40)), 40)
        low, high = stable, stable + 20 * per_m
        own_size = os.stat(root).st_size
        mutators = [subprocess.Popen([sys.executable, "-c", self.BOUNDED_MUTATOR, root, "300", str(seed)])
                    for seed in (7, 8)]
        try:
            outside = []
            for run_no in range(60):
                self.assertTrue(all(m.poll() is None for m in mutators), "a mutator ended early")
                res = self.plugin(stdin=request([native(root)]), timeout=30)
                attrs = self.assertSuccess(res, count=1)[0]["attributes"]
                self.assertTrue(attrs["isDirectory"])
                total = attrs["sizeInBytes"]
                if not low <= total <= high or attrs.get("dirCount") != 20 or "fileCount" in attrs:
                    outside.append((run_no, total, attrs.get("dirCount"), res.err[-300:]))
            self.assertEqual(outside, [], "totals outside [%d, %d] (own size %d)" % (low, high, own_size))
        finally:
            for m in mutators:
                m.kill()
                m.wait()

    # Rewrites a file in place, in pieces, with one of two contents of the
    # same size, without pause.
    REWRITER = r"""
import os, sys, time
path, stop_at = sys.argv[1], time.monotonic() + float(sys.argv[2])
size, piece = os.path.getsize(path), 64 * 1024
fills = [bytes([65 + k]) * piece for k in range(2)]
fd, k = os.open(path, os.O_WRONLY), 0
while time.monotonic() < stop_at:
    k ^= 1
    for at in range(0, size, piece):
        os.pwrite(fd, fills[k], at)
"""

    def test_a_file_rewritten_while_hashed(self):
        # The size never changes: only the modification time can show the
        # writes. Every run gets its reply, and the reads that met a write
        # say so. (Which digests are torn cannot be told from outside: when
        # the writer is descheduled between two pieces, the mix it leaves is
        # a real, stable content of the file, and its digest is right.)
        path = os.path.join(self.tmp, "busy.bin")
        size = 8 * 1024 * 1024
        with open(path, "wb") as f:
            f.write(b"A" * size)
        self.env["FSO_HASHES"] = "sha256"
        writer = subprocess.Popen([sys.executable, "-c", self.REWRITER, path, "120"])
        try:
            seen = {}
            for _ in range(40):
                self.assertIsNone(writer.poll(), "the writer ended early")
                res = self.plugin(stdin=request([native(path)]), timeout=30)
                attrs = self.assertSuccess(res, count=1)[0]["attributes"]
                self.assertEqual(attrs["sizeInBytes"], size)
                self.assertTrue(("sha256" in attrs) != ("hashStatus" in attrs), attrs)
                got = "digest" if "sha256" in attrs else attrs["hashStatus"]
                seen[got] = seen.get(got, 0) + 1
            self.assertEqual(set(seen) - {"digest", "changed"}, set(), seen)
            self.assertGreater(seen.get("changed", 0), 0, seen)
        finally:
            writer.kill()
            writer.wait()

def remove_tree(path):
    # rm walks by directory handles: no depth limit, unlike a recursive walk here.
    subprocess.run(["rm", "-rf", "--", path], check=False)


class OddTrees(FaultTest):
    """Trees and files that break naive walkers and readers."""

    DEPTH = 5000
    WIDE = 200_000

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="fsa-fault-trees-")
        cls.make_wide()
        if not program.wine:
            cls.make_deep()

    @classmethod
    def make_deep(cls):
        # 5,000 levels, far beyond PATH_MAX: made level by level through handles.
        cls.deep = os.path.join(cls.shared, "deep")
        os.mkdir(cls.deep)
        fd = os.open(cls.deep, os.O_RDONLY | os.O_DIRECTORY)
        cls.deep_size = 0
        try:
            for level in range(cls.DEPTH):
                if level % 1000 == 0 or level == cls.DEPTH - 1:
                    data = b"z" * (level % 7 + 1)
                    f = os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=fd)
                    os.write(f, data)
                    os.close(f)
                    cls.deep_size += len(data)
                os.mkdir("d", dir_fd=fd)
                nfd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nfd
        finally:
            os.close(fd)

    @classmethod
    def make_wide(cls):
        # 200,000 entries in one directory, a few of them with content.
        cls.wide = os.path.join(cls.shared, "wide")
        os.mkdir(cls.wide)
        for i in range(cls.WIDE):
            os.mknod(os.path.join(cls.wide, "f%06d" % i))
        for i in range(0, cls.WIDE, 20_000):
            with open(os.path.join(cls.wide, "f%06d" % i), "wb") as f:
                f.write(b"w" * 11)
        os.mkdir(os.path.join(cls.wide, "sub"))
        cls.wide_size = 11 * (cls.WIDE // 20_000)

    @classmethod
    def tearDownClass(cls):
        remove_tree(cls.shared)

    def test_deep_tree(self):
        if program.wine:
            self.skipTest("Wine opens a file by its whole Unix path, which Linux limits to 4,096 bytes; "
                          "the tree is 10,000 characters deep (Windows allows 32,767)")
        res = self.plugin(stdin=request([self.deep]), timeout=120)
        [e] = self.assertSuccess(res, count=1)
        self.assertTrue(e["exists"], e)
        a = e["attributes"]
        self.assertEqual((a["isDirectory"], a["sizeInBytes"], a.get("fileCount"), a.get("dirCount")),
                         (True, self.deep_size, 1, 1))
        self.assertEqual([lvl for lvl, _ in res.messages()], ["INFO"])

    def test_wide_directory(self):
        res = self.plugin(stdin=request([native(self.wide)]), timeout=120)
        [e] = self.assertSuccess(res, count=1)
        a = e["attributes"]
        self.assertEqual((a["sizeInBytes"], a["fileCount"], a["dirCount"]), (self.wide_size, self.WIDE, 1))

    def test_link_loops(self):
        require_posix()
        os.symlink("self", os.path.join(self.tmp, "self"))
        os.symlink("pong", os.path.join(self.tmp, "ping"))
        os.symlink("ping", os.path.join(self.tmp, "pong"))
        cyc = os.path.join(self.tmp, "cyc")
        os.mkdir(cyc)
        os.symlink("..", os.path.join(cyc, "up"))
        os.symlink(".", os.path.join(cyc, "here"))
        os.symlink("loop", os.path.join(cyc, "loop"))
        with open(os.path.join(cyc, "data"), "wb") as f:
            f.write(b"12345")
        res = self.plugin(stdin=request([os.path.join(self.tmp, n) for n in ("self", "ping", "cyc")] +
                                        [os.path.join(cyc, "up", "cyc", "up", "cyc")]), timeout=30)
        e = self.assertSuccess(res, count=4)
        self.assertEqual([x["exists"] for x in e], [False, False, True, True])
        links = sum(os.lstat(os.path.join(cyc, n)).st_size for n in ("up", "here", "loop"))
        for a in (e[2]["attributes"], e[3]["attributes"]):
            # Links count as files and are never descended.
            self.assertEqual((a["sizeInBytes"], a["fileCount"], a.get("dirCount")), (5 + links, 4, None))

    def test_special_files(self):
        # A FIFO without a writer, an endless device, a socket, and the
        # plugin's own standard input: examined, never opened for reading.
        require_posix()
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        sock_path = os.path.join(self.tmp, "sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(sock_path)
        sock.listen(1)
        self.addCleanup(sock.close)
        box = os.path.join(self.tmp, "box")
        os.mkdir(box)
        os.mkfifo(os.path.join(box, "fifo"))
        os.symlink("/dev/zero", os.path.join(box, "zero"))
        paths = [fifo, "/dev/zero", "/dev/null", sock_path, "/dev/stdin", box]
        res = self.plugin(stdin=request(paths), timeout=20)
        e = self.assertSuccess(res, count=len(paths))
        self.assertEqual([x["path"] for x in e], paths)
        self.assertTrue(all(x["exists"] for x in e), e)
        for x in e[:4]:
            self.assertEqual(x["attributes"]["sizeInBytes"], 0, x)
            self.assertNotIn("isDirectory", x["attributes"])
            self.assertNotIn("fileVersion", x["attributes"])
        self.assertEqual(e[5]["attributes"]["fileCount"], 2)

    def test_invalid_utf8_paths(self):
        # Raw bytes that are not UTF-8 reach the file name from the body and
        # from an environment value; the reply stays valid UTF-8 with U+FFFD
        # for each such byte. A \udcff escape is a lone surrogate: U+FFFD, so
        # it does not name the file with the raw byte.
        require_posix()
        name = b"bad-\xff-\xc3(-\xe2\x82-\xed\xa0\x80.txt"
        folder = os.fsencode(self.tmp)
        with open(folder + b"/" + name, "wb") as f:
            f.write(b"abc")
        raw_path = folder + b"/" + name
        body = b'["' + raw_path + b'","%BADDIR%/' + name + b'","' + folder + b'/bad-\\udcff-.txt"]'
        env = dict(self.env)
        env[b"BADDIR"] = folder
        env[b"BADFILE"] = raw_path
        res = self.plugin(stdin=request(body=body), env=env)
        e = self.assertSuccess(res, count=3)
        self.assertEqual(e[0]["path"], replace_invalid_utf8(raw_path))
        self.assertIn("\ufffd\ufffd-\ufffd\ufffd\ufffd", e[0]["path"])  # per byte, not per run
        self.assertEqual([x["exists"] for x in e], [True, True, False])
        self.assertEqual(e[0]["attributes"]["sizeInBytes"], 3)
        self.assertEqual(e[1]["path"], "%BADDIR%/" + replace_invalid_utf8(name))
        self.assertTrue(all("\ufffd" in x["path"] for x in e))
        # The whole path from the environment, through the header this time.
        res = self.plugin(stdin=request(task=json.dumps(["%BADFILE%"])), env=env)
        [x] = self.assertSuccess(res, count=1)
        self.assertEqual((x["path"], x["exists"], x["attributes"]["sizeInBytes"]), ("%BADFILE%", True, 3))

    def test_extreme_time_stamps(self):
        # tmpfs keeps any 64-bit second count a caller sets; the reply must
        # still be written, each time a well-formed text.
        if not os.path.isdir("/dev/shm"):
            self.skipTest("no /dev/shm")
        import ctypes

        class timespec(ctypes.Structure):
            _fields_ = [("tv_sec", ctypes.c_int64), ("tv_nsec", ctypes.c_long)]

        libc = ctypes.CDLL(None, use_errno=True)
        folder = tempfile.mkdtemp(prefix="fsa-fault-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, folder, True)
        paths = []
        for name, sec in [("min", -(2 ** 63)), ("max", 2 ** 63 - 1)]:
            p = os.path.join(folder, name)
            open(p, "wb").close()
            times = (timespec * 2)(timespec(sec, 0), timespec(sec, 0))
            if libc.utimensat(-100, os.fsencode(p), times, 0) != 0 or os.stat(p).st_mtime != float(sec):
                self.skipTest("this file system does not keep such times")
            paths.append(p)
        res = self.plugin(stdin=request([native(p) for p in paths + [folder]]))
        e = self.assertSuccess(res, count=3)
        for x in e:
            for key in ("created", "lastModified", "lastAccessed"):
                self.assertRegex(x["attributes"][key], r"\A-?\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z\Z")
        if program.path_style == "posix":
            self.assertTrue(e[0]["attributes"]["lastModified"].startswith("-"))
            self.assertFalse(e[1]["attributes"]["lastAccessed"].startswith("-"))
        else:
            # Windows file times count 100 ns steps from 1601 without a sign;
            # Wine's own conversion of such Unix times wraps to odd but
            # valid ones (years 1970 and 60045 here).
            for x in e:
                self.assertFalse(any(x["attributes"][k].startswith("-") for k in ("created", "lastModified")), x)

    def test_path_of_64_kib(self):
        # Beyond any system's limit (Windows: 32,767 characters), even where
        # the dots would shorten it to the folder itself.
        folder, sep = native(self.tmp), "\\" if program.path_style == "windows" else "/"
        long_path = folder + sep + "a" * (65536 - len(folder) - 1)
        deep_dots = folder + (sep + ".") * ((65536 - len(folder)) // 2)
        res = self.plugin(stdin=request([long_path, deep_dots]))
        e = self.assertSuccess(res, count=2)
        self.assertEqual([(x["path"], x["exists"]) for x in e], [(long_path, False), (deep_dots, False)])
        self.assertEqual(len(e[0]["path"]), 65536)


class PatternTrees(FaultTest):
    """Pattern searches (opt-in) over trees that trap naive searches: a
    loop of links, a FIFO among the matches, a tree 10,000 levels deep."""

    DEPTH = 10_000

    def setUp(self):
        super().setUp()
        require_posix()
        self.env["FSO_PATTERNS"] = "true"

    def deep_tree(self):
        root = os.path.join(self.tmp, "deep")
        os.mkdir(root)
        self.addCleanup(remove_tree, root)
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(self.DEPTH):
                os.close(os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
                os.mkdir("d", dir_fd=fd)
                nfd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nfd
        finally:
            os.close(fd)
        return root

    def test_link_loop_and_fifo(self):
        cyc = os.path.join(self.tmp, "cyc")
        os.makedirs(os.path.join(cyc, "in"))
        os.symlink("..", os.path.join(cyc, "in", "up"))
        os.symlink(".", os.path.join(cyc, "here"))
        os.symlink("loop", os.path.join(cyc, "loop"))
        os.mkfifo(os.path.join(cyc, "in", "fifo"))  # no writer: an open would wait for ever
        res = self.plugin(stdin=request([os.path.join(cyc, "**", "*")]), timeout=30)
        [e] = self.assertSuccess(res, count=1)
        got = [m["path"][len(cyc) + 1:] for m in e["matches"]]
        # Links match as names and are never entered; the loop of one link
        # is examined as a requested path is: listed, but no file behind it.
        self.assertEqual(got, ["here", "in", "in/fifo", "in/up", "loop"])
        self.assertEqual([m["exists"] for m in e["matches"]], [True, True, True, True, False])
        self.assertNotIn("patternStatus", e)
        fifo = [m for m in e["matches"] if m["path"].endswith("fifo")][0]
        self.assertEqual(fifo["attributes"]["sizeInBytes"], 0)

    def test_deep_tree(self):
        root = self.deep_tree()
        # The default depth of "**" stops the search early, and says so.
        res = self.plugin(stdin=request([os.path.join(root, "**", "f")]), timeout=60)
        [e] = self.assertSuccess(res, count=1)
        self.assertEqual(e["matchCount"], 33)
        self.assertNotIn("patternStatus", e)
        self.assertIn("(patternMaxDepth)", res.err.decode())
        # Without that limit, the folders past the longest path the system
        # takes cannot be listed: the answer says it is partial.
        self.env["FSO_PATTERNMAXDEPTH"] = "100000"
        res = self.plugin(stdin=request([os.path.join(root, "**", "f")]), timeout=120)
        [e] = self.assertSuccess(res, count=1)
        self.assertEqual((e["patternStatus"], e["unlistedDirs"]), ("partial", 1))
        self.assertGreater(e["matchCount"], 1000)
        self.assertEqual((len(e["matches"]), e["truncated"]), (1000, True))


class BigRequests(FaultTest):
    """Requests far larger than any real one: answered, with peak memory in
    proportion to the input."""

    def setUp(self):
        super().setUp()
        # In a sanitizer build freed memory is held back for checking, which
        # would count every allocation ever made: measure live memory instead.
        self.env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"]))

    def peak_bound_kib(self, input_bytes):
        # Against a baseline run, so that sanitizer builds are measured fairly.
        base = self.plugin(stdin=request(task="[]"))
        self.assertSuccess(base, count=0)
        return base.maxrss_kib + (20 * input_bytes + (32 << 20)) // 1024

    def assertPeakWithin(self, res, bound_kib, input_bytes):
        if program.launcher and not program.wine:
            return  # the launcher, not the plugin, would be measured
        # Wine runs the program in the process it was started as (the
        # launcher execs Wine's loader): the peak is the plugin's, with
        # Wine's own libraries, which the baseline run holds too.
        sys.stderr.write("peak %d KiB for %d input bytes (bound %d KiB)\n" % (res.maxrss_kib, input_bytes, bound_kib))
        self.assertLess(res.maxrss_kib, bound_kib)

    def test_hundred_thousand_paths(self):
        real = native(self.cfg)
        paths = [native(os.path.join(self.tmp, "m%06d" % i)) for i in range(100_000)] + [real]
        req = request(paths)
        bound = self.peak_bound_kib(len(req))
        res = self.plugin(stdin=req, timeout=180)
        e = self.assertSuccess(res, count=len(paths))
        self.assertEqual([x["path"] for x in e], paths)
        self.assertEqual(sum(x["exists"] for x in e), 1)
        self.assertTrue(e[-1]["exists"])
        self.assertPeakWithin(res, bound, len(req))

    def test_ten_mib_header(self):
        # The task input itself (Base64) as a 10 MiB header field, and a
        # 10 MiB field of no meaning beside a small task input.
        n = 1010
        paths = [native(os.path.join(self.tmp, "p%04d-" % i + "q" * 7800)) for i in range(n)]
        task = base64.b64encode(json.dumps(paths).encode()).decode()
        self.assertGreater(len(task), 10 << 20)
        for name, req, count in [
            ("task input", request(task=task), n),
            ("other field", request(task=json.dumps([native(self.cfg)]), headers=["X-Filler: " + "f" * (10 << 20)]), 1),
        ]:
            with self.subTest(name):
                bound = self.peak_bound_kib(len(req))
                res = self.plugin(stdin=req, timeout=180)
                e = self.assertSuccess(res, count=count)
                if count == n:
                    self.assertEqual([x["path"] for x in e], paths)
                else:
                    self.assertTrue(e[0]["exists"])
                self.assertPeakWithin(res, bound, len(req))

    def test_endless_request_line(self):
        # /dev/zero as standard input: no line end ever comes. The request
        # line has its own 64 KiB cap, so the read-failure reply comes after
        # that much input, with memory near that of the same reply to an
        # empty input (building the error's detailed form has its own cost).
        base = self.plugin(stdin=b"")
        self.assertErrorReply(base, 500, "ErrFileSystemLogMsgListener", NIL_ID)
        fd = os.open("/dev/zero", os.O_RDONLY)
        try:
            res = self.plugin(stdin_fd=fd, timeout=60)
        finally:
            os.close(fd)
        body = self.assertErrorReply(res, 500, "ErrFileSystemLogMsgListener", NIL_ID)
        self.assertEqual(body.decode().splitlines()[-1], "request line too long")
        self.assertPeakWithin(res, base.maxrss_kib + 8 * 1024, 64 << 10)

    def test_body_over_the_cap(self):
        # A body declared longer than 64 MiB fails when the command reads it,
        # before any of it is taken: the reply of a failed body read. One of
        # exactly 64 MiB is taken (here it is short, hence its own error).
        for declared, code in [((64 << 20) + 1, "request body too large"), (64 << 20, "unexpected EOF")]:
            with self.subTest(declared=declared):
                req = request(headers=["Content-Length: %d" % declared]) + b'["x"]'
                res = self.plugin(stdin=req)
                self.assertEqual(self.assertErrorReply(res, 500, code, "tx-fault"), code.encode())
                self.assertEqual(res.messages()[0], ("ERROR", "ErrProcessingTask error reading task input " + code))


_sanitized = None


def sanitized_build():
    """Whether the program carries AddressSanitizer, whose shadow memory
    needs terabytes of address space."""
    global _sanitized
    if _sanitized is None:
        with open(program.exe, "rb") as f:
            _sanitized = b"__asan_init" in f.read()
    return _sanitized


class OutOfMemory(FaultTest):
    """Too little memory for what was asked: a reply (or the configuration
    error records), exit status 0, never an abort."""

    LIMIT = 64 << 20  # bytes of address space; a small request needs far less

    def limited(self, **kw):
        if program.launcher or program.path_style != "posix":
            self.skipTest("the address-space limit is set on a directly started POSIX process")
        if sanitized_build():
            self.skipTest("AddressSanitizer reserves terabytes of address space: "
                          "no address-space limit (RLIMIT_AS) leaves it room to start")
        return self.plugin(address_limit=self.LIMIT, timeout=120, **kw)

    def test_configuration_size_cap(self):
        # Refused unread above 1 MiB, with the two configuration records;
        # exactly 1 MiB is still read.
        text = json.dumps({"requestTimeout": "30s"})
        for name, size, refused in [("1 MiB", 1 << 20, False), ("1 MiB and a byte", (1 << 20) + 1, True)]:
            with self.subTest(name):
                with open(self.cfg, "w") as f:
                    f.write(text + " " * (size - len(text)))
                res = self.plugin(stdin=request(task=json.dumps([native(self.cfg)])))
                if not refused:
                    self.assertSuccess(res, count=1)
                    continue
                self.assertEqual(res.out, b"")
                reason = "read %s: larger than 1048576 bytes" % native(self.cfg)
                self.assertMessages(res, [
                    ("ERROR", "ReadConfigFromJSON Reading configuration from JSON (%s) failed: %s"
                     % (native(self.cfg), reason)),
                    ("ERROR", "ErrFetchingData Unable to process Request " + reason),
                ])

    def test_huge_configuration(self):
        # 3 GiB (sparse) used to be reserved whole before reading.
        os.truncate(self.cfg, 3 << 30)
        res = self.limited(stdin=request(task="[]"))
        self.assertEqual(res.out, b"")
        self.assertEqual([m.split(" ", 1)[0] for _, m in res.messages()], ["ReadConfigFromJSON", "ErrFetchingData"])

    def test_task_beyond_memory(self):
        # Two million paths need far more than the limit: the failed task's
        # reply. A small request under the same limit is answered, so the
        # limit is what the large one runs into.
        small = self.limited(stdin=request([native(self.cfg)]))
        self.assertTrue(self.assertSuccess(small, count=1)[0]["exists"])
        res = self.limited(stdin=request(body=b"[" + b",".join([b'""'] * 2_000_000) + b"]"))
        self.assertEqual(self.assertErrorReply(res, 500, "ErrProcessingTask", "tx-fault"), b"ErrProcessingTask")
        self.assertMessages(res, [
            ("INFO", re.compile(r"\Areceived request body \(6000001 bytes\): \[\"\",")),
            ("ERROR", "ErrProcessingTask out of memory while handling the task input"),
            ("ERROR", "ErrHandlingRequest Error while handle request ErrProcessingTask:"),
            ("ERROR", "ErrHandlingRequest Error details: ErrProcessingTask"),
            ("ERROR", "ErrHandlingRequest Response failure: Status 500"),
        ])

    def test_request_head_beyond_memory(self):
        # A 100 MiB field fits the head's cap but not the memory: a failed read.
        def feed(pipe):
            pipe.write(b"POST /filesystem/command HTTP/1.1\r\nX-Filler: ")
            chunk = b"f" * (1 << 20)
            for _ in range(100):
                pipe.write(chunk)
            pipe.write(b"\r\nQuillmont-Plugin-Task-Input: []\r\n\r\n")

        res = self.limited(feed=feed)
        body = self.assertErrorReply(res, 500, "ErrFileSystemLogMsgListener", NIL_ID)
        self.assertTrue(body.startswith(b"ErrFileSystemLogMsgListener\n"), body[:200])
        self.assertEqual(body.rstrip(b"\n").rsplit(b"\n", 1)[-1], b"out of memory")


class LogRecords(FaultTest):
    """Whatever the request holds, every log record is one line, and the log
    stays small enough not to block the reply."""

    def unreadable_file(self):
        """A regular file whose content cannot be read (its first page is
        never mapped), one WARN record per hash. Under Wine the file is
        opened by the Wine server, so /proc/self there would be the server's
        own file, another file than the one the plugin examined: the
        reply would rightly say "changed". /proc/1 is the same file for
        both."""
        mem = "/proc/1/mem" if program.wine else "/proc/self/mem"
        if not os.path.exists(mem):
            self.skipTest("needs " + mem)
        return native(mem)

    def test_stdout_read_before_stderr(self):
        # The agent reads standard output to its end before it looks at
        # standard error: a log as large as a 10 MB task input would fill the
        # error pipe and hold the reply back for ever.
        head = json.dumps([native(self.cfg)])[:-1]
        task = head + " " * (10_000_000 - len(head) - 1) + "]"
        res = self.read_stdout_first(request(task=task))
        self.assertTrue(self.assertSuccess(res, count=1)[0]["exists"])
        self.assertMessages(res, [("INFO", "received request body (%d bytes): %s..." % (len(task), task[:4096]))])

    def test_stdout_read_before_a_log_larger_than_the_pipe(self):
        # One record per file that cannot be hashed: 3,000 of them fill the
        # error pipe several times over. The reply comes first, the whole
        # log after it.
        mem = self.unreadable_file()
        self.env["FSO_HASHES"] = "sha256"
        paths = [mem] * 3000
        res = self.read_stdout_first(request(paths))
        entries = self.assertSuccess(res, count=len(paths))
        self.assertEqual({e["attributes"].get("hashStatus") for e in entries}, {"unreadable"})
        warnings = [m for lvl, m in res.messages() if lvl == "WARN"]
        self.assertTrue(warnings and all(m.startswith("hashing file: %s, with error: " % mem) for m in warnings),
                        warnings[:1])
        if program.wine:
            # Wine keeps the process's own Unix descriptor of standard output
            # open when the program closes its handle: the agent sees the
            # end of the reply only at the end of the process, after the
            # grace, with the log as far as the error pipe held it.
            notes.wine("a run reading standard output first saw its end only at the end of the process (Wine "
                       "keeps its own descriptor of it open): the reply was whole, the log not checked whole")
            return
        self.assertEqual(len(warnings), len(paths))
        self.assertGreater(len(res.err), 4 * 65536)

    def test_stderr_never_read(self):
        # An agent that takes the reply and waits for the end without ever
        # reading standard error: the process still ends (after a grace of
        # a few seconds for the records), with the reply complete.
        self.env["FSO_HASHES"] = "sha256"
        paths = [self.unreadable_file()] * 3000
        proc = subprocess.Popen(program.launcher + [program.exe, native(self.cfg)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, cwd=self.tmp)
        try:
            proc.stdin.write(request(paths))
            proc.stdin.close()
            out = proc.stdout.read()
            try:
                rc = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                self.fail("the process did not end with its error stream unread")
        finally:
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(rc, 0)
        self.assertSuccess(Result(rc, out, b"", 0, 0), count=len(paths))

    def read_stdout_first(self, req, **kw):
        """Runs the plugin as an agent that reads standard output to its end,
        then standard error (killed after 60 s)."""
        return self.read_in_order(req, "out", **kw)

    def read_in_order(self, req, first, preexec_fn=None, timeout=60):
        """Runs the plugin as an agent that reads one stream to its end, then
        the other (first: "out" or "err"); killed after timeout seconds. The
        result holds the plugin's peak memory."""
        proc = subprocess.Popen(program.launcher + [program.exe, native(self.cfg)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env, cwd=self.tmp, preexec_fn=preexec_fn)
        watchdog = threading.Timer(timeout, proc.kill)
        watchdog.start()

        def write_all():
            try:
                proc.stdin.write(req)
                proc.stdin.close()
            except OSError:
                pass

        writer = threading.Thread(target=write_all, daemon=True)
        writer.start()
        try:
            if first == "out":
                out = proc.stdout.read()
                err = proc.stderr.read()
            else:
                err = proc.stderr.read()
                out = proc.stdout.read()
            _, status, rusage = os.wait4(proc.pid, 0)
            proc.returncode = rc = os.waitstatus_to_exitcode(status)
        finally:
            watchdog.cancel()
            writer.join(10)
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(rc, 0, "killed after %d s: the reply or the log was held back" % timeout)
        return Result(rc, out, plugin.without_wine_exit_noise(err), 0, rusage.ru_maxrss)

    def unhashable(self, n=3000):
        """A request for n files that cannot be hashed: one WARN record each,
        a log far larger than a pipe."""
        self.env["FSO_HASHES"] = "sha256"
        return request([self.unreadable_file()] * n)

    def test_stderr_read_before_stdout(self):
        # The agent reads standard error to its end, then standard output,
        # and the reply is larger than the output pipe: the log ends before
        # the reply is written, so its end comes while the reply waits.
        if program.wine:
            self.skipTest("Wine keeps its own Unix descriptor of standard error open when the program closes its "
                          "handle: the log's end comes only with the end of the process")
        with self.subTest("paths that do not exist"):
            paths = [native(os.path.join(self.tmp, "missing-%05d-%s" % (i, "x" * 80))) for i in range(3000)]
            res = self.read_in_order(request(paths), "err", timeout=30)
            self.assertGreater(len(res.out), 4 * 65536)
            self.assertEqual([e["exists"] for e in self.assertSuccess(res, count=len(paths))], [False] * len(paths))
            self.assertEqual([lvl for lvl, _ in res.messages()], ["INFO"])
        with self.subTest("a pattern's matches, examined on threads of their own"):
            # No thread that examined matches may keep standard error open.
            root = os.path.join(self.tmp, "matches")
            for d in range(30):
                os.makedirs(os.path.join(root, "d%02d" % d))
                for f in range(100):
                    with open(os.path.join(root, "d%02d" % d, "f%03d.dat" % f), "wb") as out:
                        out.write(b"x")
            self.env["FSO_PATTERNS"] = "true"
            try:
                res = self.read_in_order(request([native(os.path.join(root, "**", "*.dat"))]), "err", timeout=30)
            finally:
                del self.env["FSO_PATTERNS"]
            self.assertGreater(len(res.out), 3 * 65536)  # 1,000 matches listed
            entry, = self.assertSuccess(res, count=1)
            self.assertEqual(entry["matchCount"], 3000)

    def test_stderr_on_a_terminal_never_read(self):
        # Standard error on a terminal nobody reads (a pty whose other side
        # is never read): the records wait on their own thread, the reply
        # comes, and the process ends after its grace for the log.
        require_posix()
        req = self.unhashable()
        master, slave = os.openpty()
        try:
            proc = subprocess.Popen([program.exe, self.cfg], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=slave,
                                    env=self.env, cwd=self.tmp)
            os.close(slave)
            slave = -1
            watchdog = threading.Timer(30, proc.kill)
            watchdog.start()
            try:
                proc.stdin.write(req)
                proc.stdin.close()
                out = proc.stdout.read()
                rc = proc.wait()
            finally:
                watchdog.cancel()
                proc.stdout.close()
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(rc, 0, "killed after 30 s: a terminal that takes no output held the process")
        self.assertSuccess(Result(rc, out, b"", 0, 0), count=3000)

    def test_stdin_and_stdout_one_socket(self):
        # One socket for the request and the reply: its sending side is shut
        # down once the reply is out, so the agent sees the reply's end
        # while the process still waits for its unread log.
        require_posix()
        req = self.unhashable()
        ours, theirs = socket.socketpair()
        try:
            proc = subprocess.Popen([program.exe, self.cfg], stdin=theirs, stdout=theirs, stderr=subprocess.PIPE,
                                    env=self.env, cwd=self.tmp)
            theirs.close()
            watchdog = threading.Timer(30, proc.kill)
            watchdog.start()
            try:
                ours.sendall(req)
                chunks = []
                while True:
                    b = ours.recv(1 << 16)
                    if not b:
                        break
                    chunks.append(b)
                seen_end = time.monotonic()
                rc = proc.wait()  # standard error is never read: the grace for the log runs out
                ended = time.monotonic()
            finally:
                watchdog.cancel()
                proc.stderr.close()
        finally:
            ours.close()
            theirs.close()
        self.assertEqual(rc, 0)
        self.assertSuccess(Result(rc, b"".join(chunks), b"", 0, 0), count=3000)
        self.assertGreater(ended - seen_end, 2.0, "the reply's end came only with the end of the process")

    def test_stderr_sent_to_stdout(self):
        # 2>&1: one pipe for both, read only after a while (the log is then
        # larger than the pipe, and its records wait while the reply is
        # due). The records come first, then the reply, whole.
        req = self.unhashable()
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                proc = subprocess.Popen(program.launcher + [program.exe, native(self.cfg)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env, cwd=self.tmp)
                watchdog = threading.Timer(60, proc.kill)
                watchdog.start()
                try:
                    writer = threading.Thread(target=lambda: (proc.stdin.write(req), proc.stdin.close()), daemon=True)
                    writer.start()
                    time.sleep(2)
                    both = proc.stdout.read()
                    rc = proc.wait()
                    writer.join(10)
                finally:
                    watchdog.cancel()
                    proc.stdout.close()
                self.assertEqual(rc, 0)
                at = both.find(b"HTTP/1.1 ")
                self.assertGreaterEqual(at, 0)
                log = Result(rc, b"", plugin.without_wine_exit_noise(both[:at]), 0, 0)
                self.assertEqual(len([lvl for lvl, _ in log.messages() if lvl == "WARN"]), 3000)
                self.assertSuccess(Result(rc, both[at:], b"", 0, 0), count=3000)

    def test_a_deep_failed_walk_logs_little(self):
        # Each failed walk logs the path where it stopped: 750 KB for a tree
        # 3,000 levels deep. A 16 KiB request naming it 600 times (450 MB of
        # paths), with the agent reading standard output first: every record
        # is capped, the queue is bounded (the rest dropped, and counted in a
        # record), and the peak stays within 3x the reply + 32 MiB.
        require_posix()
        top = os.path.join(self.tmp, "t")
        os.mkdir(top)
        self.addCleanup(remove_tree, top)
        self.addCleanup(subprocess.run, ["chmod", "-R", "u+rwx", "--", top], check=False)
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(3000):
                name = "d" * 249
                os.mkdir(name, dir_fd=fd)
                nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nfd
            os.chmod(fd, 0)  # the walk stops at the bottom
        finally:
            os.close(fd)
        drop = None
        if os.geteuid() == 0:
            # Root reads any folder: the plugin runs as nobody.
            os.chmod(self.tmp, 0o755)

            def drop():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
        n = 600
        req = request([top] * n)
        base = self.read_stdout_first(request(task="[]"), preexec_fn=drop)
        self.assertSuccess(base, count=0)
        res = self.read_stdout_first(req, preexec_fn=drop, timeout=400)
        e = self.assertSuccess(res, count=n)
        self.assertTrue(all(x["exists"] and x["attributes"]["isDirectory"] for x in e))
        bound = base.maxrss_kib + (3 * len(res.out) + (32 << 20)) // 1024
        sys.stderr.write("peak %d KiB (baseline %d KiB, reply %d bytes, log %d bytes; bound %d KiB)\n"
                         % (res.maxrss_kib, base.maxrss_kib, len(res.out), len(res.err), bound))
        # A sanitizer's shadow memory and quarantine make the peak no measure
        # of the plugin's own memory there.
        if not sanitized_build():
            self.assertLess(res.maxrss_kib, bound)
        recs = res.messages()
        walks = [m for lvl, m in recs if lvl == "ERROR" and "gathering size for directory" in m]
        dropped = [int(re.match(r"(\d+) log records dropped", m).group(1)) for lvl, m in recs
                   if lvl == "WARN" and re.match(r"\d+ log records dropped", m)]
        self.assertTrue(walks)
        self.assertTrue(all(m.endswith(" bytes)") and len(m) < 8192 + 64 for m in walks), walks[0][-80:])
        self.assertEqual(len(dropped), 1, recs[-1])
        self.assertEqual(len(walks) + dropped[0], n)
        self.assertLessEqual(len(res.err), (4 << 20) + 65536 + 16384)

    def test_control_characters_stay_in_their_record(self):
        # A line feed in the task input and CR, ESC and NUL in the request id
        # write no record of their own; the reply's id field carries spaces.
        txid = "id\r\x1b[2K\x00end"
        task = json.dumps([native(self.cfg)]) + "\n2019/03/05 14:07:09.000123 h FILESYSTEM-PLUGIN x command.cpp:1: ERROR  forged"
        req = ("POST /filesystem/command HTTP/1.1\r\nX-Request-Id: %s\r\nContent-Length: %d\r\n\r\n%s"
               % (txid, len(task), task)).encode()
        res = self.plugin(stdin=req)
        # Logged before it is read as JSON, which it is not.
        reply = Reply(res.out)
        self.assertEqual(reply.status, 500)
        self.assertEqual(dict(reply.fields)["X-Request-Id"], "id  [2K end")
        lines = res.err.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, len(res.messages()), res.err)
        shown = " id\\r\\x1b[2K\\x00end "
        self.assertTrue(all(shown in line for line in lines[:-1]), res.err)
        self.assertEqual(res.messages()[0], ("INFO", "received request body: " + task.replace("\n", "\\n")))


def main():
    _, rest = plugin.parse_options(sys.argv[1:])
    prog = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    notes.report()
    sys.exit(not prog.result.wasSuccessful())


if __name__ == "__main__":
    main()
