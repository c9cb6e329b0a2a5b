#!/usr/bin/env python3
"""A scripted HTTP server for the update tests, bound to 127.0.0.1 on a free port.

usage: scripted_http.py STATE_DIR [CERT KEY]
With CERT and KEY it speaks https.
Writes the port to STATE_DIR/port once listening. Each request is recorded
as STATE_DIR/last-request.{headers,body}, and its method and path as a line
of STATE_DIR/requests. Paths:
  /soap/<name>      POST: answers the bytes of STATE_DIR/soap-<name> with the
                    status in STATE_DIR/soap-<name>.status (default 200)
  /file/<name>      GET: STATE_DIR/files/<name> with Content-Length
  /status/<n>       GET: status n with a small HTML body and its length
  /chunked/<name>   GET: the file chunked, without Content-Length
  /stall/<name>     GET: full Content-Length, half the file, then silence
  /slow/<name>      GET: the file in 16 KB pieces, 0.2 s apart
  /huge/<n>         GET: Content-Length n, then zeros until 64 MB or n are
                    sent or the client goes
  /overrun/<name>   GET: Content-Length of half the file, then all of it
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        with open(os.path.join(STATE, "requests"), "a") as f:
            f.write(self.command + " " + self.path + "\n")
        with open(os.path.join(STATE, "last-request.headers"), "w") as f:
            f.write(self.command + " " + self.path + "\n")
            for k, v in self.headers.items():
                f.write("%s: %s\n" % (k, v))
        with open(os.path.join(STATE, "last-request.body"), "wb") as f:
            f.write(body)

    def send_bytes(self, status, data, ctype="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def file_bytes(self, name):
        with open(os.path.join(STATE, "files", os.path.basename(name)), "rb") as f:
            return f.read()

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.record(body)
        name = os.path.basename(self.path)
        path = os.path.join(STATE, "soap-" + name)
        status = 200
        if os.path.exists(path + ".status"):
            status = int(open(path + ".status").read().strip())
        data = open(path, "rb").read() if os.path.exists(path) else b""
        self.send_bytes(status, data, "text/xml; charset=utf-8")

    def do_GET(self):
        self.record()
        parts = self.path.split("/")
        kind, name = parts[1], parts[-1]
        if kind == "file":
            self.send_bytes(200, self.file_bytes(name))
        elif kind == "status":
            self.send_bytes(int(name), b"<html><body>not here</body></html>", "text/html")
        elif kind == "chunked":
            data = self.file_bytes(name)
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 4096):
                piece = data[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "stall":
            data = self.file_bytes(name)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(120)
        elif kind == "slow":
            data = self.file_bytes(name)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for i in range(0, len(data), 16384):
                self.wfile.write(data[i:i + 16384])
                self.wfile.flush()
                time.sleep(0.2)
        elif kind == "huge":
            n = int(name)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent, piece = 0, bytes(65536)
            try:
                while sent < min(n, 64 << 20):
                    self.wfile.write(piece)
                    sent += len(piece)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "overrun":
            data = self.file_bytes(name)
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) // 2))
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        else:
            self.send_bytes(404, b"")


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that stops reading is what some tests do


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = os.path.join(STATE, "port.tmp")
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, os.path.join(STATE, "port"))
server.serve_forever()
