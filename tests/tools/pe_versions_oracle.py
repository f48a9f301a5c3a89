#!/usr/bin/env python3
"""Test-only oracle: the product and file version texts of PE files, read with
the independent pefile module. For each path given it prints one JSON line
{"path", "product", "file"} with the texts of the string table named by the
first translation, chosen the same way the plugin chooses: resource type 16,
name 1 only, language 0x0000, 0x0409, 0x0009, else the first.
Keys are compared without regard to letter case; a text ends at its first NUL.
"""
import json
import struct
import sys

import pefile

RT_VERSION = 16
RESOURCE_DIR = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]


def is_id(entry, wanted):
    return entry.name is None and entry.id == wanted


def pick(entries, preferred):
    for wanted in preferred:
        for e in entries:
            if is_id(e, wanted):
                return e
    return None


def first_translation(pe, leaf):
    """The first 32-bit entry of \\VarFileInfo\\Translation as 8 hex digits."""
    for info in pe.FileInfo[-1]:
        if getattr(info, "name", "") != "VarFileInfo" or not hasattr(info, "Var"):
            continue
        for var in info.Var:
            if not hasattr(var, "entry") or b"Translation" not in var.entry:
                continue
            # pefile keeps only the last entry; read the first one from the bytes.
            base = pe.get_offset_from_rva(leaf.OffsetToData)
            var_off = var.get_file_offset() - base
            value_off = (var_off + 6 + 2 * (len(b"Translation") + 1) + 3) & ~3
            raw = pe.__data__[base + value_off : base + value_off + 4]
            if len(raw) < 4:
                return None
            lang, cp = struct.unpack("<HH", raw)
            return "%04x%04x" % (lang, cp)
    return None


def versions(path):
    try:
        pe = pefile.PE(path, fast_load=True)
    except (pefile.PEFormatError, OSError, ValueError):
        return "", ""
    pe.parse_data_directories(directories=[RESOURCE_DIR])
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return "", ""
    rtype = pick(root.entries, [RT_VERSION])
    if rtype is None or not hasattr(rtype, "directory"):
        return "", ""
    names = rtype.directory.entries
    name = pick(names, [1])
    if name is None or not hasattr(name, "directory"):
        return "", ""
    langs = name.directory.entries
    lang = pick(langs, [0x0000, 0x0409, 0x0009]) or (langs[0] if langs else None)
    if lang is None or not hasattr(lang, "data"):
        return "", ""
    leaf = lang.data.struct
    pe.FileInfo = []
    pe.parse_version_information(leaf)
    if not pe.FileInfo:
        return "", ""
    key = first_translation(pe, leaf)
    if key is None:
        return "", ""
    product = file_version = ""
    for info in pe.FileInfo[-1]:
        for table in getattr(info, "StringTable", []):
            if table.LangID.decode("ascii", "replace").lower() != key:
                continue
            entries = {k.decode("utf-8", "replace").lower(): v for k, v in table.entries.items()}
            text = lambda v: v.decode("utf-8", "replace").split("\0")[0]
            if "productversion" in entries:
                product = text(entries["productversion"])
            if "fileversion" in entries:
                file_version = text(entries["fileversion"])
            return product, file_version
    return "", ""


def main():
    for path in sys.argv[1:]:
        product, file_version = versions(path)
        print(json.dumps({"path": path, "product": product, "file": file_version}))


if __name__ == "__main__":
    main()
