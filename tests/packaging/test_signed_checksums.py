"""SHA256SUMS signed as tools/package signs it: with a key named, a detached
armoured signature that gpgv accepts with the key's public half and refuses
once SHA256SUMS is changed; without one, no signature, not even an earlier
one, and a word that there is none. The key is the test's own, made in a
GnuPG home of its own without a passphrase."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SIGN = SOURCE_DIR / "tools/sign-checksums"
TIMEOUT_S = 120
CHECKSUMS = b"0" * 64 + b"  lullwait_1.3.0_amd64.deb\n"


@pytest.fixture(scope="module")
def gnupg_home():
    # A short path: gpg-agent's socket lives in it.
    home = pathlib.Path(tempfile.mkdtemp(prefix="gpg-", dir="/tmp"))
    try:
        yield home
    finally:
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], check=False, timeout=TIMEOUT_S)
        shutil.rmtree(home, ignore_errors=True)


def gpg(home: pathlib.Path, *arguments: str) -> bytes:
    return subprocess.run(
        ["gpg", "--homedir", str(home), "--batch", *arguments], check=True, capture_output=True, timeout=TIMEOUT_S
    ).stdout


@pytest.fixture(scope="module")
def key(gnupg_home, tmp_path_factory):
    """The key's fingerprint, and a keyring of its public half for gpgv."""
    gpg(
        gnupg_home,
        "--passphrase",
        "",
        "--quick-generate-key",
        "Lullwait test <test@example.org>",
        "ed25519",
        "sign",
        "never",
    )
    records = gpg(gnupg_home, "--with-colons", "--list-secret-keys").decode().splitlines()
    fingerprint = next(record.split(":")[9] for record in records if record.startswith("fpr:"))
    keyring = tmp_path_factory.mktemp("keyring") / "lullwait.gpg"
    keyring.write_bytes(gpg(gnupg_home, "--export", fingerprint))
    return fingerprint, keyring


def sign(folder: pathlib.Path, gnupg_home: pathlib.Path, signing_key=None) -> subprocess.CompletedProcess:
    environment = {name: value for name, value in os.environ.items() if name != "LULLWAIT_SIGNING_KEY"}
    environment["GNUPGHOME"] = str(gnupg_home)
    if signing_key is not None:
        environment["LULLWAIT_SIGNING_KEY"] = signing_key
    return subprocess.run(
        [str(SIGN), str(folder)],
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=TIMEOUT_S,
    )


def gpgv(keyring: pathlib.Path, folder: pathlib.Path) -> int:
    return subprocess.run(
        ["gpgv", "--keyring", str(keyring), str(folder / "SHA256SUMS.asc"), str(folder / "SHA256SUMS")],
        capture_output=True,
        timeout=TIMEOUT_S,
    ).returncode


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "SHA256SUMS").write_bytes(CHECKSUMS)
    return tmp_path


def test_signature_checks_with_gpgv_and_fails_for_changed_sums(folder, gnupg_home, key):
    fingerprint, keyring = key
    done = sign(folder, gnupg_home, fingerprint)
    assert done.returncode == 0, done.stderr
    signature = folder / "SHA256SUMS.asc"
    assert done.stdout == f"{signature}\n"
    assert signature.read_text().startswith("-----BEGIN PGP SIGNATURE-----\n")
    assert gpgv(keyring, folder) == 0

    (folder / "SHA256SUMS").write_bytes(CHECKSUMS.replace(b"0" * 64, b"1" + b"0" * 63))
    assert gpgv(keyring, folder) != 0


def test_without_a_key_no_signature_and_a_word_why(folder, gnupg_home):
    (folder / "SHA256SUMS.asc").write_text("an earlier SHA256SUMS's signature\n")
    done = sign(folder, gnupg_home)
    assert (done.returncode, done.stdout) == (0, "")
    assert "not signed" in done.stderr
    assert sorted(path.name for path in folder.iterdir()) == ["SHA256SUMS"]


def test_a_key_not_in_the_keyring_fails_without_a_signature(folder, gnupg_home, key):
    done = sign(folder, gnupg_home, "nobody@example.org")
    assert done.returncode != 0 and done.stdout == ""
    assert not (folder / "SHA256SUMS.asc").exists()
