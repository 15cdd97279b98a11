#!/usr/bin/python3
"""Instructions a Browse element costs on the server's answer road
(media::answer_action: the index page, the records, the writers, the
document), by callgrind, for MP3 tracks and H.264/AAC MP4 videos.

    element_cost.py TRACK VIDEO BINARY [BINARY]...

Each binary scans a folder of COPIES copies of TRACK and of VIDEO on its
own (natively), then answers ROUNDS Browses of each folder under callgrind;
every Browse has a User-Agent of its own, so that no element comes from the
element cache.  Prints instructions per element; ELEMENT_COST_KEEP=1
keeps the callgrind outputs.  Loopback only."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

COPIES, ROUNDS = 200, 5
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


def browse(port, oid, agent):
    body = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:Browse xmlns:u="{CDS}"><ObjectID>{oid}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            '<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>'
            '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>')
    req = urllib.request.Request(f"http://127.0.0.1:{port}/upnpav/control/ContentDirectory", data=body.encode(),
                                 headers={"Content-Type": 'text/xml; charset="utf-8"',
                                          "SOAPACTION": f'"{CDS}#Browse"', "User-Agent": agent})
    with urllib.request.urlopen(req, timeout=600) as r:
        return r.read()


def start(binary, media, state, port, wrap=()):
    log = os.path.join(state, "server.log")
    if os.path.exists(log):
        os.unlink(log)  # its scan line is the start's own
    proc = subprocess.Popen([*wrap, binary, "--media", media, "--address", "127.0.0.1", "--port", str(port),
                             "--state-dir", state, "--max-count", "1000", "--log", log],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 600
    while time.time() < deadline:
        if os.path.exists(log) and "scan done" in open(log, errors="replace").read():
            return proc
        time.sleep(0.2)
    proc.kill()
    raise RuntimeError(f"{binary}: no scan")


def stop(proc):
    proc.terminate()
    proc.wait(timeout=120)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    track, video, binaries = sys.argv[1], sys.argv[2], sys.argv[3:]
    work = tempfile.mkdtemp(prefix="element-cost-")
    try:
        media = os.path.join(work, "media")
        for folder, source in (("Tracks", track), ("Videos", video)):
            os.makedirs(os.path.join(media, folder))
            ext = os.path.splitext(source)[1]
            for i in range(COPIES):
                shutil.copyfile(source, os.path.join(media, folder, f"{i:03d}{ext}"))
        for n, binary in enumerate(binaries):
            state = os.path.join(work, f"state{n}")
            os.makedirs(state)
            stop(start(binary, media, state, 49500 + n))
            for folder in ("Tracks", "Videos"):
                out = os.path.join(work, f"callgrind.{n}.{folder}")
                proc = start(binary, media, state, 49500 + n,
                             ("valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                              "--collect-atstart=no", "--toggle-collect=media::answer_action*"))
                size = 0
                for r in range(ROUNDS):
                    size = len(browse(49500 + n, f"0/{folder}", f"element-cost/{r}"))
                stop(proc)
                total = 0
                for line in open(out):
                    m = re.match(r"(?:summary|totals): (\d+)", line)
                    if m:
                        total = max(total, int(m.group(1)))
                print(f"{binary} {folder}: {total / (ROUNDS * COPIES):.0f} instructions an element, "
                      f"{size} bytes an answer of {COPIES}")
    finally:
        if os.environ.get("ELEMENT_COST_KEEP"):
            print("callgrind outputs kept in", work)  # for callgrind_annotate
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
