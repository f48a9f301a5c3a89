#!/usr/bin/env python3
"""Holds the folder tree to its layer order: every #include of a project
header points to the same layer or one below it, the sides of the
operating-system layer (os/linux, os/windows) are included only from inside
it, and `_WIN32` is tested nowhere outside it. Every namespace declared in
src/<layer>/ is the layer's own (or one inside it). Unit tests under
tests/unit/<layer>/ are held to the order of the layer they test, and take
no helper from another layer's test folder (shared helpers live in
tests/support/).

  tools/check-layers.py [ROOT]     exit 0 when clean, 1 with one line per fault
"""
import pathlib
import re
import sys

# Lowest first. A layer may include itself and any layer before it.
LAYERS = ["base", "image", "os", "exception", "logging", "http", "config", "inspect", "cli", "plugin"]
TOP = "main.cpp"  # the entry point sits above every layer
OS_SIDES = ("os/linux/", "os/windows/")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
NAMESPACE = re.compile(r"^\s*(?:inline\s+)?namespace\s+([A-Za-z_]\w*(?:::\w+)*)\s*(\{|$)")
WIN32 = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b_WIN32\b")


def rank(layer):
    return len(LAYERS) if layer == TOP else LAYERS.index(layer)


def layer_of_include(target):
    head = target.split("/", 1)[0]
    return head if head in LAYERS else None


LITERALS = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//.*$')


def check_file(path, rel, layer, faults, in_src):
    depth = 0  # braces open before this line; a namespace at depth 0 is outermost
    for no, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        where = f"{rel}:{no}"
        ns = NAMESPACE.match(line)
        if in_src and ns and depth == 0 and layer != TOP and ns.group(1).split("::")[0] != layer:
            faults.append(f"{where}: namespace {ns.group(1)} in src/{layer}/ (its namespace is {layer})")
        code = LITERALS.sub("", line)
        depth += code.count("{") - code.count("}")
        if in_src and WIN32.match(line) and not rel.startswith("src/os/"):
            faults.append(f"{where}: _WIN32 tested outside src/os (put the difference behind the os layer)")
        m = INCLUDE.match(line)
        if not m:
            continue
        target = m.group(1)
        if not in_src and target.startswith("unit/"):
            helper_layer = target.split("/")[1] if target.count("/") >= 2 else None
            if helper_layer != layer:
                faults.append(f"{where}: includes {target}, a test helper of another layer (shared ones go in tests/support/)")
            continue
        to = layer_of_include(target)
        if to is None:
            continue  # a header of the tests, a generated file or a library's
        if rank(to) > rank(layer):
            faults.append(f"{where}: {layer} includes {target}, a layer above it ({' < '.join(LAYERS)})")
        inside_side = rel.startswith(tuple("src/" + s for s in OS_SIDES)) or rel.startswith(
            tuple("tests/unit/" + s for s in OS_SIDES))
        if target.startswith(OS_SIDES) and not inside_side:
            faults.append(f"{where}: includes {target}: the system sides are reached through os/*.h only")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        inner = path.relative_to(src).as_posix()
        head = inner.split("/", 1)[0]
        if inner == TOP:
            layer = TOP
        elif head in LAYERS and "/" in inner:
            layer = head
        else:
            faults.append(f"{rel}: not inside a layer folder ({', '.join(LAYERS)})")
            continue
        check_file(path, rel, layer, faults, in_src=True)
    unit = root / "tests" / "unit"
    for path in sorted(unit.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        head = path.relative_to(unit).as_posix().split("/", 1)[0]
        if head not in LAYERS:
            faults.append(f"{rel}: unit tests live in the folder of the layer they test ({', '.join(LAYERS)})")
            continue
        check_file(path, rel, head, faults, in_src=False)
    for f in faults:
        print(f)
    if faults:
        print(f"check-layers: {len(faults)} fault(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
