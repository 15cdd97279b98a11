#!/usr/bin/python3
"""How long a new subscriber waits for its initial event: the time from
sending SUBSCRIBE to the first NOTIFY's arrival, for a first subscriber
(nothing sent yet), for the next ones while events are being sent, and for
one after a quiet while (QUIET seconds, default 12).

    event_latency.py [--rounds N] [--quiet S] SERVER_BINARY [SERVER_ARG]...

It runs itself, the server (on loopback) and the subscriber in a network
namespace of its own (unshare -n, gone with the process).  Give the server
--media and --state-dir.  Needs root for the namespace.  The server holds
each initial event about half a second after its 200, which every figure
includes."""
import http.client
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time

PORT = 52110


def subscribe_once(control_host, event_path):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(20)
    callback = f"http://127.0.0.1:{listener.getsockname()[1]}/event"
    conn = http.client.HTTPConnection(control_host, PORT, timeout=10)
    started = time.monotonic()
    conn.request("SUBSCRIBE", event_path, headers={"CALLBACK": f"<{callback}>", "NT": "upnp:event",
                                                   "TIMEOUT": "Second-300"})
    answer = conn.getresponse()
    answer.read()
    if answer.status != 200:
        raise SystemExit(f"SUBSCRIBE: {answer.status}")
    sid = answer.getheader("SID")
    peer, _ = listener.accept()
    peer.settimeout(10)
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 65536:
        chunk = peer.recv(4096)
        if not chunk:
            break
        head += chunk
    elapsed = time.monotonic() - started
    peer.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    peer.close()
    listener.close()
    if not head.startswith(b"NOTIFY "):
        raise SystemExit("the first message was no NOTIFY")
    conn.request("UNSUBSCRIBE", event_path, headers={"SID": sid})
    conn.getresponse().read()
    conn.close()
    return elapsed * 1000


def inside(rounds, quiet, argv):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    server = subprocess.Popen([*argv, "--address", "127.0.0.1", "--port", str(PORT)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in server.stderr:
            if re.search(r"\bscan done in", line):
                break
        else:
            raise SystemExit("the server stopped before its scan was done")
        subprocess.Popen(["cat"], stdin=server.stderr, stdout=subprocess.DEVNULL)
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        conn.request("GET", "/description.xml")
        text = conn.getresponse().read().decode()
        conn.close()
        path = re.search(r"<eventSubURL>([^<]*ContentDirectory[^<]*)</eventSubURL>", text).group(1)
        first = subscribe_once("127.0.0.1", path)
        warm = [subscribe_once("127.0.0.1", path) for _ in range(rounds)]
        time.sleep(quiet)
        after_quiet = subscribe_once("127.0.0.1", path)
        print(f"first subscriber: {first:.1f} ms")
        print(f"next {rounds}: median {statistics.median(warm):.1f} ms, min {min(warm):.1f}, max {max(warm):.1f}")
        print(f"after {quiet:g} s quiet: {after_quiet:.1f} ms")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=30)


def main():
    args = sys.argv[1:]
    rounds, quiet, nested = 20, 12.0, False
    while args and args[0].startswith("--"):
        if args[0] == "--rounds":
            rounds, args = int(args[1]), args[2:]
        elif args[0] == "--quiet":
            quiet, args = float(args[1]), args[2:]
        elif args[0] == "--inside":
            nested, args = True, args[1:]
        else:
            raise SystemExit(__doc__)
    if not args:
        raise SystemExit(__doc__)
    if nested:
        inside(rounds, quiet, args)
        return
    here = os.path.abspath(__file__)
    os.execvp("unshare", ["unshare", "-n", sys.executable, here, "--inside", "--rounds", str(rounds),
                          "--quiet", str(quiet), *args])


if __name__ == "__main__":
    main()
