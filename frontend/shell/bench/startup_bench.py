#!/usr/bin/env python3
"""Start-up figures of the desktop shell under Xvfb (not a test; prints figures).

For each run: time from launching `carrel` to its window being shown, to the page loaded, and to the
page's first GET /health answered 200 through the bridge's base URL; then, with the page idle for a
few seconds, the resident memory of the shell, the backend and WebKit's helper processes.

    startup_bench.py BUILD/frontend/shell/bin/carrel [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

PROBE = """
  const url = await window.carrelBridge.invoke("backend_base_url");
  for (;;) {
    try { const r = await fetch(url + "/health"); if (r.ok) return r.status; } catch (e) {}
    await new Promise((r) => setTimeout(r, 20));
  }"""


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def one_run(carrel, display, home):
    env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE="1", CARREL_SHELL_TRACE="1",
               CARREL_SHELL_PROBE=PROBE)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    start = time.monotonic()
    proc = subprocess.Popen(["dbus-run-session", "--", carrel], env=env, stderr=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, text=True)
    marks = {}
    wanted = {"window shown": "window", "page loaded": "page", "carrel probe: 200": "health"}
    for line in proc.stderr:
        for needle, name in wanted.items():
            if needle in line and name not in marks:
                marks[name] = (time.monotonic() - start) * 1000
        if len(marks) == len(wanted):
            break
    time.sleep(5)  # the page idles
    shell = next(p for p in children(proc.pid) if comm(p) == "carrel")
    memory = {"carrel": rss_kib(shell)}
    for child in children(shell):
        name = comm(child)
        memory[name] = memory.get(name, 0) + rss_kib(child)
    os.kill(shell, 15)  # the shell's own quit path stops the backend; the session bus ends with it
    proc.wait()
    return marks, memory


def main():
    carrel = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as home:
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                                pass_fds=[wfd], stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = ":" + os.read(rfd, 16).decode().strip()
        try:
            results = [one_run(carrel, display, home) for _ in range(runs)]
        finally:
            xvfb.terminate()
            xvfb.wait()
    for i, (marks, memory) in enumerate(results, 1):
        mem = ", ".join(f"{k} {v / 1024:.1f} MiB" for k, v in sorted(memory.items()))
        print(f"run {i}: window shown {marks.get('window', 0):.0f} ms, page loaded {marks.get('page', 0):.0f} ms, "
              f"first /health 200 {marks.get('health', 0):.0f} ms; RSS {mem}")
    for key, label in (("window", "window shown"), ("page", "page loaded"), ("health", "first /health 200")):
        print(f"median {label}: {statistics.median(m[key] for m, _ in results):.0f} ms")
    names = sorted({k for _, mem in results for k in mem})
    for name in names:
        print(f"median RSS {name}: {statistics.median(mem.get(name, 0) for _, mem in results) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
