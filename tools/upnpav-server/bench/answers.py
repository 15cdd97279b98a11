#!/usr/bin/env python3
"""Captures upnpav-server's answers, byte for byte, so that a change meant to
be invisible to clients can be checked against the build before it:

    tools/upnpav-server/bench/answers.py BUILD_DIR OUT_DIR [EARLIER_OUT_DIR]

Serves the sample folder (examples/media) and a folder of 1,000 tracks on
loopback at fixed ports and writes one file per request (status, length and
body; not the Date and Server headers): the description and service files,
Browse of every object (metadata and children, Filter * and a few others,
pages, sorts), Searches, refusals and the other services' actions.  With
EARLIER_OUT_DIR it then names the answers that differ, and of each whether it
still reads the same to an XML parser (xmllint, libxml2's, compares the
canonical forms of the body and of the Result's DIDL-Lite).

Every SOAP action is asked twice, and a second answer that differs from the
first is saved beside it (NAME-again), so that an answer kept by the server
is checked too.  UPNPAV_ANSWERS_ARGS gives the server more flags, for
example "--answer-cache 0" for a capture without kept answers."""
import http.client
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
MAKE_MANY = os.path.join(TOP, "tools/upnpav-server/index/bench/make-many.sh")
CD = "urn:schemas-upnp-org:service:ContentDirectory:1"
CM = "urn:schemas-upnp-org:service:ConnectionManager:1"


class Server:
    def __init__(self, binary, media, state, port):
        self.port = port
        self.log = os.path.join(state, "server.log")
        os.makedirs(state, exist_ok=True)
        with open(os.path.join(state, "udn"), "w") as f:
            f.write("5f0c2d3e-1a2b-4c3d-8e4f-0123456789ab\n")
        self.proc = subprocess.Popen(
            [binary, "--media", media, "--address", "127.0.0.1", "--port", str(port), "--state-dir", state,
             "--log", self.log, "--max-count", "1000", "--name", "Answers & <Co>"]
            + shlex.split(os.environ.get("UPNPAV_ANSWERS_ARGS", "")),
            stdout=subprocess.PIPE, text=True)
        line = ""
        deadline = time.monotonic() + 30
        while "description:" not in line:
            line = self.proc.stdout.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError("the server did not start")
        if f":{port}/" not in line:
            self.stop()
            raise RuntimeError(f"port {port} is taken: the answers' URLs would differ")
        deadline = time.monotonic() + 120
        while "scan done" not in open(self.log, encoding="utf-8", errors="replace").read():
            if time.monotonic() > deadline:
                raise RuntimeError("no scan end")
            time.sleep(0.05)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


def request(port, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request(method, path, body, headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    kept = "".join(f"{k}: {v}\n" for k, v in r.getheaders() if k.lower() not in ("date", "server", "last-modified"))
    return r.status, (f"{r.status}\n{kept}\n").encode() + data, data


def soap(port, service, action, args):
    esc = lambda s: s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    inner = "".join(f"<{k}>{esc(v)}</{k}>" for k, v in args)
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{service}">{inner}</u:{action}></s:Body></s:Envelope>')
    name = "ContentDirectory" if service == CD else "ConnectionManager"
    return request(port, "POST", f"/upnpav/control/{name}", body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": f'"{service}#{action}"'})


def browse_args(oid, flag="BrowseDirectChildren", filt="*", start="0", count="0", sort=""):
    return [("ObjectID", oid), ("BrowseFlag", flag), ("Filter", filt), ("StartingIndex", start),
            ("RequestedCount", count), ("SortCriteria", sort)]


def search_args(cid, criteria, filt="*", start="0", count="0", sort=""):
    return [("ContainerID", cid), ("SearchCriteria", criteria), ("Filter", filt), ("StartingIndex", start),
            ("RequestedCount", count), ("SortCriteria", sort)]


def result_ids(body):
    """The ids of a BrowseResponse's objects, and whether each is a folder."""
    try:
        root = ET.fromstring(body)
        result = next(e for e in root.iter() if e.tag == "Result").text or ""
        didl = ET.fromstring(result)
    except Exception:
        return []
    return [(e.get("id"), e.tag.endswith("container")) for e in didl]


class Capture:
    def __init__(self, out, port):
        self.out, self.port, self.n = out, port, 0

    def save(self, label, whole):
        self.n += 1
        name = f"{self.n:05d}-" + re.sub(r"[^A-Za-z0-9._-]+", "_", label)[:80]
        with open(os.path.join(self.out, name), "wb") as f:
            f.write(whole)

    def get(self, path):
        self.save("GET" + path, request(self.port, "GET", path)[1])

    def action(self, service, action, args):
        status, whole, body = soap(self.port, service, action, args)
        label = action + "-" + "-".join(v for _, v in args)
        self.save(label, whole)
        again = soap(self.port, service, action, args)[1]
        if again != whole:
            with open(os.path.join(self.out, f"{self.n:05d}-again"), "wb") as f:
                f.write(again)
        return body

    def crawl(self, root, folder_filters, limit):
        """Metadata and children of every object below root (at most limit)."""
        seen, queue = [], [(root, True)]
        while queue and len(seen) < limit:
            oid, folder = queue.pop(0)
            seen.append(oid)
            self.action(CD, "Browse", browse_args(oid, "BrowseMetadata"))
            self.action(CD, "Browse", browse_args(oid, "BrowseMetadata", "dc:title,res@size"))
            body = self.action(CD, "Browse", browse_args(oid))
            if folder:
                for f in folder_filters:
                    self.action(CD, "Browse", browse_args(oid, filt=f))
                queue.extend(result_ids(body))
        return seen


def capture_sample(binary, tmp, out):
    s = Server(binary, os.path.join(TOP, "examples/media"), os.path.join(tmp, "state-sample"), 49731)
    try:
        c = Capture(out, s.port)
        for path in ("/description.xml", "/upnpav/ContentDirectory.xml", "/upnpav/ConnectionManager.xml",
                     "/upnpav/X_MS_MediaReceiverRegistrar.xml"):
            c.get(path)
        filters = ["", "dc:title", "res,upnp:album,@childCount", "dc:creator,res@duration,upnp:albumArtURI",
                   "res@protocolInfo,res@resolution,dc:date"]
        c.crawl("0", filters, 200)
        for oid in ("0", "0/Music", "0/Photos"):
            for start, count in (("0", "2"), ("1", "3"), ("5", "50"), ("100", "10")):
                c.action(CD, "Browse", browse_args(oid, start=start, count=count))
            for sort in ("+dc:title", "-dc:title", "-dc:date,+upnp:album", "+upnp:originalTrackNumber",
                         "+upnp:artist,-upnp:class"):
                c.action(CD, "Browse", browse_args(oid, sort=sort))
        for criteria in ("*", 'upnp:class derivedfrom "object.item.audioItem"',
                         'dc:title contains "e" and upnp:class derivedfrom "object.item"',
                         'upnp:class = "object.container.storageFolder"', '(dc:title exists true)'):
            c.action(CD, "Search", search_args("0", criteria))
            c.action(CD, "Search", search_args("0/Music", criteria, "dc:title", "1", "2", "-dc:title"))
        # Refusals.
        c.action(CD, "Browse", browse_args("0/no such thing"))
        c.action(CD, "Browse", browse_args("0", "BrowseSideways"))
        c.action(CD, "Browse", browse_args("0", sort="+dc:nonsense"))
        c.action(CD, "Browse", browse_args("0", start="abc"))
        c.action(CD, "Browse", browse_args("0", "BrowseMetadata", start="1"))
        c.action(CD, "Search", search_args("0", "dc:title ~ \"x\""))
        c.action(CD, "Search", search_args("0/Music/Rain.flac", "*"))
        c.action(CD, "Nonsense", [])
        for a in ("GetSearchCapabilities", "GetSortCapabilities", "GetSystemUpdateID"):
            c.action(CD, a, [])
        c.action(CM, "GetProtocolInfo", [])
        c.action(CM, "GetCurrentConnectionIDs", [])
        c.action(CM, "GetCurrentConnectionInfo", [("ConnectionID", "0")])
        c.action(CM, "GetCurrentConnectionInfo", [("ConnectionID", "7")])
        return c.n
    finally:
        s.stop()


def capture_thousand(binary, tmp, out):
    # The media's path is in the URLs: the same one in every run.
    media = os.path.join(tempfile.gettempdir(), "upnpav-answers-media", "thousand")
    shutil.rmtree(media, ignore_errors=True)
    subprocess.run(["sh", MAKE_MANY, media, "1000", "1000"], check=True, stdout=subprocess.DEVNULL)
    s = Server(binary, media, os.path.join(tmp, "state-1000"), 49733)
    try:
        c = Capture(out, s.port)
        c.crawl("0", ["dc:title", "res"], 40)
        for start, count in (("0", "50"), ("950", "50"), ("990", "50"), ("0", "1000")):
            c.action(CD, "Browse", browse_args("0/Album 000", start=start, count=count))
        c.action(CD, "Browse", browse_args("0/Album 000", sort="-dc:title"))
        c.action(CD, "Search", search_args("0", 'upnp:class derivedfrom "object.item.audioItem"', count="100"))
        return c.n
    finally:
        s.stop()
        shutil.rmtree(os.path.dirname(media), ignore_errors=True)


def parsed(path):
    """The answer as an XML parser (libxml2's xmllint) reads it: the status and
    headers but the length, the body in canonical form and the DIDL-Lite
    document its Result holds, also canonical.  None without xmllint."""
    whole = open(path, "rb").read()
    head, _, body = whole.partition(b"\n\n")
    head = b"\n".join(l for l in head.split(b"\n") if not l.upper().startswith(b"CONTENT-LENGTH"))

    def xmllint(args, data):
        try:
            run = subprocess.run(["xmllint"] + args, input=data, capture_output=True, timeout=30)
        except FileNotFoundError:
            return None
        return run.stdout if run.returncode == 0 else b"not well-formed: " + run.stderr

    if not body.startswith(b"<"):
        return head, body, b""
    canonical = xmllint(["--c14n", "-"], body)
    result = xmllint(["--xpath", "string(//*[local-name()='Result'])", "-"], body)
    if canonical is None or result is None:
        return None
    didl = xmllint(["--c14n", "-"], result) if result.startswith(b"<") else result
    return head, canonical, didl


def compare(a, b):
    """Names the answers that differ, and of each whether an XML parser
    still reads the same in both."""
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    differ, meaning = [], []
    for n in names:
        pa, pb = os.path.join(a, n), os.path.join(b, n)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            differ.append(n)
            meaning.append(n)
        elif open(pa, "rb").read() != open(pb, "rb").read():
            differ.append(n)
            was, now = parsed(pa), parsed(pb)
            if was is None or was != now:
                meaning.append(n)
    for n in differ:
        print("differs:" if n in meaning else "differs in bytes, parsed the same:", n)
    print(f"{len(names) - len(differ)} of {len(names)} answers are the same, "
          f"{len(names) - len(meaning)} the same once parsed")
    return not differ


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary = os.path.join(os.path.abspath(sys.argv[1]), "tools/upnpav-server/upnpav-server")
    out = os.path.abspath(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    tmp = tempfile.mkdtemp(prefix="upnpav-answers-")
    try:
        os.makedirs(os.path.join(out, "sample"))
        os.makedirs(os.path.join(out, "thousand"))
        n = capture_sample(binary, tmp, os.path.join(out, "sample"))
        n += capture_thousand(binary, tmp, os.path.join(out, "thousand"))
        print(f"{n} answers in {out}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if len(sys.argv) > 3:
        same = all([compare(os.path.join(sys.argv[3], d), os.path.join(out, d)) for d in ("sample", "thousand")])
        sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
