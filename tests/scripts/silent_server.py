"""A loopback server that takes every connection and never answers.

Listens on 127.0.0.1 with a free port, written to <dir>/port once it listens;
<dir>/connections holds the number of connections taken so far.
"""
import os
import socket
import sys

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(512)
with open(os.path.join(folder, "port.tmp"), "w") as out:
    out.write(f"{server.getsockname()[1]}\n")
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))

held = []
while True:
    conn, _ = server.accept()
    held.append(conn)  # kept open, never read
    with open(os.path.join(folder, "connections.tmp"), "w") as out:
        out.write(f"{len(held)}\n")
    os.rename(os.path.join(folder, "connections.tmp"), os.path.join(folder, "connections"))
