"""The plugin's request for a list of paths, as the benchmark scripts feed
it on standard input: the JSON list in the body, with Content-Length."""

import json
import os


def write_request(work, name, paths):
    """Writes <work>/<name>.http naming paths."""
    body = json.dumps(paths).encode()
    head = ("POST /filesystem/command HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: bench-%s\r\n"
            "Content-Length: %d\r\n\r\n" % (name, len(body))).encode()
    with open(os.path.join(work, name + ".http"), "wb") as f:
        f.write(head + body)
