#!/usr/bin/env python3
"""Measures upnpav-server over HTTP on loopback: a Browse of a folder of 1,000
tracks (latency, sequential requests per second, the Result's placing in
the SOAP envelope per answer), the resident memory with the sample folder and with 10,000 files,
and how long the first scan of 10,000 files and a restart take.

    tools/upnpav-server/bench/server_bench.py [BUILD_DIR]   (default: build)

The folders are made by tools/upnpav-server/index/bench/make-many.sh in a
temporary folder that is removed at the end.  Not a test: nothing is
asserted, the figures are printed."""
import http.client
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
BINARY = os.path.join(BUILD, "tools/upnpav-server/upnpav-server")
MAKE_MANY = os.path.join(TOP, "tools/upnpav-server/index/bench/make-many.sh")


def free_port():
    for port in range(50500, 60000, 7):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
    raise RuntimeError("no free port")


class Server:
    def __init__(self, media, state, extra=()):
        self.port = free_port()
        self.log = os.path.join(state, "server.log")
        os.makedirs(state, exist_ok=True)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [BINARY, "--media", media, "--address", "127.0.0.1", "--port", str(self.port),
             "--state-dir", state, "--log", self.log, "--debug", *extra],
            stdout=subprocess.PIPE, text=True)
        line = ""
        while "description:" not in line:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the server did not start")

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_scan(self, before=0, timeout=600):
        """Seconds from the start to the scan's end line (the n-th one)."""
        while time.monotonic() - self.started < timeout:
            if len(re.findall(r"scan done", self.log_text())) > before:
                return time.monotonic() - self.started
            time.sleep(0.05)
        raise RuntimeError("no scan end")

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


def browse(port, object_id, count):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
            f'<ObjectID>{object_id}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            f'<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>{count}</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>')
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/upnpav/control/ContentDirectory", body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    r = c.getresponse()
    data = r.read()
    c.close()
    if r.status != 200:
        raise RuntimeError(f"Browse {object_id}: HTTP {r.status}")
    return data


def main():
    if not os.path.exists(BINARY):
        sys.exit(f"build the server first: {BINARY} is missing")
    tmp = tempfile.mkdtemp(prefix="upnpav-server-bench-")
    try:
        print(f"machine: {os.cpu_count()} cores; server {BINARY}")
        # The sample folder.
        s = Server(os.path.join(TOP, "examples/media"), os.path.join(tmp, "state-sample"))
        s.wait_scan()
        for folder in ("0", "0/Music", "0/Photos", "0/Videos"):
            browse(s.port, folder, 0)
        print(f"sample folder: resident memory {s.rss_kb()} kB")
        s.stop()

        # A folder of 1,000 tracks.
        subprocess.run(["sh", MAKE_MANY, os.path.join(tmp, "thousand"), "1000", "1000"], check=True)
        s = Server(os.path.join(tmp, "thousand"), os.path.join(tmp, "state-1000"), ["--max-count", "1000"])
        s.wait_scan()
        for _ in range(5):
            size = len(browse(s.port, "0/Album 000", 1000))
        times = []
        t0 = time.monotonic()
        for _ in range(200):
            t = time.monotonic()
            browse(s.port, "0/Album 000", 1000)
            times.append(time.monotonic() - t)
        total = time.monotonic() - t0
        times.sort()
        log = s.log_text()
        handover = [int(m) for m in re.findall(r"Browse: .*Result [0-9]+ bytes handed over in ([0-9]+) us", log)]
        answer = [int(m) for m in re.findall(r"Browse: .* answered in ([0-9]+) us", log)]
        print(f"Browse of 1,000 children ({size} bytes of SOAP): median {statistics.median(times) * 1000:.1f} ms, "
              f"p90 {times[int(len(times) * 0.9)] * 1000:.1f} ms, p99 {times[int(len(times) * 0.99)] * 1000:.1f} ms, "
              f"{200 / total:.1f} requests/s sequential")
        print(f"  of which the answer (index and library, under the lock): median {statistics.median(answer)} us; "
              f"the Result placed in the envelope: median {statistics.median(handover)} us ({len(handover)} answers); "
              f"the rest is the front's SOAP and HTTP")
        print(f"  resident memory {s.rss_kb()} kB")
        s.stop()

        # 10,000 files: the first scan, memory, a restart.
        subprocess.run(["sh", MAKE_MANY, os.path.join(tmp, "many"), "10000", "1000"], check=True)
        state = os.path.join(tmp, "state-many")
        s = Server(os.path.join(tmp, "many"), state)
        first = s.wait_scan()
        browse(s.port, "0/Album 000", 500)
        print(f"10,000 files: first scan {first:.2f} s from the start, resident memory {s.rss_kb()} kB")
        s.stop()
        s = Server(os.path.join(tmp, "many"), state)
        again = s.wait_scan(before=1)
        line = re.findall(r"scan done[^\n]*", s.log_text())[-1]
        browse(s.port, "0/Album 000", 500)
        print(f"  restart: scan {again:.2f} s from the start ({line}), resident memory {s.rss_kb()} kB")
        s.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
