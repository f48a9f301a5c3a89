"""Notes of the test process: where a run under Wine checked Wine's
behaviour, or took Wine's own noise away, instead of failing. Each is
counted and printed once at the end as "note (Wine): TEXT (N times)", the
form tools/test-windows.sh gathers."""

import sys

_counts = {}

SILENT_START = "a start ended with status 1 and wrote nothing on either stream; started again"
EXIT_NOISE = ("a run ended with Wine's own \"wine client error\" fragment (a thread killed in a Wine "
              "server wait at process exit); taken off standard error")


def wine(text):
    _counts[text] = _counts.get(text, 0) + 1


def report(stream=None):
    stream = stream or sys.stderr
    for text, n in sorted(_counts.items()):
        stream.write("note (Wine): %s (%d time%s)\n" % (text, n, "" if n == 1 else "s"))
