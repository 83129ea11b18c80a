#!/usr/bin/python3
"""A minisign key pair for tests, made with openssl, and prehashed minisign signatures made with it.

update_signing.py make-key DIR: makes DIR/secret.pem, DIR/key-id and DIR/public.setting (the
base64 form of the public-key file that the updater's compiled setting holds) unless DIR already
holds a key, and DIR/minisign.key, the same key as a minisign secret-key file without a password
(for `minisign -S -s`). sign(DIR, content) answers the .minisig file's text for `content`.
"""
import base64
import hashlib
import os
import subprocess
import sys
import tempfile


def make_key(folder):
    if os.path.exists(os.path.join(folder, "public.setting")):
        _write_minisign_key(folder)
        return
    os.makedirs(folder, exist_ok=True)
    secret = os.path.join(folder, "secret.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", secret], check=True,
                   capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", secret, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    public = der[-32:]
    key_id = os.urandom(8)
    with open(os.path.join(folder, "key-id"), "wb") as f:
        f.write(key_id)
    key_file = ("untrusted comment: minisign public key\n" +
                base64.b64encode(b"Ed" + key_id + public).decode() + "\n")
    with open(os.path.join(folder, "public.setting"), "w") as f:
        f.write(base64.b64encode(key_file.encode()).decode())
    _write_minisign_key(folder)


def _write_minisign_key(folder):
    """DIR/minisign.key: algorithm "Ed", no key derivation (no password), checksum "B2", an unused
    salt and limits, then the key id, the 64-byte secret key (seed and public key) and the BLAKE2b
    checksum of algorithm, key id and secret key."""
    path = os.path.join(folder, "minisign.key")
    if os.path.exists(path):
        return
    secret = os.path.join(folder, "secret.pem")
    seed = subprocess.run(["openssl", "pkey", "-in", secret, "-outform", "DER"], check=True,
                          capture_output=True).stdout[-32:]
    public = subprocess.run(["openssl", "pkey", "-in", secret, "-pubout", "-outform", "DER"],
                            check=True, capture_output=True).stdout[-32:]
    with open(os.path.join(folder, "key-id"), "rb") as f:
        key_id = f.read()
    checksum = hashlib.blake2b(b"Ed" + key_id + seed + public, digest_size=32).digest()
    body = b"Ed" + b"\0\0" + b"B2" + bytes(32 + 8 + 8) + key_id + seed + public + checksum
    with open(path, "w") as f:
        f.write("untrusted comment: test key without a password\n" +
                base64.b64encode(body).decode() + "\n")


def _ed25519(folder, message):
    with tempfile.NamedTemporaryFile() as f:
        f.write(message)
        f.flush()
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                               os.path.join(folder, "secret.pem"), "-in", f.name],
                              check=True, capture_output=True).stdout


def sign(folder, content, comment="timestamp:1700000000\tfile:update.tar.gz"):
    with open(os.path.join(folder, "key-id"), "rb") as f:
        key_id = f.read()
    signature = _ed25519(folder, hashlib.blake2b(content, digest_size=64).digest())
    global_signature = _ed25519(folder, signature + comment.encode())
    return ("untrusted comment: signature from minisign secret key\n" +
            base64.b64encode(b"ED" + key_id + signature).decode() + "\n" +
            "trusted comment: " + comment + "\n" + base64.b64encode(global_signature).decode() + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make-key":
        sys.exit("usage: update_signing.py make-key DIR")
    make_key(sys.argv[2])
