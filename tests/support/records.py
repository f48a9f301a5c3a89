"""The plugin's log records on standard error: time, host, service,
transaction id, call site, level (padded to 6), message. A record may span
lines: a line that starts no record continues the one before."""

import re

SERVICE = "FILESYSTEM-PLUGIN"

# ASCII classes, so that a line matches as its bytes would.
RECORD = re.compile(
    r"(?P<time>\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}) (?P<host>\S+) (?P<service>\S+) (?P<txid>\S*) "
    r"(?P<site>[^ :]+:\d+:) (?P<level>[A-Z]+ *) (?P<msg>.*)", re.ASCII)


def parse(err):
    """Every record of err (bytes) as a dict of the fields above, the level
    as written (padded), the message without its last line feeds. Raises
    AssertionError when err starts with a line that is no record."""
    recs = []
    for raw in err.split(b"\n"):
        line = raw.decode("utf-8", "replace")
        m = RECORD.fullmatch(line)
        if m:
            recs.append(m.groupdict())
        elif recs:
            recs[-1]["msg"] += "\n" + line
        elif line:
            raise AssertionError("standard error holds a line that is no log record: %r" % raw[:200])
    for r in recs:
        r["msg"] = r["msg"].rstrip("\n")
    return recs


def messages(err):
    """(level, message) of every record, the level without its padding; a
    record of another service is a fault."""
    out = []
    for r in parse(err):
        if r["service"] != SERVICE:
            raise AssertionError("a log record of another service: %r" % r)
        out.append((r["level"].rstrip(" "), r["msg"]))
    return out
