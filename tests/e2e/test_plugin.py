#!/usr/bin/env python3
"""End-to-end tests: the built plugin run as the agent runs it.

A request goes to standard input, the reply comes from standard output, the
log from standard error, and the exit status is checked. Every test works in
a temporary folder of its own, with a configuration file and the FSO_*
variables set explicitly.

    test_plugin.py --exe PATH [--launcher=CMD] [--path-style=posix|windows] [unittest args]

The options are those of tests/support/plugin.py.
"""

import base64
import datetime
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import notes, pe_image, plugin, signed_images  # noqa: E402
from support.plugin import native, program  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NIL_ID = "00000000-0000-0000-0000-000000000000"

RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z")


def load_metadata():
    with open(os.path.join(SOURCE_DIR, "metadata", "build_metadata.json"), encoding="utf-8") as f:
        return json.load(f)


def join(*parts):
    return ("\\" if program.path_style == "windows" else "/").join(parts)


def last_element(path):
    return re.split(r"[\\/]", path)[-1]


def json_string(s):
    """A JSON string as the plugin writes it: <, > and & escaped."""
    out = json.dumps(s, ensure_ascii=False)
    return out.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def rfc3339(ns):
    """An RFC 3339 UTC time from nanoseconds, fraction without trailing zeros."""
    if program.path_style == "windows":
        ns -= ns % 100  # file times have 100 ns steps there
    sec, frac = divmod(ns, 1_000_000_000)
    t = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=sec)
    out = t.strftime("%Y-%m-%dT%H:%M:%S")
    if frac:
        out += "." + ("%09d" % frac).rstrip("0")
    return out + "Z"


def parse_rfc3339(text):
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)", text)
    if not m:
        raise ValueError("not an RFC 3339 time: %r" % text)
    base = datetime.datetime.fromisoformat(m.group(1) + ("+00:00" if m.group(3) == "Z" else m.group(3)))
    frac = int((m.group(2) or "0").ljust(9, "0"))
    return base.timestamp() + frac / 1e9


def request(path="/filesystem/command", txid="tx-1", task_header=None, body=None, extra=""):
    lines = ["POST %s HTTP/1.1" % path, "Host: localhost"]
    if txid is not None:
        lines.append("X-Request-Id: " + txid)
    if task_header is not None:
        lines.append("Quillmont-Plugin-Task-Input: " + task_header)
    body = (body or "").encode("utf-8")
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n" + extra + "\r\n").encode("utf-8") + body


def error_reply(status, code, txid, body=None):
    reason = {404: "Not Found", 500: "Internal Server Error"}[status]
    return (
        "HTTP/1.1 %d %s\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Quillmont-Plugin-Broker-Path: /errors\r\nQuillmont-Plugin-Error-Code: %s\r\nX-Request-Id: %s\r\n\r\n%s"
        % (status, reason, code, txid, code if body is None else body)
    ).encode("utf-8")


class PluginTest(unittest.TestCase):
    """Runs the plugin in a temporary folder with a clean FSO_* environment."""

    def setUp(self):
        self.tmp = plugin.fresh_folder(self, "fsa-e2e-")
        self.env = plugin.clean_environment()
        self.cfg = os.path.join(self.tmp, "cfg.json")
        self.write_config({"pluginPath": {"command": "/filesystem/command"},
                           "agentPath": {"data": "/filesystem"}, "requestTimeout": "10s"})

    def write_config(self, obj, path=None):
        with open(path or self.cfg, "w", encoding="utf-8") as f:
            f.write(obj if isinstance(obj, str) else json.dumps(obj))

    def run_plugin(self, args, stdin=b"", argv0=None, keep_stdin_open=False, stdout=None, timeout=20,
                   exe=None, launcher=None):
        """Runs the program with args after argument 0 (exe and launcher:
        another program than the one under test). stdin is written and
        closed, or left open when keep_stdin_open is set; stdout: a
        descriptor to write to instead of the collected pipe. A failed start
        under Wine is made again (plugin.run)."""
        exe = exe or program.exe
        if argv0 is not None:
            # Argument 0 is the program's path as started: start it through a link.
            link = os.path.join(self.tmp, argv0)
            os.symlink(exe, link)
            exe = link
        res = plugin.run(args, stdin=stdin, keep_stdin_open=keep_stdin_open, stdout_fd=stdout, env=self.env,
                         cwd=self.tmp, timeout=timeout, exe=exe, launcher=launcher)
        if res is None:
            self.fail("the plugin did not end within %ss%s"
                      % (timeout, " with standard input open" if keep_stdin_open else ""))
        return res

    def assertRecords(self, result, want):
        """want: (level, txid, message or compiled pattern) per record, in order."""
        recs = result.records()
        got = [(r["level"], r["txid"], r["msg"]) for r in recs]
        self.assertEqual(len(got), len(want), "log records: %r" % got)
        for (level, txid, msg), w in zip(got, want):
            self.assertEqual(level, w[0].ljust(6), got)
            self.assertEqual(txid, w[1], got)
            if isinstance(w[2], str):
                self.assertEqual(msg, w[2], got)
            else:
                self.assertRegex(msg, w[2])
        for r in recs:
            self.assertEqual(r["service"], "FILESYSTEM-PLUGIN")
            self.assertNotEqual(r["host"], "")
        return recs


class SuccessReply(PluginTest):
    """The success reply, byte for byte, for a small tree."""

    def make_tree(self):
        root = os.path.join(self.tmp, "tree")
        os.makedirs(os.path.join(root, "sub"))
        files = {"a.txt": b"hello", "empty.bin": b"", os.path.join("sub", "c.txt"): b"twelve bytes",
                 os.path.join("sub", "d.txt"): b"abc"}
        for name, data in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        # Fixed times (set after the children exist, deepest first) make the
        # expected texts independent of the clock; one has a zero fraction.
        times = {
            os.path.join(root, "a.txt"): (1_700_000_100_987_654_300, 1_700_000_000_123_456_789),
            os.path.join(root, "empty.bin"): (1_600_000_000_000_000_000, 1_600_000_000_000_000_000),
            os.path.join(root, "sub", "c.txt"): (1_500_000_000_100_000_000, 1_500_000_000_200_000_000),
            os.path.join(root, "sub", "d.txt"): (1_500_000_000_300_000_000, 1_500_000_000_400_000_000),
            os.path.join(root, "sub"): (1_650_000_000_500_000_000, 1_650_000_000_000_000_000),
            root: (1_660_000_000_000_001_000, 1_660_000_000_250_000_000),
        }
        return root, times

    @staticmethod
    def set_times(times):
        for p, (atime, mtime) in times.items():
            os.utime(p, ns=(atime, mtime))

    def expected_body(self, entries, stats, created):
        """entries: (requested path, real path or None); stats: os.stat of
        the real paths taken before the run (a walk may move access times);
        created: the creation times the reply gave, checked, in order."""
        parts = []
        created = iter(created)
        for req, real in entries:
            if real is None:
                parts.append('{"path":%s,"exists":false,"platform":"windows"}' % json_string(req))
                continue
            st = stats[real]
            is_dir = os.path.isdir(real)
            attrs = []
            if is_dir:
                attrs.append('"isDirectory":true')
                total, files, dirs = 0, 0, 0
                for dirpath, dirnames, filenames in os.walk(real):
                    total += sum(os.lstat(os.path.join(dirpath, f)).st_size for f in filenames)
                with os.scandir(real) as it:
                    for e in it:
                        if e.is_dir(follow_symlinks=False):
                            dirs += 1
                        else:
                            files += 1
                size = total
            else:
                size = st.st_size
            attrs.append('"sizeInBytes":%d' % size)
            attrs.append('"created":"%s"' % next(created))
            attrs.append('"lastModified":"%s"' % rfc3339(st.st_mtime_ns))
            attrs.append('"lastAccessed":"%s"' % rfc3339(st.st_atime_ns))
            if is_dir:
                if files:
                    attrs.append('"fileCount":%d' % files)
                if dirs:
                    attrs.append('"dirCount":%d' % dirs)
            parts.append('{"path":%s,"exists":true,"platform":"windows","attributes":{%s}}'
                         % (json_string(req), ",".join(attrs)))
        return "[" + ",".join(parts) + "]"

    def check_created(self, body, before, after, count):
        """The creation times: well formed, UTC, and within the run of the test."""
        created = re.findall(r'"created":"([^"]*)"', body)
        self.assertEqual(len(created), count, body)
        if program.wine:
            # Wine 8 answers the creation time with the last-write time, even
            # where the file system keeps a birth time; the test sets the
            # last-write times to days in the past.
            pairs = re.findall(r'"created":"([^"]*)","lastModified":"([^"]*)"', body)
            self.assertEqual(len(pairs), count, body)
            for c, m in pairs:
                self.assertEqual(c, m, body)
            notes.wine("creation times checked as equal to last-write times (Wine's answer), not against "
                      "the time of the test")
            return created
        for c in created:
            self.assertRegex(c, RFC3339_UTC)
            # The tree was made (or its status changed) while this test ran;
            # file systems stamp with a coarse clock, hence the slack.
            self.assertGreaterEqual(parse_rfc3339(c), before - 2, c)
            self.assertLessEqual(parse_rfc3339(c), after + 2, c)
        return created

    def test_tree_reply_byte_for_byte(self):
        before = time.time()
        root, times = self.make_tree()
        self.set_times(times)
        after = time.time()
        self.env["FSA_E2E_TREE"] = native(root)
        # Each directory is requested before anything lists it, so that its
        # access time is still the one set above.
        entries = [
            ("%FSA_E2E_TREE%" + join("", "sub"), os.path.join(root, "sub")),
            (native(os.path.join(root, "a.txt")), os.path.join(root, "a.txt")),
            (native(os.path.join(root, "empty.bin")), os.path.join(root, "empty.bin")),
            (native(os.path.join(root, "missing-<&>")), None),
            (native(root), root),
        ]
        paths = json.dumps([e[0] for e in entries])
        for name, req in [
            ("plain JSON in the header", request(txid="tx-ok", task_header=paths)),
            ("Base64 in the body", request(txid="tx-ok", body=base64.b64encode(paths.encode()).decode())),
        ]:
            with self.subTest(name):
                self.set_times(times)
                stats = {e[1]: os.stat(e[1]) for e in entries if e[1]}
                res = self.run_plugin([native(self.cfg)], req)
                self.assertEqual(res.rc, 0)
                head, sep, body = res.out.partition(b"\r\n\r\n")
                self.assertEqual(sep, b"\r\n\r\n", res.out)
                self.assertEqual(
                    head + sep,
                    b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
                    b"Quillmont-Plugin-Broker-Path: /filesystem\r\nQuillmont-Plugin-Persist-Data: true\r\n"
                    b"X-Request-Id: tx-ok\r\n\r\n")
                text = body.decode("utf-8")
                created = self.check_created(text, before, after, 4)
                self.assertEqual(text, self.expected_body(entries, stats, created))
                received = paths if "header" in name else base64.b64encode(paths.encode()).decode()
                self.assertRecords(res, [("INFO", "tx-ok", "received request body: " + received)])

    def test_empty_list_and_settings_from_environment(self):
        # No paths in the file: command and data paths come from FSO_* variables.
        self.write_config({"requestTimeout": "10s"})
        self.env["FSO_COMMAND_PATH"] = "/custom/cmd"
        self.env["FSO_DATA_PATH"] = "/custom/data"
        res = self.run_plugin([native(self.cfg)], request(path="/custom/cmd", txid="e", task_header="[]"))
        self.assertEqual(res.rc, 0)
        self.assertEqual(
            res.out,
            b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
            b"Quillmont-Plugin-Broker-Path: /custom/data\r\nQuillmont-Plugin-Persist-Data: true\r\n"
            b"X-Request-Id: e\r\n\r\n[]")

    def test_configuration_from_working_directory(self):
        # Without arguments, and with an empty first argument, the default
        # file name in the working directory is read.
        self.write_config({"pluginPath": {"command": "/from/cwd"}},
                          os.path.join(self.tmp, "filesystem_agent_plugin_cfg.json"))
        for args in ([], ["", "b.log"]):
            with self.subTest(args=args):
                res = self.run_plugin(args, request(path="/from/cwd", txid="w", task_header="[]"))
                self.assertEqual(res.rc, 0)
                self.assertTrue(res.out.startswith(b"HTTP/1.1 200 OK\r\n"), res.out)
                self.assertTrue(res.out.endswith(b"\r\n\r\n[]"), res.out)

    def test_log_path_argument_changes_nothing(self):
        res = self.run_plugin([native(self.cfg), native(os.path.join(self.tmp, "b.log"))],
                              request(txid="l", task_header="[]"))
        self.assertEqual(res.rc, 0)
        self.assertTrue(res.out.endswith(b"X-Request-Id: l\r\n\r\n[]"), res.out)
        self.assertEqual(os.listdir(self.tmp), ["cfg.json"])


    def run_tool(self, argv):
        # The tool passes the plugin's status and standard error on: a failed
        # start under Wine (see run_plugin) is made again here too.
        def start():
            return subprocess.run(argv, capture_output=True, cwd=self.tmp, env=self.env, timeout=30)
        return plugin.retried(start, lambda p: (p.returncode, p.stdout, p.stderr))

    def test_fsquery_request_forms(self):
        # The hand tool sends the same list in each of its four forms; the
        # plugin gives the same entries for all of them.
        target = os.path.join(self.tmp, "cfg.json")
        tool = [sys.executable, os.path.join(SOURCE_DIR, "tools", "fsquery"), "--exe", program.exe,
                "--launcher=" + " ".join(shlex.quote(a) for a in program.launcher), "--config", native(self.cfg)]
        bodies = []
        for form in ([], ["--base64"], ["--body"], ["--body", "--base64"]):
            with self.subTest(form=form):
                p = self.run_tool(tool + form + ["--id", "fq", native(target)])
                self.assertEqual(p.returncode, 0, p.stderr)
                head, _, body = p.stdout.decode().partition("\n\n")
                self.assertTrue(head.startswith("HTTP/1.1 200 OK\n"), p.stdout)
                self.assertIn("\nX-Request-Id: fq", head)
                bodies.append(body)
        self.assertEqual(len(set(bodies)), 1, bodies)
        entries = json.loads(bodies[0])
        self.assertEqual([(e["path"], e["exists"]) for e in entries], [(native(target), True)])
        # --pretty indents the same JSON.
        p = self.run_tool(tool + ["--pretty", native(target)])
        pretty = p.stdout.decode().partition("\n\n")[2]
        self.assertIn('\n  {\n    "path": ', pretty)
        self.assertEqual(json.loads(pretty), entries)
        # --hashes and --hash-max-bytes reach the plugin as its settings.
        with open(target, "rb") as f:
            want = hashlib.sha256(f.read()).hexdigest()
        for extra, member, value in ((["--hashes", "sha256"], "sha256", want),
                                     (["--hashes", "sha256", "--hash-max-bytes", "1"], "hashStatus", "tooLarge")):
            with self.subTest(extra=extra):
                p = self.run_tool(tool + extra + [native(target)])
                self.assertEqual(p.returncode, 0, p.stderr)
                attrs = json.loads(p.stdout.decode().partition("\n\n")[2])[0]["attributes"]
                self.assertEqual(attrs.get(member), value, attrs)


class ErrorReplies(PluginTest):
    """Each error reply of the dispatch."""

    def test_wrong_path_gets_404(self):
        res = self.run_plugin([native(self.cfg)], request(path="/filesystem/command/", txid="tx-404",
                                                          task_header="[]"))
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.out, error_reply(404, "ErrInvalidPluginPath", "tx-404"))
        self.assertRecords(res, [
            ("ERROR", "tx-404", "ErrHandlingRequest Error details: ErrInvalidPluginPath"),
            ("ERROR", "tx-404", "ErrHandlingRequest Response failure: Status 404"),
        ])

    def test_time_limit_with_stdin_open(self):
        self.write_config({"requestTimeout": "500ms"})
        res = self.run_plugin([native(self.cfg)], keep_stdin_open=True, timeout=30)
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.out, error_reply(500, "ErrRequestNotReceive", NIL_ID))
        self.assertGreaterEqual(res.elapsed, 0.5)
        # Generous for loaded machines and sanitizer builds; a process that
        # kept waiting for its input would never end.
        self.assertLess(res.elapsed, 8.0, "the process must end promptly after the limit")
        self.assertRecords(res, [
            ("ERROR", NIL_ID, "ErrHandlingRequest Error while handle request ErrRequestNotReceive:"),
            ("ERROR", NIL_ID, "ErrHandlingRequest Error details: ErrRequestNotReceive"),
            ("ERROR", NIL_ID, "ErrHandlingRequest Response failure: Status 500"),
        ])

    def test_closed_stdin(self):
        self.write_config({"requestTimeout": "60s"})
        res = self.run_plugin([native(self.cfg)], b"", timeout=60)
        self.assertEqual(res.rc, 0)
        self.assertLess(res.elapsed, 30.0, "a failed read must not wait for the time limit")
        head, sep, body = res.out.partition(b"\r\n\r\n")
        self.assertEqual(head + sep, error_reply(500, "ErrFileSystemLogMsgListener", NIL_ID, ""))
        # The detailed form: the code, the call stack, the read error.
        self.assertRegex(body.decode(), r"\AErrFileSystemLogMsgListener\n(\t\t[^\n]+\n\t[^\n]+:\d+\n)+EOF\n?\Z")
        # "%s" of an exception is its code and a line feed: the record ends there.
        self.assertRecords(res, [
            ("ERROR", NIL_ID, "ErrHandlingRequest Error details: ErrFileSystemLogMsgListener"),
            ("ERROR", NIL_ID, "ErrHandlingRequest Response failure: Status 500"),
        ])

    def test_request_cut_short(self):
        res = self.run_plugin([native(self.cfg)], b"POST /filesystem/command HTTP/1.1\r\nX-Request-Id: a\r\n")
        self.assertEqual(res.rc, 0)
        head, sep, body = res.out.partition(b"\r\n\r\n")
        self.assertEqual(head + sep, error_reply(500, "ErrFileSystemLogMsgListener", NIL_ID, ""))
        self.assertRegex(body.decode(), r"\nunexpected EOF\n?\Z")

    def test_handler_error_blank_task_input(self):
        # An empty header value wins over a valid body.
        res = self.run_plugin([native(self.cfg)], request(txid="tx-blank", task_header="", body='["/"]'))
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.out, error_reply(500, "ErrTaskInputIsBlank", "tx-blank"))
        self.assertNotIn(b"Persist-Data", res.out)
        self.assertRecords(res, [
            ("ERROR", "tx-blank", "ErrHandlingRequest Error while handle request ErrTaskInputIsBlank:"),
            ("ERROR", "tx-blank", "ErrHandlingRequest Error details: ErrTaskInputIsBlank"),
            ("ERROR", "tx-blank", "ErrHandlingRequest Response failure: Status 500"),
        ])

    def test_request_without_id(self):
        res = self.run_plugin([native(self.cfg)], request(path="/nope", txid=None))
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.out, error_reply(404, "ErrInvalidPluginPath", ""))
        self.assertRecords(res, [
            ("ERROR", "", "ErrHandlingRequest Error details: ErrInvalidPluginPath"),
            ("ERROR", "", "ErrHandlingRequest Response failure: Status 404"),
        ])

    def test_closed_stdout(self):
        r, w = os.pipe()
        os.close(r)  # nobody reads: every write fails
        try:
            res = self.run_plugin([native(self.cfg)], request(txid="tx-pipe", task_header="[]"), stdout=w)
        finally:
            os.close(w)
        self.assertEqual(res.rc, 0)
        want = [("INFO", "tx-pipe", "received request body: []"),
                ("ERROR", "tx-pipe", re.compile(r"\AErrHandlingRequest Error while sending response .+:\Z"))]
        if program.path_style == "windows":
            # A pipe's room cannot be known there without waiting: the log
            # ends before the reply, and the failed send's record is lost.
            want = want[:1]
        self.assertRecords(res, want)


class ConfigurationFailures(PluginTest):
    """Nothing on standard output, two ERROR records, standard input unread."""

    def check_failure(self, args, shown_path):
        # Standard input stays open: a run that waited for it would never end.
        res = self.run_plugin(args, keep_stdin_open=True, timeout=30)
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.out, b"")
        recs = self.assertRecords(res, [
            ("ERROR", NIL_ID, re.compile(
                r"\AReadConfigFromJSON Reading configuration from JSON \(%s\) failed: .+\Z" % re.escape(shown_path))),
            ("ERROR", NIL_ID, re.compile(r"\AErrFetchingData Unable to process Request .+\Z")),
        ])
        reason = recs[0]["msg"].split(" failed: ", 1)[1]
        self.assertEqual(recs[1]["msg"], "ErrFetchingData Unable to process Request " + reason)

    def test_unreadable_configurations(self):
        os.mkdir(os.path.join(self.tmp, "adir"))
        for name, content in [("missing.json", None), ("adir", None), ("empty.json", ""),
                              ("bad.json", "{not json"), ("wrongtype.json", '{"requestTimeout": 5}'),
                              ("twoboms.json", "\ufeff\ufeff{}"), ("badhash.json", '{"hashes": "sha256,sha512"}'),
                              ("badcap.json", '{"hashes": "md5", "hashMaxBytes": "1G"}'),
                              ("badfield.json", '{"versionFields": "companyName,vendor"}')]:
            with self.subTest(name):
                if content is not None:
                    self.write_config(content, os.path.join(self.tmp, name))
                path = native(os.path.join(self.tmp, name))
                self.check_failure([path], path)

    def test_a_leading_byte_order_mark_is_skipped(self):
        # As a Windows editor saves it: the configuration loads and the reply comes.
        path = os.path.join(self.tmp, "bom.json")
        self.write_config("\ufeff" + json.dumps({"pluginPath": {"command": "/bom"}, "requestTimeout": "10s"}), path)
        res = self.run_plugin([native(path)], request(path="/bom", body="[]"))
        self.assertEqual(res.rc, 0)
        self.assertTrue(res.out.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        self.assertTrue(res.out.endswith(b"\r\n\r\n[]"), res.out[-50:])

    def test_lower_case_version_is_a_config_path(self):
        self.check_failure(["version"], "version")

    def test_six_entries_with_empty_first_argument(self):
        # With more than five entries the defaults are replaced by arguments
        # 1 and 2, so an empty argument 1 gives an empty path.
        self.write_config({}, os.path.join(self.tmp, "filesystem_agent_plugin_cfg.json"))
        self.check_failure(["", "b.log", "c", "d", "e"], "")


class CommandLine(PluginTest):
    """Help, version, the Version report and usage errors; no configuration read."""

    def setUp(self):
        super().setUp()
        os.remove(self.cfg)  # reading any configuration would now log errors
        self.meta = load_metadata()
        sfi = self.meta["StringFileInfo"]
        self.name = sfi["OriginalFilename"]
        width = len("Version, Version")  # the longest command names
        self.help = (
            "NAME:\n   %s - %s\n\n"
            "USAGE:\n   %s [global options] command [command options] [arguments...]\n\n"
            "VERSION:\n   %s\n\n"
            "COMMANDS:\n"
            "   %s  Shows a list of commands or help for one command\n\n"
            "   %s:\n"
            "     %s  Binary Version Information\n\n"
            "GLOBAL OPTIONS:\n"
            "   --help, -h     show help\n"
            "   --version, -v  print the version\n\n"
            "COPYRIGHT:\n   %s\n"
        ) % (self.name, sfi["FileDescription"], last_element(program.exe), sfi["ProductVersion"],
             "help, h".ljust(width), sfi["ProductName"], "Version, Version", sfi["LegalCopyright"])

    def test_help(self):
        for args in (["-h"], ["--help"], ["-help"], ["--h"], ["help"], ["h"], ["-h", "x.json"],
                     ["-v", "--help"]):
            with self.subTest(args=args):
                res = self.run_plugin(args)
                self.assertEqual(res.rc, 0)
                self.assertEqual(res.out.decode(), self.help)
                self.assertEqual(res.err, b"")

    def test_version_option(self):
        for args in (["-v"], ["--version"], ["-version"], ["--v"]):
            with self.subTest(args=args):
                res = self.run_plugin(args)
                self.assertEqual(res.rc, 0)
                self.assertEqual(res.out.decode(),
                                 "%s version %s\n" % (self.name, self.meta["StringFileInfo"]["ProductVersion"]))
                self.assertEqual(res.err, b"")

    def test_version_report(self):
        before = time.time()
        res = self.run_plugin(["Version"])
        after = time.time()
        self.assertEqual(res.rc, 0)
        self.assertEqual(res.err, b"")
        text = res.out.decode()
        self.assertTrue(text.startswith("{") and text.endswith("}"), text)
        self.assertNotIn(" ", text.replace(self.name, ""))  # compact
        pairs = json.loads(text, object_pairs_hook=lambda p: p)
        keys = [k for k, _ in pairs]
        self.assertEqual(keys, ["name", "file_version", "product_version", "lastModifiedOn", "build_sha",
                                "compiled_on", "running_since"])
        v = dict(pairs)
        fv = self.meta["FixedFileInfo"]["FileVersion"]
        self.assertEqual(v["name"], self.name)
        self.assertEqual(v["file_version"], "%d.%d.%d.%d" % (fv["Major"], fv["Minor"], fv["Patch"], fv["Build"]))
        self.assertEqual(v["product_version"], self.meta["StringFileInfo"]["ProductVersion"])
        self.assertEqual(v["lastModifiedOn"], "0001-01-01T00:00:00Z")
        self.assertRegex(v["build_sha"], r"\A[0-9a-f]{40}\Z")
        parse_rfc3339(v["compiled_on"])
        self.assertLessEqual(parse_rfc3339(v["compiled_on"]), after)
        running = parse_rfc3339(v["running_since"])
        self.assertGreaterEqual(running, before - 1)
        self.assertLessEqual(running, after + 1)

    def test_unknown_option(self):
        res = self.run_plugin(["-x"])
        self.assertEqual(res.rc, 0)
        reason = "flag provided but not defined: -x"
        self.assertEqual(res.out.decode(), "Incorrect Usage. " + reason + "\n\n" + self.help)
        self.assertRecords(res, [("ERROR", NIL_ID, "ErrFetchingData Unable to process Request " + reason)])

    def test_discard_logger_name(self):
        res = self.run_plugin(["-h"], argv0="Discard-Logger")
        self.assertEqual(res.rc, 0)
        self.assertRegex(res.out.decode(), r"\ALoggerAlreadyInitialized for name :: Discard-Logger\b[^\n]*\n\Z")
        self.assertEqual(res.err, b"")


class ContentHashes(PluginTest):
    """Content hashes of real files, asked for through the environment or
    the configuration file; the reply without them unchanged."""

    def files(self):
        root = os.path.join(self.tmp, "files")
        os.makedirs(os.path.join(root, "dir"))
        data = {"empty": b"", "abc": b"abc", "block": b"a" * 64, "block+1": b"a" * 65,
                # Larger than one read, not a multiple of it.
                "large": bytes((i * 7919) % 251 for i in range(3 * 1024 * 1024 + 13))}
        for name, content in data.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(content)
        return root, data

    def reply(self, paths, txid="tx-h"):
        res = self.run_plugin([native(self.cfg)], request(txid=txid, body=json.dumps(paths)), timeout=60)
        self.assertEqual(res.rc, 0)
        head, sep, body = res.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        return res, body

    def attributes(self, body):
        return [e.get("attributes") for e in json.loads(body)]

    def test_digests_of_real_files_in_request_order(self):
        root, data = self.files()
        names = list(data)
        paths = [native(os.path.join(root, n)) for n in names] + [native(os.path.join(root, "dir")),
                                                                   native(os.path.join(root, "missing"))]
        for how in ("environment", "configuration file"):
            with self.subTest(how):
                if how == "environment":
                    self.env["FSO_HASHES"] = "sha256,sha1,md5"
                else:
                    self.env.pop("FSO_HASHES", None)
                    self.write_config({"requestTimeout": "10s", "hashes": "SHA256, sha1,md5"})
                res, body = self.reply(paths)
                attrs = self.attributes(body)
                for name, a in zip(names, attrs):
                    want = {"sha256": hashlib.sha256(data[name]).hexdigest(),
                            "sha1": hashlib.sha1(data[name]).hexdigest(),
                            "md5": hashlib.md5(data[name]).hexdigest()}
                    self.assertEqual({k: a.get(k) for k in want}, want, name)
                    self.assertNotIn("hashStatus", a, name)
                    # The members come last, in this order.
                    self.assertEqual(list(a)[-3:], ["sha256", "sha1", "md5"], name)
                self.assertEqual(attrs[-2]["hashStatus"], "directory")
                self.assertEqual(list(attrs[-2])[-1], "hashStatus")
                self.assertIsNone(attrs[-1])
                self.assertRecords(res, [("INFO", "tx-h", re.compile(r"\Areceived request body: "))])

    def test_reply_without_hashes_is_unchanged(self):
        root, _ = self.files()
        paths = [native(os.path.join(root, n)) for n in ("abc", "dir", "missing")]
        replies = []

        def run():
            # Listing the directory moves its access time; the reply shows
            # the one from before, so each run starts from the same.
            for p in ("abc", "dir"):
                os.utime(os.path.join(root, p), ns=(1500000000 * 10**9, 1500000000 * 10**9))
            replies.append(self.reply(paths)[0].out)

        for setting in (None, "", " , "):
            if setting is None:
                self.env.pop("FSO_HASHES", None)
            else:
                self.env["FSO_HASHES"] = setting
            run()
        self.write_config({"requestTimeout": "10s", "hashes": ""})
        self.env["FSO_HASHES"] = "md5"  # the file's empty list wins
        run()
        for r in replies[1:]:
            self.assertEqual(r, replies[0])
        self.assertNotIn(b"hashStatus", replies[0])
        self.assertNotIn(b"md5", replies[0])

    def test_size_cap_and_what_is_never_read(self):
        root, data = self.files()
        self.env["FSO_HASHES"] = "sha256"
        self.env["FSO_HASHMAXBYTES"] = "64"
        paths = [native(os.path.join(root, n)) for n in ("block", "block+1")]
        if not program.wine:
            fifo = os.path.join(root, "fifo")
            os.mkfifo(fifo)  # no writer: opening it for reading would wait for ever
            paths += [fifo, "/dev/null"]
        res, body = self.reply(paths)
        attrs = self.attributes(body)
        self.assertEqual(attrs[0]["sha256"], hashlib.sha256(data["block"]).hexdigest())
        self.assertEqual(attrs[1]["hashStatus"], "tooLarge")
        self.assertNotIn("sha256", attrs[1])
        for a in attrs[2:]:
            self.assertEqual(a["hashStatus"], "notRegular")

    def test_hashing_moves_no_time_of_the_file(self):
        root, data = self.files()
        path = os.path.join(root, "large")
        old = 1000000000  # before the modification time: a read would move it under relatime
        mtime = os.stat(path).st_mtime_ns
        os.utime(path, ns=(old * 10**9, mtime))
        self.env["FSO_HASHES"] = "md5"
        started = time.time_ns()
        res, body = self.reply([native(path)])
        self.assertEqual(self.attributes(body)[0]["md5"], hashlib.md5(data["large"]).hexdigest())
        st = os.stat(path)
        self.assertEqual(st.st_mtime_ns, mtime)
        if program.wine and st.st_atime_ns != old * 10**9:
            # Wine takes the request to keep the access time, but the Linux
            # file system below records Wine's reads by its own rule. The
            # time is at least a real one, not the request's all-ones value.
            notes.wine("the access time of a hashed file moves under Wine: Linux records the reads Wine makes")
            self.assertGreaterEqual(st.st_atime_ns, started - 10**9)
            self.assertLessEqual(st.st_atime_ns, time.time_ns() + 10**9)
        else:
            self.assertEqual(st.st_atime_ns, old * 10**9)

    def test_one_file_under_several_names(self):
        root, data = self.files()
        a = os.path.join(root, "abc")
        link = os.path.join(root, "abc-link")
        os.link(a, link)
        self.env["FSO_HASHES"] = "sha1"
        res, body = self.reply([native(a), native(link), native(a)])
        want = hashlib.sha1(b"abc").hexdigest()
        self.assertEqual([x["sha1"] for x in self.attributes(body)], [want] * 3)


class Reasons(PluginTest):
    """The opt-in reasons: off by default with the reply unchanged; on, an
    entry that does not exist says why and a walk goes on past a folder it
    cannot list."""

    def tree(self):
        root = os.path.join(self.tmp, "tree")
        os.makedirs(os.path.join(root, "dir", "sub"))
        with open(os.path.join(root, "dir", "f"), "wb") as f:
            f.write(b"x" * 10)
        with open(os.path.join(root, "dir", "sub", "g"), "wb") as f:
            f.write(b"y" * 20)
        self.touch(root)
        return root

    @staticmethod
    def touch(root):
        # Listing a folder moves its access time: each run starts from the same.
        for p in ("dir", "dir/f", "dir/sub"):
            os.utime(os.path.join(root, p), ns=(1500000000 * 10**9, 1500000000 * 10**9))

    def reply(self, paths, launcher=None):
        res = self.run_plugin([native(self.cfg)], request(txid="tx-r", body=json.dumps(paths)), launcher=launcher)
        self.assertEqual(res.rc, 0)
        head, _, body = res.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        return res, body

    def test_default_reply_is_unchanged(self):
        root = self.tree()
        paths = [native(os.path.join(root, p)) for p in ("dir", "dir/f", "missing")] + ["%FSA_E2E_UNSET%"]
        self.env.pop("FSA_E2E_UNSET", None)
        replies = []
        for setting in (None, "false", "0", ""):
            if setting is None:
                self.env.pop("FSO_REASONS", None)
            else:
                self.env["FSO_REASONS"] = setting
            self.touch(root)
            replies.append(self.reply(paths)[0].out)
        self.write_config({"requestTimeout": "10s", "reasons": False})
        self.env["FSO_REASONS"] = "true"  # the file wins
        self.touch(root)
        replies.append(self.reply(paths)[0].out)
        for r in replies[1:]:
            self.assertEqual(r, replies[0])
        for member in (b"reason", b"sizeStatus", b"unreadable", b"countStatus"):
            self.assertNotIn(member, replies[0])

    def test_reasons_exchange(self):
        root = self.tree()
        self.env["FSO_REASONS"] = "true"
        self.env.pop("FSA_E2E_UNSET", None)
        paths = [native(os.path.join(root, "missing")), "%FSA_E2E_UNSET%", native(os.path.join(root, "dir")),
                 native(os.path.join(root, "dir", "f", "below")) if program.path_style == "posix"
                 else native(os.path.join(root, "missing", "below"))]
        res, body = self.reply(paths)
        entries = json.loads(body)
        self.assertEqual([e.get("reason") for e in entries], ["notFound", "unsetVariable", None, "notFound"])
        self.assertEqual(entries[2]["attributes"]["sizeInBytes"], 30)
        self.assertNotIn("sizeStatus", entries[2]["attributes"])
        # The member follows the platform.
        self.assertEqual(list(entries[0]), ["path", "exists", "platform", "reason"])

    def test_walk_goes_on_past_a_folder_it_cannot_list(self):
        if program.path_style != "posix" or program.wine:
            self.skipTest("folder permissions of this machine's file system")
        launcher = None
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("root reads any folder, and setpriv is not there to drop that")
            launcher = ["setpriv", "--bounding-set=-all"]  # no capability that reads any folder
        root = self.tree()
        locked = os.path.join(root, "dir", "sub")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        self.env["FSO_REASONS"] = "true"
        res, body = self.reply([os.path.join(root, "dir"), os.path.join(locked, "g")], launcher=launcher)
        entries = json.loads(body)
        a = entries[0]["attributes"]
        self.assertEqual((a["sizeInBytes"], a["sizeStatus"], a["unreadable"]), (10, "partial", 1))
        self.assertEqual((a["fileCount"], a["dirCount"]), (1, 1))
        self.assertEqual(entries[1].get("reason"), "accessDenied")
        self.assertRegex(res.err.decode(), "gathering size for directory: .*Permission denied")
        del self.env["FSO_REASONS"]
        _, off = self.reply([os.path.join(root, "dir")], launcher=launcher)
        self.assertEqual(json.loads(off)[0]["attributes"]["sizeInBytes"], 4096)


class Patterns(PluginTest):
    """Wildcards and per-user tokens (opt-in): off, a path with a wildcard is
    a plain path; on, the entry lists its matches."""

    def tree(self):
        root = os.path.join(self.tmp, "pt")
        for d in ("b", "a/deep/er", "{8E1F5A1C}"):
            os.makedirs(os.path.join(root, d))
        for f, size in (("a/x.log", 1), ("a/deep/er/y.log", 2), ("b/z.log", 3), ("b/z.txt", 4),
                        ("{8E1F5A1C}/g.log", 5), (".hidden.log", 6)):
            with open(os.path.join(root, f), "wb") as out:
                out.write(b"x" * size)
        if program.path_style == "posix":
            os.symlink(root, os.path.join(root, "a", "loop"))  # never entered
            os.mkfifo(os.path.join(root, "b", "pipe.log"))     # matched, never opened
        return root

    def reply(self, paths):
        res = self.run_plugin([native(self.cfg)], request(txid="tx-p", body=json.dumps(paths)))
        self.assertEqual(res.rc, 0)
        head, _, body = res.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        return res, body

    def test_off_a_wildcard_is_a_plain_path(self):
        root = self.tree()
        paths = [native(os.path.join(root, "*", "*.log")), "%%users.homedir%%", native(os.path.join(root, "b"))]
        replies = []
        for setting in (None, "false", ""):
            if setting is None:
                self.env.pop("FSO_PATTERNS", None)
            else:
                self.env["FSO_PATTERNS"] = setting
            replies.append(json.loads(self.reply(paths)[1]))
        for r in replies[1:]:
            self.assertEqual([(e["path"], e["exists"]) for e in r], [(e["path"], e["exists"]) for e in replies[0]])
        self.assertEqual([e["exists"] for e in replies[0]], [False, False, True])
        self.assertEqual(list(replies[0][0]), ["path", "exists", "platform"])

    def test_pattern_exchange(self):
        root = self.tree()
        self.env["FSO_PATTERNS"] = "true"
        pattern = native(os.path.join(root, "**", "*.log"))
        res, body = self.reply([pattern, native(os.path.join(root, "*", "*.none")),
                                native(os.path.join(root, "**", "a", "**"))])
        entries = json.loads(body)
        e = entries[0]
        want = ["a/deep/er/y.log", "a/x.log", "b/z.log", "{8E1F5A1C}/g.log", ".hidden.log"]
        if program.path_style == "posix":
            want.insert(3, "b/pipe.log")
        # Names sorted by their bytes within each folder, depth first.
        want.sort(key=lambda p: [c.encode() for c in p.split("/")])
        self.assertEqual([m["path"] for m in e["matches"]], [native(os.path.join(root, p)) for p in want])
        self.assertEqual((e["path"], e["exists"], e["matchCount"]), (pattern, True, len(want)))
        self.assertEqual(list(e), ["path", "exists", "platform", "matches", "matchCount"])
        sizes = {m["path"]: m["attributes"]["sizeInBytes"] for m in e["matches"]}
        self.assertEqual(sizes[native(os.path.join(root, "b", "z.log"))], 3)
        self.assertEqual(list(e["matches"][0]), ["path", "exists", "platform", "attributes"])
        self.assertEqual((entries[1]["exists"], entries[1]["matches"], entries[1]["matchCount"]), (False, [], 0))
        self.assertEqual(entries[2]["patternStatus"], "badPattern")
        self.assertNotIn("matches", entries[2])
        err = res.err.decode()
        self.assertRegex(err, r"INFO   pattern: .*, profiles: 0, folders listed: 6, matches found: %d, "
                              r"listed: %d, status: complete, took \d+\.\d{3}ms" % (len(want), len(want)))
        self.assertIn("not searched: at most one \"**\" in a path", err)

    def test_patterns_over_the_same_folders_answer_as_alone(self):
        # Their listings are kept for the request: each entry as if asked alone.
        root = self.tree()
        self.env["FSO_PATTERNS"] = "true"
        paths = [native(os.path.join(root, "**", "*.log")), native(os.path.join(root, "a", "**")),
                 native(os.path.join(root, "*", "z.*"))]
        together = json.loads(self.reply(paths)[1])
        alone = [json.loads(self.reply([p])[1])[0] for p in paths]
        strip = lambda e: [(m["path"], m["exists"], m.get("attributes", {}).get("sizeInBytes"))
                           for m in e["matches"]] + [e["matchCount"], e.get("patternStatus")]
        self.assertEqual([strip(e) for e in together], [strip(e) for e in alone])
        self.assertEqual(together[2]["matchCount"], 2)

    def test_limits(self):
        root = self.tree()
        self.env["FSO_PATTERNS"] = "true"
        self.env["FSO_PATTERNMAXMATCHES"] = "2"
        _, body = self.reply([native(os.path.join(root, "**", "*.log"))])
        e = json.loads(body)[0]
        self.assertEqual((len(e["matches"]), e["truncated"]), (2, True))
        self.assertGreater(e["matchCount"], 2)
        del self.env["FSO_PATTERNMAXMATCHES"]
        self.env["FSO_PATTERNMAXDIRS"] = "2"
        res, body = self.reply([native(os.path.join(root, "**", "*.log"))])
        e = json.loads(body)[0]
        self.assertEqual(e["patternStatus"], "budgetExceeded")
        self.assertIn("(patternMaxDirs)", res.err.decode())

    def test_every_users_home(self):
        if program.path_style != "posix":
            self.skipTest("the users' folders of a Windows build are its registry's")
        self.env["FSO_PATTERNS"] = "true"
        _, body = self.reply(["%%users.homedir%%"])
        e = json.loads(body)[0]
        users = [m["user"] for m in e["matches"]]
        self.assertEqual(len(users), len(set(users)))
        for m in e["matches"]:
            self.assertTrue(m["attributes"].get("isDirectory"), m["path"])
            self.assertNotEqual(m["path"], "/")
        if os.path.isdir("/root"):
            self.assertIn(("root", "/root"), [(m["user"], m["path"]) for m in e["matches"]])


class VersionFacts(PluginTest):
    """The version facts asked for by versionFields, read from a small PE
    image; without them the reply is unchanged."""

    FACTS = ',"fileVersionNumber":"10.0.19041.1","productVersionNumber":"10.0.19041.2",' \
            '"companyName":"Example Corp","fileDescription":"Example tool",' \
            '"originalFilename":"example.exe","internalName":"example","productName":"Example \u00ae",' \
            '"legalCopyright":"\u00a9 Example Corp"'

    def files(self):
        root = os.path.join(self.tmp, "files")
        os.makedirs(os.path.join(root, "dir"))
        block = pe_image.version_block((10, 0, 19041, 1), (10, 0, 19041, 2), {
            "CompanyName": "Example Corp", "FileDescription": "Example tool", "FileVersion": "10.0.19041.1 (b.1)",
            "InternalName": "example", "LegalCopyright": "\u00a9 Example Corp", "OriginalFilename": "example.exe",
            "ProductName": "Example \u00ae", "ProductVersion": "10.0.19041.2", "Comments": "not asked for"})
        with open(os.path.join(root, "renamed.dll"), "wb") as f:
            f.write(pe_image.image_with_version(block))
        with open(os.path.join(root, "plain.txt"), "wb") as f:
            f.write(b"no version here")
        return root, [native(os.path.join(root, n)) for n in ("renamed.dll", "plain.txt", "dir", "missing")]

    def reply(self, root, paths):
        # Listing the folder moves its access time; each run starts from the same.
        for p in ("renamed.dll", "plain.txt", "dir"):
            os.utime(os.path.join(root, p), ns=(1500000000 * 10**9, 1500000000 * 10**9))
        res = self.run_plugin([native(self.cfg)], request(txid="tx-v", body=json.dumps(paths)))
        self.assertEqual(res.rc, 0, res.err)
        head, sep, body = res.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        return res.out, body

    def test_members_after_product_version_in_the_fixed_order(self):
        root, paths = self.files()
        self.env["FSO_VERSIONFIELDS"] = "legalCopyright, PRODUCTNAME,internalName,originalFilename," \
                                        "fileDescription,companyName,productVersionNumber,fileVersionNumber"
        _, body = self.reply(root, paths)
        entries = json.loads(body)
        attrs = entries[0]["attributes"]
        # Byte for byte where the members sit, and the hash members still come after them.
        self.assertIn(b',"fileVersion":"10.0.19041.1 (b.1)","productVersion":"10.0.19041.2"'
                      + self.FACTS.encode() + b"}", body)
        self.assertNotIn("comments", json.dumps(attrs).lower())
        self.assertEqual([e["exists"] for e in entries], [True, True, True, False])
        for e in entries[1:3]:
            self.assertEqual(set(e["attributes"]) & {"companyName", "fileVersionNumber"}, set(), e)

        self.env["FSO_HASHES"] = "md5"
        self.env["FSO_VERSIONFIELDS"] = "companyName"
        _, body = self.reply(root, paths)
        self.assertEqual(list(json.loads(body)[0]["attributes"])[-3:], ["productVersion", "companyName", "md5"])

    def test_reply_without_version_fields_is_unchanged(self):
        root, paths = self.files()
        replies = []
        for setting in (None, "", " , "):
            if setting is None:
                self.env.pop("FSO_VERSIONFIELDS", None)
            else:
                self.env["FSO_VERSIONFIELDS"] = setting
            replies.append(self.reply(root, paths)[0])
        self.write_config({"requestTimeout": "10s", "versionFields": ""})
        self.env["FSO_VERSIONFIELDS"] = "companyName"  # the file's empty list wins
        replies.append(self.reply(root, paths)[0])
        for r in replies[1:]:
            self.assertEqual(r, replies[0])
        self.assertIn(b'"fileVersion":"10.0.19041.1 (b.1)"', replies[0])
        # With every field asked for, the reply is the same one with the
        # members inserted.
        self.write_config({"requestTimeout": "10s", "versionFields": ",".join(
            ["fileVersionNumber", "productVersionNumber", "companyName", "fileDescription", "originalFilename",
             "internalName", "productName", "legalCopyright"])})
        full = self.reply(root, paths)[0]
        facts = self.FACTS.encode()
        self.assertEqual(full.count(facts), 1)
        self.assertEqual(full.replace(facts, b""), replies[0])


@unittest.skipUnless(signed_images.available(), "needs openssl and osslsigncode")
class Signatures(PluginTest):
    """The embedded signature of executable images, made at test time with a
    throwaway root: integrity, details and trust; off, nothing changes. The
    integrity and the details are the same on both builds; trust is each
    system's: the configured store on Linux, the system's own verification
    and catalogs on Windows."""

    def expected_trust(self, status):
        """The trust a fixture reads with no store configured."""
        if program.path_style == "posix":
            return "notChecked" if status == "signed" else None
        if status == "unsigned":
            if program.wine:
                # Windows: no catalog names the file, so no trust at all.
                notes.wine("the catalog lookup of a file without a signature fails (CryptCATAdminAcquireContext2: "
                           "ERROR_CALL_NOT_IMPLEMENTED), so it reads trust \"error\", logged")
                return "error"
            return None
        if status != "signed":
            return None
        if program.wine:
            notes.wine("WinVerifyTrust answers success for a signer under a root the system does not hold "
                       "(Windows: CERT_E_UNTRUSTEDROOT, trust \"untrusted\")")
            return "trusted"
        return "untrusted"

    def linux_store_only(self):
        if program.path_style == "windows":
            self.skipTest("the Windows build takes no trust store: its trust is the system's "
                          "(test_a_broken_trust_store_fails_the_configuration shows the refusal)")

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="fsa-sign-")
        cls.root, cls.images = signed_images.make_fixtures(cls.keys)
        cls.other = os.path.join(cls.keys, "other.pem")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def files(self):
        root = os.path.join(self.tmp, "files")
        os.makedirs(os.path.join(root, "dir"))
        for path in self.images.values():
            shutil.copy(path, root)
        with open(os.path.join(root, "text.txt"), "wb") as f:
            f.write(b"MZ but no image")
        return root

    def reply(self, root, names):
        for n in names:
            p = os.path.join(root, n)
            if os.path.exists(p):
                os.utime(p, ns=(1500000000 * 10**9, 1500000000 * 10**9))
        paths = [native(os.path.join(root, n)) for n in names]
        res = self.run_plugin([native(self.cfg)], request(txid="tx-s", body=json.dumps(paths)))
        self.assertEqual(res.rc, 0, res.err)
        head, _, body = res.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out[:300])
        return res, body

    def signatures(self, root, names):
        _, body = self.reply(root, names)
        return [e.get("attributes", {}).get("signature") for e in json.loads(body)]

    def test_integrity_of_each_mutation(self):
        root = self.files()
        self.env["FSO_SIGNATURES"] = "true"
        cases = [("signed.exe", "signed"), ("signed1.exe", "signed"), ("plain.exe", "unsigned"),
                 ("flipped_section_byte.exe", "badDigest"), ("edited_checksum.exe", "signed"),
                 ("changed_attribute.exe", "badSignature"), ("truncated_table.exe", "malformed"),
                 ("appended_bytes.exe", "badDigest")]
        got = self.signatures(root, [n for n, _ in cases])
        for (name, status), sig in zip(cases, got):
            with self.subTest(name):
                self.assertEqual(sig["status"], status, sig)
                self.assertEqual("source" in sig, status != "unsigned", sig)
                self.assertEqual(sig.get("trust"), self.expected_trust(status), sig)
        # The details, byte for byte where they sit: after the version texts, in the fixed order.
        _, body = self.reply(root, ["signed.exe"])
        self.assertRegex(body.decode(), r'"fileVersion":"1\.0","signature":\{"status":"signed","source":"embedded",'
                         r'"trust":"%s","subject":"CN=\\"Test Signer, Inc\.\\", O=Example",'
                         r'"issuer":"CN=root","serial":"a2b3c","programName":"Example Program",'
                         r'"digestAlgorithm":"sha256","notBefore":"[^"]+Z","notAfter":"[^"]+Z"\}\}\}\]$'
                         % self.expected_trust("signed"))
        self.assertEqual(got[1]["digestAlgorithm"], "sha1")
        # A damaged image still names its signer where the signature could be read.
        self.assertEqual(got[3]["subject"], got[0]["subject"])

    def test_with_hashes_in_the_same_read(self):
        # The image hash and the content digests from one read: each the same
        # as asked alone, for every fixture (the table read ahead of the rest).
        root = self.files()
        names = ["signed.exe", "signed1.exe", "plain.exe", "flipped_section_byte.exe", "changed_attribute.exe",
                 "truncated_table.exe", "appended_bytes.exe", "text.txt"]
        self.env["FSO_SIGNATURES"] = "true"
        alone = self.signatures(root, names)
        self.env["FSO_HASHES"] = "sha256,md5"
        _, body = self.reply(root, names)
        for name, sig, entry in zip(names, alone, json.loads(body)):
            with self.subTest(name):
                attrs = entry["attributes"]
                self.assertEqual(attrs.get("signature"), sig)
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                self.assertEqual((attrs["sha256"], attrs["md5"]),
                                 (hashlib.sha256(data).hexdigest(), hashlib.md5(data).hexdigest()))

    def test_signing_time_from_the_timestamp(self):
        root = self.files()
        self.env["FSO_SIGNATURES"] = "true"
        ts, plain = self.signatures(root, ["timestamped.exe", "signed.exe"])
        self.assertEqual((ts["status"], ts["signingTime"]), ("signed", "2023-11-14T22:13:20Z"))
        # The signer's own claim of a time (an authenticated attribute) is no timestamp.
        self.assertNotIn("signingTime", plain)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_no_socket_and_no_library_configuration(self):
        if program.path_style == "windows":
            self.skipTest("strace sees Wine's own connections to its server; the Windows build asks the system "
                          "with revocation off and cached data only (WinTrust unit tests)")
        # Every system call that names a file or the network, while signed
        # images are checked against a store.
        root = self.files()
        conf = os.path.join(self.tmp, "openssl.cnf")
        with open(conf, "w") as f:
            f.write("openssl_conf = broken\n[broken]\n.include /nonexistent\n")
        self.write_config({"requestTimeout": "10s", "signatures": True, "signatureTrustStore": self.root})
        self.env["OPENSSL_CONF"] = conf
        trace = os.path.join(self.tmp, "trace.txt")
        paths = [native(os.path.join(root, n)) for n in ("signed.exe", "timestamped.exe", "changed_attribute.exe")]
        res = self.run_plugin([native(self.cfg)], request(body=json.dumps(paths)),
                              launcher=["strace", "-f", "-qq", "-e", "trace=%network,%file", "-o", trace])
        self.assertEqual(res.rc, 0, res.err)
        sigs = [e["attributes"]["signature"] for e in json.loads(res.out.partition(b"\r\n\r\n")[2])]
        self.assertEqual([s.get("trust") for s in sigs], ["trusted", "trusted", None])
        with open(trace) as f:
            calls = f.read()
        self.assertNotIn("openssl.cnf", calls)
        self.assertEqual(re.findall(r"\b(socket|connect|sendto|bind)\(", calls), [])

    def test_no_member_for_what_is_no_image(self):
        root = self.files()
        self.env["FSO_SIGNATURES"] = "1"
        got = self.signatures(root, ["text.txt", "dir", "missing.exe"])
        self.assertEqual(got, [None, None, None])

    def test_trust_from_the_configured_store(self):
        self.linux_store_only()
        root = self.files()
        for store, trust in [(self.root, "trusted"), (self.other, "untrusted")]:
            with self.subTest(trust):
                self.write_config({"requestTimeout": "10s", "signatures": True, "signatureTrustStore": store})
                sig = self.signatures(root, ["signed.exe", "flipped_section_byte.exe"])
                self.assertEqual((sig[0]["status"], sig[0]["trust"]), ("signed", trust))
                self.assertNotIn("trust", sig[1])  # a signature that does not hold has no trust

    def test_an_expired_signer_is_trusted_only_through_a_timestamp(self):
        self.linux_store_only()
        root = self.files()
        names = ["expired.exe", "expired_timestamped.exe", "timestamped.exe"]
        self.write_config({"requestTimeout": "10s", "signatures": True, "signatureTrustStore": self.root})
        got = self.signatures(root, names)
        self.assertEqual([(s["status"], s["trust"]) for s in got],
                         [("signed", "expired"), ("signed", "trusted"), ("signed", "trusted")])
        self.assertEqual(got[1]["signingTime"], "2020-09-13T12:26:40Z")
        # A timestamp from an authority no configured root vouches for moves nothing.
        self.write_config({"requestTimeout": "10s", "signatures": True, "signatureTrustStore": self.other})
        got = self.signatures(root, names[:2])
        self.assertEqual([s["trust"] for s in got], ["untrusted", "untrusted"])

    def test_a_broken_trust_store_fails_the_configuration(self):
        path = os.path.join(self.tmp, "empty.pem")
        with open(path, "w") as f:
            f.write("no certificates\n")
        self.write_config({"requestTimeout": "10s", "signatures": True, "signatureTrustStore": path})
        res = self.run_plugin([native(self.cfg)], keep_stdin_open=True, timeout=30)
        self.assertEqual(res.out, b"")
        if program.path_style == "windows":
            # Refused unread: its roots would decide nothing there.
            self.assertIn("signatureTrustStore: not used on this system: trust is the system's own verification",
                          res.err.decode())
        else:
            self.assertIn("signatureTrustStore: %s: no certificate" % path, res.err.decode())

    def test_reply_without_signatures_is_unchanged(self):
        root = self.files()
        names = ["signed.exe", "plain.exe", "text.txt", "dir"]
        replies = []
        for setting in (None, "", "false", "0"):
            if setting is None:
                self.env.pop("FSO_SIGNATURES", None)
            else:
                self.env["FSO_SIGNATURES"] = setting
            replies.append(self.reply(root, names)[0].out)
        # Off, a store is never read: even one that does not exist.
        self.env["FSO_SIGNATURETRUSTSTORE"] = os.path.join(self.tmp, "missing.pem")
        replies.append(self.reply(root, names)[0].out)
        for r in replies[1:]:
            self.assertEqual(r, replies[0])
        # On, the same reply with the members inserted.
        del self.env["FSO_SIGNATURETRUSTSTORE"]
        self.env["FSO_SIGNATURES"] = "true"
        on = self.reply(root, names)[0].out
        stripped = re.sub(rb',"signature":\{[^{}]*\}', b"", on)
        self.assertEqual(stripped, replies[0])
        self.assertEqual(on.count(b'"signature":'), 2)


def main():
    _, rest = plugin.parse_options(sys.argv[1:])
    prog = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    notes.report()
    sys.exit(not prog.result.wasSuccessful())


if __name__ == "__main__":
    main()
