#!/usr/bin/env python3
"""The tests' stand-in for the maker's web service.

Listens on 127.0.0.1 at a free port and serves TLS and plain HTTP on that one port, telling them
apart by the first byte (0x16 opens a TLS handshake). Records every request. Driven by one JSON
object per line on stdin, answering one JSON line on stdout each:

  {"cmd": "set", "https": BEHAVIOUR, "http": BEHAVIOUR}   how to answer from now on
  {"cmd": "requests"}                                      every request so far
  {"cmd": "clear"}                                         forget them
  {"cmd": "quit"}                                          stop (so does the end of stdin)

BEHAVIOUR: {"action": "reply" | "untrusted" | "close" | "hang" | "drip" | "notls",
            "status": 200, "body": "text", "contentType": "text/plain; charset=utf-8",
            "location": URL, "interval": 0.1}
"close" closes the connection at once; "hang" reads the request and never answers;
"untrusted" answers over TLS with a certificate no test trusts; "drip" sends its head, then its
body one byte every "interval" seconds (for at most a minute), never silent for long; "notls"
answers a TLS handshake with a plain-HTTP error, as a server that speaks no TLS does.
"""

import http.client
import json
import os
import socket
import ssl
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
CERTS = os.path.join(HERE, "fixtures", "service")
READ_TIMEOUT = 10
MAX_BODY = 1 << 20


def context(pem):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(CERTS, pem))
    return ctx


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        default = {"action": "reply", "status": 200, "body": ""}
        self.behaviour = {"https": dict(default), "http": dict(default)}
        self.trusted = context("server.pem")
        self.untrusted = context("untrusted.pem")
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)

    def port(self):
        return self.listener.getsockname()[1]

    def serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        try:
            conn.settimeout(READ_TIMEOUT)
            first = conn.recv(1, socket.MSG_PEEK)
            if not first:
                return
            scheme = "https" if first[0] == 0x16 else "http"
            with self.lock:
                behaviour = dict(self.behaviour[scheme])
            action = behaviour.get("action", "reply")
            if action == "close":
                return
            if scheme == "https" and action == "notls":
                conn.recv(4096)
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            if scheme == "https":
                ctx = self.untrusted if action == "untrusted" else self.trusted
                conn = ctx.wrap_socket(conn, server_side=True)
            request = self.read_request(conn, scheme)
            if request is None:
                return
            with self.lock:
                self.requests.append(request)
            if action == "hang":
                self.stopping.wait(60)
                return
            if action == "drip":
                self.drip(conn, behaviour)
                return
            self.answer(conn, behaviour)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def read_request(conn, scheme):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return None
            data += chunk
            if len(data) > MAX_BODY:
                return None
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name.strip(), value.strip()])
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                length = min(int(value), MAX_BODY)
        while len(body) < length:
            chunk = conn.recv(length - len(body))
            if not chunk:
                break
            body += chunk
        return {"scheme": scheme, "method": method, "path": path, "headers": headers,
                "body": body.decode("latin-1")}

    def drip(self, conn, behaviour):
        interval = float(behaviour.get("interval", 0.1))
        data = self.answer_bytes(behaviour)
        body = data.index(b"\r\n\r\n") + 4
        conn.sendall(data[:body])
        for i in range(body, min(len(data), body + int(60 / interval))):
            if self.stopping.wait(interval):
                return
            conn.sendall(data[i:i + 1])

    @staticmethod
    def answer(conn, behaviour):
        conn.sendall(Service.answer_bytes(behaviour))

    @staticmethod
    def answer_bytes(behaviour):
        status = int(behaviour.get("status", 200))
        body = behaviour.get("body", "").encode("utf-8")
        content_type = behaviour.get("contentType", "text/plain; charset=utf-8")
        reason = http.client.responses.get(status, "Status")
        head = f"HTTP/1.1 {status} {reason}\r\nContent-Type: {content_type}\r\n"
        if "location" in behaviour:
            head += f"Location: {behaviour['location']}\r\n"
        head += f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
        return head.encode("latin-1") + body

    def command(self, message):
        cmd = message.get("cmd")
        if cmd == "set":
            with self.lock:
                for scheme in ("https", "http"):
                    if scheme in message:
                        self.behaviour[scheme] = message[scheme]
            return {"ok": True}
        if cmd == "requests":
            with self.lock:
                return {"requests": list(self.requests)}
        if cmd == "clear":
            with self.lock:
                self.requests.clear()
            return {"ok": True}
        return {"error": f"unknown command {cmd!r}"}


def main():
    service = Service()
    threading.Thread(target=service.serve, daemon=True).start()
    print(json.dumps({"port": service.port()}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json.loads(line)
        if message.get("cmd") == "quit":
            break
        print(json.dumps(service.command(message)), flush=True)
    service.stopping.set()
    service.listener.close()
    print(json.dumps({"ok": True}), flush=True)


if __name__ == "__main__":
    main()
