#!/usr/bin/env python3
"""Writes a package like the ones the distribution server holds: about
`count` files adding up to about `total_mib` MiB in nested folders, mixed
sizes (many small, some medium, a few large), most entries deflated (text-like
and binary data), some stored (already-compressed media). Deterministic for a
given seed.

usage: make_package.py <out.zip> <count> <total_mib> [seed]
"""
import os
import random
import sys
import zipfile


def main():
    out, count, total_mib = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 2024)

    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
    lines = []
    size = 0
    while size < 4 << 20:  # a 4 MiB corpus of text-like lines to cut files from
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(4, 16))) + b"\r\n"
        lines.append(line)
        size += len(line)
    corpus = b"".join(lines)

    # Sizes: 75 % small (1-48 KiB), 22 % medium (48 KiB-1 MiB), 3 % large (1-12 MiB), scaled to the total.
    sizes = []
    for _ in range(count):
        r = rng.random()
        if r < 0.75:
            sizes.append(rng.randint(1 << 10, 48 << 10))
        elif r < 0.97:
            sizes.append(rng.randint(48 << 10, 1 << 20))
        else:
            sizes.append(rng.randint(1 << 20, 12 << 20))
    scale = total_mib * (1 << 20) / sum(sizes)
    sizes = [max(1, int(s * scale)) for s in sizes]

    folders = ["bin", "res/images", "res/sounds", "res/ui/skin", "data/config", "data/maps/level1", "data/maps/level2",
               "plugins/a", "plugins/b/lib", "locale/zh-CN", "locale/en", "docs"]
    with zipfile.ZipFile(out, "w", allowZip64=False) as archive:
        seen = set()
        for folder in folders:  # folder entries, as packers write them
            parts = folder.split("/")
            for depth in range(1, len(parts) + 1):
                name = "/".join(parts[:depth]) + "/"
                if name in seen:
                    continue
                seen.add(name)
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 1, 12, 0, 0))
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
        for i, size in enumerate(sizes):
            kind = rng.random()
            if kind < 0.70:  # text-like: deflates well
                start = rng.randrange(len(corpus))
                data = corpus[start:start + size]
                while len(data) < size:  # wrap around the corpus
                    data += corpus[:size - len(data)]
                method, ext = zipfile.ZIP_DEFLATED, rng.choice([".txt", ".xml", ".ini", ".lua", ".json"])
            elif kind < 0.90:  # binary: deflates somewhat
                raw = os.urandom(size // 2)
                data = bytes(b for pair in zip(raw, bytes(len(raw))) for b in pair)[:size] if size < (1 << 20) else \
                    (raw + bytes(size - len(raw)))
                method, ext = zipfile.ZIP_DEFLATED, rng.choice([".dll", ".dat", ".bin"])
            else:  # media: stored
                data = os.urandom(size)
                method, ext = zipfile.ZIP_STORED, rng.choice([".png", ".ogg", ".jpg"])
            name = "%s/file%04d%s" % (rng.choice(folders), i, ext)
            info = zipfile.ZipInfo(name, date_time=(2024, 3, 1, 12, 0, 0))
            info.compress_type = method
            info.external_attr = (0o100644 << 16) | 0x20
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
