"""Deterministic synthetic browser builds for the update benchmarks.

Every byte follows from the seed and the file's path: the same seed always yields the same
tree, whatever order the files are written in. Three kinds of content:
  random  incompressible (already compressed pictures and packs)
  text    pseudo-words, compresses about three to one (scripts, style sheets, locales)
  binary  4 KiB blocks, about half random and half text (code and data of executables)
"""

import hashlib
import os
import random
import shutil

from Cryptodome.Cipher import AES

MIB = 1024 * 1024
BLOCK = 4096
CHUNK = 4 * MIB

# The executables that make a version folder complete; the fake product stands in for each.
VERSION_EXECUTABLES = (
    "browser/Vanto.exe",
    "VantoService.exe",
    "VantoMaintenanceservice.exe",
    "VantoDownloader.exe",
    "Vanto-Launcher.exe",
    "VantoRun.exe",
)


class Content:
    """Byte streams of the three kinds, keyed by seed and name."""

    def __init__(self, seed):
        self.seed = seed
        rng = random.Random("%s/corpus" % seed)
        letters = "etaoinshrdlucmfwypvbgkjqxz"
        words = ["".join(rng.choices(letters, k=rng.randint(2, 9))) for _ in range(2000)]
        weights = [1.0 / (rank + 1) for rank in range(len(words))]
        text = []
        size = 0
        while size < 512 * 1024:
            line = " ".join(rng.choices(words, weights, k=rng.randint(4, 14))) + ";\n"
            text.append(line)
            size += len(line)
        self.corpus = "".join(text).encode()

    def _cipher(self, name):
        key = hashlib.sha256(("%s/%s" % (self.seed, name)).encode()).digest()
        return AES.new(key[:16], AES.MODE_CTR, nonce=key[16:24])

    def chunks(self, name, size, kind):
        """Yields the content of file <name> in chunks of at most CHUNK bytes."""
        cipher = self._cipher(name)
        rng = random.Random("%s/%s/layout" % (self.seed, name))
        left = size
        while left:
            n = min(CHUNK, left)
            left -= n
            if kind == "random":
                yield cipher.encrypt(bytes(n))
            elif kind == "text":
                yield self._text(rng, n)
            else:
                yield self._binary(rng, cipher, n)

    def _text(self, rng, n):
        out = bytearray()
        while len(out) < n:
            start = rng.randrange(len(self.corpus) - 65536)
            out += self.corpus[start:start + min(65536, n - len(out))]
        return bytes(out)

    def _binary(self, rng, cipher, n):
        noise = cipher.encrypt(bytes(n))
        out = bytearray(noise)
        for offset in range(0, n, BLOCK):
            if rng.random() < 0.5:
                start = rng.randrange(len(self.corpus) - BLOCK)
                piece = self.corpus[start:start + min(BLOCK, n - offset)]
                out[offset:offset + len(piece)] = piece
        return bytes(out)

    def write(self, path, name, size, kind):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for chunk in self.chunks(name, size, kind):
                f.write(chunk)


def update_build_files(scale):
    """The file list of the update benchmark's build: (path, size, kind) triples.

    At scale 1: 150 files, about 300 MiB; a few large binaries, many small resources.
    """
    rng = random.Random("update-build-layout")
    large = [
        ("browser/vanto.dll", 136 * MIB, "binary"),
        ("browser/vanto_child.dll", 48 * MIB, "binary"),
        ("browser/resources.pak", 40 * MIB, "random"),
        ("browser/icudtl.dat", 12 * MIB, "text"),
        ("browser/v8_context_snapshot.bin", 8 * MIB, "binary"),
        ("browser/libGLESv2.dll", 6 * MIB, "binary"),
    ]
    files = [(path, int(size * scale), kind) for path, size, kind in large]
    small_kinds = [("resources/%03d.png", "random", 4, 512), ("resources/%03d.js", "text", 2, 384),
                   ("resources/%03d.css", "text", 1, 64), ("locales/%03d.pak", "binary", 64, 1024)]
    for index in range(150 - len(large) - len(VERSION_EXECUTABLES)):
        template, kind, low, high = small_kinds[index % len(small_kinds)]
        size = int(rng.randint(low, high) * 1024 * scale) or 1
        files.append(("browser/" + template % index, size, kind))
    return files


def make_build(folder, files, seed, product_program):
    """Writes a build folder: <files> from the seeded content and the version executables,
    each a copy of the fake product program."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    content = Content(seed)
    for path, size, kind in files:
        content.write(os.path.join(folder, path), path, size, kind)
    for path in VERSION_EXECUTABLES:
        destination = os.path.join(folder, path)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(product_program, destination)


def make_flash(path, size, seed):
    Content(seed).write(path, "flash", size, "binary")
