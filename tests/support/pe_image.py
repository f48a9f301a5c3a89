"""Small PE images with a version resource, for the end-to-end suites (the
unit tests build theirs with pe_builder.h): one .rsrc section holding type
16, name 1, language 0x0409."""
import struct


def _node(key, value=b"", children=(), text=False, value_length=None):
    head = 6
    body = key.encode("utf-16-le") + b"\0\0"
    out = bytearray(head) + body
    out += b"\0" * (-len(out) % 4)
    out += value
    for c in children:
        out += b"\0" * (-len(out) % 4)
        out += c
    if value_length is None:
        value_length = len(value) // 2 if text else len(value)
    struct.pack_into("<HHH", out, 0, len(out), value_length, 1 if text else 0)
    return bytes(out)


def version_block(file_version, product_version, strings, translation=(0x0409, 0x04B0)):
    """file_version, product_version: (a, b, c, d) for the fixed part;
    strings: {key: text} for the table the translation names."""
    def ms_ls(v):
        return (v[0] << 16) | v[1], (v[2] << 16) | v[3]

    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, *ms_ls(file_version), *ms_ls(product_version),
                        0x3F, 0, 0x40004, 2, 0, 0, 0)
    table = "%04x%04x" % translation
    entries = [_node(k, (v + "\0").encode("utf-16-le"), text=True) for k, v in strings.items()]
    sfi = _node("StringFileInfo", children=[_node(table, children=entries, text=True)], text=True)
    var = _node("VarFileInfo", children=[_node("Translation", struct.pack("<HH", *translation))], text=True)
    return _node("VS_VERSION_INFO", fixed, [sfi, var])


def image_with_version(block):
    """A 32-bit PE image whose only resource is the version block."""
    rsrc_rva, rsrc_file = 0x1000, 0x400
    # Three directory levels, one entry each, then the data entry and the data.
    r = bytearray()
    for level, name in enumerate((16, 1, 0x0409)):
        nxt = 24 * (level + 1)
        r += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)
        r += struct.pack("<II", name, (0x80000000 | nxt) if level < 2 else nxt)
    data_at = len(r) + 16
    r += struct.pack("<IIII", rsrc_rva + data_at, len(block), 0, 0)
    r += block
    raw = (len(r) + 0x1FF) & ~0x1FF
    r += b"\0" * (raw - len(r))

    f = bytearray(rsrc_file)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 0x3C, 0x80)
    f[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", f, 0x84, 0x14C, 1, 0, 0, 0, 224, 0x2102)
    opt = 0x98
    struct.pack_into("<H", f, opt, 0x10B)
    struct.pack_into("<II", f, opt + 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<II", f, opt + 56, rsrc_rva + ((raw + 0xFFF) & ~0xFFF), rsrc_file)  # image, headers
    struct.pack_into("<I", f, opt + 92, 16)  # data directories
    struct.pack_into("<II", f, opt + 96 + 8 * 2, rsrc_rva, len(r))
    sec = opt + 224
    f[sec:sec + 8] = b".rsrc\0\0\0"
    struct.pack_into("<IIIIIIHHI", f, sec + 8, len(r), rsrc_rva, raw, rsrc_file, 0, 0, 0, 0, 0x40000040)
    return bytes(f + r)
