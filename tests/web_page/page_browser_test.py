"""The web view in a real browser: headless Chromium, driven through
Selenium, loads the page from the real server (a [web] table on loopback)
while combridge-vdev plays echo devices on COM5 and COM6, and the test looks
only at what the page shows.

Usage: page_browser_test.py COMBRIDGE COMBRIDGE_CTL COMBRIDGE_VDEV OUTPUT_DIR
(OUTPUT_DIR gets the screenshots.)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,  # noqa: E402
                                        TimeoutException)
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from bridge_harness import DeviceLines, TestProcesses, free_port_block  # noqa: E402

COMBRIDGE, CTL, VDEV, OUTPUT_DIR = sys.argv[1:5]
CHROMEDRIVER = "/usr/bin/chromedriver"
TOKEN = "browser-test-token-5f2c"
# The page must show a bridge within this long of its open.
SHOWN_WITHIN_S = 2.0
# The foreground of the page's terminal theme (page.js), as the browser
# computes it.
TERMINAL_TEXT = "rgb(230, 237, 243)"


class Server(TestProcesses):
    """combridge-vdev with echo devices on COM5 and COM6, and the server with
    both in its configuration and the web view on a free loopback port.
    Call close() in any case."""

    def __init__(self, token=None, extra_config=""):
        super().__init__()
        try:
            self._set_up(token, extra_config)
        except BaseException:
            self.close()
            raise

    def _set_up(self, token, extra_config):
        devices = os.path.join(self.tmp.name, "devices")
        runtime = os.path.join(self.tmp.name, "runtime")
        os.mkdir(devices)
        os.mkdir(runtime)
        vdev = self._start([VDEV, "--dir", devices, "echo:5", "echo:6"], stdout=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
        self.device_lines = DeviceLines(vdev.stdout)
        if self.device_lines.wait_for("# running until interrupted (Ctrl-C); the links go with it", 0, 10) is None:
            raise RuntimeError("combridge-vdev did not start: %r" % self.device_lines.all())
        self.control_port = free_port_block(6)
        self.web_port = free_port_block(0)
        config = ['[web]', 'listen = ["127.0.0.1:%d"]' % self.web_port]
        if token is not None:
            token_file = os.path.join(self.tmp.name, "web-token")
            with open(token_file, "w") as file:
                file.write(token)
            config.append('token_file = "%s"' % token_file)
        config += ['', '[COM5]', 'baud = 115200', '', '[COM6]', 'baud = 115200', '', extra_config]
        config_file = os.path.join(self.tmp.name, "combridge.toml")
        with open(config_file, "w") as file:
            file.write("\n".join(config))
        env = dict(os.environ, COMBRIDGE_DEVICES=devices, XDG_RUNTIME_DIR=runtime, COMBRIDGE_CONFIG=config_file)
        for name in ("COMBRIDGE_WEB", "COMBRIDGE_LISTEN"):
            env.pop(name, None)
        self.console_path = os.path.join(self.tmp.name, "console.txt")
        with open(self.console_path, "wb") as console:
            self.server = self._start([COMBRIDGE, str(self.control_port)], env=env, stdout=console,
                                      stderr=subprocess.STDOUT)
        for port in (self.control_port, self.web_port):
            self._wait_accepting(port)
        self.url = "http://127.0.0.1:%d/" % self.web_port

    def ctl(self, *arguments):
        done = subprocess.run([CTL, "--port", str(self.control_port)] + list(arguments), capture_output=True,
                              text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError("combridge-ctl %s: %s\n%s" % (" ".join(arguments), done.stderr, self.console_tail()))

    def bridge_port(self, com):
        return self.control_port + com



def start_browser(profile):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--disable-gpu", "--window-size=1280,800",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--user-data-dir=" + profile):
        options.add_argument(argument)
    # Chromium's sandbox cannot start as root; anyone else keeps it.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The page's uncaught errors show in the browser's log.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def printable(data):
    """The text column of the monitor for these bytes."""
    return "".join(chr(b) if 0x20 <= b < 0x7f else "." for b in data)


class TcpClient:
    """A plain TCP client of a bridge."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.address = "%s:%d" % self.socket.getsockname()[:2]

    def exchange(self, payload):
        """Sends payload and reads until as many bytes came back."""
        self.socket.sendall(payload)
        back = b""
        while len(back) < len(payload):
            piece = self.socket.recv(4096)
            if not piece:
                break
            back += piece
        return back

    def close(self):
        self.socket.close()


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        cls.profile = tempfile.mkdtemp(prefix="combridge-chromium-")
        cls.browser = start_browser(cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.browser.delete_all_cookies()
        self.browser.get_log("browser")  # what earlier tests left
        self.server = None

    def tearDown(self):
        # Whatever the server did, the page's own script never threw nor
        # reported a fault of its own, and the server's security policy
        # blocked nothing the page does (failed requests are the network's).
        errors = [entry["message"] for entry in self.browser.get_log("browser")
                  if entry.get("source") in ("javascript", "console-api", "security") and
                  entry.get("level") == "SEVERE"]
        # about:blank between tests closes the page's sockets before the
        # server goes.
        self.browser.get("about:blank")
        if self.server:
            self.server.close()
        self.assertEqual(errors, [], "the page's script failed")

    # ---- what the page shows ----------------------------------------

    def find(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def texts(self, selector):
        return [node.text for node in self.browser.find_elements(By.CSS_SELECTOR, selector)]

    def cell(self, com, part):
        return self.find('tr[data-com="%d"] %s' % (com, part))

    def bytes_shown(self, com, direction):
        value = self.cell(com, "." + direction).get_attribute("data-bytes")
        return int(value) if value else None

    def wait_for(self, what, condition, timeout=10):
        """condition() until it is true (returning its value) or the time is
        up; then a failure that says what was awaited, with a screenshot and
        the server's console."""
        def attempt(_):
            try:
                return condition()
            except (NoSuchElementException, StaleElementReferenceException):
                return False  # not there yet, or drawn anew
        try:
            return WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(attempt)
        except TimeoutException:
            shot = os.path.join(OUTPUT_DIR, "failed-%s.png" % self._testMethodName)
            self.browser.save_screenshot(shot)
            self.fail("%s: not within %.1f s (screenshot %s)\nserver console:\n%s" %
                      (what, timeout, shot, self.server.console_tail() if self.server else ""))

    def wait_state(self, com, states, deadline, why):
        left = deadline - time.monotonic()
        self.wait_for("COM%d shown as %s %s" % (com, " or ".join(states), why),
                      lambda: self.cell(com, ".state").text in states, max(left, 0.05))

    def monitor_text(self, com, direction):
        """The text column of every line of the monitor of COM n in one
        direction, in order: a chunk's lines and the chunks in a row."""
        return "".join(self.texts('#monitor-%d .line[data-dir="%s"] .text' % (com, direction)))

    def start(self, token=None, extra_config=""):
        self.server = Server(token, extra_config)
        self.browser.get(self.server.url)

    # ---- the tests ----------------------------------------------------

    def test_a_controllers_open_shows_the_bridge_its_traffic_and_its_monitor(self):
        self.start()
        self.wait_for("COM5 listed without a bridge and offered to open",
                      lambda: self.cell(5, ".state").text == "no bridge" and self.cell(5, "button.open").is_displayed())
        self.assertFalse(self.cell(5, "button.close").is_displayed())
        self.cell(5, "button.monitor").click()
        self.wait_for("the monitor of COM5 watching", lambda: self.find("#monitor-5 .pane-status").text == "watching")

        opened = time.monotonic()
        self.server.ctl("open", "5", "--wait", "5")
        client = TcpClient(self.server.bridge_port(5))
        self.addCleanup(client.close)
        self.wait_state(5, ["serving"], opened + SHOWN_WITHIN_S, "within %.0f s of the open" % SHOWN_WITHIN_S)
        self.wait_for("the client's address", lambda: self.cell(5, ".client").text == client.address)
        self.assertEqual(self.cell(5, ".line").text, "115200 8N1")
        self.assertFalse(self.cell(5, "button.open").is_displayed())
        self.assertTrue(self.cell(5, "button.close").is_displayed())

        payload = b"hello from a TCP client\r\n"
        self.assertEqual(client.exchange(payload), payload, "the echo device's answer")
        self.wait_for("the byte counters at %d each way" % len(payload),
                      lambda: (self.bytes_shown(5, "to-device"), self.bytes_shown(5, "to-client")) ==
                      (len(payload), len(payload)))
        self.wait_for("the rate graph's peak above zero both ways",
                      lambda: int(self.cell(5, "canvas").get_attribute("data-peak-to-device")) > 0 and
                      int(self.cell(5, "canvas").get_attribute("data-peak-to-client")) > 0)
        # Both directions in the monitor, each as the device saw it.
        for direction in ("to_device", "to_client"):
            self.wait_for("the monitor showing the %s bytes" % direction,
                          lambda: printable(payload) in self.monitor_text(5, direction))
        # Each line's text column is its hex column's bytes; each chunk
        # starts with its time.
        lines = self.browser.find_elements(By.CSS_SELECTOR, "#monitor-5 .line")
        self.assertTrue(lines)
        for line in lines:
            hex_text = line.find_element(By.CSS_SELECTOR, ".hex").text
            self.assertEqual(line.find_element(By.CSS_SELECTOR, ".text").text, printable(bytes.fromhex(hex_text)))
        times = [t for t in self.texts("#monitor-5 .line .time") if t]
        self.assertTrue(times)
        for stamp in times:
            self.assertRegex(stamp, r"^\d\d:\d\d:\d\d\.\d\d\d$")

        # Paused, the monitor holds what comes and shows it on resume.
        self.find("#monitor-5 .pause").click()
        held = b"while paused\r\n"
        self.assertEqual(client.exchange(held), held)
        self.wait_for("both directions held while paused",
                      lambda: int(self.find("#monitor-5 .held").get_attribute("data-count")) >= 2)
        self.assertNotIn(printable(held), self.monitor_text(5, "to_client"))
        self.find("#monitor-5 .pause").click()
        for direction in ("to_device", "to_client"):
            self.wait_for("the held %s bytes shown after the resume" % direction,
                          lambda: printable(held) in self.monitor_text(5, direction))
        self.find("#monitor-5 .clear").click()
        self.wait_for("the monitor empty after a clear",
                      lambda: not self.browser.find_elements(By.CSS_SELECTOR, "#monitor-5 .line"))

        # The server goes: the page says so and its monitor loses its socket.
        client.close()
        self.server.ctl("stop")
        self.wait_for("the page saying that the server is gone",
                      lambda: self.find("#connection").get_attribute("data-state") == "lost")
        self.wait_for("the monitor saying it is disconnected",
                      lambda: self.find("#monitor-5 .pane-status").get_attribute("data-state") == "closed")

    def test_b_page_open_terminal_echo_close_and_refusal(self):
        self.start()
        self.wait_for("COM6 offered to open", lambda: self.cell(6, "button.open").is_displayed())
        clicked = time.monotonic()
        self.cell(6, "button.open").click()
        self.wait_state(6, ["waiting", "serving"], clicked + SHOWN_WITHIN_S,
                        "within %.0f s of the open button" % SHOWN_WITHIN_S)
        self.wait_for("COM6 offered to close", lambda: self.cell(6, "button.close").is_displayed())
        self.assertFalse(self.cell(6, "button.open").is_displayed())

        self.cell(6, "button.monitor").click()
        self.cell(6, "button.terminal").click()
        connected = time.monotonic()
        self.wait_for("the terminal of COM6 connected",
                      lambda: self.find("#terminal-6 .pane-status").text == "connected")
        # The terminal is the bridge's client.
        self.wait_state(6, ["serving"], connected + SHOWN_WITHIN_S, "with the terminal as its client")
        self.assertRegex(self.cell(6, ".client").text, r"^127\.0\.0\.1:\d+$")

        # Enter sends CR and Ctrl-J LF, so that each line stays on the
        # screen where the echo device puts it.
        new_line = Keys.ENTER + Keys.CONTROL + "j" + Keys.NULL
        typed = "typed in the browser"
        keys = self.find("#terminal-6 .xterm-helper-textarea")
        keys.send_keys(typed + new_line)
        # The page never echoes locally: the text on the screen came back
        # from the echo device.
        self.wait_for("the terminal showing what the echo device sent back",
                      lambda: typed in self.find("#terminal-6 .xterm-rows").text)
        # In the terminal's own colours: the page's would leave dark text on
        # its dark screen.
        self.assertEqual(self.browser.execute_script(
            "return getComputedStyle(document.querySelector('#terminal-6 .xterm-rows')).color"), TERMINAL_TEXT)
        sent = len(typed) + 2
        self.wait_for("the byte counters at %d each way" % sent,
                      lambda: (self.bytes_shown(6, "to-device"), self.bytes_shown(6, "to-client")) == (sent, sent))
        self.wait_for("the monitor showing the terminal's bytes both ways",
                      lambda: typed in self.monitor_text(6, "to_device") and typed in self.monitor_text(6, "to_client"))
        # Lines of their own, for the picture.
        for line in ("COM6 answers through combridge", "0123456789 abcdef"):
            keys.send_keys(line + new_line)
            self.wait_for("the terminal showing '%s'" % line,
                          lambda: line in self.find("#terminal-6 .xterm-rows").text)
            sent += len(line) + 2
        self.wait_for("the byte counters at %d each way" % sent,
                      lambda: (self.bytes_shown(6, "to-device"), self.bytes_shown(6, "to-client")) == (sent, sent))
        self.wait_for("the rate graph's peak above zero",
                      lambda: int(self.cell(6, "canvas").get_attribute("data-peak-to-client")) > 0)
        self.browser.execute_script("window.scrollTo(0, 0)")
        shot = os.path.join(OUTPUT_DIR, "web-view.png")
        self.assertTrue(self.browser.save_screenshot(shot), "screenshot " + shot)
        print("screenshot: " + shot, file=sys.stderr)

        # The page's close ends the bridge and ends the terminal's connection.
        closed = time.monotonic()
        self.cell(6, "button.close").click()
        self.wait_state(6, ["ended"], closed + SHOWN_WITHIN_S, "within %.0f s of the close button" % SHOWN_WITHIN_S)
        self.wait_for("COM6 offered to open again", lambda: self.cell(6, "button.open").is_displayed())
        self.wait_for("the terminal disconnected",
                      lambda: self.find("#terminal-6 .pane-status").get_attribute("data-state") == "closed")
        # With no bridge the server refuses the terminal, and the page says why.
        self.find("#terminal-6 .connect").click()
        self.wait_for("the refusal shown",
                      lambda: self.find("#terminal-6").get_attribute("data-refused") == "true" and
                      self.find("#terminal-6 .pane-status").text == "refused")
        message = self.find("#terminal-6 .terminal-message").text
        self.assertTrue(message.startswith("Refused: ") and len(message) > len("Refused: "), message)

    def test_c_token_is_asked_once_and_the_cookie_does_the_rest(self):
        self.start(token=TOKEN)
        self.wait_for("the token asked for", lambda: self.find("#login").is_displayed())
        self.assertEqual(self.find("#connection").get_attribute("data-state"), "login")
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#port-rows tr"), [])

        token = self.find("#login-token")
        token.send_keys("not the token\n")
        self.wait_for("a wrong token refused", lambda: self.find("#login-message").text != "")
        self.assertTrue(self.find("#login").is_displayed())

        token.clear()
        token.send_keys(TOKEN + "\n")
        self.wait_for("the form gone after the right token", lambda: not self.find("#login").is_displayed())
        self.wait_for("the ports listed", lambda: self.cell(5, ".state").text == "no bridge")
        # A POST goes through on the cookie alone.
        clicked = time.monotonic()
        self.cell(5, "button.open").click()
        self.wait_state(5, ["waiting", "serving"], clicked + SHOWN_WITHIN_S, "after an open with the cookie")
        self.assertEqual(self.cell(5, ".row-message").text, "")

        # A new load of the page needs no token: the cookie is kept.
        self.browser.get(self.server.url)
        self.wait_for("the ports listed after a reload", lambda: self.cell(5, ".state").text in ("waiting", "serving"))
        self.assertFalse(self.find("#login").is_displayed())
        self.assertEqual(self.find("#connection").get_attribute("data-state"), "ok")

    def test_d_text_from_the_server_is_shown_as_text(self):
        # A device name is the configuration's text, and the page shows it
        # as it is: markup in it is neither drawn nor run.
        device = '/dev/<img src=x onerror="window.injected=1">&amp;<b>COM7</b>'
        self.start(extra_config='[COM7]\ndevice = \'%s\'\n' % device)
        self.wait_for("COM7 listed with its device", lambda: self.cell(7, ".device").text == device)
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, 'tr[data-com="7"] img, tr[data-com="7"] b'), [])
        self.assertIsNone(self.browser.execute_script("return window.injected"))
        self.assertEqual(self.cell(7, ".state").text, "no bridge")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
