"""Servers for the endpoint-rules test, in the test's own network namespace.

A listener on 10.0.0.1 that writes a line to <dir>/private for every
connection it is offered (nothing may ever reach it), and an OpenAI-compatible
chat server on 127.0.0.1 that answers "loopback answer" and writes each
request's path and Authorization header to <dir>/loopback. The two ports go
to <dir>/ports once both listen.
"""
import http.server
import json
import os
import socket
import sys
import threading

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def watch_private(sock):
    while True:
        conn, peer = sock.accept()
        with open(os.path.join(folder, "private"), "a") as out:
            out.write(f"connection from {peer}\n")
        conn.close()


class Chat(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        with open(os.path.join(folder, "loopback"), "a") as out:
            out.write(f"{self.path} {self.headers.get('Authorization')}\n")
        event = {"choices": [{"index": 0, "delta": {"content": "loopback answer"}}]}
        body = f"data: {json.dumps(event)}\n\ndata: [DONE]\n\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


private = socket.socket()
private.bind(("10.0.0.1", 0))
private.listen(16)
threading.Thread(target=watch_private, args=(private,), daemon=True).start()
chat = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Chat)
with open(os.path.join(folder, "ports.tmp"), "w") as out:
    out.write(f"{private.getsockname()[1]} {chat.server_address[1]}\n")
os.rename(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
chat.serve_forever()
