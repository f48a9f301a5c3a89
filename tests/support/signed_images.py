"""Signed PE images for the signature tests, made at test time: a throwaway
root and signer (openssl), images signed with osslsigncode, and the
mutations each status stands for. Nothing here reaches the network."""

import os
import shutil
import struct
import subprocess

from support import pe_image

OPT = 0x98  # the optional header of pe_image.image_with_version's images
CHECKSUM = OPT + 64
SECURITY_DIR = OPT + 96 + 8 * 4
PROGRAM = "Example Program"


def available():
    return shutil.which("openssl") is not None and shutil.which("osslsigncode") is not None


def _run(args, cwd):
    # No configuration of the machine's: the commands' own defaults.
    env = dict(os.environ, OPENSSL_CONF=os.devnull)
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


_CA_CONFIG = """[ca]
default_ca = c
[c]
database = %(name)s.index
new_certs_dir = .
serial = %(name)s.serial
default_md = sha256
policy = p
unique_subject = no
x509_extensions = %(ext)s
[p]
commonName = supplied
organizationName = optional
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = codeSigning
"""


def _ca(folder, issuer, csr, out, ext, start, end, selfsign=False, serial="0A"):
    """Issues a certificate with the validity and serial given (openssl ca,
    which can date one in the past)."""
    name = issuer
    with open(os.path.join(folder, name + ".cnf"), "w") as f:
        f.write(_CA_CONFIG % {"name": name, "ext": ext})
    index = os.path.join(folder, name + ".index")
    if not os.path.exists(index):
        open(index, "w").close()
    with open(os.path.join(folder, name + ".serial"), "w") as f:
        f.write(serial + "\n")
    args = ["openssl", "ca", "-batch", "-notext", "-config", name + ".cnf", "-keyfile", issuer + ".key",
            "-in", csr, "-out", out, "-startdate", start, "-enddate", end]
    args += ["-selfsign"] if selfsign else ["-cert", issuer + ".pem"]
    _run(args, folder)


def make_root(folder, name):
    """A root valid from 2019 to 2040, so that signers dated in the past chain to it."""
    _run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
          "-subj", "/CN=%s" % name], folder)
    _ca(folder, name, name + ".csr", name + ".pem", "root", "20190101000000Z", "20400101000000Z", selfsign=True)
    return os.path.join(folder, name + ".pem")


def make_expired_signer(folder, root, name, subject):
    """A signer whose certificate was valid in 2020 only."""
    _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
          "-subj", subject], folder)
    _ca(folder, root, name + ".csr", name + ".pem", "signer", "20200101000000Z", "20210101000000Z", serial="05")


def make_signer(folder, root, name, subject, serial, key=("-newkey", "rsa:2048")):
    """A signer valid from 2023 to 2030; serial in hex, an even count of digits."""
    _run(["openssl", "req"] + list(key) + ["-nodes", "-keyout", name + ".key", "-out", name + ".csr",
          "-subj", subject], folder)
    _ca(folder, root, name + ".csr", name + ".pem", "signer", "20230101000000Z", "20300101000000Z", serial=serial)


def make_tsa(folder, root, name):
    """A timestamping authority under root; its chain file is name + "-chain.pem"."""
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
          "-subj", "/CN=Test TSA"], folder)
    _run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", root + ".pem", "-CAkey", root + ".key",
          "-set_serial", "7", "-days", "365", "-extfile", "tsa.cnf", "-out", name + ".pem"], folder)
    with open(os.path.join(folder, name + "-chain.pem"), "w") as out:
        for part in (name, root):
            with open(os.path.join(folder, part + ".pem")) as f:
                out.write(f.read())


def sign(folder, signer, src, dst, digest="sha256", tsa=None, tsa_time=None):
    """Signs src; with tsa, an RFC 3161 timestamp made by osslsigncode itself
    at tsa_time (no timestamp server, no network)."""
    args = ["osslsigncode", "sign", "-certs", signer + ".pem", "-key", signer + ".key", "-n", PROGRAM, "-h", digest]
    if tsa:
        args += ["-TSA-certs", tsa + "-chain.pem", "-TSA-key", tsa + ".key", "-TSA-time", str(tsa_time)]
    _run(args + ["-in", src, "-out", dst], folder)


def unsigned_image():
    return pe_image.image_with_version(pe_image.version_block((1, 0, 0, 1), (1, 0, 0, 2), {"FileVersion": "1.0"}))


def table_of(data):
    off, size = struct.unpack_from("<II", data, SECURITY_DIR)
    return off, size


def flip(data, at):
    b = bytearray(data)
    b[at] ^= 0xFF
    return bytes(b)


def mutations(signed):
    """name -> the signed image's bytes with one change."""
    off, size = table_of(signed)
    # Signers write the name as BMP or IA5 text.
    name = PROGRAM.encode("ascii")
    at = signed.find(name, off)
    if at < 0:
        at = signed.index(PROGRAM.encode("utf-16-be"), off)
    return {
        "flipped_section_byte": flip(signed, 0x500),
        "edited_checksum": flip(signed, CHECKSUM),
        # The program name is an authenticated attribute: the signer's
        # signature no longer covers what is there.
        "changed_attribute": flip(signed, at + 1),
        "truncated_table": signed[:off + size // 2],
        "appended_bytes": signed + b"\0" * 8,
    }


def make_fixtures(folder):
    """The images the signature tests read, made in folder: the keys, then
    name -> path of each image (signed in each way, and each mutation of
    signed.exe)."""
    root = make_root(folder, "root")
    make_root(folder, "other")
    make_signer(folder, "root", "signer", "/CN=Test Signer, Inc./O=Example", "0A2B3C")
    with open(os.path.join(folder, "plain.exe"), "wb") as f:
        f.write(unsigned_image())
    sign(folder, "signer", "plain.exe", "signed.exe")
    sign(folder, "signer", "plain.exe", "signed1.exe", digest="sha1")
    make_tsa(folder, "root", "tsa")
    sign(folder, "signer", "plain.exe", "timestamped.exe", tsa="tsa", tsa_time=1700000000)
    make_expired_signer(folder, "root", "old", "/CN=Old Signer")
    sign(folder, "old", "plain.exe", "expired.exe")
    # Timestamped while the signer was valid (September 2020).
    sign(folder, "old", "plain.exe", "expired_timestamped.exe", tsa="tsa", tsa_time=1600000000)
    names = ["plain.exe", "signed.exe", "signed1.exe", "timestamped.exe", "expired.exe", "expired_timestamped.exe"]
    with open(os.path.join(folder, "signed.exe"), "rb") as f:
        signed = f.read()
    for name, data in mutations(signed).items():
        with open(os.path.join(folder, name + ".exe"), "wb") as f:
            f.write(data)
        names.append(name + ".exe")
    return root, {n: os.path.join(folder, n) for n in names}


def make_more_fixtures(folder):
    """Beyond make_fixtures (made first in folder): an ECDSA signer (P-256,
    a name in UTF-8 with a comma, a plus sign and quotes), and an image digest the
    check does not compute (SHA-384). name -> path."""
    make_signer(folder, "root", "ec", "/CN=\"Ec\" Signer, Co\\+/O=Exämple", "80",
                key=("-utf8", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"))
    sign(folder, "ec", "plain.exe", "ecdsa.exe")
    sign(folder, "signer", "plain.exe", "signed384.exe", digest="sha384")
    return {n: os.path.join(folder, n) for n in ("ecdsa.exe", "signed384.exe")}
