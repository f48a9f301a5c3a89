"""The program under test, as the suites' command lines name it, and one
way to run it: standard input given, both output streams collected, the
process reaped with its own peak memory.

    --exe PATH [--launcher=CMD] [--path-style=posix|windows]

--launcher is a command put before the executable (empty: run it directly;
tools/wine-run.sh for a Windows build). --path-style says how paths handed
to the program are written."""

import argparse
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from . import notes, records


class Program:
    exe = ""
    launcher = []
    path_style = "posix"
    wine = False  # the launcher runs a Windows build under Wine


program = Program()


def parse_options(argv, path_style=None, extra=()):
    """Sets program from argv (without argument 0); path_style: the one
    style of a suite that takes no --path-style; extra: (name, default) of
    further options. Returns the parsed options and the arguments left for
    unittest."""
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--exe", required=True)
    p.add_argument("--launcher", default="")
    if path_style is None:
        p.add_argument("--path-style", choices=["posix", "windows"], default="posix")
    for name, default in extra:
        p.add_argument(name, default=default)
    opts, rest = p.parse_known_args(argv)
    program.exe = os.path.abspath(opts.exe)
    program.launcher = shlex.split(opts.launcher)
    program.path_style = path_style or opts.path_style
    program.wine = any(os.path.basename(a).startswith("wine") for a in program.launcher)
    return opts, rest


def windows_path(path):
    """A path of this machine as Wine shows it to a Windows program."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def native(path):
    """A path as the program under test writes it."""
    return windows_path(path) if program.path_style == "windows" else path


def fresh_folder(test, prefix):
    """A temporary folder removed after the test."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def clean_environment():
    """This process's environment without any FSO_* variable."""
    return {k: v for k, v in os.environ.items() if not k.upper().startswith("FSO_")}


# When a process ends while another of its threads waits in a call to the
# Wine server (the reading task given up by the time limit), Wine 8's server
# closes that thread's channels before the thread has taken its kill signal:
# the thread prints the start of a "wine client error:<thread>: " line and
# dies. Windows prints nothing; the plugin wrote everything before. Only
# such a fragment at the very end of standard error is taken away.
WINE_EXIT_NOISE = re.compile(rb"wine client error:[0-9a-f]+: [^\n]*\n?\Z")


def without_wine_exit_noise(err):
    if not program.wine:
        return err
    out = WINE_EXIT_NOISE.sub(b"", err)
    if out != err:
        notes.wine(notes.EXIT_NOISE)
    return out


def wine_failed_start(rc, out, err):
    """Under Wine, seen once in a few hundred starts on a loaded machine: a
    status of 1 with nothing at all on either stream. The program never got
    to its first record: the plugin writes at least one, and a reply or a
    text on standard output, and ends with 0 however its run goes (a crash
    under Wine prints its own report). Such a start may be made again."""
    return program.wine and rc == 1 and not out and not err


def retried(start, outcome=lambda r: (r.rc, r.out, r.err)):
    """start() made again, at most twice, while it is a failed start under
    Wine (outcome gives its status and streams); each counted in the notes.
    None (a hang) is returned as it is."""
    res = start()
    for _ in range(2):
        if res is None or not wine_failed_start(*outcome(res)):
            break
        notes.wine(notes.SILENT_START)
        res = start()
    return res


class Result:
    def __init__(self, rc, out, err, elapsed=0.0, maxrss_kib=0):
        self.rc, self.out, self.err, self.elapsed, self.maxrss_kib = rc, out, err, elapsed, maxrss_kib
        self.raw_err = err  # before Wine's own noise was taken away

    def records(self):
        """The log records on standard error, every field (records.parse)."""
        return records.parse(self.err)

    def messages(self):
        """(level, message) of every log record (records.messages)."""
        return records.messages(self.err)


def run(args, stdin=b"", feed=None, keep_stdin_open=False, stdin_fd=None, stdout_fd=None, env=None, cwd=None,
        timeout=60.0, shell_redirect="", address_limit=None, exe=None, launcher=None):
    """Runs the program (exe and launcher default to program's) with args.

    Standard input: stdin, bytes written and closed; or feed(pipe), run in a
    thread, which writes and closes as it likes; or nothing while the pipe
    stays open to the end (keep_stdin_open); or stdin_fd, an open descriptor
    handed over as is. stdout_fd likewise replaces the collected pipe.
    shell_redirect: a shell redirection applied at start ("<&-", ">&-").
    address_limit: bytes of address space the process may have (RLIMIT_AS).
    Returns None on a hang past timeout seconds (the process is killed).

    A failed start under Wine (wine_failed_start) is made again, at most
    twice, when both streams are collected here and the input can be given
    again; the caller sees anything else."""
    def start():
        return run_once(args, stdin, feed, keep_stdin_open, stdin_fd, stdout_fd, env, cwd, timeout, shell_redirect,
                        address_limit, exe or program.exe, program.launcher if launcher is None else launcher)

    if stdin_fd is not None or stdout_fd is not None:
        res = start()
    else:
        res = retried(start)
    if res is not None and program.wine and res.rc != 0:
        # The plugin ends with 0 however its run goes: say what came, so that
        # a failure names the run's streams.
        sys.stderr.write("wine run: status %d, %d bytes on standard output, standard error ends %r\n"
                         % (res.rc, len(res.out), res.raw_err[-600:]))
    return res


def run_once(args, stdin, feed, keep_stdin_open, stdin_fd, stdout_fd, env, cwd, timeout, shell_redirect,
             address_limit, exe, launcher):
    cmd = list(launcher) + [exe] + list(args)
    if shell_redirect:
        cmd = ["/bin/sh", "-c", 'exec "$@" ' + shell_redirect, "sh"] + cmd
    start = time.monotonic()
    preexec = None
    if address_limit is not None:
        def preexec():
            resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if stdin_fd is None else stdin_fd,
                            stdout=subprocess.PIPE if stdout_fd is None else stdout_fd,
                            stderr=subprocess.PIPE, env=env, cwd=cwd, preexec_fn=preexec)
    chunks = {"out": [], "err": []}

    def drain(name, f):
        while True:
            b = f.read1(1 << 16)
            if not b:
                break
            chunks[name].append(b)

    def write_all():
        try:
            if feed is not None:
                feed(proc.stdin)
            else:
                proc.stdin.write(stdin)
        except (BrokenPipeError, ValueError, OSError):
            pass  # the plugin may end before it has read everything
        finally:
            try:
                proc.stdin.close()
            except OSError:
                pass

    threads = [threading.Thread(target=drain, args=("err", proc.stderr), daemon=True)]
    if proc.stdout:
        threads.append(threading.Thread(target=drain, args=("out", proc.stdout), daemon=True))
    if proc.stdin and not keep_stdin_open:
        threads.append(threading.Thread(target=write_all, daemon=True))
    for t in threads:
        t.start()

    def close_stdin():
        if proc.stdin and keep_stdin_open:
            try:
                proc.stdin.close()
            except OSError:
                pass

    status = rusage = None
    while True:
        pid, st, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            status, rusage = st, ru
            break
        if time.monotonic() - start > timeout:
            proc.kill()
            os.wait4(proc.pid, 0)
            proc.returncode = -9
            close_stdin()
            return None
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    close_stdin()
    for t in threads:
        t.join(10)
    for f in (proc.stdout, proc.stderr):
        if f:
            f.close()
    err = b"".join(chunks["err"])
    res = Result(proc.returncode, b"".join(chunks["out"]), without_wine_exit_noise(err), elapsed, rusage.ru_maxrss)
    res.raw_err = err
    return res
