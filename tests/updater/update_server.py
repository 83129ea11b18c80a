#!/usr/bin/python3
"""HTTPS server for the updater tests.

update_server.py CERT KEY ROUTES: serves on 127.0.0.1 (a free port, printed as the first line of
standard output) the answers that the JSON file ROUTES names by request path, read afresh on
every request:
  {"/path": {"status": 200, "headers": {...}, "body": "text" | "body_file": "path",
             "cut_after": n,      # announce the whole length, send n bytes, close
             "chunk_delay": s}}   # send the body in 64 KiB pieces, s seconds apart
A path that is not named answers 404.
make_server() gives the same server (on a given port) to a Python test, which finds the paths
asked in its `requests` list.
"""
import http.server
import json
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        with open(self.server.routes_file) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        headers = route.get("headers", {})
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        if "cut_after" in route:
            self.send_header("Connection", "close")
        self.end_headers()
        if "cut_after" in route:
            self.wfile.write(body[: route["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        delay = route.get("chunk_delay", 0)
        for start in range(0, len(body), 65536):
            self.wfile.write(body[start : start + 65536])
            if delay:
                self.wfile.flush()
                time.sleep(delay)


def make_server(cert, key, routes, port=0):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.routes_file = routes
    server.requests = []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    cert, key, routes = sys.argv[1:4]
    server = make_server(cert, key, routes)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
