#!/usr/bin/env python3
"""A receiver of report uploads for the tests, bound to 127.0.0.1 on a free port.

usage: upload_receiver.py STATE_DIR [CERT KEY]
With CERT and KEY it speaks https. Writes the port to STATE_DIR/port once
listening. Every POST is numbered from 1: its path is appended to
STATE_DIR/requests and its form fields are written to STATE_DIR/req-N/<name>
(the uploaded file as "file"). The answer to a path whose first segment is
X is the status in STATE_DIR/status-X (else status-default, else 200); the
word "stall" there reads nothing and never answers.
"""
import email.parser
import email.policy
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = sys.argv[1]
LOCK = threading.Lock()
COUNT = [0]


def scripted(segment):
    for name in ("status-" + segment, "status-default"):
        path = os.path.join(STATE, name)
        if os.path.exists(path):
            return open(path).read().strip()
    return "200"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        segment = self.path.split("/")[1] if self.path.count("/") > 1 else ""
        answer = scripted(segment)
        if answer == "stall":
            time.sleep(120)
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with LOCK:
            COUNT[0] += 1
            n = COUNT[0]
            folder = os.path.join(STATE, "req-%d" % n)
            os.mkdir(folder)
            raw = b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body
            msg = email.parser.BytesParser(policy=email.policy.default).parsebytes(raw)
            for part in msg.iter_parts():
                name = part.get_param("name", header="content-disposition")
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(part.get_payload(decode=True))
            with open(os.path.join(STATE, "requests"), "a") as f:
                f.write(self.path + "\n")
        data = b"received %d" % n
        self.send_response(int(answer))
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(os.path.join(STATE, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
server.serve_forever()
