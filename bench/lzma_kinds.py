#!/usr/bin/env python3
"""Packed bytes per top folder of a setup file's items.

    bench/lzma_kinds.py SETUP.exe [KESTRA]

Reads `kestra inspect --json --no-verify` and sums packedSize over the
items whose name starts with each folder (bin, doc, gz for bench/payload.py's
payload), counting a packed content shared by several items once.
"""
import json
import subprocess
import sys


def main():
    setup = sys.argv[1]
    kestra = sys.argv[2] if len(sys.argv) > 2 else "dist/kestra"
    report = json.loads(subprocess.run([kestra, "inspect", setup, "--json", "--no-verify"], check=True,
                                       capture_output=True, text=True).stdout)
    seen = set()
    kinds = {}
    for language in report["languages"]:
        for item in language["items"]:
            if "packedSize" not in item or item["dataOffset"] in seen:
                continue
            seen.add(item["dataOffset"])
            kind = item["name"].replace("\\", "/").split("/")[0]
            k = kinds.setdefault(kind, [0, 0, 0])
            k[0] += 1
            k[1] += item["fileSize"]
            k[2] += item["packedSize"]
    for kind, (count, size, packed) in sorted(kinds.items()):
        print(f"{kind}: {count} files, {size} -> {packed} bytes")
    print(f"total: {sum(k[1] for k in kinds.values())} -> {sum(k[2] for k in kinds.values())} bytes")


if __name__ == "__main__":
    main()
