#!/usr/bin/env python3
"""End-to-end tests of the Windows executable under Wine, beside the shared
suite (test_plugin.py): what only the Windows side does.

    test_windows.py --exe PLUGIN.exe --launcher CMD [--reference-exe LINUX_PLUGIN]
                    [--reference-dump LINUX_PE_VERSIONS_DUMP --dump PE_VERSIONS_DUMP.exe] [unittest args]

The version texts the .exe reads through Wine's version.dll are compared with
those the Linux build reads from the same files with its own PE reader
(--reference-exe, --reference-dump). Exit status 77 when a reference that a
selected test needs was not given: CTest shows the test as skipped.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import test_plugin as tp  # noqa: E402
from support import notes, plugin, signed_images  # noqa: E402
from support.plugin import program, windows_path as winpath  # noqa: E402

REFERENCE_EXE = ""
REFERENCE_DUMP = ""
DUMP = ""
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# A few of Wine's own programs: most carry version texts, acledit.dll and
# notepad.exe none.
SAMPLE = ["kernel32.dll", "ntdll.dll", "user32.dll", "version.dll", "comctl32.dll", "msvcrt.dll",
          "shell32.dll", "acledit.dll", "notepad.exe"]


def body_of(test, res):
    test.assertEqual(res.rc, 0, res.err)
    head, sep, body = res.out.partition(b"\r\n\r\n")
    test.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), res.out)
    return json.loads(body)


class WindowsPlugin(tp.PluginTest):
    def ask(self, paths, env=None, exe=None, launcher=None):
        """The entries the plugin answers for paths (plain JSON in the header)."""
        if env:
            self.env.update(env)
        cfg = tp.native(self.cfg) if not exe else self.cfg
        res = self.run_plugin([cfg], tp.request(txid="w", task_header=json.dumps(paths)), exe=exe, launcher=launcher)
        return body_of(self, res)

    def version_report(self):
        res = self.run_plugin(["Version"])
        self.assertEqual(res.rc, 0)
        return json.loads(res.out)


class OwnVersionResource(WindowsPlugin):
    def test_exe_reports_the_versions_of_its_version_command(self):
        report = self.version_report()
        [entry] = self.ask([winpath(program.exe)])
        self.assertTrue(entry["exists"], entry)
        attrs = entry["attributes"]
        self.assertEqual(attrs["fileVersion"], report["file_version"])
        self.assertEqual(attrs["productVersion"], report["product_version"])
        if REFERENCE_EXE:
            # Our own PE reader on the Linux side reads the same resource.
            [linux] = self.ask([program.exe], exe=REFERENCE_EXE, launcher=[])
            self.assertEqual(linux["attributes"]["fileVersion"], report["file_version"])
            self.assertEqual(linux["attributes"]["productVersion"], report["product_version"])


class WineLibraries(WindowsPlugin):
    def setUp(self):
        super().setUp()
        if not REFERENCE_EXE:
            raise unittest.SkipTest("no Linux build given (--reference-exe)")
        self.sample = [os.path.join(WINE_DLLS, n) for n in SAMPLE if os.path.exists(os.path.join(WINE_DLLS, n))]
        self.assertGreaterEqual(len(self.sample), 5, "Wine's libraries are missing from " + WINE_DLLS)

    def test_version_texts_match_the_linux_build(self):
        win = self.ask([winpath(p) for p in self.sample])
        linux = self.ask(self.sample, exe=REFERENCE_EXE, launcher=[])
        with_texts = 0
        for path, w, lx in zip(self.sample, win, linux):
            with self.subTest(os.path.basename(path)):
                self.assertTrue(w["exists"] and lx["exists"], (w, lx))
                for key in ("sizeInBytes", "fileVersion", "productVersion"):
                    self.assertEqual(w["attributes"].get(key), lx["attributes"].get(key), key)
                with_texts += "fileVersion" in w["attributes"]
        self.assertGreaterEqual(with_texts, 4, "too few of the sample carry version texts to compare")


class AllWinePeFiles(unittest.TestCase):
    """Every PE file Wine installs, one process per side: the test tool of the
    Windows build (version.dll) against that of the Linux build (PE reader),
    the two texts and every version field."""

    FIELDS = ["fileVersionNumber", "productVersionNumber", "companyName", "fileDescription", "originalFilename",
              "internalName", "productName", "legalCopyright"]

    def test_same_facts_for_every_file(self):
        if not (REFERENCE_DUMP and DUMP):
            raise unittest.SkipTest("no version dump tools given (--reference-dump, --dump)")
        files = sorted(glob.glob(os.path.join(WINE_DLLS, "*.dll")) + glob.glob(os.path.join(WINE_DLLS, "*.exe")))
        self.assertGreater(len(files), 100)
        linux = subprocess.run([REFERENCE_DUMP, "-"], input="\n".join(files) + "\n", capture_output=True,
                               text=True, check=True).stdout.splitlines()
        win = subprocess.run(program.launcher + [DUMP, "-"], input="\n".join(winpath(f) for f in files) + "\n",
                             capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(len(linux), len(files))
        self.assertEqual(len(win), len(files))
        mismatches, with_texts = [], 0
        carrying = dict.fromkeys(self.FIELDS, 0)
        for f, a, b in zip(files, linux, win):
            a, b = json.loads(a), json.loads(b)
            with_texts += bool(a["file"] or a["product"])
            for k in carrying:
                carrying[k] += k in a
            a.pop("path")
            b.pop("path")
            if a != b:
                mismatches.append((os.path.basename(f), a, b))
        print("%d files; carrying each field: %s" % (len(files), ", ".join("%s %d" % kv for kv in carrying.items())),
              file=sys.stderr)
        self.assertEqual(mismatches, [])
        self.assertGreater(with_texts, 100, "too few files carry version texts to compare")
        for k, n in carrying.items():
            self.assertGreater(n, 0, "no file carries %s: the comparison proves nothing for it" % k)


class SignatureDetails(unittest.TestCase):
    """The integrity verdict and the signer's details of every signature
    fixture, as the Windows build's check gives them (its own image-hash
    plan, the shared SignedData reader, CNG for the signer) against the
    Linux build's (libcrypto for the signer): the same line for each file."""

    def test_same_verdict_and_details_on_both_builds(self):
        dumps = [os.path.join(os.path.dirname(d), n) if d else ""
                 for d, n in ((REFERENCE_DUMP, "signature_dump"), (DUMP, "signature_dump.exe"))]
        if not all(dumps) or not all(os.path.exists(d) for d in dumps):
            raise unittest.SkipTest("no signature dump tools beside the version dump tools (--reference-dump, --dump)")
        if not signed_images.available():
            raise unittest.SkipTest("needs openssl and osslsigncode")
        keys = tempfile.mkdtemp(prefix="fsa-winsig-")
        self.addCleanup(shutil.rmtree, keys, True)
        _, images = signed_images.make_fixtures(keys)
        images.update(signed_images.make_more_fixtures(keys))
        text = os.path.join(keys, "text.txt")
        with open(text, "wb") as f:
            f.write(b"MZ but no image")
        names = sorted(images) + ["text.txt", "missing.exe"]
        files = [images.get(n, os.path.join(keys, n)) for n in names]
        linux = subprocess.run([dumps[0]] + files, capture_output=True, text=True, check=True).stdout.splitlines()
        win = subprocess.run(program.launcher + [dumps[1]] + [winpath(f) for f in files], capture_output=True,
                             text=True, check=True).stdout.splitlines()
        self.assertEqual(len(linux), len(files))
        self.assertEqual(len(win), len(files))
        got = {n: json.loads(w) for n, w in zip(names, win)}
        for n, a, b in zip(names, linux, win):
            with self.subTest(n):
                self.assertEqual(json.loads(a), json.loads(b))
        # What the fixtures stand for, so that agreement is on answers that mean something.
        want = {"signed.exe": "signed", "signed1.exe": "signed", "timestamped.exe": "signed", "ecdsa.exe": "signed",
                "expired.exe": "signed", "plain.exe": "unsigned", "flipped_section_byte.exe": "badDigest",
                "edited_checksum.exe": "signed", "changed_attribute.exe": "badSignature",
                "truncated_table.exe": "malformed", "appended_bytes.exe": "badDigest",
                "signed384.exe": "unsupportedAlgorithm", "text.txt": "notImage", "missing.exe": "unreadable"}
        self.assertEqual({n: got[n]["status"] for n in want}, want)
        self.assertEqual(got["ecdsa.exe"]["subject"], 'CN="""Ec"" Signer, Co+", O=Exämple')
        self.assertEqual((got["signed.exe"]["serial"], got["ecdsa.exe"]["serial"]), ("a2b3c", "80"))
        self.assertEqual(got["timestamped.exe"]["signingTime"], "1700000000")


class WindowsPaths(WindowsPlugin):
    def test_environment_names_are_case_blind_and_system_folders_resolve(self):
        # %systemroot% is set by Wine itself as SystemRoot.
        [sys32, kernel32] = self.ask(["%systemroot%\\system32", "%SYSTEMROOT%\\system32\\kernel32.dll"])
        self.assertEqual(sys32["path"], "%systemroot%\\system32")
        self.assertTrue(sys32["exists"] and sys32["attributes"]["isDirectory"], sys32)
        self.assertGreater(sys32["attributes"]["fileCount"], 100)
        self.assertTrue(kernel32["exists"], kernel32)
        self.assertIn("fileVersion", kernel32["attributes"])

    def test_separators_long_and_non_ascii_paths(self):
        deep = self.tmp
        for i in range(4):  # past the classic 260-character limit
            deep = os.path.join(deep, chr(ord("a") + i) * 80)
        os.makedirs(deep)
        with open(os.path.join(deep, "leaf.bin"), "wb") as f:
            f.write(b"x" * 300)
        intl = os.path.join(self.tmp, "caf\u00e9 \u65e5\u672c")
        os.mkdir(intl)
        with open(os.path.join(intl, "\u00fc.txt"), "wb") as f:
            f.write(b"12345")
        leaf = winpath(os.path.join(deep, "leaf.bin"))
        self.assertGreater(len(leaf), 300)
        paths = [leaf, leaf.replace("\\", "/"), winpath(intl), winpath(os.path.join(intl, "\u00fc.txt")),
                 winpath(self.tmp) + "\\missing\\..\\" + os.path.basename(intl)]
        entries = self.ask(paths)
        self.assertEqual([e["path"] for e in entries], paths)
        self.assertTrue(all(e["exists"] for e in entries), entries)
        self.assertEqual(entries[0]["attributes"]["sizeInBytes"], 300)
        self.assertEqual(entries[1]["attributes"]["sizeInBytes"], 300)
        self.assertEqual(entries[2]["attributes"]["sizeInBytes"], 5)
        self.assertEqual(entries[2]["attributes"]["fileCount"], 1)
        self.assertEqual(entries[3]["attributes"]["sizeInBytes"], 5)
        self.assertEqual(entries[4]["attributes"]["sizeInBytes"], 5)
        # The walk below the temporary folder reaches the deep leaf too.
        [top] = self.ask([winpath(self.tmp)])
        self.assertEqual(top["attributes"]["sizeInBytes"], 300 + 5 + os.path.getsize(self.cfg))


class WinePatterns(WindowsPlugin):
    """Patterns in the Wine prefix: the users' folders of C:\\users, the
    profile list's tokens, names matched without regard to case."""

    def test_users_folders_and_tokens(self):
        # Small folders only: a match that is a folder is walked, and the
        # prefix's Desktop, Documents and Templates lead into the Linux home.
        env = {"FSO_PATTERNS": "true"}
        [star, token, cased] = self.ask(["C:\\users\\*\\Contacts", "%%users.appdata%%\\Microsoft\\*\\Themes",
                                         "c:\\USERS\\*\\nO_sUcH.*"], env=env)
        self.assertEqual(star["matchCount"], len(star["matches"]))
        self.assertGreaterEqual(star["matchCount"], 1, star)
        self.assertNotIn("patternStatus", star)
        self.assertNotIn("user", star["matches"][0])
        # Every profile of the registry's list that exists, with its SID.
        self.assertNotIn("patternStatus", token)
        self.assertGreaterEqual(token["matchCount"], 1, token)
        for m in token["matches"]:
            self.assertTrue(m["user"].startswith("S-1-5-21-"), m)
            self.assertTrue(m["path"].endswith("\\AppData\\Roaming\\Microsoft\\Windows\\Themes"), m)
            self.assertTrue(m["attributes"].get("isDirectory"), m)
        self.assertEqual((cased["exists"], cased["matchCount"]), (False, 0))

    def test_names_match_without_regard_to_case(self):
        folder = os.path.join(self.tmp, "Cased")
        os.mkdir(folder)
        for n in ("Report.TXT", "notes.txt", "other.log"):
            with open(os.path.join(folder, n), "wb") as f:
                f.write(b"x")
        [e] = self.ask([winpath(self.tmp) + "\\cASED\\*.txt"], env={"FSO_PATTERNS": "true"})
        # Sorted by their bytes, as on Linux.
        self.assertEqual([m["path"].rsplit("\\", 1)[-1] for m in e["matches"]], ["Report.TXT", "notes.txt"])


class WindowsNames(WindowsPlugin):
    def test_standard_variables_with_parentheses_expand(self):
        # Windows' own names ProgramFiles(x86) and CommonProgramFiles(x86);
        # Wine sets them in a 64-bit prefix.
        refs = ["%ProgramFiles(x86)%", "%CommonProgramFiles(x86)%\\..", "$ProgramFiles(x86)"]
        entries = self.ask(refs)
        self.assertEqual([e["path"] for e in entries], refs)
        self.assertTrue(entries[0]["exists"] and entries[0]["attributes"]["isDirectory"], entries[0])
        self.assertTrue(entries[1]["exists"] and entries[1]["attributes"]["isDirectory"], entries[1])
        self.assertFalse(entries[2]["exists"], entries[2])  # $NAME takes no parentheses

    def test_relative_names_are_the_files_in_the_working_folder(self):
        # The library loader would look these names up in its search order,
        # where the system's own libraries answer.
        for name in ("version.dll", "kernel32.dll"):
            with open(os.path.join(self.tmp, name), "w") as f:
                f.write("not a library")
        entries = self.ask(["version.dll", ".\\kernel32.dll"])
        for e in entries:
            self.assertTrue(e["exists"], e)
            self.assertEqual(e["attributes"]["sizeInBytes"], 13, e)
            self.assertNotIn("fileVersion", e["attributes"])
            self.assertNotIn("productVersion", e["attributes"])


def resource_section(data):
    """File offset and size of the section that holds a PE image's resources."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    nsec = int.from_bytes(data[pe + 6:pe + 8], "little")
    opt = pe + 24
    opt_size = int.from_bytes(data[pe + 20:pe + 22], "little")
    dirs = opt + (112 if data[opt:opt + 2] == b"\x0b\x02" else 96)
    rva = int.from_bytes(data[dirs + 16:dirs + 20], "little")
    for i in range(nsec):
        s = opt + opt_size + 40 * i
        va, raw, ptr = (int.from_bytes(data[s + k:s + k + 4], "little") for k in (12, 16, 20))
        if va <= rva < va + raw:
            return ptr, raw, ptr + (rva - va)
    raise AssertionError("no resource section")


def version_data_entry(data):
    """File offset of the first data entry of the version resource (type 16, name 1)."""
    ptr, raw, root = resource_section(data)

    def entries(off):
        named, ids = (int.from_bytes(data[off + k:off + k + 2], "little") for k in (12, 14))
        for i in range(named + ids):
            e = off + 16 + 8 * i
            yield int.from_bytes(data[e:e + 4], "little"), int.from_bytes(data[e + 4:e + 8], "little")

    def find(off, want):
        for name, target in entries(off):
            if name == want:
                return root + (target & 0x7FFFFFFF)
        raise AssertionError("no resource %d" % want)

    lang_dir = find(find(root, 16), 1)
    _, target = next(entries(lang_dir))
    return root + target


class DamagedLibraries(WindowsPlugin):
    """A file planted on disk never costs the whole reply, whatever the
    system's version service does with it: copies of a real library with a
    damaged version resource, which made the service read unmapped memory."""

    SOURCE = os.path.join(WINE_DLLS, "version.dll")

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.SOURCE):
            raise unittest.SkipTest("Wine's version.dll is missing from " + WINE_DLLS)
        with open(self.SOURCE, "rb") as f:
            self.original = f.read()

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_data_entry_outside_the_image(self):
        bad = bytearray(self.original)
        at = version_data_entry(bad)
        bad[at:at + 4] = (0x7FFF0000).to_bytes(4, "little")
        path = self.write("outside.dll", bad)
        [entry] = self.ask([winpath(path)])
        self.assertTrue(entry["exists"], entry)
        self.assertEqual(entry["attributes"]["sizeInBytes"], len(bad))
        self.assertNotIn("fileVersion", entry["attributes"])
        if REFERENCE_EXE:
            [linux] = self.ask([path], exe=REFERENCE_EXE, launcher=[])
            self.assertNotIn("fileVersion", linux["attributes"])

    def test_randomly_damaged_copies(self):
        import random
        rng = random.Random(9)
        ptr, raw, _ = resource_section(self.original)
        lost = []
        for request in range(20):
            paths = []
            for i in range(10):
                bad = bytearray(self.original)
                for _ in range(rng.randint(1, 6)):
                    bad[rng.randrange(ptr, ptr + raw)] = rng.randrange(256)
                paths.append(self.write("copy%d.dll" % i, bad))
            res = self.run_plugin([tp.native(self.cfg)],
                                  tp.request(txid="w", task_header=json.dumps([winpath(p) for p in paths])))
            if not res.out.startswith(b"HTTP/1.1 200 OK\r\n"):
                lost.append((request, res.rc, res.out[:80], res.err[-300:]))
                continue
            entries = body_of(self, res)
            self.assertEqual(len(entries), 10)
            self.assertTrue(all(e["exists"] for e in entries), entries)
        self.assertEqual(lost, [], "requests without their reply")


def main():
    global REFERENCE_EXE, REFERENCE_DUMP, DUMP
    opts, rest = plugin.parse_options(sys.argv[1:], path_style="windows",
                                      extra=[("--reference-exe", ""), ("--reference-dump", ""), ("--dump", "")])
    REFERENCE_EXE = os.path.abspath(opts.reference_exe) if opts.reference_exe else ""
    REFERENCE_DUMP = os.path.abspath(opts.reference_dump) if opts.reference_dump else ""
    DUMP = os.path.abspath(opts.dump) if opts.dump else ""
    prog = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    result = prog.result
    notes.report()
    if not result.wasSuccessful():
        sys.exit(1)
    # Everything selected was skipped: say so to CTest.
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)


if __name__ == "__main__":
    main()
