# Records every request (headers, form fields, uploaded file, when its headers
# had arrived and when its body had) and answers POST .../audio/transcriptions
# with {"text": REPLY}, DELAY seconds (argument 3, default 0) after the body
# has arrived, as a busy server working through a long recording would.
import email.parser, email.policy, http.server, json, os, sys, time

out, reply = sys.argv[1], sys.argv[2]
delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
count = 0

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global count
        started = time.time()
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        record = {"path": self.path, "authorization": self.headers.get("Authorization"), "fields": {},
                  "started": started, "received": time.time()}
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True) or b""
                if part.get_filename() is not None:
                    path = os.path.join(out, "upload-%d-%s" % (count, name))
                    with open(path, "wb") as f:
                        f.write(data)
                    record["fields"][name] = {"filename": part.get_filename(), "path": path}
                else:
                    record["fields"][name] = data.decode()
        # Written whole, then renamed: the test polls for the file.
        name = os.path.join(out, "request-%d.json" % count)
        with open(name + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name)
        count += 1
        time.sleep(delay)
        if self.path.endswith("/audio/transcriptions"):
            status, answer = 200, {"text": reply}
        else:
            status, answer = 404, {"error": {"message": "no route " + self.path}}
        data = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(out, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
server.serve_forever()
