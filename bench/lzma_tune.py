#!/usr/bin/env python3
"""LZMA settings measured on a payload (bench/payload.py's folders bin, doc, gz).

Packs each file as raw LZMA1 through liblzma (Python's lzma module, the
library the builder uses) with the settings given as JSON, and prints the
packed size and CPU time per folder, so settings can be compared quickly on
a sample before a real `kestra build`:

    bench/lzma_tune.py files '{"x86": 1, "lc": 4}' PAYLOAD [--kinds bin,doc] [--step 4]
    bench/lzma_tune.py solid '{"dict": 67108864}' PAYLOAD [--kinds bin,doc]

Settings: lc, lp, pb, nice_len, depth, mf ("bt4", "hc4"...), extreme (0/1),
x86 (BCJ first), dict (bytes; per file: the file size rounded up to a power
of two, 4 kB to 8 MB, as the builder does). "solid" packs the concatenation
of each folder's files (and all of them together) as one stream.
"""
import argparse
import json
import lzma
import os
import time
from multiprocessing import Pool

DICT_MIN, DICT_CAP = 4096, 8 << 20
MATCH_FINDERS = {"hc3": lzma.MF_HC3, "hc4": lzma.MF_HC4, "bt2": lzma.MF_BT2, "bt3": lzma.MF_BT3, "bt4": lzma.MF_BT4}


def dict_for(size):
    d = DICT_MIN
    while d < size and d < DICT_CAP:
        d <<= 1
    return d


def filters(cfg, size):
    preset = 9 | (lzma.PRESET_EXTREME if cfg.get("extreme") else 0)
    o = {"preset": preset, "dict_size": cfg.get("dict", dict_for(size))}
    for key in ("lc", "lp", "pb", "nice_len", "depth"):
        if key in cfg:
            o[key] = cfg[key]
    if "mf" in cfg:
        o["mf"] = MATCH_FINDERS[cfg["mf"]]
    chain = [{"id": lzma.FILTER_X86}] if cfg.get("x86") else []
    return chain + [dict(id=lzma.FILTER_LZMA1, **o)]


def pack(job):
    kind, path, cfg = job
    with open(path, "rb") as f:
        data = f.read()
    started = time.process_time()
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters(cfg, len(data)))
    return kind, len(data), len(packed), time.process_time() - started


def pack_solid(job):
    name, paths, cfg = job
    data = b"".join(open(p, "rb").read() for p in paths)
    started = time.process_time()
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters(cfg, len(data)))
    return name, len(data), len(packed), time.process_time() - started


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["files", "solid"])
    ap.add_argument("settings", help="JSON object")
    ap.add_argument("payload")
    ap.add_argument("--kinds", default="bin,doc,gz")
    ap.add_argument("--step", type=int, default=1, help="every STEP-th file only")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    cfg = json.loads(a.settings)
    kinds = a.kinds.split(",")
    listed = {k: [os.path.join(a.payload, k, n) for n in sorted(os.listdir(os.path.join(a.payload, k)))][:: a.step]
              for k in kinds}
    with Pool(a.jobs) as pool:
        if a.mode == "files":
            jobs = [(k, p, cfg) for k in kinds for p in listed[k]]
            jobs.sort(key=lambda j: -os.path.getsize(j[1]))  # largest first: no long file started last
            totals = {}
            for kind, size, packed, cpu in pool.imap_unordered(pack, jobs):
                t = totals.setdefault(kind, [0, 0, 0, 0.0])
                t[0] += 1
                t[1] += size
                t[2] += packed
                t[3] += cpu
        else:
            groups = [(k, listed[k], cfg) for k in kinds]
            if len(kinds) > 1:
                groups.append(("+".join(kinds), [p for k in kinds for p in listed[k]], cfg))
            totals = {name: [len(paths), size, packed, cpu]
                      for (name, paths, _), (_, size, packed, cpu) in zip(groups, pool.map(pack_solid, groups, 1))}
    for kind, (count, size, packed, cpu) in totals.items():
        print(f"{a.mode} {a.settings} {kind}: {count} files, {size} -> {packed} bytes "
              f"({packed / max(size, 1):.4f}), {cpu:.2f} s CPU")


if __name__ == "__main__":
    main()
