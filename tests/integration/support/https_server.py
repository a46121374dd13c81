#!/usr/bin/python3
"""A small HTTPS server for the update tests: serves the files of a folder, answers the paths
listed in its routes file with a fixed status (and a Location for redirects), and appends each
request's path to a log. Listens on a free port of 127.0.0.1 and writes that port to a file."""

import http.server
import json
import os
import ssl
import sys


def main():
    root, cert, key, port_file = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
            try:
                with open(os.path.join(root, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path)
            if route:
                self.send_response(route["status"])
                if "location" in route:
                    self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            path = os.path.normpath(os.path.join(root, self.path.lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 16)
                    if not chunk:
                        break
                    self.wfile.write(chunk)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
