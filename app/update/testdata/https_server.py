#!/usr/bin/env python3
"""A local HTTPS server for the update tests.

Usage: https_server.py ROOT CERT KEY PORTFILE

Serves files below ROOT. ROOT/rules.json (read on every request) may give a path its own
answer: {"status": 500}, {"redirect": "URL"}, {"cut_at": 1000} (announce the whole file,
send the first bytes, close), {"extra": 1} (send one byte more than the file), {"pace": [N, S]}
(announce the whole file, then send it N bytes at a time with S seconds between pieces: a
trickle when N is small, a slow but moving transfer when it is large). Every
request path is appended to ROOT/requests.log. The chosen port is written to PORTFILE.
"""
import http.server
import json
import os
import ssl
import sys
import time

root, cert, key, portfile = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        rules = {}
        try:
            with open(os.path.join(root, "rules.json")) as f:
                rules = json.load(f)
        except FileNotFoundError:
            pass
        rule = rules.get(self.path, {})
        if "status" in rule:
            self.send_response(rule["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        if rule.get("extra"):
            body += b"x"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "pace" in rule:
            size, pause = rule["pace"]
            try:
                for at in range(0, len(body), size):
                    self.wfile.write(body[at : at + size])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
            return
        if "cut_at" in rule:
            self.wfile.write(body[: rule["cut_at"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
