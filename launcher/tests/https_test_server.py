#!/usr/bin/env python3
"""HTTPS server of the launcher's download tests.

Serves the files of a folder on 127.0.0.1 with a strong entity tag, honours "Range" (and
"If-Range"), and logs every request as one line "path<TAB>range<TAB>if-range" (empty fields when
absent), and again, with its method, "Accept", "Content-Type" and body, as one line
"method<TAB>path<TAB>accept<TAB>content-type<TAB>body in hex" in the exchanges log beside it. A POST
is answered like a GET of its path. A rules file, read at every request, changes what one path gets (keys of the object are
request paths, query included):

    {"/a.bin": {"status": 404}}                  that status, no body
    {"/a.bin": {"redirect": "https://..."}}      302 to that address
    {"/a.bin": {"file": "b.bin"}}                another file of the folder
    {"/a.bin": {"cut_after": 100}}               the full length announced, the connection closed after 100 bytes
    {"/a.bin": {"stall_after": 100}}             100 bytes, then nothing until the client goes
    {"/a.bin": {"ignore_range": true}}           always the whole file with 200
    {"/a.bin": {"no_validator": true}}           neither ETag nor Accept-Ranges
    {"/a.bin": {"trickle": [1024, 0.1]}}         the body in pieces of 1024 bytes, one every 0.1 s
    {"/a.bin": {"content_encoding": "gzip"}}     the body as it is, announced as compressed

Usage: https_test_server.py <folder> <certificate.pem> <key.pem> <rules.json> <requests.log> <port>
Prints "ready" once it listens.
"""

import hashlib
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading
import time

folder, certificate, key, rules_file, log_file, port = sys.argv[1:7]
exchanges_file = os.path.join(os.path.dirname(log_file), "exchanges.log")
log_lock = threading.Lock()


def rules_for(path):
    try:
        with open(rules_file) as f:
            return json.load(f).get(path, {})
    except FileNotFoundError:
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(min(length, 1 << 20)))

    def answer(self, body_received):
        with log_lock:
            with open(log_file, "a") as log:
                log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Range", ""), self.headers.get("If-Range", "")))
            with open(exchanges_file, "a") as log:
                log.write("%s\t%s\t%s\t%s\t%s\n" % (self.command, self.path, self.headers.get("Accept", ""),
                                                   self.headers.get("Content-Type", ""), body_received.hex()))
        rule = rules_for(self.path)
        if "status" in rule:
            self.send_response(rule["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            # Qt at times sends the first request again over a connection kept after a redirect it
            # follows; a closed one keeps the request log to what the client asked for.
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        name = rule.get("file", self.path.split("?")[0].lstrip("/"))
        try:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        tag = '"%s"' % hashlib.sha256(data).hexdigest()[:16]
        start = 0
        requested = self.headers.get("Range", "")
        condition = self.headers.get("If-Range")
        if (requested.startswith("bytes=") and not rule.get("ignore_range") and not rule.get("no_validator")
                and (condition is None or condition == tag)):
            start = int(requested[6:].split("-")[0])
        if start >= len(data) > 0:
            self.send_response(416)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = data[start:]
        self.send_response(206 if start > 0 else 200)
        if start > 0:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        if not rule.get("no_validator"):
            self.send_header("ETag", tag)
            self.send_header("Accept-Ranges", "bytes")
        if "content_encoding" in rule:
            self.send_header("Content-Encoding", rule["content_encoding"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut_after" in rule:
            self.wfile.write(body[: rule["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "stall_after" in rule:
            self.wfile.write(body[: rule["stall_after"]])
            self.wfile.flush()
            # Until the client closes the connection (or a minute passes).
            select.select([self.connection], [], [], 60)
            self.close_connection = True
            return
        if "trickle" in rule:
            piece, pause = rule["trickle"]
            for start in range(0, len(body), piece):
                self.wfile.write(body[start:start + piece])
                self.wfile.flush()
                time.sleep(pause)
            return
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-body is expected


server = Server(("127.0.0.1", int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
