#!/usr/bin/python3
"""Where a process's resident memory is: one line a mapping (a library or
file by its name, [heap], [stack], anonymous mappings together), with its
Rss, Private_Dirty and Shared pages from /proc/PID/smaps, largest first.

    smaps_table.py PID
    smaps_table.py --run [--settle S] SERVER_BINARY [SERVER_ARG]...

--run starts the server on loopback inside a network namespace of its own
(unshare -n, gone with the process), waits for its first scan to be done,
lets it settle (3 s, as bench/server/run does before it reads VmRSS),
prints the table and stops it.  Give it --media and --state-dir; a fresh
state folder measures a cold scan.  Needs root for the namespace."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

FIELDS = ("Rss", "Private_Clean", "Private_Dirty", "Shared_Clean", "Shared_Dirty")


def read_smaps(pid):
    rows = {}
    name = None
    head = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = head.match(line)
            if m:
                path = m.group(1).strip()
                if not path:
                    name = "[anon]"
                elif path.startswith("["):
                    name = "[stack]" if path.startswith("[stack") else path
                else:
                    name = os.path.basename(path)
                rows.setdefault(name, dict.fromkeys(FIELDS, 0))
                continue
            key, _, rest = line.partition(":")
            if name and key in FIELDS:
                rows[name][key] += int(rest.split()[0])
    return rows


def vm_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def print_table(pid, out=sys.stdout):
    rows = read_smaps(pid)
    total = dict.fromkeys(FIELDS, 0)
    print(f"{'mapping':<34} {'Rss kB':>8} {'Private':>8} {'Priv_Dirty':>10} {'Shared':>8}", file=out)
    for name, r in sorted(rows.items(), key=lambda kv: -kv[1]["Rss"]):
        for k in FIELDS:
            total[k] += r[k]
        if r["Rss"] == 0:
            continue
        print(f"{name:<34} {r['Rss']:>8} {r['Private_Clean'] + r['Private_Dirty']:>8} {r['Private_Dirty']:>10} "
              f"{r['Shared_Clean'] + r['Shared_Dirty']:>8}", file=out)
    print(f"{'total':<34} {total['Rss']:>8} {total['Private_Clean'] + total['Private_Dirty']:>8} "
          f"{total['Private_Dirty']:>10} "
          f"{total['Shared_Clean'] + total['Shared_Dirty']:>8}", file=out)
    print(f"VmRSS {vm_status(pid, 'VmRSS')} kB, VmHWM {vm_status(pid, 'VmHWM')} kB, "
          f"threads {vm_status(pid, 'Threads')}", file=out)


def run(argv):
    settle = 3.0
    if argv[:1] == ["--settle"]:
        settle, argv = float(argv[1]), argv[2:]
    script = 'ip link set lo up && exec "$@"'
    proc = subprocess.Popen(["unshare", "-n", "sh", "-c", script, "sh", *argv, "--address", "127.0.0.1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    started = time.time()
    try:
        deadline = started + 1800
        for line in proc.stderr:
            if re.search(r"\bscan done in", line):
                print(line.strip(), file=sys.stderr)
                break
            if time.time() > deadline:
                raise SystemExit("no scan done within 1800 s")
        else:
            raise SystemExit("the server stopped before its scan was done")
        # Whatever it logs later must not fill the pipe and stall it.
        threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
        time.sleep(settle)
        sys.stderr.flush()
        print_table(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=30)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--run":
        run(sys.argv[2:])
    elif len(sys.argv) == 2 and sys.argv[1].isdigit():
        print_table(int(sys.argv[1]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
