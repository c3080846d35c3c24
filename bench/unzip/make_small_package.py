#!/usr/bin/env python3
"""Writes a package of many small files, made the way a release script makes
one: a folder tree of `count` files (40 B to 8 KiB, text-like, a few hundred
folders up to four levels deep) packed with Info-ZIP's `zip -r`, so that the
entries carry zip's usual extra fields. Deterministic for a given seed.

usage: make_small_package.py <out.zip> <count> [seed]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile


def main():
    out, count = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2025)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    text = b" ".join(rng.choice(words) for _ in range(200000))

    folders = []
    for top in ("data", "res", "scripts", "locale", "plugins"):
        for mid in range(rng.randint(6, 12)):
            base = "%s/group%02d" % (top, mid)
            folders.append(base)
            for leaf in range(rng.randint(2, 6)):
                folders.append("%s/part%d" % (base, leaf))
                if rng.random() < 0.3:
                    folders.append("%s/part%d/extra" % (base, leaf))

    root = tempfile.mkdtemp(prefix="small-package-")
    try:
        tree = os.path.join(root, "pkg")
        for i in range(count):
            folder = os.path.join(tree, rng.choice(folders))
            os.makedirs(folder, exist_ok=True)
            size = int(rng.lognormvariate(7.0, 1.0))
            size = max(40, min(size, 8192))
            start = rng.randrange(len(text) - size)
            ext = rng.choice([".lua", ".xml", ".txt", ".ini", ".json", ".cfg"])
            with open(os.path.join(folder, "item%05d%s" % (i, ext)), "wb") as f:
                f.write(text[start:start + size])
        for dirpath, dirnames, filenames in os.walk(tree):  # fixed times: the same bytes every time
            for name in dirnames + filenames:
                os.utime(os.path.join(dirpath, name), (1709294400, 1709294400))
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["zip", "-q", "-r", out, "."], cwd=tree, check=True)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
