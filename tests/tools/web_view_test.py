"""The web view of the real server: its status and metrics around a bridge
to a virtual echo device, opens and closes through it, which requests it
refuses, and the configurations that stop the start with exit code 2.
/metrics is read with the Prometheus client's own parser.

Usage: web_view_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

# Debian's packages belong to the system interpreter.
sys.path.append("/usr/lib/python3/dist-packages")
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

from bridge_harness import Bridge, free_port_block  # noqa: E402

COMBRIDGE, CTL, VDEV = sys.argv[1:4]
ECHO_COM = 5
TOKEN = "tok-9f2c81d0e4"


def request(port, method, path, headers=None, body=b"", host=None):
    """(status, headers, body) of one request; `host` "" sends no Host."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host != "":
            connection.putheader("Host", host or "127.0.0.1:%d" % port)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


class WebViewOfABridge(unittest.TestCase):
    """The server with [web] on a free port and an open bridge to an echo
    device; `extra` adds to the [web] table."""

    def start(self, extra=""):
        self.web_port = free_port_block(0)
        config = '[web]\nlisten = ["127.0.0.1:%d"]\n%s' % (self.web_port, extra)
        self.bridge = Bridge(COMBRIDGE, CTL, VDEV, "echo:%d" % ECHO_COM, ECHO_COM, config=config)
        self.addCleanup(self.bridge.close)

    def get(self, path, **options):
        return request(self.web_port, "GET", path, **options)

    def status(self):
        code, _, body = self.get("/api/status")
        self.assertEqual(code, 200, body)
        return json.loads(body)

    def port_entry(self, com):
        return next(p for p in self.status()["ports"] if p["com"] == com)

    def metric(self, name, **labels):
        code, headers, body = self.get("/metrics")
        self.assertEqual(code, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"), headers)
        for family in text_string_to_metric_families(body.decode()):
            for sample in family.samples:
                if sample.name == name and sample.labels == labels:
                    return sample.value
        return None

    def test_status_and_metrics_count_what_went_through(self):
        self.start()
        # The open's own probe (combridge-ctl open --wait) was a client for a
        # moment: the bridge waits once the server has seen it go.
        self.assertTrue(wait_for(lambda: self.port_entry(ECHO_COM)["bridge"]["state"] == "waiting"),
                        self.port_entry(ECHO_COM))
        payload = bytes(range(256)) * 40
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=10) as client:
            client.sendall(payload)
            back = b""
            while len(back) < len(payload):
                piece = client.recv(65536)
                if not piece:
                    break
                back += piece
            self.assertEqual(back, payload)
            entry = self.port_entry(ECHO_COM)
            self.assertEqual(entry["bridge"]["state"], "serving", entry)
            self.assertFalse(entry["can_open"])
            self.assertEqual(entry["bridge"]["client"]["address"], "127.0.0.1:%d" % client.getsockname()[1])
            # The counters follow the bytes: the last of them may still be
            # counted a moment after the client has them.
            label = {"com": str(ECHO_COM)}
            for direction in ("to_device", "to_client"):
                self.assertEqual(
                    wait_for(lambda: self.metric("combridge_bridge_bytes_total", direction=direction, **label)
                             == len(payload)), True, direction)
            self.assertEqual(self.metric("combridge_bridge_up", **label), 1)
            self.assertEqual(self.metric("combridge_bridge_client_connected", **label), 1)
            self.assertEqual(self.metric("combridge_control_messages_total", command="open"), 1)
            self.assertEqual(self.metric("combridge_control_messages_total", command="stop"), 0)
        families = {f.name: f for f in text_string_to_metric_families(self.get("/metrics")[2].decode())}
        for name in ("combridge_bridge_up", "combridge_bridge_bytes", "combridge_uptime_seconds",
                     "combridge_watchdog_seconds_left", "combridge_console_lines_dropped"):
            self.assertIn(name, families)
            self.assertTrue(families[name].documentation, name)

    def test_open_and_close_through_the_view(self):
        self.start()
        code, _, body = request(self.web_port, "POST", "/api/ports/%d/open" % ECHO_COM)
        self.assertEqual(code, 409, body)
        self.assertIn("error", json.loads(body))
        code, _, body = request(self.web_port, "POST", "/api/ports/%d/close" % ECHO_COM)
        self.assertEqual((code, json.loads(body)), (200, {"ok": True}))
        entry = wait_for(lambda: self.port_entry(ECHO_COM)["can_open"] and self.port_entry(ECHO_COM))
        self.assertEqual(entry["bridge"]["state"], "ended", entry)
        code, _, body = request(self.web_port, "POST", "/api/ports/%d/open" % ECHO_COM,
                                headers={"Origin": "http://127.0.0.1:%d" % self.web_port})
        self.assertEqual((code, json.loads(body)), (200, {"ok": True}))
        entry = self.port_entry(ECHO_COM)
        self.assertFalse(entry["can_open"])
        self.assertIn(entry["bridge"]["state"], ("opening", "waiting"))
        with socket.create_connection(("127.0.0.1", self.bridge.port), timeout=10) as client:
            client.sendall(b"again")
            self.assertEqual(client.recv(5), b"again")
        self.assertEqual(self.status()["control_messages"]["open"], 1, "a view's open is no control message")

    def test_requests_refused(self):
        self.start('token_file = "%s"\nhosts = ["lab-pc.example"]\n' % self._token_file())
        own = "http://127.0.0.1:%d" % self.web_port
        bearer = {"Authorization": "Bearer " + TOKEN}
        rows = [
            ("foreign host", "GET", "/api/status", dict(bearer), "rebound.example:%d" % self.web_port, 403),
            ("no host", "GET", "/api/status", dict(bearer), "", 403),
            ("configured name", "GET", "/api/status", dict(bearer), "lab-pc.example:%d" % self.web_port, 200),
            ("foreign origin post", "POST", "/api/ports/%d/close" % ECHO_COM,
             dict(bearer, Origin="http://evil.example"), None, 403),
            ("no token", "GET", "/api/status", {}, None, 401),
            ("wrong token", "GET", "/metrics", {"Authorization": "Bearer " + TOKEN[:-1] + "x"}, None, 401),
            ("no token post", "POST", "/api/ports/%d/close" % ECHO_COM, {"Origin": own}, None, 401),
            ("page without token", "GET", "/", {}, None, 200),
            ("right token", "GET", "/api/status", dict(bearer), None, 200),
        ]
        for name, method, path, headers, host, expected in rows:
            with self.subTest(name):
                code, _, body = request(self.web_port, method, path, headers=headers, host=host)
                self.assertEqual(code, expected, body)
                self.assertNotIn(TOKEN.encode(), body)
        # Neither refused close reached the bridge.
        self.assertEqual(self.port_entry_with(bearer)["bridge"]["state"], "waiting")
        with open(self.bridge.console_path, "rb") as console:
            self.assertNotIn(TOKEN.encode(), console.read())

    def port_entry_with(self, headers):
        code, _, body = self.get("/api/status", headers=headers)
        self.assertEqual(code, 200, body)
        return next(p for p in json.loads(body)["ports"] if p["com"] == ECHO_COM)

    def _token_file(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = os.path.join(directory.name, "web-token")
        with open(path, "w") as token:
            token.write(TOKEN + "\n")
        return path


class StartRefused(unittest.TestCase):
    """Configurations of the view that stop the start: exit code 2 and one
    line on standard error, before the control port is taken."""

    def run_server(self, config=None, web=None):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, XDG_RUNTIME_DIR=tmp)
            for name in ("COMBRIDGE_CONFIG", "COMBRIDGE_WEB", "COMBRIDGE_LISTEN"):
                env.pop(name, None)
            if config is not None:
                env["COMBRIDGE_CONFIG"] = os.path.join(tmp, "combridge.toml")
                with open(env["COMBRIDGE_CONFIG"], "w") as file:
                    file.write(config)
            if web is not None:
                env["COMBRIDGE_WEB"] = web
            control = free_port_block(0)
            started = subprocess.run([COMBRIDGE, str(control)], env=env, capture_output=True, timeout=30)
            return started, control

    def test_bad_values_exit_with_2(self):
        rows = [
            ("not loopback without token", '[web]\nlisten = ["0.0.0.0:8080"]\n', None, "not a loopback address"),
            ("v6 wildcard without token", '[web]\nlisten = ["[::]:8080"]\n', None, "not a loopback address"),
            ("environment not loopback", None, "127.0.0.1:8080,0.0.0.0:8081", "not a loopback address"),
            ("no port", '[web]\nlisten = ["127.0.0.1"]\n', None, "is not ADDR:PORT"),
            ("port out of range", '[web]\nlisten = ["127.0.0.1:70000"]\n', None, "1 to 65535"),
            ("v6 without brackets", '[web]\nlisten = ["::1:8080"]\n', None, "is not ADDR:PORT"),
            ("host name", '[web]\nlisten = ["localhost:8080"]\n', None, "is not ADDR:PORT"),
            ("twice", '[web]\nlisten = ["127.0.0.1:8080", "127.0.0.1:8080"]\n', None, "given twice"),
            ("empty list", '[web]\nlisten = []\n', None, "an empty array"),
            ("listen not an array", '[web]\nlisten = "127.0.0.1:8080"\n', None, "where an array"),
            ("token file a number", '[web]\ntoken_file = 5\n', None, "where a string"),
            ("empty host", '[web]\nhosts = [""]\n', None, "an empty name"),
            ("host with a blank", '[web]\nhosts = ["lab pc"]\n', None, "not a host name"),
            ("unknown key", '[web]\nport = 8080\n', None, "unknown key"),
            ("environment empty", None, "", "no address"),
            ("environment garbage", None, "127.0.0.1:80x", "1 to 65535"),
            ("v6 loopback, a library without IPv6", None, "[::1]:%d" % free_port_block(0), "no IPv6"),
            ("token file missing", '[web]\nlisten = ["127.0.0.1:%d"]\ntoken_file = "/nonexistent/token"\n'
             % free_port_block(0), None, "cannot be read"),
        ]
        for name, config, web, expected in rows:
            with self.subTest(name):
                started, _ = self.run_server(config, web)
                self.assertEqual(started.returncode, 2, started)
                lines = started.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(expected, lines[0])
                self.assertTrue(lines[0].startswith("combridge: "), lines[0])

    def test_a_taken_port_stops_the_start_before_the_control_port(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            started, control = self.run_server(web="127.0.0.1:%d" % port)
        self.assertEqual(started.returncode, 2, started)
        line = started.stderr.decode().strip()
        self.assertIn("cannot listen on 127.0.0.1:%d" % port, line)
        self.assertNotIn(b"TCP Server launched", started.stdout)

    def test_check_config_shows_the_table_without_the_token(self):
        with tempfile.NamedTemporaryFile("w", suffix=".token") as token:
            token.write(TOKEN)
            token.flush()
            config = '[web]\nlisten = ["0.0.0.0:8080"]\ntoken_file = "%s"\nhosts = ["lab-pc.example"]\n' % token.name
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "combridge.toml")
                with open(path, "w") as file:
                    file.write(config)
                env = dict(os.environ, COMBRIDGE_CONFIG=path, COMBRIDGE_WEB="[::1]:9090")
                shown = subprocess.run([COMBRIDGE, "--check-config"], env=env, capture_output=True, timeout=30)
        self.assertEqual(shown.returncode, 0, shown)
        text = shown.stdout.decode()
        self.assertIn('listen = ["[::1]:9090"]  # environment COMBRIDGE_WEB, over the file\'s line 2\n', text)
        self.assertIn('token_file = "%s"  # file, line 3\n' % token.name, text)
        self.assertIn('hosts = ["lab-pc.example"]  # file, line 4\n', text)
        self.assertNotIn(TOKEN, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
