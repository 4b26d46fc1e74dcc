#!/usr/bin/python3
"""The Wine half of bench/install_speed.sh: silent installations of the
Kestra and NSIS setup files, timed, checked and watched for memory.

  install_runs.py run WORK RUNS BIG SMALL    writes WORK/install.json
  install_runs.py report WORK                prints the table of all figures

`run` expects in WORK the setup files kestra-METHOD[-small].exe and
nsis-METHOD[-small].exe and the payload manifests payload-BIG.json and
payload-SMALL.json; Wine comes from the environment scripts/wine-env.sh
sets (WINE_BIN, WINESERVER_BIN, KESTRA_WINE_ARCH). It boots one fresh
prefix, keeps its wineserver running, and per compressor runs one checked
warm-up of each installer, then RUNS timed runs of each, alternating (the
order flips every round). The install folder is removed and the disks
synced between runs, outside the timing. Every run must exit 0 and leave
exactly the payload's files with their sizes; the warm-up runs also
compare every byte. While a setup program runs, its VmHWM is sampled from
/proc every 10 ms; its CPU time comes from wait4, the wineserver's (which
serves its file system calls) from /proc before and after.
"""

import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

METHODS = ("zlib", "bzip2", "lzma")
INSTALLERS = {"kestra": [], "nsis": ["/S"]}  # NSIS needs /S; the Kestra package itself is silent
# Timed too: the same Kestra package with its file data split into data
# volumes, each checked against its SHA-256 when it is opened.
TIMED = dict(INSTALLERS, **{"kestra-volumes": []})


class Wine:
    def __init__(self, work: Path):
        self.work = work
        self.prefix = work / "prefix"
        self.loader = os.environ["WINE_BIN"]
        self.server = os.environ["WINESERVER_BIN"]
        self.arch = os.environ["KESTRA_WINE_ARCH"]
        home = work / "home"
        home.mkdir(exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and k != "DISPLAY"}
        self.env.update(HOME=str(home), WINEPREFIX=str(self.prefix), WINEARCH=self.arch, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d", WINESERVER=self.server)
        self.install_dir = self.prefix / "drive_c" / "Program Files" / "Bench"

    def call(self, *argv):
        subprocess.run(argv, env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)

    def boot(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        start = time.monotonic()
        self.call(self.loader, "wineboot", "--init")
        self.call(self.server, "-w")
        self.call(self.server, "-p")  # one session for every run: no session start inside the timing
        self.call(self.loader, "cmd.exe", "/c", "exit")
        self.server_pid = next(pid for pid in prefix_pids(self.prefix) if proc_name(pid).startswith("wineserver"))
        print(f"  prefix booted in {time.monotonic() - start:.1f} s ({self.arch})", flush=True)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def install(self, exe: Path, args) -> tuple[float, float, float, int]:
        """Runs one setup file; returns its wall time, the CPU time of its
        process (user + system), the CPU time the wineserver spent meanwhile
        (the file system calls go through it) and the peak resident size
        (kB) seen."""
        shutil.rmtree(self.install_dir, ignore_errors=True)
        os.sync()  # the previous run's writeback stays out of this one
        peak = [0]
        ended = threading.Event()
        server_start = cpu_seconds(self.server_pid)
        start = time.monotonic()
        p = subprocess.Popen([self.loader, str(exe), *args], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watcher = threading.Thread(target=watch, args=(p.pid, exe.name, peak, ended))
        watcher.start()
        timer = threading.Timer(600, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)  # not p.wait(): wait4 also gives the process's CPU time
        elapsed = time.monotonic() - start
        server_cpu = cpu_seconds(self.server_pid) - server_start
        p.returncode = os.waitstatus_to_exitcode(status)
        timer.cancel()
        ended.set()
        watcher.join()
        if p.returncode != 0:
            raise SystemExit(f"{exe.name} {' '.join(args)}: exit code {p.returncode}")
        return elapsed, usage.ru_utime + usage.ru_stime, server_cpu, peak[0]


def prefix_pids(prefix: Path) -> list[int]:
    marker = f"WINEPREFIX={prefix}".encode()
    found = []
    for entry in os.scandir("/proc"):
        try:
            if entry.name.isdigit() and marker in Path(entry.path, "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def proc_name(pid: int) -> str:
    return Path(f"/proc/{pid}/comm").read_text().strip()


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def watch(pid: int, name: str, peak: list, ended: threading.Event) -> None:
    """Samples VmHWM of the Wine process running `name` (the loader becomes
    the Windows process, so it keeps the pid Popen gave)."""
    status, cmdline = f"/proc/{pid}/status", f"/proc/{pid}/cmdline"
    while not ended.is_set():
        try:
            with open(cmdline, "rb") as f:
                mine = name.encode() in f.read()
            if mine:
                with open(status) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak[0] = max(peak[0], int(line.split()[1]))
        except (OSError, ValueError):
            pass
        ended.wait(0.01)


def check(install_dir: Path, manifest: dict, payload: Path, label: str, contents: bool) -> None:
    """Fails loudly unless the install folder holds exactly the payload."""
    want = {f["name"]: f["size"] for f in manifest["files"]}
    got = {}
    if install_dir.is_dir():
        for d, _, files in os.walk(install_dir):
            for name in files:
                full = Path(d, name)
                got[full.relative_to(install_dir).as_posix()] = full.stat().st_size
    if got != want:
        missing = sorted(set(want) - set(got))
        extra = sorted(set(got) - set(want))
        wrong = sorted(n for n in set(want) & set(got) if want[n] != got[n])
        raise SystemExit(
            f"{label}: the install folder {install_dir} holds {len(got)} files, {sum(got.values())} bytes; "
            f"expected {len(want)} files, {sum(want.values())} bytes "
            f"(missing {len(missing)} e.g. {missing[:3]}, extra {len(extra)} {extra[:3]}, wrong size {wrong[:3]})")
    if contents:
        differ = [n for n in want if not filecmp.cmp(install_dir / n, payload / n, shallow=False)]
        if differ:
            raise SystemExit(f"{label}: {len(differ)} installed files differ from the payload, e.g. {differ[:3]}")


def run(work: Path, runs: int, big: int, small: int) -> None:
    wine = Wine(work)
    manifests = {mb: json.loads((work / f"payload-{mb}.json").read_text()) for mb in (big, small)}
    results = {"arch": wine.arch, "runs": runs, "big": big, "small": small,
               "time": {}, "cpu": {}, "server_cpu": {}, "peak_kb": {}}
    load = os.getloadavg()[0]
    wine.boot()
    try:
        for method in METHODS:
            exes = {who: work / f"{who}-{method}.exe" for who in TIMED}
            times = {who: [] for who in TIMED}
            cpus = {who: [] for who in TIMED}
            server = {who: [] for who in TIMED}
            peaks = {who: [] for who in TIMED}
            for round_ in range(runs + 1):  # round 0: warm-up with a byte-for-byte check
                order = list(TIMED) if round_ % 2 == 0 else list(reversed(TIMED))
                for who in order:
                    seconds, cpu, server_cpu, peak = wine.install(exes[who], TIMED[who])
                    check(wine.install_dir, manifests[big], work / f"payload-{big}", f"{who} {method}", round_ == 0)
                    if round_:
                        times[who].append(seconds)
                        cpus[who].append(cpu)
                        server[who].append(server_cpu)
                    peaks[who].append(peak)
            for who in TIMED:
                results["time"][f"{who}-{method}"] = times[who]
                results["cpu"][f"{who}-{method}"] = cpus[who]
                results["server_cpu"][f"{who}-{method}"] = server[who]
                results["peak_kb"][f"{who}-{method}-{big}"] = max(peaks[who])
            print(f"  {method}: " + "; ".join(f"{who} " + " ".join(f"{t:.2f}" for t in times[who]) + " s"
                                             for who in TIMED), flush=True)
            # memory with the small payload: one checked run each
            for who in INSTALLERS:
                _, _, _, peak = wine.install(work / f"{who}-{method}-small.exe", INSTALLERS[who])
                check(wine.install_dir, manifests[small], work / f"payload-{small}", f"{who} {method} {small} MB", False)
                results["peak_kb"][f"{who}-{method}-{small}"] = peak
    finally:
        shutil.rmtree(wine.install_dir, ignore_errors=True)
        wine.stop()
    results["load"] = [load, os.getloadavg()[0]]
    (work / "install.json").write_text(json.dumps(results, indent=1))


def hyperfine(work: Path, name: str) -> dict:
    return {r["command"]: r for r in json.loads((work / name).read_text())["results"]}


def report(work: Path) -> None:
    res = json.loads((work / "install.json").read_text())
    build = hyperfine(work, "build.json")
    native = hyperfine(work, "native.json")
    big, small = res["big"], res["small"]
    manifest = json.loads((work / f"payload-{big}.json").read_text())
    med = statistics.median

    def mark(ratio, limit, digits=2):
        return f"{ratio:.{digits}f}  (target <= {limit}: {'met' if ratio <= limit else 'NOT met'})"

    print()
    print(f"payload {manifest['count']} files, {manifest['bytes'] / 1e6:.1f} MB; Wine {res['arch']} "
          f"({'x86_64 twin dist/win64/kestra-setup.exe, NSIS amd64-unicode stubs' if res['arch'] == 'win64' else 'PE32 dist/kestra-setup.exe, NSIS x86-ansi stubs'}); "
          f"medians of {res['runs']} runs; load average {res['load'][0]:.1f} before the Wine runs, "
          f"{res['load'][1]:.1f} after ({os.cpu_count()} cores)")
    print(f"{'':26}" + "".join(f"{m:>34}" for m in METHODS))

    def row(label, cells):
        print(f"{label:26}" + "".join(f"{c:>34}" for c in cells))

    k = {m: med(res["time"][f"kestra-{m}"]) for m in METHODS}
    n = {m: med(res["time"][f"nsis-{m}"]) for m in METHODS}
    nat = {m: native[f"native-{m}"]["median"] for m in METHODS}
    row("install kestra", [f"{k[m]:.2f} s" for m in METHODS])
    row("install nsis", [f"{n[m]:.2f} s" for m in METHODS])
    row("  kestra / nsis", [mark(k[m] / n[m], 0.5) for m in METHODS])
    kv = {m: med(res["time"][f"kestra-volumes-{m}"]) for m in METHODS}
    row("install kestra, volumes", [f"{kv[m]:.2f} s" for m in METHODS])
    row("  kestra volumes / nsis", [mark(kv[m] / n[m], 0.5) for m in METHODS])
    row("  volumes / one file", [f"{kv[m] / k[m]:5.2f}" for m in METHODS])
    row("native decompression", [f"{nat[m]:.2f} s" for m in METHODS])
    row("  kestra / native", [mark(k[m] / nat[m], 1.0) for m in METHODS])
    kc = {m: med(res["cpu"][f"kestra-{m}"]) for m in METHODS}
    nc = {m: med(res["cpu"][f"nsis-{m}"]) for m in METHODS}
    natc = {m: native[f"native-{m}"]["user"] + native[f"native-{m}"]["system"] for m in METHODS}
    row("cpu kestra / nsis / native", [f"{kc[m]:.2f} / {nc[m]:.2f} / {natc[m]:.2f} s" for m in METHODS])
    row("  cpu kestra / nsis", [f"{kc[m] / nc[m]:5.2f}" for m in METHODS])
    row("  cpu kestra / native", [f"{kc[m] / natc[m]:5.2f}" for m in METHODS])
    kvc = {m: med(res["cpu"][f"kestra-volumes-{m}"]) for m in METHODS}
    row("  cpu volumes / one file", [f"{kvc[m]:.2f} / {kc[m]:.2f} s = {kvc[m] / kc[m]:4.2f}" for m in METHODS])
    row("wineserver cpu kestra / nsis", [f"{med(res['server_cpu'][f'kestra-{m}']):.2f} / "
                                         f"{med(res['server_cpu'][f'nsis-{m}']):.2f} s" for m in METHODS])
    kb = {m: build[f"kestra-{m}"]["median"] for m in METHODS}
    nb = {m: build[f"makensis-{m}"]["median"] for m in METHODS}
    ks = {m: (work / f"kestra-{m}.exe").stat().st_size for m in METHODS}
    ns = {m: (work / f"nsis-{m}.exe").stat().st_size for m in METHODS}
    row("build kestra", [f"{kb[m]:.2f} s" for m in METHODS])
    row("build makensis", [f"{nb[m]:.2f} s" for m in METHODS])
    row("  kestra / makensis", [mark(kb[m] / nb[m], 0.5) for m in METHODS])
    row("output kestra", [f"{ks[m]:,} B" for m in METHODS])
    row("output nsis", [f"{ns[m]:,} B" for m in METHODS])
    row("  kestra / nsis", [mark(ks[m] / ns[m], 1.0, 3) for m in METHODS])
    peak = {(who, m, mb): res["peak_kb"][f"{who}-{m}-{mb}"] / 1024 for who in INSTALLERS for m in METHODS
            for mb in (small, big)}
    for who in INSTALLERS:
        row(f"peak memory {who}", [f"{res['peak_kb'][f'{who}-{m}-{small}'] / 1024:.1f} MB @{small} MB, "
                                  f"{res['peak_kb'][f'{who}-{m}-{big}'] / 1024:.1f} MB @{big} MB" for m in METHODS])
    # the goal: at most NSIS's peak + 2 MB at either payload size (which also keeps it flat)
    row("  kestra - nsis", [mark(max(peak["kestra", m, mb] - peak["nsis", m, mb] for mb in (small, big)), 2.0, 1)
                            + " MB" for m in METHODS])


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "run":
        run(Path(sys.argv[2]).resolve(), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif len(sys.argv) == 3 and sys.argv[1] == "report":
        report(Path(sys.argv[2]).resolve())
    else:
        sys.exit(__doc__)
