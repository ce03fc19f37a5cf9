#!/usr/bin/python3
"""Tolvane's page for phones and laptops, in a real browser against the real executable.

Runs `tolvane --headless` in a temporary home with session records, a fake usage endpoint and
hook events, and drives Debian's headless Chromium through chromedriver: as another user of this
computer (uid 65534, as a phone is), as the app's own user, and with curl from a network
namespace the test creates. A second server in front of the app's assets serves chosen
snapshots, for the rules of drawing that the app's own data cannot reach quickly.

    tst_webpage.py --tolvane PATH                   run the tests
    tst_webpage.py --tolvane PATH --screenshots DIR draw docs/screenshots/web-*.png instead

Needs root (setpriv, ip netns), chromium, chromium-driver and python3-selenium; prints a line
with SKIP and exits 0 without them.
"""

import argparse
import datetime as dt
import http.client
import http.server
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

WEB_DIR = Path(__file__).resolve().parents[2] / "src" / "server" / "web"
FIXTURES = Path("/work/shared/fixtures/claude-code")
NOBODY = 65534
REFUSED = "Wrong code, or too many tries — wait a minute and try again."
REMOVED = ("This browser was removed from Tolvane's paired devices. Enter the pairing code to "
           "pair it again.")
NOT_SIX = "The pairing code is six digits, like 482913."
STATE_LABELS = {"needsInput": "Needs you", "running": "Running", "complete": "Complete"}
MODULES = ("app.js", "draw.js", "phrases.js", "texts.js", "wire.js")
ASSETS = {
    "/": "text/html; charset=utf-8",
    **{f"/{module}": "text/javascript; charset=utf-8" for module in MODULES},
    "/app.css": "text/css; charset=utf-8",
    "/icon.svg": "image/svg+xml",
    "/manifest.webmanifest": "application/manifest+json",
}
ASSET_FILES = {"/": "index.html", **{f"/{module}": module for module in MODULES},
               "/app.css": "app.css", "/icon.svg": "icon.svg",
               "/manifest.webmanifest": "manifest.webmanifest"}
# What the page asks the server for besides its files.
DATA_PATHS = ["/texts.json", "/snapshot", "/usage-history", "/computers", "/accounts",
              "/permissions"]
# What needs a way in, or makes one.
WAYS_IN = ("/snapshot", "/usage-history", "/computers", "/accounts", "/pair", "/device",
           "/device/name", "/device/forget", "/permissions", "/permissions/answer")
SECURITY_HEADERS = {
    "Content-Security-Policy": (
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; manifest-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
        "form-action 'none'"),
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
}
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
EVIL_TITLE = '<img src=x onerror="window.pwned=1">'
EVIL_DETAIL = 'Allow <b>this</b>?\n<script>window.pwned=2</script>\nsecond line'
LONG_TITLE = "W" * 10000
MIXED_TITLE = "مرحبا بالعالم — שלום 🚀 deploy\nsecond line"
# Claude Code's PermissionRequest hook as it posts it, and the decisions it reads back.
PERMISSION_REQUEST = Path(__file__).resolve().parents[1] / "permissions" / "data" / \
    "permission_request.json"
ALLOWED = (b'{"hookSpecificOutput":{"decision":{"behavior":"allow"},'
           b'"hookEventName":"PermissionRequest"}}')
ANSWERING_OFF = "Answering from this device is off in Tolvane's panel."


def skip_reason():
    if os.geteuid() != 0:
        return "needs root (the browser runs as another user through setpriv; ip netns)"
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} missing (Debian package {package})"
    for tool in ("setpriv", "ip", "curl"):
        if shutil.which(tool) is None:
            return f"{tool} missing"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium missing"
    return None


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.bind(("::", 0))
        port = s.getsockname()[1]
    # The app's own port and the ones it falls back to stay free for the other tests.
    return port if not 47823 <= port <= 47839 else free_port()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def normalize_space(text):
    return re.sub(r"[\s\u202f\u00a0]+", " ", text).strip()


def now_ms():
    return int(time.time() * 1000)


def iso(moment):
    return moment.astimezone(dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def rounded_percent(percent):
    magnitude = int(abs(percent) + 0.5)
    return f"{-magnitude if percent < 0 and magnitude else magnitude}%"


def tone(percent):
    return "red" if percent >= 90 else "orange" if percent >= 70 else "accent"


GERMAN_WEEKDAYS = ["Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."]
GERMAN_MONTHS = ["Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.",
                 "Nov.", "Dez."]
GERMAN_STATES = {"needsInput": "Wartet auf Sie", "running": "Läuft", "complete": "Fertig"}
GERMAN_LABELS = {"Current session": "Aktuelle Sitzung",
                 "Weekly · all models": "Wöchentlich · alle Modelle",
                 "Weekly · Opus": "Wöchentlich · Opus",
                 "Weekly · Sonnet": "Wöchentlich · Sonnet"}


def english_time(at):
    """A weekday and time as an English browser writes it (in UTC, the browsers' zone)."""
    at = at.astimezone(dt.timezone.utc)
    return f"{at:%a} {(at.hour % 12) or 12}:{at:%M} {'AM' if at.hour < 12 else 'PM'}"


def german_time(at):
    at = at.astimezone(dt.timezone.utc)
    return f"{GERMAN_WEEKDAYS[at.weekday()]}, {at:%H:%M}"


def since_phrases(session, now, just_now, minutes):
    """What a row may say of how long the app's session has been in its state (within the
    hour), allowing for a minute turning while the test looks."""
    if "stateSince" not in session:
        return [None]
    since = dt.datetime.fromisoformat(session["stateSince"].replace("Z", "+00:00"))
    whole = int((now - since).total_seconds() // 60)
    return [just_now if m < 1 else minutes.format(m) for m in (whole - 1, whole, whole + 1)]


def german_pace(line):
    """pace_line's English, as a German page says it."""
    if line is None or line == "On pace":
        return line and "Im Plan"
    points, direction = re.fullmatch(r"(\d+) % (ahead of|behind) pace", line).groups()
    return f"{points} % {'über' if direction == 'ahead of' else 'unter'} dem Plan"


# The world: a home, a fake usage endpoint, the app


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, host="127.0.0.1", port=0):
        if ":" in host:
            self.address_family = socket.AF_INET6
        super().__init__((host, port), handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def close(self):
        self.shutdown()
        self.server_close()


def usage_endpoint(body):
    """The Claude usage API as the app asks it: one JSON answer to GET /api/oauth/usage."""
    class Handler(QuietHandler):
        def do_GET(self):
            if self.path.startswith("/api/oauth/usage"):
                self.reply(200, json.dumps(body).encode())
            else:
                self.reply(404, b"{}")
    return Server(Handler)


class Home:
    """A temporary home with Claude Code's files and Tolvane's preferences."""

    def __init__(self, root, usage_port, login_ends_in=30 * 86400):
        self.path = Path(root)
        (self.path / ".claude" / "sessions").mkdir(parents=True)
        (self.path / ".config" / "tolvane").mkdir(parents=True)
        (self.path / ".config" / "tolvane" / "tolvane.conf").write_text(
            f"[General]\nusageOrigin=http://127.0.0.1:{usage_port}\n")
        credentials = {"claudeAiOauth": {
            "accessToken": "sk-ant-oat01-web-test", "refreshToken": "sk-ant-ort01-web-test",
            "expiresAt": now_ms() + 30 * 86400 * 1000,
            "refreshTokenExpiresAt": now_ms() + int(login_ends_in * 1000),
            "subscriptionType": "max"}}
        (self.path / ".claude" / ".credentials.json").write_text(json.dumps(credentials))

    def session(self, pid, session_id, title, status, cwd, since_ms=None):
        at = now_ms() if since_ms is None else since_ms
        record = {"pid": pid, "sessionId": session_id, "cwd": cwd, "status": status,
                  "name": title, "startedAt": at, "statusUpdatedAt": at}
        (self.path / ".claude" / "sessions" / f"{session_id}.json").write_text(json.dumps(record))

    def environment(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"):
            env.pop(name, None)
        env.update(HOME=str(self.path), XDG_CONFIG_HOME=str(self.path / ".config"),
                   XDG_DATA_HOME=str(self.path / ".local" / "share"),
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.path}/no-bus", LC_ALL="C.UTF-8",
                   QT_LOGGING_RULES="tolvane.server.debug=true",
                   ASAN_OPTIONS="detect_leaks=0")
        return env


class App:
    """`tolvane --headless` on a port of its own; its request log counts what the page asked."""

    REQUEST = re.compile(r'"(\w+)" "([^"]*)" from "([^"]*)" -> (\d+)')

    def __init__(self, executable, home, port, wrapper=()):
        self.port = port
        self.code = None
        self.requests = []  # (method, path, peer, status, when), as the app logged them
        self._lock = threading.Lock()
        self._listening = threading.Event()
        self.process = subprocess.Popen(
            [*wrapper, executable, "--headless", "--port", str(port)], env=home.environment(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._readers = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for reader in self._readers:
            reader.start()
        if not self._listening.wait(20):
            self.stop()
            raise AssertionError(f"tolvane did not start listening on port {port}")

    def _read_out(self):
        for line in self.process.stdout:
            if m := re.search(r"Pairing code: (\d{6})", line):
                self.code = m.group(1)
            if f"Listening on port {self.port}" in line:
                self._listening.set()

    def _read_err(self):
        for line in self.process.stderr:
            if m := self.REQUEST.search(line):
                with self._lock:
                    self.requests.append((m.group(1), m.group(2), m.group(3), int(m.group(4)),
                                          time.monotonic()))

    def _requests_for(self, wanted, since, peer):
        with self._lock:
            seen = self.requests[since:]
        return [(status, when) for method, path, who, status, when in seen
                if path == wanted and (peer is None or who.endswith(peer))]

    def answers(self, path, since=0, peer=None):
        """Statuses of the requests for `path` logged from index `since` on."""
        return [status for status, _ in self._requests_for(path, since, peer)]

    def asked(self, since=0, peer=None):
        """(method, path, status) of each request logged from index `since` on that needs a way
        in, or makes one: the page's data, pairing and its device."""
        with self._lock:
            seen = self.requests[since:]
        return [(method, path, status) for method, path, who, status, _ in seen
                if path in WAYS_IN and (peer is None or who.endswith(peer))]

    def snapshot_answers(self, since=0, peer=None):
        """Statuses of the GET /snapshot requests logged from index `since` on."""
        return self.answers("/snapshot", since, peer)

    def snapshot_times(self, since=0, peer=None):
        """When each GET /snapshot logged from index `since` on was read from the log."""
        return [when for _, when in self._requests_for("/snapshot", since, peer)]

    def mark(self):
        with self._lock:
            return len(self.requests)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for reader in self._readers:
            reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


def http_get(port, path, headers=None, host="127.0.0.1"):
    """One raw request: (status, headers, body). The path goes out exactly as given."""
    connection = http.client.HTTPConnection(host, port, timeout=5)
    try:
        connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", f"{host}:{port}")
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def owner_snapshot(port):
    status, _, body = http_get(port, "/snapshot")
    assert status == 200, f"the app's own user got {status} for /snapshot"
    return json.loads(body)


def pace_line(window):
    """What the page says of a window of /usage-history: its pace (no projection here: one
    sample only)."""
    if "pace" not in window:
        return None
    pace = window["pace"]
    if abs(pace) <= 5:
        return "On pace"
    points = math.floor(abs(pace) + 0.5)
    return f"{points} % ahead of pace" if pace > 0 else f"{points} % behind pace"


def post_hook(port, payload):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/hook",
                                     data=json.dumps(payload).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=5) as response:
        assert response.status == 200


def curl_as_nobody(port, path, *headers):
    """GET `path` as another user of this computer, as a phone would ask: (status, body)."""
    command = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
               "curl", "-s", "-m", "5", "-w", "\n%{http_code}"]
    for header in headers:
        command += ["-H", header]
    output = subprocess.run([*command, f"http://127.0.0.1:{port}{path}"], capture_output=True,
                            text=True, timeout=20, cwd="/").stdout
    body, _, status = output.rpartition("\n")
    return int(status), body


def device_of(port, token):
    """GET /device with `token`: the device as the app keeps it, or the status of the refusal."""
    status, _, body = http_get(port, "/device", {"Authorization": f"Bearer {token}"})
    return json.loads(body) if status == 200 else status


def hold_prompt(port, **changes):
    """Claude Code's PermissionRequest hook (the fixture, with `changes`), posted as the hook
    does and held open by the app: the connection, to read the decision from or to close as
    Claude Code does when the terminal answers first."""
    payload = {**json.loads(PERMISSION_REQUEST.read_text()), **changes}
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    connection.request("POST", "/permission?sablewick-hook", json.dumps(payload).encode(),
                       {"Content-Type": "application/json"})
    return connection


def held_prompts(port):
    """GET /permissions as the app's own user."""
    status, _, body = http_get(port, "/permissions")
    assert status == 200, f"the app's own user got {status} for /permissions"
    return json.loads(body)


def stays(predicate, seconds, what):
    """Fails as soon as `predicate` does not hold, any time within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise AssertionError(f"no longer {what}")
        time.sleep(0.05)


class LanPeer:
    """A second host: a network namespace joined to this one by a veth pair."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.namespace = f"tolvane-w{tag}"
        self.host_link, self.peer_link = f"tvwh{tag}", f"tvwp{tag}"
        net = f"10.213.{os.getpid() % 250}."
        self.host_address, self.peer_address = net + "1", net + "2"
        try:
            self._ip("netns", "add", self.namespace)
            self._ip("link", "add", self.host_link, "type", "veth", "peer", "name", self.peer_link)
            self._ip("link", "set", self.peer_link, "netns", self.namespace)
            self._ip("addr", "add", self.host_address + "/24", "dev", self.host_link)
            self._ip("link", "set", self.host_link, "up")
            self.run("ip", "addr", "add", self.peer_address + "/24", "dev", self.peer_link)
            self.run("ip", "link", "set", self.peer_link, "up")
            self.run("ip", "link", "set", "lo", "up")
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _ip(*args):
        subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL)

    def run(self, *command, check=True):
        return subprocess.run(["ip", "netns", "exec", self.namespace, *command], check=check,
                              capture_output=True, text=True, timeout=20)

    def close(self):
        # Deleting the namespace takes the peer end and with it the pair.
        subprocess.run(["ip", "netns", "delete", self.namespace], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "link", "delete", self.host_link], stderr=subprocess.DEVNULL)


# The browser


class Browser:
    """Headless Chromium through chromedriver, as root or as uid 65534 (another user here)."""

    def __init__(self, as_nobody, workdir, width=390, height=844, lang="en-US"):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service

        self.profile = Path(tempfile.mkdtemp(prefix="browser-", dir=workdir))
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.profile), "TZ": "UTC",
               "LANG": "en_US.UTF-8"}
        driver_path = CHROMEDRIVER
        if as_nobody:
            os.chown(self.profile, NOBODY, NOBODY)
            driver_path = str(self.profile) + ".driver.sh"
            Path(driver_path).write_text(
                "#!/bin/sh\nexec setpriv --reuid 65534 --regid 65534 --clear-groups "
                f"{CHROMEDRIVER} \"$@\"\n")
            os.chmod(driver_path, 0o755)
        options = Options()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--user-data-dir={self.profile}/profile", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     f"--lang={lang}", f"--window-size={width},{height}"):
            options.add_argument(flag)
        # What the browser asks for in Accept-Language.
        options.add_experimental_option("prefs", {"intl.accept_languages": lang})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(executable_path=driver_path, env=env, log_path=os.devnull)
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.lang = lang
        self.origins = set()
        self.speak()
        self.viewport(width, height)

    def speak(self):
        """The browser's own language for its tab: the default of every Intl format (headless
        Chromium keeps en-US there whatever --lang says)."""
        self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": self.lang})

    def reset(self):
        """As fresh as a new browser for the next test: one blank tab, no stored code, a phone's
        size, the light scheme, an empty console."""
        first = self.driver.window_handles[0]
        for handle in self.driver.window_handles[1:]:
            self.driver.switch_to.window(handle)
            self.driver.close()
        self.driver.switch_to.window(first)
        self.driver.get("about:blank")
        self.speak()
        for origin in self.origins:
            self.driver.execute_cdp_cmd("Storage.clearDataForOrigin",
                                        {"origin": origin, "storageTypes": "all"})
        self.viewport(390, 844)
        self.scheme("light")
        self.driver.get_log("browser")

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.service.stop()

    def viewport(self, width, height, scale=1):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": width < 600})

    def scheme(self, scheme):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open(self, url):
        if url.startswith("http"):
            self.origins.add("/".join(url.split("/")[:3]))
        self.driver.get(url)

    def screen(self):
        """Which screen shows: "pair", "view" or None while the page still waits."""
        return self.js("return ['pair', 'view'].find(id => !document.getElementById(id).hidden)"
                       " || null")

    def wait_screen(self, screen, timeout=5):
        wait_for(lambda: self.screen() == screen, timeout, f"the {screen} screen")

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def part(self, selector):
        """The text of the default account's usage block's part `selector`."""
        return self.js("return document.querySelector('#account ' + arguments[0]).textContent",
                       selector)

    def stored_code(self):
        """The code as an earlier version of the page kept it: never any more."""
        return self.js("return localStorage.getItem('tolvane.pairCode')")

    def stored_token(self):
        return self.js("return localStorage.getItem('tolvane.deviceToken')")

    def storage(self):
        return self.js("return {...localStorage}")

    def type_code(self, code):
        from selenium.webdriver.common.keys import Keys
        field = self.driver.find_element("id", "code")
        field.clear()
        field.send_keys(code + Keys.ENTER)

    def console_errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def rows(self):
        return self.js(ROWS_JS)

    def windows(self, account=0):
        return self.js(WINDOWS_JS, account)

    def accounts(self):
        return self.js(ACCOUNTS_JS)

    def prompt(self, session_id):
        return self.js(PROMPT_JS, session_id)

    def click(self, selector):
        self.driver.find_element("css selector", selector).click()


ROW_JS = """
const text = (li, cls) => { const e = li.querySelector(cls); return e ? e.textContent : null; };
const row = (li) => ({
  id: li.dataset.id, cls: li.className, label: text(li, '.session-state'),
  title: text(li, '.session-title'), project: text(li, '.session-project'),
  detail: text(li, '.session-detail'), since: text(li, '.session-since'),
  titleDir: li.querySelector('.session-title').getAttribute('dir'),
  account: text(li, '.session-account'),
  accountName: li.querySelector('.session-account')?.getAttribute('aria-label') ?? null,
});
"""

# A row's held prompt as the page draws it: null when the row is not there.
PROMPT_JS = """
const li = document.querySelector(`#sessions > li[data-id="${CSS.escape(arguments[0])}"]`);
if (!li) return null;
const text = (cls) => { const e = li.querySelector(cls); return e ? e.textContent : null; };
return {
  prompt: li.dataset.prompt || null, label: text('.session-state'), detail: text('.session-detail'),
  buttons: [...li.querySelectorAll('button[data-decision]')].map(b => [b.textContent, b.disabled]),
  said: text('.said'), error: text('.prompt .error'),
};
"""

ROWS_JS = ROW_JS + """
return [...document.querySelectorAll('#sessions > li')].map(row);
"""

# Each account's usage block, the default's first: its heading, and what it says instead of
# windows (the windows are WINDOWS_JS's).
ACCOUNTS_JS = """
return [...document.querySelectorAll('#usage .account')].map(b => {
  const [label, loading, signin, error] = b.children;
  return {
    label: label.hidden ? null : label.textContent, tag: label.tagName, dir: label.dir,
    loading: !loading.hidden && loading.textContent,
    notice: !signin.hidden && [signin.className, ...[...signin.children].map(p => p.textContent)],
    error: !error.hidden && error.textContent,
    ids: [b, ...b.querySelectorAll('[id]')].map(e => e.id),
  };
});
"""

# Each other computer's section, as drawn below this computer's.
COMPUTERS_JS = ROW_JS + """
return [...document.querySelectorAll('#others > section')].map(s => {
  const status = s.querySelector('.computer-status');
  return {
    name: text(s, '.computer-name'), nameDir: s.querySelector('.computer-name').dir,
    labelledBy: document.getElementById(s.getAttribute('aria-labelledby')).textContent,
    address: text(s, '.computer-address'), status: status && status.textContent,
    warn: status && status.classList.contains('warn'), usage: text(s, '.computer-usage'),
    empty: text(s, ':scope > .muted'),
    rows: [...s.querySelectorAll(':scope > .sessions > li')].map(row),
  };
});
"""

# The windows of the first account's usage, or of the account `arguments[0]`.
WINDOWS_JS = """
const root = getComputedStyle(document.documentElement);
const list = document.querySelectorAll('#usage .windows')[arguments[0] || 0];
return [...list.children].map(li => {
  const bar = li.querySelector('.bar'), fill = li.querySelector('.bar-fill');
  const tone = [...bar.classList].find(c => c.startsWith('bar-')).slice(4);
  const probe = document.createElement('span');
  probe.style.color = root.getPropertyValue('--' + tone);
  document.body.append(probe);
  const expected = getComputedStyle(probe).color;
  probe.remove();
  const reset = li.querySelector('.window-reset');
  return {
    label: li.querySelector('.window-label').textContent,
    percent: li.querySelector('.window-percent').textContent,
    tone, fillColor: getComputedStyle(fill).backgroundColor, toneColor: expected,
    width: fill.style.width, valueNow: bar.getAttribute('aria-valuenow'),
    shown: fill.getBoundingClientRect().width / bar.getBoundingClientRect().width,
    reset: reset ? reset.textContent : null,
    pace: li.querySelector('.window-pace') ? li.querySelector('.window-pace').textContent : null,
  };
});
"""

# Every visible text in the page against the colour behind it (alpha blended up the tree).
CONTRAST_JS = """
const rgba = (c) => {
  const p = c.match(/[\\d.]+/g).map(Number);
  return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
};
const over = (top, bottom) => ({
  r: top.r * top.a + bottom.r * (1 - top.a), g: top.g * top.a + bottom.g * (1 - top.a),
  b: top.b * top.a + bottom.b * (1 - top.a), a: 1 });
const lum = (c) => {
  const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
};
const background = (e) => {
  const layers = [];
  for (let n = e; n; n = n.parentElement) {
    const c = rgba(getComputedStyle(n).backgroundColor);
    if (c.a > 0) layers.push(c);
    if (c.a >= 1) break;
  }
  let result = { r: 255, g: 255, b: 255, a: 1 };
  for (const layer of layers.reverse()) result = over(layer, result);
  return result;
};
const low = [];
let checked = 0;
for (const e of document.querySelectorAll('body *')) {
  const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
  if (!own || !e.getClientRects().length || e.closest('.visually-hidden')) continue;
  const style = getComputedStyle(e);
  if (style.visibility === 'hidden') continue;
  checked++;
  const bg = background(e);
  const fg = over(rgba(style.color), bg);
  const a = lum(fg), b = lum(bg);
  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  if (ratio < 4.5) {
    low.push(`${e.className || e.tagName}: ${ratio.toFixed(2)} (${style.color} on `
             + `${JSON.stringify(bg)}) "${e.textContent.slice(0, 30)}"`);
  }
}
return { checked, low };
"""


# The tests


def setUpModule():
    global WORLD
    WORLD = World()


def tearDownModule():
    WORLD.close()


class World:
    """One app with a varied set of sessions, shared by the tests that only read from it."""

    def __init__(self):
        self.closers = []
        self.browsers = {}
        try:
            self.dir = tempfile.mkdtemp(prefix="tolvane-web-")
            os.chmod(self.dir, 0o755)
            self.closers.append(lambda: shutil.rmtree(self.dir, ignore_errors=True))
            self.sleeper = subprocess.Popen(["sleep", "600"])
            self.closers.append(self._end_sleeper)
            now = dt.datetime.now(dt.timezone.utc)
            self.usage_body = {
                "five_hour": {"utilization": 42,
                              "resets_at": (now + dt.timedelta(hours=3, minutes=10)).isoformat()},
                "seven_day": {"utilization": 91,
                              "resets_at": (now + dt.timedelta(hours=26)).isoformat()},
                "seven_day_opus": {"utilization": 69.5, "resets_at": None},
                "seven_day_sonnet": {"utilization": 89.5,
                                     "resets_at": (now + dt.timedelta(days=9)).isoformat()},
            }
            self.usage = usage_endpoint(self.usage_body)
            self.closers.append(self.usage.close)
            # The sign-in ends in a day and a bit: the page warns about it.
            self.home = Home(Path(self.dir) / "home", self.usage.port, login_ends_in=26 * 3600)
            pid = self.sleeper.pid
            self.home.session(pid, "s-needs", "Ship the release notes", "busy", "/work/notes")
            self.home.session(pid, "s-run", "Refactor the scanner", "busy", "/work/tolvane")
            self.home.session(pid, "s-done", "Fix the flaky test", "idle", "/work/tolvane",
                              now_ms() - 6 * 60 * 1000)
            self.home.session(pid, "s-xss", EVIL_TITLE, "idle", "/work/<b>html</b>")
            self.home.session(pid, "s-long", LONG_TITLE, "idle", "/work/long")
            self.home.session(pid, "s-mixed", MIXED_TITLE, "idle", "/work/עברית")
            self.home.session(pid, "s-hook", "Watch the hook", "busy", "/work/hooked")
            self.app = App(ARGS.tolvane, self.home, free_port())
            self.closers.append(self.app.stop)
            post_hook(self.app.port, {"session_id": "s-needs", "hook_event_name": "Notification",
                                      "message": EVIL_DETAIL})
            wait_for(self._complete, 15, "the app's snapshot with usage and every session")
            self.peer = LanPeer()
            self.closers.append(self.peer.close)
        except BaseException:
            self.close()
            raise

    def _end_sleeper(self):
        self.sleeper.kill()
        self.sleeper.wait()

    def _complete(self):
        snapshot = owner_snapshot(self.app.port)
        usage = snapshot.get("usage") or {}
        return len(usage.get("windows", [])) == 4 and len(snapshot["sessions"]) == 7 and any(
            s["state"] == "needsInput" for s in snapshot["sessions"])

    def browser(self, as_nobody=True, lang="en-US"):
        """The browser of another user of this computer, or of the app's own user, in a
        language; one of each for the whole run, reset for each test."""
        key = (as_nobody, lang)
        if key not in self.browsers:
            self.browsers[key] = Browser(as_nobody, self.dir, lang=lang)
            self.closers.append(self.browsers[key].close)
        browser = self.browsers[key]
        browser.reset()
        return browser

    def close(self):
        while self.closers:
            try:
                self.closers.pop()()
            except Exception as error:  # the rest is cleaned up all the same
                print(f"cleanup: {error}", file=sys.stderr)

    def url(self, host=None, fragment=""):
        return f"http://{host or '127.0.0.1'}:{self.app.port}/{fragment}"


class BrowserTest(unittest.TestCase):
    """Prints each test's duration: the waits add up, and the whole run should stay short."""

    def setUp(self):
        self._started = time.monotonic()

    def tearDown(self):
        # A page left open would go on polling into the next test's counts.
        for browser in WORLD.browsers.values():
            browser.driver.get("about:blank")
        print(f"  [{time.monotonic() - self._started:.1f} s]", end=" ", flush=True)

    def assert_no_english(self, browser, english):
        """No text of ours on the page holds a piece of `english` or an English date word."""
        shown = browser.js(OUR_TEXTS_JS)
        self.assertGreater(len(shown), 5)
        for text in shown:
            with self.subTest(text=text):
                self.assertIsNone(ENGLISH_DATE_WORDS.search(text))
                self.assertEqual([p for p in english if p in text], [])


class WebPageTest(BrowserTest):
    maxDiff = None

    def browser(self, as_nobody=True, lang="en-US"):
        return WORLD.browser(as_nobody, lang)

    def paired(self):
        """A browser of another user, paired through the link the panel's QR code holds."""
        browser = self.browser()
        browser.open(WORLD.url(WORLD.peer.host_address, f"#code={WORLD.app.code}"))
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the session rows")
        return browser

    def assert_matches_snapshot(self, browser, snapshot):
        rows = browser.rows()
        self.assertEqual([r["id"] for r in rows], [s["id"] for s in snapshot["sessions"]])
        for row, session in zip(rows, snapshot["sessions"]):
            with self.subTest(session=session["id"]):
                self.assertIn(f"state-{session['state']}", row["cls"].split())
                self.assertEqual(row["label"], STATE_LABELS[session["state"]])
                self.assertEqual(row["title"], session["title"])
                self.assertEqual(row["project"], session["project"] or None)
                self.assertEqual(row["detail"], session.get("detail"))
                self.assertEqual(row["titleDir"], "auto")
                # One Claude account: no labels.
                self.assertIsNone(row["account"])
        waiting = sum(s["state"] == "needsInput" for s in snapshot["sessions"])
        host = snapshot["hostName"]
        self.assertEqual(browser.driver.title,
                         f"({waiting}) Tolvane — {host}" if waiting else f"Tolvane — {host}")
        self.assertEqual(browser.text("host"), host)
        hooks = "Status hooks installed" if snapshot["hooksInstalled"] else \
            "Status hooks not installed"
        self.assertEqual(browser.text("hooks"), hooks)

    def assert_windows_match(self, browser, snapshot):
        windows = browser.windows()
        expected = snapshot["usage"]["windows"]
        self.assertEqual(len(windows), len(expected))
        for shown, window in zip(windows, expected):
            with self.subTest(window=window["label"]):
                self.assertEqual(shown["label"], window["label"])
                self.assertEqual(shown["percent"], rounded_percent(window["percent"]))
                self.assertEqual(shown["tone"], tone(window["percent"]))
                self.assertEqual(shown["fillColor"], shown["toneColor"])
                value = min(max(window["percent"], 0), 100)
                self.assertEqual(shown["width"], f"{value:g}%")
                self.assertAlmostEqual(shown["shown"], value / 100, delta=0.02)
                self.assertEqual(shown["reset"] is None, window.get("resetsAt") is None)

    # Pairing

    def test_another_user_types_the_code(self):
        browser = self.browser()
        start = WORLD.app.mark()
        browser.open(WORLD.url())
        browser.wait_screen("pair")
        # On loopback the page asked once without a code, as the computer's own user would.
        self.assertEqual(WORLD.app.snapshot_answers(start), [401])
        self.assertEqual(browser.text("pair-error"), "")
        field = browser.js("""const f = document.getElementById('code');
            return {inputmode: f.inputMode, autocomplete: f.autocomplete, pattern: f.pattern,
                    maxlength: f.maxLength, label: f.labels[0].textContent,
                    focused: document.activeElement === f};""")
        self.assertEqual(field, {"inputmode": "numeric", "autocomplete": "one-time-code",
                                 "pattern": "[0-9]{6}", "maxlength": 6, "label": "Pairing code",
                                 "focused": True})

        # The page refuses what is not six digits itself: nothing reaches the server.
        for typed in ("12345", "abcdef", "12 34", "١٢٣٤٥٦"):
            with self.subTest(typed=typed):
                browser.type_code(typed)
                wait_for(lambda: browser.text("pair-error") == NOT_SIX, 2, "the page's refusal")
        time.sleep(2.5)
        self.assertEqual(WORLD.app.snapshot_answers(start), [401], "no polling without a code")

        wrong = f"{(int(WORLD.app.code) + 1) % 1000000:06d}"
        browser.type_code(wrong)
        wait_for(lambda: browser.text("pair-error") == REFUSED, 3, "the refusal")
        # The app's log is read as it comes.
        wait_for(lambda: WORLD.app.answers("/pair", start) == [401], 2, "one refused pairing")
        self.assertEqual(WORLD.app.snapshot_answers(start), [401])
        self.assertEqual(browser.storage(), {})
        for scheme in ("light", "dark"):
            browser.scheme(scheme)
            contrast = browser.js(CONTRAST_JS)
            self.assertEqual(contrast["low"], [], f"text below 4.5:1 on the prompt ({scheme})")

        browser.type_code(WORLD.app.code)
        browser.wait_screen("view")
        wait_for(browser.rows, 3, "the session rows")
        wait_for(lambda: WORLD.app.answers("/pair", start) == [401, 200], 2, "one pairing")
        # The browser keeps a token of its own, and nothing else: not the code.
        token = browser.stored_token()
        self.assertEqual(browser.storage(), {"tolvane.deviceToken": token})
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        # On loopback, from the client hints.
        self.assertEqual(device_of(WORLD.app.port, token)["name"], "Chrome on Linux")
        self.assert_matches_snapshot(browser, owner_snapshot(WORLD.app.port))

        # The token opens the snapshot again after a reload: no prompt, no code, no new pairing.
        mark = WORLD.app.mark()
        browser.open(WORLD.url())
        browser.wait_screen("view")
        wait_for(lambda: WORLD.app.snapshot_answers(mark), 3, "a request")
        self.assertEqual(set(WORLD.app.snapshot_answers(mark)), {200})
        self.assertEqual(WORLD.app.answers("/pair", mark), [])
        self.assertEqual(browser.stored_token(), token)
        errors = browser.console_errors()
        self.assertEqual(len(errors), 2, errors)  # the probe's and the wrong code's 401
        for error, path in zip(errors, ("/snapshot", "/pair")):
            self.assertRegex(error, rf"{path} .*\b401\b")

    def test_link_with_code_pairs_and_leaves_the_address(self):
        browser = self.browser()
        host = WORLD.peer.host_address
        start = WORLD.app.mark()
        browser.open(WORLD.url(host, f"#code={WORLD.app.code}"))
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the session rows")
        self.assertEqual(browser.js("return location.href"), WORLD.url(host))
        self.assertEqual(list(browser.storage()), ["tolvane.deviceToken"])
        wait_for(lambda: WORLD.app.answers("/pair", start) == [200], 2, "one pairing")
        self.assertNotIn(401, WORLD.app.snapshot_answers(start))
        self.assertEqual(browser.console_errors(), [])

        # A link whose code is not six digits: the page's own refusal, no request at all, and
        # from an address that is not loopback not even the probe without a code. Opened anew,
        # and into the tab that shows the page (which only changes the fragment).
        cases = [("#code=12345", True), ("#code=abcdef", True), ("#code=1234567", True),
                 ("#code=", True), ("#code=12345", False), ("#code=12a456", False)]
        for fragment, fresh in cases:
            with self.subTest(fragment=fragment, fresh=fresh):
                browser.js("localStorage.clear()")
                if fresh:
                    browser.open("about:blank")
                else:
                    browser.open(WORLD.url(host, f"#code={WORLD.app.code}"))
                    browser.wait_screen("view")
                    wait_for(browser.rows, 5, "the session rows")
                    browser.js("localStorage.clear()")
                time.sleep(0.3)
                mark = WORLD.app.mark()
                browser.open(WORLD.url(host, fragment))
                browser.wait_screen("pair")
                self.assertIn(NOT_SIX, browser.text("pair-error"))
                self.assertEqual(browser.js("return location.hash"), "")
                self.assertEqual(browser.storage(), {})
                time.sleep(0.3)
                self.assertEqual(WORLD.app.asked(mark), [])

        # Without any code the page on a network address goes straight to the prompt; a link
        # opened into that tab then pairs it.
        browser.js("localStorage.clear()")
        browser.open("about:blank")
        mark = WORLD.app.mark()
        browser.open(WORLD.url(host))
        browser.wait_screen("pair")
        self.assertEqual(browser.text("pair-error"), "")
        time.sleep(2.5)
        self.assertEqual(WORLD.app.asked(mark), [])
        browser.open(WORLD.url(host, f"#code={WORLD.app.code}"))
        browser.wait_screen("view")
        wait_for(lambda: browser.js("return location.hash") == "" and browser.rows(), 3,
                 "the rows, and the code gone from the address")
        self.assertEqual(set(WORLD.app.snapshot_answers(mark)), {200})
        self.assertEqual(browser.console_errors(), [])

    def test_code_an_earlier_version_kept_pairs_once(self):
        browser = self.browser()
        peer = WORLD.peer.host_address
        browser.open(WORLD.url(peer))
        browser.wait_screen("pair")

        # A code gone wrong since: exactly one refusal, then the prompt, with nothing kept and
        # nobody locked out.
        wrong = f"{(int(WORLD.app.code) + 500000) % 1000000:06d}"
        browser.js("localStorage.setItem('tolvane.pairCode', arguments[0])", wrong)
        browser.open("about:blank")
        mark = WORLD.app.mark()
        browser.open(WORLD.url(peer))
        browser.wait_screen("pair", timeout=3)
        wait_for(lambda: browser.text("pair-error") == REFUSED, 3, "the refusal")
        self.assertEqual(browser.storage(), {})
        time.sleep(5)
        self.assertEqual(browser.screen(), "pair")
        self.assertEqual(WORLD.app.asked(mark), [("POST", "/pair", 401)])
        self.assertEqual(curl_as_nobody(WORLD.app.port, "/snapshot",
                                        f"X-Pair-Code: {WORLD.app.code}")[0], 200)

        # The right one pairs the browser once, and a token takes its place.
        browser.js("localStorage.setItem('tolvane.pairCode', arguments[0])", WORLD.app.code)
        browser.open("about:blank")
        mark = WORLD.app.mark()
        browser.open(WORLD.url(peer))
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the session rows")
        self.assertEqual(list(browser.storage()), ["tolvane.deviceToken"])
        browser.open(WORLD.url(peer))
        wait_for(lambda: len(WORLD.app.snapshot_answers(mark, peer)) >= 2, 5, "the reload's poll")
        self.assertEqual(WORLD.app.answers("/pair", mark), [200])
        self.assertEqual(set(WORLD.app.snapshot_answers(mark, peer)), {200})
        errors = browser.console_errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertRegex(errors[0], r"/pair .*\b401\b")

    def test_own_user_needs_no_code(self):
        browser = self.browser(as_nobody=False)
        for host in ("127.0.0.1", "localhost", "[::1]"):
            with self.subTest(host=host):
                mark = WORLD.app.mark()
                browser.open(WORLD.url(host))
                browser.wait_screen("view")
                wait_for(browser.rows, 5, "the session rows")
                self.assertEqual(browser.storage(), {})
                self.assertTrue(browser.js("""const $ = (id) => document.getElementById(id);
                    return $('forget').hidden && $('device').hidden"""))
                self.assert_matches_snapshot(browser, owner_snapshot(WORLD.app.port))
                self.assertNotIn(401, WORLD.app.snapshot_answers(mark))
                self.assertEqual(WORLD.app.answers("/pair", mark), [])
        self.assertEqual(browser.console_errors(), [])

    # The device: a token of its own

    def own_app(self, name, settings=""):
        """An app of the test's own, for what would disturb the others' (a lock-out, a device
        removed by name), with one running session and `settings` in its preferences."""
        home = Home(Path(WORLD.dir) / f"home-{name}", WORLD.usage.port)
        with open(home.path / ".config" / "tolvane" / "tolvane.conf", "a") as preferences:
            preferences.write(settings)
        home.session(WORLD.sleeper.pid, "s-one", "Only session", "busy", "/work/one")
        app = App(ARGS.tolvane, home, free_port())
        self.addCleanup(app.stop)
        return home, app

    def paired_with(self, app, browser=None):
        browser = browser or self.browser()
        browser.open(f"http://{WORLD.peer.host_address}:{app.port}/#code={app.code}")
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the session rows")
        return browser

    def test_device_names_from_client_hints_or_user_agent(self):
        android = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like "
                   "Gecko) Chrome/126.0.0.0 Mobile Safari/537.36")
        iphone = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
                  "(KHTML, like Gecko) {} Mobile/15E148 Safari/604.1")
        mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
        desktop = "Mozilla/5.0 ({}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 " \
                  "Safari/537.36{}"
        hints = lambda platform, *brands: {  # noqa: E731
            "brands": [{"brand": b, "version": "126"} for b in brands], "platform": platform}
        # user agent, client hints, touch points, name
        cases = [
            (android, None, 5, "Chrome on Android"),
            (iphone.format("Version/17.5"), None, 5, "Safari on iPhone"),
            (iphone.format("CriOS/126.0.6478.54"), None, 5, "Chrome on iPhone"),
            (iphone.format("FxiOS/127.0").replace("iPhone; CPU iPhone OS", "iPad; CPU OS"), None, 5,
             "Firefox on iPad"),
            (mac + "Gecko) Version/17.5 Safari/605.1.15", None, 0, "Safari on macOS"),
            # An iPad asking for a Mac's pages.
            (mac + "Gecko) Version/17.5 Safari/605.1.15", None, 5, "Safari on iPad"),
            ("Mozilla/5.0 (X11; Linux x86_64; rv:127.0) Gecko/20100101 Firefox/127.0", None, 0,
             "Firefox on Linux"),
            ("Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0", None, 5,
             "Firefox on Android"),
            (desktop.format("Windows NT 10.0; Win64; x64", " Edg/126.0.0.0"), None, 0,
             "Edge on Windows"),
            (desktop.format("Macintosh; Intel Mac OS X 10_15_7", " OPR/111.0.0.0"), None, 0,
             "Opera on macOS"),
            (desktop.format("X11; CrOS x86_64 14541.0.0", ""), None, 0, "Chrome on ChromeOS"),
            (android.replace("Pixel 8", "SAMSUNG SM-S911B").replace(
                "Chrome/", "SamsungBrowser/25.0 Chrome/"), None, 5,
             "Samsung Internet on Android"),
            # The hints win over a user agent that says less (or something else).
            (android, hints("Windows", "Not/A)Brand", "Microsoft Edge", "Chromium"), 0,
             "Edge on Windows"),
            (desktop.format("X11; Linux x86_64", ""), hints("macOS", "Google Chrome"), 0,
             "Chrome on macOS"),
            (desktop.format("X11; Linux x86_64", ""), hints("", "Not:A-Brand"), 0,
             "Chrome on Linux"),
            # Unknown: the server names it.
            ("curl/8.8.0", None, 0, ""),
            ("Mozilla/5.0 Firefox/127.0", None, 0, "Firefox"),
        ]
        browser = self.browser(as_nobody=False)
        browser.open(WORLD.url())
        browser.wait_screen("view")
        names = browser.driver.execute_async_script("""const [cases, done] = arguments;
            import('/phrases.js').then((m) => done(cases.map((c) => m.deviceName(...c))));""",
                                                    [case[:3] for case in cases])
        for case, name in zip(cases, names):
            with self.subTest(agent=case[0], hints=case[1], touch=case[2]):
                self.assertEqual(name, case[3])

    def test_token_outlasts_a_locked_out_code(self):
        home, app = self.own_app("lockout")
        browser = self.paired_with(app)
        peer = WORLD.peer.host_address
        token = browser.stored_token()
        self.assertEqual(browser.storage(), {"tolvane.deviceToken": token})

        # A neighbour guessing codes locks the code out for everyone, the right one included.
        wrong = f"{(int(app.code) + 1) % 1000000:06d}"
        for _ in range(12):
            self.assertEqual(curl_as_nobody(app.port, "/snapshot", f"X-Pair-Code: {wrong}")[0],
                             401)
        self.assertEqual(curl_as_nobody(app.port, "/snapshot", f"X-Pair-Code: {app.code}")[0],
                         401)
        # The token is not the code: served all the same.
        self.assertEqual(curl_as_nobody(app.port, "/snapshot",
                                        f"Authorization: Bearer {token}")[0], 200)

        mark = app.mark()
        started = time.monotonic()
        post_hook(app.port, {"session_id": "s-one", "hook_event_name": "Notification",
                             "message": "Allow the migration?"})
        wait_for(lambda: browser.rows()[0]["label"] == "Needs you"
                 and browser.rows()[0]["detail"] == "Allow the migration?", 3, "the hook")
        self.assertLess(time.monotonic() - started, 3)
        stays(lambda: browser.screen() == "view", 4.5, "showing the view")
        answers = app.snapshot_answers(mark, peer)
        self.assertGreaterEqual(len(answers), 2)
        self.assertEqual(set(answers), {200}, "every poll of the page served while locked out")
        self.assertEqual(app.answers("/pair", mark), [])
        self.assertEqual(browser.stored_token(), token)
        self.assertEqual(browser.console_errors(), [])

        # A browser that never paired cannot, until the lock-out ends.
        fresh = Browser(True, WORLD.dir)
        self.addCleanup(fresh.close)
        fresh.open(f"http://{peer}:{app.port}/#code={app.code}")
        wait_for(lambda: fresh.screen() == "pair" and fresh.text("pair-error") == REFUSED, 5,
                 "the refusal in a new browser")
        self.assertEqual(fresh.storage(), {})
        self.assertEqual(app.answers("/pair", mark), [401])

    def test_removed_browser_is_told_so(self):
        home, app = self.own_app("removed")
        browser = self.paired_with(app)
        peer = WORLD.peer.host_address
        token = browser.stored_token()
        # On a network address the browser gives no client hints: its user agent names it.
        name = device_of(app.port, token)["name"]
        self.assertEqual(name, "Chrome on Linux")

        mark = app.mark()
        removal = subprocess.run([ARGS.tolvane, "--forget-device", name],
                                 env=home.environment(), capture_output=True, text=True,
                                 timeout=30)
        self.assertEqual(removal.returncode, 0, removal.stderr)
        wait_for(lambda: browser.screen() == "pair", 5, "the prompt")
        self.assertEqual(browser.text("pair-error"), REMOVED)
        self.assertEqual(browser.storage(), {})
        self.assertEqual(app.snapshot_answers(mark, peer)[-1], 401)
        status, body = curl_as_nobody(app.port, "/snapshot", f"Authorization: Bearer {token}")
        self.assertEqual((status, json.loads(body)), (401, {"status": 401, "device": "removed"}))
        # The refused token is never sent again; the code pairs the browser anew.
        mark = app.mark()
        time.sleep(2.5)
        self.assertEqual(app.asked(mark, peer), [])
        browser.type_code(app.code)
        browser.wait_screen("view")
        wait_for(browser.rows, 3, "the session rows")
        self.assertNotEqual(browser.stored_token(), token)
        for error in browser.console_errors():
            self.assertRegex(error, r"/snapshot .*\b401\b")

    def test_rename_and_forget_from_the_page(self):
        browser = self.paired()
        token = browser.stored_token()
        port = WORLD.app.port
        footer = """const $ = (id) => document.getElementById(id);
            return {line: $('device').hidden ? null : $('device-text').textContent,
                    form: !$('rename-form').hidden, value: $('name').value,
                    error: $('rename-error').textContent,
                    invalid: $('name').getAttribute('aria-invalid'),
                    focus: document.activeElement.id, forget: $('forget').textContent}"""
        shown = wait_for(lambda: (lambda f: f["line"] and f)(browser.js(footer)), 3,
                         "the device's name")
        self.assertEqual(shown["line"], "Paired as Chrome on Linux")
        self.assertEqual(shown["forget"], "Forget this browser")
        self.assertEqual(browser.js("return document.querySelector('#device-text > span').dir"),
                         "auto")
        field = browser.js("""const f = document.getElementById('name');
            return [f.labels[0].textContent, f.maxLength]""")
        self.assertEqual(field, ["Name of this browser", 64])

        click = lambda element_id: browser.driver.find_element("id", element_id).click()  # noqa
        from selenium.webdriver.common.keys import Keys
        name_field = browser.driver.find_element("id", "name")
        # Opened with the name, closed with Escape or Cancel: nothing asked, focus back.
        for close in (lambda: name_field.send_keys(Keys.ESCAPE), lambda: click("cancel")):
            click("rename")
            shown = browser.js(footer)
            self.assertEqual((shown["line"], shown["form"], shown["value"], shown["focus"]),
                             (None, True, "Chrome on Linux", "name"))
            close()
            shown = browser.js(footer)
            self.assertEqual((shown["line"], shown["form"], shown["focus"]),
                             ("Paired as Chrome on Linux", False, "rename"))

        # An empty name is the page's own refusal.
        mark = WORLD.app.mark()
        click("rename")
        name_field.clear()
        name_field.send_keys("   " + Keys.ENTER)
        wait_for(lambda: browser.js(footer)["error"] == "Enter a name for this browser.", 2,
                 "the page's refusal")
        self.assertEqual(browser.js(footer)["invalid"], "true")
        self.assertEqual(WORLD.app.answers("/device/name", mark), [])

        # A name that looks like HTML stays text, here and on the computer.
        hostile = '<img src=x onerror="window.pwned=4"> kitchen'
        name_field.clear()
        name_field.send_keys(hostile + Keys.ENTER)
        wait_for(lambda: browser.js(footer)["line"] == f"Paired as {hostile}", 3, "the new name")
        self.assertEqual(browser.js(footer)["focus"], "rename")
        self.assertEqual(device_of(port, token)["name"], hostile)
        self.assertEqual(WORLD.app.answers("/device/name", mark), [200])
        self.assertEqual(browser.js("""return [window.pwned === undefined,
            document.querySelectorAll('footer img').length]"""), [True, 0])

        # A name renamed elsewhere shows after a reload, asked once.
        long_name = "W" * 64
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/device/name", method="POST",
            data=json.dumps({"name": long_name}).encode(),
            headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=5) as response:
            self.assertEqual(json.loads(response.read()), {"name": long_name})
        mark = WORLD.app.mark()
        browser.open(WORLD.url(WORLD.peer.host_address))
        wait_for(lambda: browser.js(footer)["line"] == f"Paired as {long_name}", 5,
                 "the name from the computer")
        time.sleep(2.5)
        self.assertEqual(WORLD.app.answers("/device", mark), [200])
        click("rename")
        for width in (320, 390):
            for scheme in ("light", "dark"):
                with self.subTest(width=width, scheme=scheme):
                    browser.viewport(width, 700)
                    browser.scheme(scheme)
                    self.assertLessEqual(
                        browser.js("return document.documentElement.scrollWidth"), width)
                    self.assertEqual(browser.js(CONTRAST_JS)["low"], [])
        click("cancel")
        browser.viewport(390, 844)
        browser.scheme("light")

        # Forgotten: the prompt at once, nothing kept, and the token refused from then on.
        mark = WORLD.app.mark()
        click("forget")
        browser.wait_screen("pair")
        self.assertEqual(browser.text("pair-error"), "")
        self.assertEqual(browser.storage(), {})
        wait_for(lambda: WORLD.app.answers("/device/forget", mark) == [200], 3, "the forgetting")
        self.assertEqual(curl_as_nobody(port, "/snapshot", f"Authorization: Bearer {token}")[0],
                         401)
        self.assertEqual(device_of(port, token), 401)
        mark = WORLD.app.mark()
        time.sleep(2.5)
        self.assertEqual(WORLD.app.asked(mark, WORLD.peer.host_address), [],
                         "asked again after forgetting")
        self.assertEqual(browser.console_errors(), [])

    # What the page shows

    def test_view_shows_what_the_snapshot_holds(self):
        browser = self.paired()
        snapshot = owner_snapshot(WORLD.app.port)
        self.assert_matches_snapshot(browser, snapshot)
        time.sleep(0.6)  # the bars grow into place
        self.assert_windows_match(browser, snapshot)
        # The pace of each window, from /usage-history, under its bar.
        status, _, body = http_get(WORLD.app.port, "/usage-history")
        self.assertEqual(status, 200)
        history = json.loads(body)["windows"]
        expected = [pace_line(w) for w in history]
        self.assertEqual([w["label"] for w in history],
                         [w["label"] for w in snapshot["usage"]["windows"]])
        # The session and the week have a known length and a reset within it; the two others not.
        self.assertEqual([line is not None for line in expected], [True, True, False, False])
        wait_for(lambda: [w["pace"] for w in browser.windows()] == expected, 5,
                 f"the pace lines {expected}")
        self.assertEqual(normalize_space(browser.part(".notice-title")),
                         "Claude sign-in ends tomorrow")
        self.assertEqual(browser.part(".notice-message"), "Run claude in a terminal on this "
                         "computer and use /login to stay signed in.")
        self.assertIn("notice-soon", browser.js(
            "return document.querySelector('#account > .notice').className"))
        self.assertIsNone(browser.js("return window.pwned"))
        self.assertEqual(browser.js("return document.querySelectorAll('img').length"), 1,
                         "only the page's own icon is an image")
        structure = browser.js("""return {
            h1: [...document.querySelectorAll('#view h1')].map(e => e.textContent),
            h2: [...document.querySelectorAll('#view h2')].map(e => e.textContent),
            windows: document.querySelectorAll('#account > .windows > li').length,
            sessions: document.querySelectorAll('ul#sessions > li').length,
            live: document.getElementById('announcer').getAttribute('aria-live')}""")
        self.assertEqual(structure, {"h1": [snapshot["hostName"]], "h2": ["Usage", "Sessions"],
                                     "windows": 4, "sessions": len(snapshot["sessions"]),
                                     "live": "polite"})
        for width, height in ((320, 640), (390, 844), (1280, 800)):
            for scheme in ("light", "dark"):
                with self.subTest(width=width, scheme=scheme):
                    browser.viewport(width, height)
                    browser.scheme(scheme)
                    fit = browser.js("""const row = document.querySelector('[data-id="s-long"]');
                        const title = row.querySelector('.session-title');
                        return {scroll: document.documentElement.scrollWidth, inner: innerWidth,
                            titleScroll: title.scrollWidth, titleWidth: title.clientWidth,
                            titleHeight: title.getBoundingClientRect().height,
                            lineHeight: parseFloat(getComputedStyle(title).lineHeight),
                            stateRight: row.querySelector('.session-state')
                                .getBoundingClientRect().right}""")
                    self.assertLessEqual(fit["scroll"], fit["inner"])
                    self.assertLessEqual(fit["stateRight"], fit["inner"])
                    # Wrapped and cut to three lines, not cut off at the side.
                    self.assertLessEqual(fit["titleScroll"], fit["titleWidth"])
                    self.assertTrue(2.5 * fit["lineHeight"] <= fit["titleHeight"]
                                    <= 3.5 * fit["lineHeight"], fit)
                    contrast = browser.js(CONTRAST_JS)
                    self.assertGreater(contrast["checked"], 20)
                    self.assertEqual(contrast["low"], [])
        column = browser.js("return document.querySelector('#view').getBoundingClientRect()"
                            ".width")
        self.assertTrue(640 <= column <= 768, f"column {column} px wide on a laptop")
        self.assertEqual(browser.console_errors(), [])

    def test_hook_reaches_the_page_within_three_seconds(self):
        browser = self.paired()
        hook_row = lambda: next(r for r in browser.rows() if r["id"] == "s-hook")  # noqa: E731
        self.assertEqual(hook_row()["label"], "Running")
        message = "Claude needs your permission"
        start = time.monotonic()
        post_hook(WORLD.app.port, {"session_id": "s-hook", "hook_event_name": "Notification",
                                   "message": message})
        wait_for(lambda: hook_row()["label"] == "Needs you" and hook_row()["detail"] == message,
                 3, "the row to need you")
        wait_for(lambda: browser.driver.title.startswith("(2) Tolvane — "), 0.5, "the tab title")
        self.assertLess(time.monotonic() - start, 3)
        wait_for(lambda: browser.text("announcer") == "A session needs you: Watch the hook", 1,
                 "the announcement")
        self.assert_matches_snapshot(browser, owner_snapshot(WORLD.app.port))

        post_hook(WORLD.app.port, {"session_id": "s-hook", "hook_event_name": "UserPromptSubmit",
                                   "prompt": "go on"})
        wait_for(lambda: hook_row()["label"] == "Running", 3, "the row to run again")
        wait_for(lambda: browser.driver.title.startswith("(1) Tolvane — "), 0.5, "the tab title")
        self.assertEqual(browser.console_errors(), [])

    def test_a_second_claude_account_labels_its_rows(self):
        home = Home(Path(WORLD.dir) / "home-accounts", WORLD.usage.port)
        work = home.path / ".claude-work"
        (work / "sessions").mkdir(parents=True)
        shutil.copy(home.path / ".claude" / ".credentials.json", work)
        # Claude Code run with CLAUDE_CONFIG_DIR=~/.claude-work, in a process of its own.
        sleeper = subprocess.Popen(["sleep", "600"])
        self.addCleanup(lambda: (sleeper.kill(), sleeper.wait()))
        record = {"pid": sleeper.pid, "sessionId": "s-work", "cwd": "/work/office",
                  "status": "busy", "name": "At work", "startedAt": now_ms(),
                  "statusUpdatedAt": now_ms()}
        (work / "sessions" / f"{sleeper.pid}.json").write_text(json.dumps(record))
        home.session(WORLD.sleeper.pid, "s-home", "At home", "busy", "/work/home")
        with open(home.path / ".config" / "tolvane" / "tolvane.conf", "a") as preferences:
            preferences.write(f"claudeFolders={work}\n")
        app = App(ARGS.tolvane, home, free_port())
        self.addCleanup(app.stop)
        browser = self.browser(as_nobody=False)
        browser.open(f"http://127.0.0.1:{app.port}/")
        wait_for(lambda: {r["title"]: r["account"] for r in browser.rows()}.get("At work")
                 == "work", 8, "the work account's label on its row")
        _, _, body = http_get(app.port, "/accounts")
        accounts = json.loads(body)["accounts"]
        self.assertEqual([(a["label"], a["sessions"]) for a in accounts],
                         [(accounts[0]["label"], ["s-home"]), ("work", ["s-work"])])
        self.assertEqual({r["title"]: r["account"] for r in browser.rows()},
                         {"At home": accounts[0]["label"], "At work": "work"})
        # Each account's usage under its label, the work account's with its pace.
        wait_for(lambda: len(browser.windows(1)) == 4, 8, "the work account's windows")
        self.assertEqual([b["label"] for b in browser.accounts()], [accounts[0]["label"], "work"])
        _, _, body = http_get(app.port, "/usage-history")
        [history] = json.loads(body)["accounts"]
        expected = [pace_line(w) for w in history["windows"]]
        self.assertEqual(history["label"], "work")
        self.assertEqual([line is not None for line in expected], [True, True, False, False])
        wait_for(lambda: [w["pace"] for w in browser.windows(1)] == expected, 5,
                 f"the pace lines {expected}")
        self.assertEqual([w["percent"] for w in browser.windows(1)],
                         ["42%", "91%", "70%", "90%"])
        self.assertEqual(browser.console_errors(), [])

    # Claude Code's prompts, held open by the app

    def wait_prompt(self, browser, session_id, buttons=True, timeout=3):
        """The row's held prompt, once it shows with Allow and Deny (or without them)."""
        return wait_for(lambda: (lambda p: p and p["prompt"] and bool(p["buttons"]) == buttons
                                 and p)(browser.prompt(session_id)), timeout,
                        f"the prompt of {session_id} {'with' if buttons else 'without'} buttons")

    def test_own_user_allows_a_held_prompt(self):
        home, app = self.own_app("allow")
        browser = self.browser(as_nobody=False)
        browser.open(f"http://127.0.0.1:{app.port}/")
        wait_for(browser.rows, 5, "the session rows")
        session = json.loads(PERMISSION_REQUEST.read_text())["session_id"]
        started = time.monotonic()
        held = hold_prompt(app.port)
        self.addCleanup(held.close)
        shown = self.wait_prompt(browser, session)
        self.assertLess(time.monotonic() - started, 3)
        [prompt] = held_prompts(app.port)["permissions"]
        self.assertEqual(prompt["detail"], "Bash: sleep 4 && touch realclaude-bash-marker.txt")
        self.assertEqual(shown, {"prompt": prompt["id"], "label": "Needs you",
                                 "detail": prompt["detail"],
                                 "buttons": [["Allow", False], ["Deny", False]],
                                 "said": None, "error": None})

        mark = app.mark()
        browser.click(f'[data-id="{session}"] .allow')
        response = held.getresponse()
        self.assertEqual((response.status, response.read()), (200, ALLOWED))
        wait_for(lambda: (browser.prompt(session) or {}).get("said") == "Allowed", 1,
                 "the row to say so")
        # Until the next snapshot, which no longer holds the prompt nor its row.
        wait_for(lambda: browser.prompt(session) is None, 5, "the row to go")
        self.assertEqual(app.answers("/permissions/answer", mark), [200])
        self.assertEqual(held_prompts(app.port)["permissions"], [])
        self.assertEqual(browser.console_errors(), [])

    def test_paired_device_sees_prompts_but_answers_only_when_let(self):
        _, app = self.own_app("answers-off")
        browser = self.paired_with(app)
        held = hold_prompt(app.port, session_id="s-one")
        self.addCleanup(held.close)
        shown = self.wait_prompt(browser, "s-one", buttons=False)
        [prompt] = held_prompts(app.port)["permissions"]
        self.assertEqual((shown["label"], shown["detail"], shown["said"]),
                         ("Needs you", prompt["detail"], ANSWERING_OFF))
        stays(lambda: browser.prompt("s-one")["buttons"] == [], 2.5, "without buttons")
        self.assertEqual(held_prompts(app.port)["permissions"], [prompt])

        # Let by the panel's switch: Deny, said where it was denied.
        _, app = self.own_app("answers-on", "remoteAnswers=true\n")
        browser = self.paired_with(app)
        name = device_of(app.port, browser.stored_token())["name"]
        held = hold_prompt(app.port, session_id="s-one")
        self.addCleanup(held.close)
        self.assertEqual(self.wait_prompt(browser, "s-one")["buttons"],
                         [["Allow", False], ["Deny", False]])
        mark = app.mark()
        browser.click('[data-id="s-one"] .deny')
        response = held.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(response.read()), {"hookSpecificOutput": {
            "hookEventName": "PermissionRequest",
            "decision": {"behavior": "deny", "message": f"Denied from Tolvane on {name}"}}})
        wait_for(lambda: browser.prompt("s-one")["said"] == "Denied", 1, "the row to say so")
        self.assertEqual(app.answers("/permissions/answer", mark), [200])

        # The terminal answers the next one first: the buttons go with the next poll.
        held = hold_prompt(app.port, session_id="s-one",
                           tool_input={"command": "npm test -- checkout"})
        self.addCleanup(held.close)
        self.assertEqual(self.wait_prompt(browser, "s-one")["detail"], "Bash: npm test -- checkout")
        held.close()
        wait_for(lambda: not (browser.prompt("s-one") or {}).get("buttons"), 3,
                 "the buttons to go within a poll")
        self.assertEqual(held_prompts(app.port)["permissions"], [])
        self.assertEqual(browser.console_errors(), [])

    # Staying current

    def test_polls_every_two_seconds_only_while_visible(self):
        browser = self.paired()
        peer = WORLD.peer.host_address
        mark = WORLD.app.mark()
        times = wait_for(lambda: (lambda t: len(t) >= 3 and t)(WORLD.app.snapshot_times(
            mark, peer)), 7, "three polls")
        for earlier, later in zip(times, times[1:]):
            self.assertTrue(1.8 < later - earlier < 3.5, f"{later - earlier:.2f} s between polls")

        page = browser.driver.current_window_handle
        browser.driver.switch_to.new_window("tab")
        browser.driver.get("about:blank")
        time.sleep(0.3)
        mark = WORLD.app.mark()
        time.sleep(4.5)
        self.assertEqual(WORLD.app.snapshot_answers(mark, peer), [], "polled while hidden")

        browser.driver.switch_to.window(browser.driver.window_handles[-1])
        browser.driver.close()
        browser.driver.switch_to.window(page)
        self.assertEqual(browser.js("return document.visibilityState"), "visible")
        wait_for(lambda: WORLD.app.snapshot_answers(mark, peer), 1.5, "a poll at once when shown")

    def test_unreachable_app_is_said_and_recovered_from(self):
        home = Home(Path(WORLD.dir) / "home-restart", WORLD.usage.port)
        home.session(WORLD.sleeper.pid, "s-one", "Only session", "busy", "/work/one")
        app = App(ARGS.tolvane, home, free_port())
        self.addCleanup(app.stop)
        host = WORLD.peer.host_address
        browser = self.browser()
        browser.open(f"http://{host}:{app.port}/#code={app.code}")
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the rows")
        name = owner_snapshot(app.port)["hostName"]
        last_good = time.time()
        app.stop()
        wait_for(lambda: not browser.js("return document.getElementById('connection').hidden"),
                 4, "the unreachable notice")
        clocks = browser.js("""const f = new Intl.DateTimeFormat(undefined,
            {hour: '2-digit', minute: '2-digit'});
            return [...arguments].map(t => f.format(new Date(t * 1000)));""",
                            last_good - 3, last_good)
        self.assertIn(browser.text("connection"),
                      [f"Can't reach {name} — last update {c}" for c in clocks])
        self.assertEqual(len(browser.rows()), 1, "the last picture stays")

        # The same home keeps the code: the page recovers by itself.
        restarted = App(ARGS.tolvane, home, app.port)
        self.addCleanup(restarted.stop)
        wait_for(lambda: browser.js("return document.getElementById('connection').hidden"),
                 6, "the notice to go")
        self.assert_matches_snapshot(browser, owner_snapshot(app.port))
        for error in browser.console_errors():
            self.assertIn("ERR_CONNECTION_REFUSED", error)

    # Routes and headers

    def test_assets_answer_with_their_types_and_headers(self):
        browser = self.browser(as_nobody=False)
        browser.open(WORLD.url())
        browser.wait_screen("view")
        loaded = browser.js("""return performance.getEntriesByType('resource')
            .map(e => new URL(e.name).pathname)
            .filter(p => !arguments[0].includes(p))""", DATA_PATHS)
        self.assertEqual(set(loaded) | {"/"}, set(ASSETS), "the page loads every asset and no "
                         "other file")
        weight = 0
        for path, content_type in ASSETS.items():
            with self.subTest(path=path):
                status, headers, body = http_get(WORLD.app.port, path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], content_type)
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(headers.get(name), value)
                self.assertEqual(body, (WEB_DIR / ASSET_FILES[path]).read_bytes())
                weight += len(body)
        # The texts come with the page, in the longest language.
        texts = 0
        for language in ("de", "en"):
            with self.subTest(texts=language):
                status, headers, body = http_get(WORLD.app.port, "/texts.json",
                                                 {"Accept-Language": language})
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertEqual(headers.get("Vary"), "Accept-Language")
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(headers.get(name), value)
                self.assertEqual(json.loads(body)["lang"], language)
                texts = max(texts, len(body))
        print(f"Page weight: {weight} bytes for the {len(ASSETS)} files, {texts} for the texts")
        self.assertLess(weight + texts, 60000)
        manifest = json.loads((WEB_DIR / "manifest.webmanifest").read_text())
        self.assertEqual((manifest["start_url"], manifest["display"]), ("/", "standalone"))
        self.assertIn({"src": "/icon.svg", "sizes": "any", "type": "image/svg+xml",
                       "purpose": "any"}, manifest["icons"])
        for member in ("name", "short_name", "theme_color", "background_color"):
            self.assertTrue(manifest.get(member), member)

        status, headers, _ = http_get(WORLD.app.port, "/snapshot")
        self.assertEqual((status, headers.get("Cache-Control")), (200, "no-store"))

    def test_odd_paths_never_reach_the_disk(self):
        assets = {(WEB_DIR / name).read_bytes() for name in ASSET_FILES.values()}
        cases = ["/nothing", "/../", "//", "/%2e%2e/", "/app.js/..", "/" + "a" * 5000,
                 "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/app.js%00",
                 "/index.html", "/APP.JS", "/web/app.js", "/.git/config",
                 "/app.js?" + "q" * 5000, "/icon.svg?x=../../etc/passwd", "/?#code=1",
                 "/texts.json/..", "/texts.js/", "/TEXTS.JSON", "/texts.json%00",
                 "/web/texts.js", "/draw.js/../app.js"]
        for path in cases:
            with self.subTest(path=path[:40]):
                status, _, body = http_get(WORLD.app.port, path)
                self.assertIn(status, (200, 404))
                if status == 200:
                    self.assertIn(body, assets)
                else:
                    self.assertEqual(body, b'{"status":404}')
                self.assertNotIn(b"root:", body)

    def test_client_on_the_network(self):
        peer = WORLD.peer
        url = f"http://{peer.host_address}:{WORLD.app.port}"
        head = peer.run("curl", "-s", "-D", "-", "-o", "/dev/null", "-m", "5", url + "/").stdout
        self.assertRegex(head, r"^HTTP/1\.1 200 ")
        for name, value in SECURITY_HEADERS.items():
            self.assertIn(f"{name}: {value}\n", head)
        code = lambda *headers: peer.run(  # noqa: E731
            "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5", *headers,
            url + "/snapshot").stdout
        self.assertEqual(code(), "401")
        self.assertEqual(code("-H", f"X-Pair-Code: {WORLD.app.code}"), "200")
        body = peer.run("curl", "-s", "-m", "5", "-H", f"X-Pair-Code: {WORLD.app.code}",
                        url + "/snapshot").stdout
        self.assertEqual(json.loads(body)["hostName"], owner_snapshot(WORLD.app.port)["hostName"])

    # Languages

    def test_texts_in_the_language_the_browser_asks_for(self):
        # Accept-Language, the language served, "Needs you" and a count's form in it
        german, english = ("Wartet auf Sie", "seit %n Tagen"), ("Needs you", "for %n days")
        cases = [
            ("de", "de", german),
            ("de-AT", "de-AT", german),
            ("de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7", "de-DE", german),
            ("fr-FR, fr;q=0.9, de;q=0.8, en;q=0.7", "de", german),
            ("en;q=0.2, de;q=0.9", "de", german),
            ("en-GB,en;q=0.9,de;q=0.8", "en-GB", english),
            ("fr", "en", english),
            ("fr, de;q=0", "en", english),
            ("*", "en", english),
            ("de;q=2", "en", english),
            ("<b>de</b>;q=x, ;;, =", "en", english),
            (None, "en", english),
        ]
        for field, language, (needs_you, days) in cases:
            with self.subTest(field=field):
                status, headers, body = http_get(WORLD.app.port, "/texts.json",
                                                 {"Accept-Language": field} if field else None)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("Vary"), "Accept-Language")
                texts = json.loads(body)
                self.assertEqual(texts["lang"], language)
                self.assertEqual(texts["texts"]["state.needsInput"], needs_you)
                self.assertEqual(texts["plurals"]["since.days"]["other"], days)

    def test_german_browser_gets_german_words_and_dates(self):
        browser = self.browser(lang="de")
        english = english_pieces(WORLD.app.port)
        peer = WORLD.peer.host_address
        browser.open(WORLD.url(peer))
        browser.wait_screen("pair")
        prompt = browser.js("""const $ = (id) => document.getElementById(id);
            return {lang: document.documentElement.lang, heading: $('pair-heading').textContent,
                hint: $('pair-hint').textContent, label: $('code-label').textContent,
                button: $('pair-button').textContent,
                description: document.querySelector('meta[name=description]').content}""")
        self.assertEqual(prompt, {
            "lang": "de", "heading": "Diesen Browser koppeln",
            "hint": f"Geben Sie den sechsstelligen Kopplungscode ein, den Tolvane auf {peer} "
                    "anzeigt: in seinem Fenster unter „Kopplungscode“ oder in der "
                    "Ausgabe von tolvane --headless.",
            "label": "Kopplungscode", "button": "Koppeln",
            "description": "Ihre Claude-Code-Sitzungen und Ihre Nutzung, wie Tolvane sie auf "
                           "Ihrem Rechner sieht."})
        browser.type_code("12345")
        wait_for(lambda: browser.text("pair-error") ==
                 "Der Kopplungscode hat sechs Ziffern, etwa 482913.", 2, "the page's refusal")
        self.assert_no_english(browser, english)

        browser.type_code(WORLD.app.code)
        browser.wait_screen("view")
        wait_for(browser.rows, 3, "the session rows")
        snapshot = owner_snapshot(WORLD.app.port)
        now = dt.datetime.now(dt.timezone.utc)
        rows = browser.rows()
        self.assertEqual([(r["id"], r["label"]) for r in rows],
                         [(s["id"], GERMAN_STATES[s["state"]]) for s in snapshot["sessions"]])
        for row, session in zip(rows, snapshot["sessions"]):
            with self.subTest(session=session["id"]):
                self.assertIn(row["since"], since_phrases(session, now, "gerade eben",
                                                          "seit {} Min."))

        time.sleep(0.6)  # the bars grow into place
        status, _, body = http_get(WORLD.app.port, "/usage-history")
        paces = [german_pace(pace_line(w)) for w in json.loads(body)["windows"]]
        wait_for(lambda: [w["pace"] for w in browser.windows()] == paces, 5,
                 f"the pace lines {paces}")
        for shown, window in zip(browser.windows(), snapshot["usage"]["windows"]):
            with self.subTest(window=window["label"]):
                self.assertEqual(shown["label"], GERMAN_LABELS[window["label"]])
                self.assertEqual(normalize_space(shown["percent"]),
                                 rounded_percent(window["percent"]).replace("%", " %"))
                if "resetsAt" not in window:
                    self.assertIsNone(shown["reset"])
                    continue
                at = dt.datetime.fromisoformat(window["resetsAt"].replace("Z", "+00:00"))
                self.assertRegex(normalize_space(shown["reset"]),
                                 r"^Wird (in \d+ Stunden|morgen|nächste Woche) zurückgesetzt · "
                                 f"{re.escape(german_time(at))}$")
        view = browser.js("""const $ = (id) => document.getElementById(id);
            return {lang: document.documentElement.lang,
                headings: [...document.querySelectorAll('#view h2')].map(e => e.textContent),
                signinTitle: document.querySelector('#account .notice-title').textContent,
                signinMessage: document.querySelector('#account .notice-message').textContent,
                hooks: $('hooks').textContent, updated: $('updated').textContent,
                device: $('device-text').textContent, rename: $('rename').textContent,
                forget: $('forget').textContent}""")
        self.assertRegex(view.pop("updated"), r"^Aktualisiert um \d\d:\d\d$")
        self.assertEqual(view, {
            "lang": "de", "headings": ["Nutzung", "Sitzungen"],
            "signinTitle": "Claude-Anmeldung endet morgen",
            "signinMessage": "Führen Sie claude in einem Terminal auf diesem Rechner aus und "
                             "verwenden Sie /login, um angemeldet zu bleiben.",
            "hooks": "Status-Hooks installiert" if snapshot["hooksInstalled"]
            else "Status-Hooks nicht installiert",
            # Named in German when it paired, from its user agent.
            "device": "Gekoppelt als Chrome auf Linux", "rename": "Umbenennen",
            "forget": "Diesen Browser vergessen"})
        self.assert_no_english(browser, english)
        self.assertEqual(browser.console_errors(), [])

    def test_browser_without_a_catalogue_gets_english(self):
        browser = self.browser(lang="fr")
        peer = WORLD.peer.host_address
        browser.open(WORLD.url(peer))
        browser.wait_screen("pair")
        self.assertEqual(browser.js("return [document.documentElement.lang, "
                                    "document.getElementById('pair-heading').textContent]"),
                         ["en", "Pair this browser"])
        browser.open(WORLD.url(peer, f"#code={WORLD.app.code}"))
        browser.wait_screen("view")
        wait_for(browser.rows, 5, "the session rows")
        snapshot = owner_snapshot(WORLD.app.port)
        self.assert_matches_snapshot(browser, snapshot)
        time.sleep(0.6)
        self.assert_windows_match(browser, snapshot)
        for shown, window in zip(browser.windows(), snapshot["usage"]["windows"]):
            if "resetsAt" in window:
                at = dt.datetime.fromisoformat(window["resetsAt"].replace("Z", "+00:00"))
                self.assertRegex(normalize_space(shown["reset"]),
                                 r"^Resets (in \d+ hours|tomorrow|next week) · "
                                 f"{re.escape(english_time(at))}$")
        now = dt.datetime.now(dt.timezone.utc)
        for row, session in zip(browser.rows(), snapshot["sessions"]):
            self.assertIn(row["since"], since_phrases(session, now, "just now", "for {} min"))
        self.assertRegex(browser.text("updated"), r"^Updated \d\d:\d\d [AP]M$")
        self.assertEqual(browser.console_errors(), [])


# What a page shows that is not a user's text: every visible text node outside the titles,
# projects, questions, names and addresses that come from sessions and computers.
OUR_TEXTS_JS = """
const theirs = '.session-title, .session-project, .session-detail, #host, .computer-name, '
  + '.computer-address, #pair-host, code, .brand, .device-name, .session-account, '
  + '.account-label';
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const e = n.parentElement;
  if (!n.textContent.trim() || e.closest(theirs) || e.closest('[hidden], .visually-hidden')
      || !e.getClientRects().length) continue;
  texts.push(n.textContent);
}
return texts;
"""
ENGLISH_DATE_WORDS = re.compile(
    r"\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun|Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|AM|PM|"
    r"tomorrow|yesterday|ago|next|last|now|seconds?|minutes?|hours?|days?|weeks?|months?|"
    r"years?|min|hr|for)\b")


def english_pieces(port):
    """The English of every text the page writes (from the English catalogue) and of every
    English text Tolvane puts into a snapshot, cut at what is filled in."""
    _, _, body = http_get(port, "/texts.json")
    english = json.loads(body)
    _, _, body = http_get(port, "/texts.json", {"Accept-Language": "de"})
    texts = [*english["texts"].values(), *json.loads(body)["served"].keys(),
             *(form for forms in english["plurals"].values() for form in forms.values())]
    pieces = {piece.strip() for text in texts for piece in re.split(r"%\d|%n", text)}
    return {piece for piece in pieces if len(piece) >= 4}


class CannedSnapshots(Server):
    """The app's own page and assets (relayed with their headers) in front of chosen snapshots
    and lists of other computers, for drawing rules the app's own data cannot reach quickly."""

    def __init__(self, app_port):
        self.answer = (200, "application/json", b"{}")
        self.computers = (200, "application/json", b'{"computers": []}')
        # GET /accounts's answer; None: one account that claims every row of the snapshot.
        self.accounts = None
        # GET /usage-history's answer; None: the app's own, relayed.
        self.history = None
        # What a request offered to get in: its X-Pair-Code, else its Authorization, else None.
        self.asked = []  # (time, offered) per request for /snapshot
        # (time, path, offered, status) per request for /snapshot, /computers, /accounts,
        # /pair or /device..., in order
        self.log = []
        # The names of the devices paired here, by token.
        self.tokens = {}
        # GET /permissions's answer; POST /permissions/answer's status, body and delay, and
        # (time, offered, body) of each such request.
        self.prompts = {"permissions": [], "answersAllowed": False}
        self.decision = (200, {"outcome": "answered"}, 0)
        self.decisions = []
        self.lock = threading.Lock()
        outer = self

        class Handler(QuietHandler):
            def offered(self):
                return self.headers.get("X-Pair-Code") or self.headers.get("Authorization")

            def answer(self, path, status, body):
                with outer.lock:
                    outer.log.append((time.monotonic(), path, self.offered(), status))
                self.reply(status, json.dumps(body).encode())

            def do_GET(self):
                path = self.path.split("?")[0]
                if path in ("/snapshot", "/computers"):
                    sent = self.offered()
                    status, content_type, body = \
                        outer.answer if path == "/snapshot" else outer.computers
                    with outer.lock:
                        if path == "/snapshot":
                            outer.asked.append((time.monotonic(), sent))
                        outer.log.append((time.monotonic(), path, sent, status))
                    self.reply(status, body, content_type)
                    return
                if path == "/permissions":
                    self.answer(path, 200, outer.prompts)
                    return
                if path == "/accounts":
                    self.answer(path, *(outer.accounts or (200, {"accounts": [account_of(
                        "default", outer.served_ids(), default=True)]})))
                    return
                if path == "/usage-history" and outer.history is not None:
                    self.reply(200, json.dumps(outer.history).encode())
                    return
                if path == "/device":
                    name = outer.tokens.get((self.offered() or "").removeprefix("Bearer "))
                    self.answer(path, *((200, {"id": "0123456789abcdef", "name": name,
                                               "kind": "browser", "pairedAt": iso(dt.datetime.now(
                                                   dt.timezone.utc)), "answersAllowed": False})
                                        if name is not None else (401, {"status": 401})))
                    return
                language = self.headers.get("Accept-Language")
                status, headers, body = http_get(
                    app_port, self.path, {"Accept-Language": language} if language else None)
                self.reply(status, body, headers.get("Content-Type", ""),
                           [(k, v) for k, v in headers.items()
                            if k not in ("Content-Type", "Content-Length", "Connection")])

            # Any six digits pair, for a token of the test's own.
            def do_POST(self):
                path = self.path.split("?")[0]
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0)))
                                  or b"{}")
                if path == "/pair" and re.fullmatch(r"\d{6}", self.offered() or ""):
                    token = f"canned{len(outer.tokens)}-" + "t" * 36
                    outer.tokens[token] = body.get("name")
                    self.answer(path, 200, {"token": token, "id": "0123456789abcdef",
                                            "name": body.get("name"), "kind": "browser",
                                            "pairedAt": iso(dt.datetime.now(dt.timezone.utc)),
                                            "answersAllowed": False})
                elif path == "/permissions/answer":
                    status, answer, delay = outer.decision
                    with outer.lock:
                        outer.decisions.append((time.monotonic(), self.offered(), body))
                    time.sleep(delay)
                    self.answer(path, status, answer)
                elif path in ("/device/name", "/device/forget"):
                    self.answer(path, 200, {"name": body.get("name")} if "name" in body else {})
                else:
                    self.answer(path, 401, {"status": 401})
        super().__init__(Handler)

    def serve(self, snapshot):
        self.answer = (200, "application/json", json.dumps(snapshot).encode())

    def serve_computers(self, computers):
        self.computers = (200, "application/json",
                          json.dumps({"computers": list(computers)}).encode())

    def serve_accounts(self, *accounts, status=200):
        """/accounts answers `accounts` (none: only `status`)."""
        self.accounts = (status, {"accounts": list(accounts)} if accounts else {"status": status})

    def served_ids(self):
        try:
            return [s["id"] for s in json.loads(self.answer[2])["sessions"]]
        except (ValueError, KeyError, TypeError):
            return []

    def requests(self):
        with self.lock:
            return list(self.log)


def snapshot_of(sessions=(), usage=None, hooks=True, host="canned-host"):
    result = {"generatedAt": iso(dt.datetime.now(dt.timezone.utc)), "hostName": host,
              "sessions": list(sessions), "hooksInstalled": hooks}
    if usage is not None:
        result["usage"] = usage
    return result


def account_of(label, sessions=(), usage=None, default=False):
    result = {"label": label, "default": default, "sessions": list(sessions),
              "hooksInstalled": True}
    if usage is not None:
        result["usage"] = usage
    return result


def computer_of(name, address, reach="reachable", last_seen=None, snapshot=None):
    result = {"name": name, "address": address, "reachability": reach}
    if last_seen is not None:
        result["lastSeen"] = iso(last_seen)
    if snapshot is not None:
        result["snapshot"] = snapshot
    return result


def session_of(sid, state, title, since=None, detail=None, project="demo"):
    now = dt.datetime.now(dt.timezone.utc)
    result = {"id": sid, "title": title, "project": project, "cwd": f"/work/{project}",
              "state": state, "source": "terminal", "lastActivity": iso(now)}
    if since is not None:
        result["stateSince"] = iso(now - since)
    if detail is not None:
        result["detail"] = detail
    return result


class DrawingRulesTest(BrowserTest):
    """The page against chosen snapshots: numbers, dates, warnings, unreachable answers."""

    @classmethod
    def setUpClass(cls):
        cls.canned = CannedSnapshots(WORLD.app.port)

    @classmethod
    def tearDownClass(cls):
        cls.canned.close()

    def setUp(self):
        super().setUp()
        self.browser = WORLD.browser(as_nobody=False)
        self.canned.serve_computers([])
        self.canned.accounts = self.canned.history = None
        self.canned.tokens = {}
        self.canned.prompts = {"permissions": [], "answersAllowed": False}
        self.canned.decision = (200, {"outcome": "answered"}, 0)
        self.canned.decisions = []

    def show(self, snapshot, fragment=""):
        self.canned.serve(snapshot)
        self.browser.open(f"http://127.0.0.1:{self.canned.port}/{fragment}")
        self.browser.wait_screen("view")
        wait_for(lambda: self.browser.text("updated"), 3, "the first answer")

    def test_percents_bars_and_reset_times(self):
        now = dt.datetime.now(dt.timezone.utc)
        # percent, reset offset, expected reset phrase (a pattern, for the seconds)
        cases = [
            (42, dt.timedelta(hours=3, minutes=10), "in 3 hours"),
            (91, dt.timedelta(hours=26), "tomorrow"),
            (69.5, dt.timedelta(days=9), "next week"),
            (89.5, dt.timedelta(days=40), "next month"),
            (70, dt.timedelta(days=400), "next year"),
            (90, dt.timedelta(seconds=50), r"in \d\d seconds"),
            (150, dt.timedelta(minutes=-30), "30 minutes ago"),
            (-3, dt.timedelta(hours=-50), "2 days ago"),
            (2.5, dt.timedelta(minutes=5, seconds=30), "in 5 minutes"),
            (-2.5, None, None),
            (0, dt.timedelta(days=3, hours=1), "in 3 days"),
        ]
        windows = [{"id": f"w{i}", "label": f"Window {i}", "percent": p,
                    **({"resetsAt": iso(now + off)} if off is not None else {})}
                   for i, (p, off, _) in enumerate(cases)]
        # A percent that is not a number: JSON holds no NaN, so null stands for it.
        windows.append({"id": "nan", "label": "Unknown", "percent": None})
        snapshot = snapshot_of(usage={"windows": windows, "fetchedAt": iso(now)})
        self.show(snapshot)
        time.sleep(0.6)
        shown = self.browser.windows()
        self.assertEqual(len(shown), len(cases) + 1)
        for (percent, offset, phrase), window in zip(cases, shown):
            with self.subTest(percent=percent, offset=offset):
                self.assertEqual(window["percent"], rounded_percent(percent))
                self.assertEqual(window["tone"], tone(percent))
                self.assertEqual(window["fillColor"], window["toneColor"])
                self.assertEqual(window["width"], f"{min(max(percent, 0), 100):g}%")
                self.assertAlmostEqual(window["shown"], min(max(percent, 0), 100) / 100,
                                       delta=0.02)
                if offset is None:
                    self.assertIsNone(window["reset"])
                    continue
                at = now + offset
                noon = "AM" if at.hour < 12 else "PM"
                absolute = f"{at:%a} {(at.hour % 12) or 12}:{at:%M} {noon}"
                self.assertRegex(normalize_space(window["reset"]),
                                 f"^Resets {phrase} · {re.escape(absolute)}$")
        unknown = shown[-1]
        self.assertEqual((unknown["percent"], unknown["width"], unknown["valueNow"]),
                         ("–", "0%", "0"))
        self.assertEqual(self.browser.console_errors(), [])

    def test_sign_in_warnings_and_usage_errors(self):
        now = dt.datetime.now(dt.timezone.utc)
        keep = "Run claude in a terminal on this computer and use /login to stay signed in."
        # usage report, title, message, notice class, error text shown, loading shown
        cases = [
            ({"signInProblem": "Claude Code couldn't renew its sign-in.",
              "loginExpiresAt": iso(now + dt.timedelta(hours=5)), "error": "Ignored."},
             "Usage isn't updating",
             "Claude Code couldn't renew its sign-in. Tolvane keeps trying to renew it.",
             "notice-urgent", None),
            ({"loginExpiresAt": iso(now + dt.timedelta(hours=26))},
             "Claude sign-in ends tomorrow", keep, "notice-soon", None),
            ({"loginExpiresAt": iso(now + dt.timedelta(hours=71))},
             "Claude sign-in ends in 2 days", keep, "notice-soon", None),
            ({"loginExpiresAt": iso(now - dt.timedelta(days=2, hours=1))},
             "Claude sign-in ends 2 days ago", keep, "notice-soon", None),
            ({"loginExpiresAt": iso(now + dt.timedelta(hours=73)),
              "error": "Usage couldn't be loaded (HTTP 500)."},
             None, None, None, "Usage couldn't be loaded (HTTP 500)."),
            ({"error": "<b>not bold</b>"}, None, None, None, "<b>not bold</b>"),
        ]
        for report, title, message, notice, error in cases:
            with self.subTest(report=report):
                usage = {"windows": [{"id": "five_hour", "label": "Current session",
                                      "percent": 10}], "fetchedAt": iso(now), **report}
                self.show(snapshot_of(usage=usage))
                shown = self.browser.js("""const $ = (id) => document.getElementById(id);
                    const [, loading, signin, error] = $('account').children;
                    return {notice: signin.hidden ? null : signin.className,
                        title: signin.children[0].textContent,
                        message: signin.children[1].textContent,
                        error: error.hidden ? null : error.textContent,
                        loading: !loading.hidden}""")
                self.assertFalse(shown["loading"])
                self.assertEqual(shown["error"], error)
                if notice is None:
                    self.assertIsNone(shown["notice"])
                    continue
                self.assertIn(notice, shown["notice"].split())
                self.assertEqual(normalize_space(shown["title"]), title)
                self.assertEqual(shown["message"], message)

        self.show(snapshot_of(hooks=False))
        self.assertEqual(self.browser.part("[data-t='usage.loading']"), "Loading usage…")
        self.assertFalse(self.browser.js("return document.querySelector('#account > .muted')"
                                         ".hidden"))
        self.assertFalse(self.browser.js("return document.getElementById('no-sessions').hidden"))
        self.assertEqual(self.browser.text("no-sessions"), "No recent sessions")
        self.assertEqual(self.browser.text("hooks"), "Status hooks not installed")
        self.assertEqual(self.browser.driver.title, "Tolvane — canned-host")
        self.assertEqual(self.browser.console_errors(), [])

    def test_session_times_titles_and_announcements(self):
        sessions = [
            session_of("a", "needsInput", "Approve the deploy", ago(20),
                       detail="Claude needs your permission"),
            session_of("b", "running", "Long job", ago(5 * 60 + 10)),
            session_of("c", "complete", "Old one", ago(2 * 3600 + 300)),
            session_of("d", "complete", "Older one", ago(3 * 86400 + 60)),
            session_of("e", "running", "No time"),
        ]
        self.show(snapshot_of(sessions))
        rows = {r["id"]: r for r in self.browser.rows()}
        self.assertEqual({k: r["since"] for k, r in rows.items()},
                         {"a": "just now", "b": "for 5 min", "c": "for 2 hr", "d": "for 3 days",
                          "e": None})
        self.assertEqual(self.browser.driver.title, "(1) Tolvane — canned-host")

        # A long question is cut to a few lines, and shown whole on request, poll after poll.
        long_question = "\n".join(f"Step {n}: check the output" for n in range(1, 21))
        sessions[0] = session_of("a", "needsInput", "Approve the deploy", ago(20),
                                 detail=long_question)
        self.canned.serve(snapshot_of(sessions))
        measure = """const d = document.querySelector('[data-id="a"] .session-detail');
            const b = document.querySelector('[data-id="a"] .more');
            return {height: d.getBoundingClientRect().height, full: d.scrollHeight,
                    line: parseFloat(getComputedStyle(d).lineHeight),
                    text: d.textContent, button: b && b.textContent,
                    expanded: b && b.getAttribute('aria-expanded')}"""
        cut = wait_for(lambda: (lambda m: m["button"] and m)(self.browser.js(measure)), 3,
                       "the long question")
        self.assertEqual(cut["text"], long_question)
        self.assertEqual((cut["button"], cut["expanded"]), ("Show all", "false"))
        self.assertLess(cut["height"], 7 * cut["line"] + 20)
        self.browser.driver.find_element("css selector", '[data-id="a"] .more').click()
        time.sleep(2.5)
        whole = self.browser.js(measure)
        self.assertEqual((whole["button"], whole["expanded"]), ("Show less", "true"))
        self.assertGreaterEqual(whole["height"], 20 * whole["line"])

        sessions[1] = session_of("b", "needsInput", "Long job", ago(1), detail="Go?")
        sessions[2] = session_of("c", "needsInput", "Old one", ago(1), detail="And?")
        self.canned.serve(snapshot_of(sessions))
        wait_for(lambda: self.browser.driver.title == "(3) Tolvane — canned-host", 3,
                 "three sessions needing you in the title")
        wait_for(lambda: self.browser.text("announcer") ==
                 "A session needs you: Long job. A session needs you: Old one", 1,
                 "the announcement")
        self.assertEqual(self.browser.console_errors(), [])

    def test_link_code_pairs_once_then_the_token_goes_into_every_request(self):
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Busy")]), "#code=004711")
        wait_for(lambda: len(self.canned.asked) >= 2, 3, "two polls")
        log = self.canned.requests()[start:]
        token = self.browser.stored_token()
        self.assertEqual(self.canned.tokens, {token: "Chrome on Linux"})
        self.assertEqual(log[0][1:], ("/pair", "004711", 200))
        # No X-Pair-Code after the pairing: the bearer token in each request, and only that.
        self.assertEqual({(path, offered) for _, path, offered, _ in log[1:]},
                         {("/snapshot", f"Bearer {token}"), ("/computers", f"Bearer {token}"),
                          ("/accounts", f"Bearer {token}")})
        self.browser.js("localStorage.clear()")

    def test_too_many_tries_from_here_keep_the_token(self):
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Busy")]), "#code=004711")
        [token] = self.canned.tokens
        # Many unknown tokens from this address: ours may be one, but the answer does not say.
        self.canned.answer = (429, "application/json", b'{"status":429}')
        mark = len(self.canned.asked)
        wait_for(lambda: self.browser.text("connection").startswith("Can't reach canned-host"),
                 3, "the notice")
        self.assertEqual(self.browser.screen(), "view")
        self.assertEqual(self.browser.stored_token(), token)
        self.canned.serve(snapshot_of([session_of("a", "complete", "Busy")]))
        wait_for(lambda: self.browser.js("return document.getElementById('connection').hidden"),
                 6, "recovery")
        self.assertEqual(self.browser.rows()[0]["label"], "Complete")
        asked = self.canned.asked[mark:]
        self.assertEqual({offered for _, offered in asked}, {f"Bearer {token}"})
        self.assertTrue(4.5 < asked[-1][0] - asked[-2][0] < 6.5, "asked again five seconds on")
        self.assertEqual([path for _, path, _, _ in self.canned.requests()[start:]
                          if path == "/pair"], ["/pair"], "paired once, never again")
        for error in self.browser.console_errors():
            self.assertRegex(error, r"/snapshot .*\b429\b")
        self.browser.js("localStorage.clear()")

    def test_answers_that_are_not_json_count_as_unreachable(self):
        self.show(snapshot_of([session_of("a", "running", "Busy")]))
        # The last good answer came between the first one and the switch below.
        shown_at = time.time() - 2
        self.canned.asked.clear()
        self.canned.answer = (200, "text/html", b"<html>a captive portal</html>")
        wait_for(lambda: self.browser.text("connection").startswith(
            "Can't reach canned-host — last update "), 3, "the unreachable notice")
        clocks = self.browser.js("""const f = new Intl.DateTimeFormat(undefined,
            {hour: '2-digit', minute: '2-digit'});
            return [f.format(new Date(arguments[0] * 1000)), f.format(new Date())]""", shown_at)
        self.assertIn(self.browser.text("connection"),
                      [f"Can't reach canned-host — last update {c}" for c in clocks])
        self.assertEqual(self.browser.rows()[0]["label"], "Running", "the last picture stays")
        failed = len(self.canned.asked)
        # The next try comes five seconds after the failed one, not two; it recovers.
        self.canned.serve(snapshot_of([session_of("a", "complete", "Busy")]))
        wait_for(lambda: self.browser.js("return document.getElementById('connection').hidden"),
                 6, "recovery")
        times = [t for t, _ in self.canned.asked]
        self.assertEqual(len(times), failed + 1)
        self.assertTrue(4.5 < times[-1] - times[-2] < 6.5, f"{times[-1] - times[-2]:.2f} s")
        self.assertEqual(self.browser.rows()[0]["label"], "Complete")
        self.assertEqual(self.browser.console_errors(), [])

    # Prompts held open

    def hold(self, *prompts, allowed=False):
        """/permissions lists `prompts` ((id, session, detail) each)."""
        self.canned.prompts = {"answersAllowed": allowed, "permissions": [
            {"id": pid, "sessionId": session, "tool": "Bash", "detail": detail,
             "receivedAt": iso(dt.datetime.now(dt.timezone.utc))}
            for pid, session, detail in prompts]}

    def wait_said(self, session, said, timeout=3):
        return wait_for(lambda: (lambda p: p and p["said"] == said and p)(
            self.browser.prompt(session)), timeout, f"{session} to say {said!r}")

    def test_an_answer_is_sent_once_and_what_came_of_it_said(self):
        question = "Bash: npm test -- checkout"
        sessions = [session_of("a", "needsInput", "Run the tests", ago(30), detail=question),
                    session_of("b", "running", "Busy", ago(30), detail="Using Bash")]
        # Only a session that needs the user shows its prompt; one of no row shows nowhere.
        self.hold(("00000000000000aa", "a", question), ("00000000000000bb", "b", "Bash: ls"),
                  ("00000000000000cc", "gone", "Bash: rm"))
        self.show(snapshot_of(sessions))
        shown = wait_for(lambda: (lambda p: p["buttons"] and p)(self.browser.prompt("a")), 3,
                         "Allow and Deny")
        self.assertEqual(shown, {"prompt": "00000000000000aa", "label": "Needs you",
                                 "detail": question, "said": None, "error": None,
                                 "buttons": [["Allow", False], ["Deny", False]]})
        self.assertEqual((self.browser.prompt("b")["prompt"], self.browser.prompt("b")["buttons"]),
                         (None, []))
        self.assertEqual(self.browser.js("return document.querySelectorAll('.prompt').length"), 1)

        # Sent once: both buttons wait for the answer, which takes a while.
        self.canned.decision = (200, {"outcome": "answered"}, 1.2)
        self.browser.click('[data-id="a"] .allow')
        self.assertEqual(self.browser.prompt("a")["buttons"], [["Allow", True], ["Deny", True]])
        self.browser.js("document.querySelector('[data-id=\"a\"] .deny').click()")
        self.browser.js("document.querySelector('[data-id=\"a\"] .allow').click()")
        self.wait_said("a", "Allowed")
        self.assertEqual([(offered, body) for _, offered, body in self.canned.decisions],
                         [(None, {"id": "00000000000000aa", "decision": "allow"})])
        # Said until a snapshot asked after the answer: still there while the list is stale.
        stays(lambda: self.browser.prompt("a")["said"] == "Allowed", 1.5, "saying Allowed")
        self.hold(("00000000000000dd", "a", question))
        shown = wait_for(lambda: (lambda p: p["buttons"] and p)(self.browser.prompt("a")), 3,
                         "the next prompt's buttons")
        self.assertEqual((shown["prompt"], shown["said"]), ("00000000000000dd", None))

        # Answered elsewhere first.
        self.canned.decision = (409, {"outcome": "already answered", "status": 409}, 0)
        self.browser.click('[data-id="a"] .deny')
        self.wait_said("a", "Already answered")
        self.assertEqual(self.browser.prompt("a")["buttons"], [])

        # Any other failure says so and keeps the buttons, which send again.
        self.hold(("00000000000000ee", "a", question))
        wait_for(lambda: self.browser.prompt("a")["prompt"] == "00000000000000ee", 3,
                 "the next prompt")
        for status in (500, 403, 401):
            with self.subTest(status=status):
                self.canned.decision = (status, {"status": status}, 0)
                self.browser.click('[data-id="a"] .deny')
                wait_for(lambda: self.browser.prompt("a")["error"] ==
                         "Couldn't send the answer. Try again.", 2, "the failure")
                self.assertEqual(self.browser.prompt("a")["buttons"],
                                 [["Allow", False], ["Deny", False]])
        # Not forgotten at the next poll.
        time.sleep(2.5)
        self.assertIsNotNone(self.browser.prompt("a")["error"])
        self.canned.decision = (200, {"outcome": "answered"}, 0)
        self.browser.click('[data-id="a"] .deny')
        self.wait_said("a", "Denied")
        self.assertEqual([body["decision"] for _, _, body in self.canned.decisions],
                         ["allow", "deny", "deny", "deny", "deny", "deny"])

        # Released elsewhere (the terminal, the panel): gone at the next poll.
        self.hold()
        wait_for(lambda: self.browser.prompt("a")["prompt"] is None, 5, "the prompt to go")
        self.assertEqual(self.browser.prompt("a")["detail"], question)
        # The browser reports each refused answer; nothing else.
        errors = self.browser.console_errors()
        self.assertEqual(len(errors), 4, errors)
        for error, status in zip(errors, (409, 500, 403, 401)):
            self.assertRegex(error, rf"/permissions/answer .*\b{status}\b")

    def test_prompts_asked_with_the_snapshot_only_while_a_session_waits(self):
        question = "Bash: npm test -- checkout"
        self.hold(("00000000000000aa", "a", question))
        waiting = snapshot_of([session_of("a", "needsInput", "Run the tests", ago(30),
                                          detail=question)])
        polls = lambda since: [r for r in self.canned.requests()[since:]  # noqa: E731
                               if r[1] == "/snapshot"]
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Run the tests", ago(30))]),
                  "#code=004711")
        wait_for(lambda: len(polls(start)) >= 3, 6, "three polls")
        self.assertNotIn("/permissions", [path for _, path, _, _ in self.canned.requests()[start:]],
                         "asked while no session waits")

        # A paired device: asked right after each snapshot, with the same token; the panel
        # does not let devices answer.
        self.canned.serve(waiting)
        shown = wait_for(lambda: (lambda p: p and p["prompt"] and p)(self.browser.prompt("a")), 3,
                         "the prompt")
        self.assertEqual((shown["detail"], shown["buttons"], shown["said"]),
                         (question, [], ANSWERING_OFF))
        [token] = self.canned.tokens
        mark = len(self.canned.requests())
        wait_for(lambda: len(polls(mark)) >= 3, 6, "three polls")
        log = [(path, offered) for _, path, offered, _ in self.canned.requests()[mark:]
               if path in ("/snapshot", "/permissions")]
        if log[-1][0] == "/snapshot":
            log.pop()  # its /permissions may be on the way
        self.assertGreaterEqual(len(log), 6)
        self.assertEqual(log, [("/snapshot", f"Bearer {token}"),
                               ("/permissions", f"Bearer {token}")] * (len(log) // 2))

        # Let by the panel: the buttons, and the answer with the token.
        self.hold(("00000000000000aa", "a", question), allowed=True)
        wait_for(lambda: self.browser.prompt("a")["buttons"], 3, "the buttons")
        self.browser.click('[data-id="a"] .allow')
        self.wait_said("a", "Allowed")
        self.assertEqual([offered for _, offered, _ in self.canned.decisions], [f"Bearer {token}"])

        # In German, from the catalogue.
        self.browser = WORLD.browser(as_nobody=False, lang="de")
        self.hold(("00000000000000bb", "a", question))
        self.show(waiting)
        shown = wait_for(lambda: (lambda p: p and p["buttons"] and p)(self.browser.prompt("a")),
                         3, "the buttons")
        self.assertEqual(shown["buttons"], [["Erlauben", False], ["Ablehnen", False]])
        self.canned.decision = (409, {"outcome": "already answered", "status": 409}, 0)
        self.browser.click('[data-id="a"] .allow')
        self.wait_said("a", "Bereits beantwortet")
        self.assert_no_english(self.browser, english_pieces(WORLD.app.port))
        self.browser.open(f"http://127.0.0.1:{self.canned.port}/#code=004711")
        wait_for(lambda: (self.browser.prompt("a") or {}).get("said") ==
                 "Antworten von diesem Gerät aus ist im Fenster von Tolvane ausgeschaltet.", 5,
                 "the line that says why not")
        self.browser.js("localStorage.clear()")
        errors = self.browser.console_errors()
        self.assertEqual(len(errors), 1, errors)  # the answer that came second
        self.assertRegex(errors[0], r"/permissions/answer .*\b409\b")

    def test_hostile_prompt_stays_text_and_elided(self):
        # Bidirectional controls, markup and 100,000 characters, as no server of ours would send.
        hostile = ("\u202eBash: " + EVIL_TITLE + " <script>window.pwned=5</script>\u2066"
                   + "x" * 100000 + "\nrm -rf /")
        self.hold(("00000000000000aa", "a", hostile))
        self.show(snapshot_of([session_of("a", "needsInput", "Run it", ago(30), detail="Bash")]))
        wait_for(lambda: self.browser.prompt("a")["buttons"], 3, "the buttons")
        measure = """const li = document.querySelector('[data-id="a"]');
            const d = li.querySelector('.session-detail'), more = li.querySelector('.more');
            return {text: d.textContent, dir: d.dir, height: d.getBoundingClientRect().height,
                    line: parseFloat(getComputedStyle(d).lineHeight), more: more && more.textContent,
                    elements: d.children.length, pwned: window.pwned === undefined,
                    scroll: document.documentElement.scrollWidth - innerWidth,
                    buttonsRight: Math.max(...[...li.querySelectorAll('button')].map(
                      b => b.getBoundingClientRect().right)) <= innerWidth}"""
        for width in (320, 390, 1280):
            with self.subTest(width=width):
                self.browser.viewport(width, 800)
                time.sleep(0.4)
                shown = self.browser.js(measure)
                self.assertLess(shown.pop("height"), 7 * shown.pop("line") + 20)
                self.assertEqual(shown, {"text": hostile, "dir": "auto", "more": "Show all",
                                         "elements": 0, "pwned": True, "scroll": 0,
                                         "buttonsRight": True})
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.browser.scheme(scheme)
                time.sleep(0.3)
                self.assertEqual(self.browser.js(CONTRAST_JS)["low"], [])
        # Whole on demand.
        self.browser.click('[data-id="a"] .more')
        wait_for(lambda: self.browser.js(measure)["more"] == "Show less", 2, "the whole prompt")
        self.assertEqual(self.browser.console_errors(), [])

    # Other computers

    def computers(self):
        return self.browser.js(COMPUTERS_JS)

    def wait_computers(self, count, timeout=3):
        return wait_for(lambda: (lambda c: len(c) == count and c)(self.computers()), timeout,
                        f"{count} other computers")

    def test_other_computers_are_drawn_below_this_one(self):
        now = dt.datetime.now(dt.timezone.utc).replace(microsecond=0)
        # Earlier today (the browser's day, in UTC), and three days before.
        seen = now - dt.timedelta(seconds=min(120, now.hour * 3600 + now.minute * 60))
        older = now - dt.timedelta(days=3, hours=2)
        usage = {"windows": [
            {"id": "five_hour", "label": "Current session", "percent": 42.5,
             "resetsAt": iso(now + dt.timedelta(hours=1))},
            {"id": "seven_day", "label": "Weekly · all models", "percent": 12.5},
            {"id": "odd", "label": "Odd", "percent": -2.5}], "fetchedAt": iso(now)}
        states = ["needsInput", "running", "complete"]
        # More sessions than the panel's eight: the page shows every one.
        many = [session_of(f"b{n}", states[n % 3], f"Build task {n}", ago(30 + 400 * n),
                           detail=f"Question {n}?" if n % 3 == 0 else None, project=f"proj{n}")
                for n in range(10)]
        elsewhere = [session_of("a", "needsInput", "Same id as here", ago(90), detail="Go on?")]
        computers = [
            computer_of("buildbox", "192.168.1.7:47823", last_seen=now,
                        snapshot=snapshot_of(many, usage=usage, host="buildbox")),
            computer_of("buildbox", "192.168.1.9:47823", "unreachable", seen,
                        snapshot_of(elsewhere, host="buildbox")),
            computer_of("laptop", "10.0.0.4:47823", "unreachable"),
            computer_of("old", "10.0.0.5:47823", "unreachable", older),
            computer_of("nas", "10.0.0.6:47823", "needsPairing", seen),
            computer_of("", "10.0.0.8:47823", "connecting"),
            computer_of("quiet", "10.0.0.9:47823", last_seen=now,
                        snapshot=snapshot_of([], host="quiet")),
        ]
        self.canned.serve_computers(computers)
        self.show(snapshot_of([session_of("a", "needsInput", "Here", ago(5))]))
        shown = self.wait_computers(len(computers))

        clock = self.browser.js("""return new Intl.DateTimeFormat(undefined,
            {hour: '2-digit', minute: '2-digit'}).format(new Date(arguments[0]))""", iso(seen))
        noon = "AM" if older.hour < 12 else "PM"
        day = f"{older:%b} {older.day}, {(older.hour % 12) or 12:02d}:{older:%M} {noon}"
        # name, address, status, status in orange, usage line, "No recent sessions"
        expected = [
            ("buildbox", "192.168.1.7:47823", None, None,
             "Current session 43% · Weekly · all models 13% · Odd -3%", None),
            ("buildbox", "192.168.1.9:47823", f"Last seen {clock}", True, None, None),
            ("laptop", None, "Can't reach laptop", True, None, None),
            ("old", None, f"Last seen {day}", True, None, None),
            ("nas", None, "Needs pairing again on this computer's panel", True, None, None),
            ("10.0.0.8:47823", None, "Connecting…", False, None, None),
            ("quiet", None, None, None, None, "No recent sessions"),
        ]
        for computer, want, got in zip(computers, expected, shown):
            with self.subTest(computer=computer["address"]):
                status = got["status"] and normalize_space(got["status"])
                self.assertEqual((got["name"], got["address"], status, got["warn"],
                                  got["usage"], got["empty"]), want)
                self.assertEqual((got["nameDir"], got["labelledBy"]), ("auto", got["name"]))
                sessions = computer.get("snapshot", {}).get("sessions", [])
                self.assertEqual(len(got["rows"]), len(sessions))
                for row, session in zip(got["rows"], sessions):
                    self.assertIn(f"state-{session['state']}", row["cls"].split())
                    self.assertEqual((row["id"], row["label"], row["title"], row["project"],
                                      row["detail"], row["titleDir"]),
                                     (session["id"], STATE_LABELS[session["state"]],
                                      session["title"], session["project"],
                                      session.get("detail"), "auto"))
        ages = {"b0": "just now", "b1": "for 7 min", "b4": "for 27 min", "b9": "for 1 hr"}
        self.assertEqual({r["id"]: r["since"] for r in shown[0]["rows"] if r["id"] in ages},
                         ages)

        # This computer comes first, and its own rows stay its own.
        self.assertTrue(self.browser.js("""const first = document.querySelector('#others > *');
            return !!(document.getElementById('sessions-block').compareDocumentPosition(first)
                      & Node.DOCUMENT_POSITION_FOLLOWING)"""))
        self.assertEqual([r["title"] for r in self.browser.rows()], ["Here"])
        # Here 1, buildbox 4 (b0, b3, b6, b9), the other buildbox 1.
        self.assertEqual(self.browser.driver.title, "(6) Tolvane — canned-host")
        # Sessions that were waiting when a computer was first seen are not news.
        time.sleep(0.5)
        self.assertEqual(self.browser.text("announcer"), "")

        computers[0]["snapshot"]["sessions"][1] = session_of(
            "b1", "needsInput", "Build task 1", ago(1), detail="Deploy?")
        self.canned.serve_computers(computers)
        wait_for(lambda: self.browser.text("announcer") ==
                 "A session needs you on buildbox: Build task 1", 9, "the announcement")
        self.assertEqual(self.browser.driver.title, "(7) Tolvane — canned-host")
        self.assertEqual(self.computers()[0]["rows"][1]["label"], "Needs you")
        self.assertEqual(self.browser.console_errors(), [])

    def test_hostile_computer_names_stay_text_and_inside_the_screen(self):
        now = dt.datetime.now(dt.timezone.utc)
        hostile = [
            session_of("x", "needsInput", EVIL_TITLE, ago(10), detail=EVIL_DETAIL,
                       project="<b>p</b>"),
            session_of("l", "running", LONG_TITLE, ago(10), project="W" * 3000),
            session_of("m", "complete", MIXED_TITLE, ago(10), project="עברית"),
        ]
        usage = {"windows": [{"id": "w", "label": "L" * 10000, "percent": 50},
                             {"id": "r", "label": MIXED_TITLE, "percent": 5}],
                 "fetchedAt": iso(now)}
        names = [LONG_TITLE, MIXED_TITLE, EVIL_TITLE, EVIL_TITLE, "ي" * 10000]
        computers = [
            computer_of(LONG_TITLE, "10.0.0.1:47823", last_seen=now,
                        snapshot=snapshot_of(hostile, usage=usage)),
            computer_of(MIXED_TITLE, "10.0.0.2:47823", "needsPairing"),
            computer_of(EVIL_TITLE, "10.0.0.3:47823", last_seen=now,
                        snapshot=snapshot_of(hostile)),
            computer_of(EVIL_TITLE, '<img src=x onerror="window.pwned=3">' + "9" * 5000,
                        "unreachable"),
            computer_of("ي" * 10000, "10.0.0.5:47823", "unreachable"),
        ]
        self.canned.serve_computers(computers)
        self.show(snapshot_of())
        shown = self.wait_computers(len(computers))
        self.assertEqual([c["name"] for c in shown], names)
        self.assertEqual([c["nameDir"] for c in shown], ["auto"] * len(names))
        self.assertEqual([c["address"] for c in shown],
                         [None, None, computers[2]["address"], computers[3]["address"], None])
        self.assertEqual(shown[4]["status"], "Can't reach " + names[4])
        self.assertEqual(shown[0]["rows"][0]["title"], EVIL_TITLE)
        self.assertEqual(shown[0]["rows"][0]["detail"], EVIL_DETAIL)
        self.assertEqual(self.browser.driver.title, "(2) Tolvane — canned-host")
        self.assertEqual(self.browser.js("""return [window.pwned === undefined,
            document.querySelectorAll('#others img, #others b, #others script').length]"""),
                         [True, 0])

        layout = """const width = document.documentElement.clientWidth;
            const outside = [];
            for (const e of document.querySelectorAll('#others, #others *')) {
              for (const r of e.getClientRects()) {
                if (r.left < -0.5 || r.right > width + 0.5) {
                  outside.push(`${e.tagName}.${e.className}: ${r.left}..${r.right}`);
                }
              }
            }
            const tall = [...document.querySelectorAll('.computer-name, .computer-status')]
              .filter(e => e.getBoundingClientRect().height
                           > 3.5 * parseFloat(getComputedStyle(e).lineHeight))
              .map(e => e.className);
            return {scroll: document.documentElement.scrollWidth - width,
                    outside: outside.slice(0, 5), tall}"""
        for width in (320, 390, 1280):
            with self.subTest(width=width):
                self.browser.viewport(width, 800)
                time.sleep(0.4)
                self.assertEqual(self.browser.js(layout),
                                 {"scroll": 0, "outside": [], "tall": []})
        # The new texts keep their contrast in both schemes.
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.browser.scheme(scheme)
                time.sleep(0.3)
                self.assertEqual(self.browser.js(CONTRAST_JS)["low"], [])
        self.assertEqual(self.browser.console_errors(), [])

    def test_other_computers_asked_only_after_a_snapshot_opened_the_way(self):
        code = "004711"
        buildbox = computer_of("buildbox", "192.168.1.7:47823", last_seen=dt.datetime.now(
            dt.timezone.utc), snapshot=snapshot_of([session_of("b", "running", "Build")]))
        self.canned.serve_computers([buildbox])
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Busy")]), f"#code={code}")
        self.wait_computers(1)
        asked = lambda since: [t for t, path, _, _ in self.canned.requests()[since:]  # noqa
                               if path == "/computers"]

        # A hidden tab asks nothing, neither the snapshot nor the other computers.
        page = self.browser.driver.current_window_handle
        self.browser.driver.switch_to.new_window("tab")
        self.browser.driver.get("about:blank")
        time.sleep(0.3)
        mark = len(self.canned.requests())
        time.sleep(6.5)
        self.assertEqual(self.canned.requests()[mark:], [], "asked while hidden")
        self.browser.driver.close()
        self.browser.driver.switch_to.window(page)
        # Shown again after more than six seconds: the snapshot at once, then the computers.
        wait_for(lambda: asked(mark), 1.5, "the other computers when shown")

        # Refused here only: the other computers go, the page stays paired and polling.
        self.canned.computers = (401, "application/json", b"{}")
        mark = len(self.canned.requests())
        wait_for(lambda: not self.computers(), 9, "the other computers to go")
        self.assertEqual(self.browser.screen(), "view")
        self.assertEqual(len(self.canned.tokens), 1)
        self.assertEqual(self.browser.rows()[0]["title"], "Busy")
        # And come back with a later snapshot's success, not sooner than six seconds on.
        self.canned.serve_computers([buildbox])
        self.wait_computers(1, 9)
        [token] = self.canned.tokens
        self.assertEqual(self.browser.stored_token(), token)

        # The code refused by the snapshot is never sent to the other computers, even when the
        # refusal comes six seconds after they were last asked.
        last_asked = asked(start)[-1]
        time.sleep(max(0.0, last_asked + 5 - time.monotonic()))
        self.canned.answer = (401, "application/json", b"{}")
        self.browser.wait_screen("pair", timeout=9)
        mark = len(self.canned.requests())
        time.sleep(6.5)
        self.assertEqual(self.canned.requests()[mark:], [])
        self.assertEqual(self.computers(), [])

        log = self.canned.requests()[start:]
        # The accounts (one, which claims every row) follow the same rules.
        for listed in ("/computers", "/accounts"):
            asks = [i for i, (_, path, _, _) in enumerate(log) if path == listed]
            self.assertGreaterEqual(len(asks), 4)
            for i in asks:
                before = [entry for entry in log[:i] if entry[1] == "/snapshot"][-1]
                self.assertEqual((before[2], before[3]), (f"Bearer {token}", 200),
                                 f"{listed} asked right after a snapshot the same token opened")
                self.assertEqual(log[i][2], f"Bearer {token}")
                self.assertLess(log[i][0] - before[0], 1)
            times = [log[i][0] for i in asks]
            for earlier, later in zip(times, times[1:]):
                self.assertGreater(later - earlier, 5.9, f"{listed} asked again within 6 s")
            # Between two of them the snapshot was polled more than once.
            between = [t for t, path, _, _ in log
                       if path == "/snapshot" and times[1] < t < times[2]]
            self.assertGreaterEqual(len(between), 2)
        for error in self.browser.console_errors():
            self.assertRegex(error, r"/(snapshot|computers) .*\b401\b")

    # Several Claude accounts

    def accounts_asked(self, since=0):
        return [t for t, path, _, _ in self.canned.requests()[since:] if path == "/accounts"]

    def two_accounts(self, now, work_label="work"):
        """A snapshot with rows of two accounts, /accounts with three more, and a history with
        each one's pace."""
        sessions = [session_of("a", "running", "Here", ago(60)),
                    session_of("b", "needsInput", "At work", ago(30), detail="Go on?"),
                    session_of("c", "complete", "Also here", ago(600))]
        usage = lambda *windows: {"windows": list(windows), "fetchedAt": iso(now)}  # noqa
        mine = usage({"id": "five_hour", "label": "Current session", "percent": 42,
                      "resetsAt": iso(now + dt.timedelta(hours=3, minutes=10))})
        work = usage({"id": "five_hour", "label": "Current session", "percent": 91,
                      "resetsAt": iso(now + dt.timedelta(hours=2))},
                     {"id": "seven_day", "label": "Weekly · all models", "percent": 69.5})
        self.canned.serve_accounts(
            account_of("default", ["a", "c"], mine, default=True),
            account_of(work_label, ["b"], work),
            account_of("broken", [], {**usage(), "error": "Usage request failed (HTTP 503)."}),
            account_of("stuck", [], {**usage(), "signInProblem":
                                     "Claude sign-in expired on this computer."}),
            account_of("new"))
        self.canned.history = {"generatedAt": iso(now), "windows": [
            {"label": "Current session", "pace": 20}], "accounts": [
            {"label": work_label, "windows": [
                {"label": "Current session", "pace": 30.4, "fillsBeforeReset": True,
                 "projectedFullAt": iso(now + dt.timedelta(hours=1))},
                {"label": "Weekly · all models", "pace": -2}]}]}
        return snapshot_of(sessions, usage=mine), now + dt.timedelta(hours=1)

    def test_rows_and_usage_of_each_account_under_its_label(self):
        now = dt.datetime.now(dt.timezone.utc).replace(microsecond=0)
        snapshot, full = self.two_accounts(now)
        start = len(self.canned.requests())
        self.show(snapshot)
        wait_for(lambda: len(self.browser.accounts()) == 5, 3, "five accounts")
        self.assertEqual([(r["id"], r["account"], r["accountName"]) for r in self.browser.rows()],
                         [("a", "default", "Account: default"), ("b", "work", "Account: work"),
                          ("c", "default", "Account: default")])
        self.assertEqual(self.browser.js("""return [...document.querySelectorAll(
            '.session-account')].map(e => [e.getAttribute('role'), e.firstChild.dir])"""),
                         [["note", "auto"]] * 3)

        # A row no account claims yet: /accounts at once, not six seconds after the last ask.
        [first] = self.accounts_asked(start)
        snapshot["sessions"].append(session_of("d", "running", "Just started", ago(1)))
        accounts = self.canned.accounts[1]["accounts"]
        accounts[1]["sessions"].append("d")
        self.canned.serve(snapshot)
        wait_for(lambda: (self.browser.rows() + [{}])[3].get("account") == "work", 4,
                 "the new row's label")
        [at_once] = self.accounts_asked(start)[1:]
        self.assertLess(at_once - first, 5.9, "asked at once for the new row")

        # The default's usage in the page's own block, the others' after it, each under its label.
        # Headings under "Usage"; only the page's own block keeps its id.
        plain = {"tag": "H3", "dir": "auto", "loading": False, "notice": False, "error": False,
                 "ids": [""]}
        self.assertEqual(self.browser.accounts(), [
            {**plain, "label": "default", "ids": ["account"]},
            {**plain, "label": "work"},
            {**plain, "label": "broken", "error": "Usage request failed (HTTP 503)."},
            {**plain, "label": "stuck", "notice": [
                "notice notice-urgent", "Usage isn't updating",
                "Claude sign-in expired on this computer. Tolvane keeps trying to renew it."]},
            {**plain, "label": "new", "loading": "Loading usage…"}])
        time.sleep(0.6)  # the bars grow into place
        [mine] = self.browser.windows()
        self.assertEqual((mine["label"], mine["percent"], mine["pace"]),
                         ("Current session", "42%", "20 % ahead of pace"))
        work = wait_for(lambda: (lambda w: w[0]["pace"] and w)(self.browser.windows(1)), 3,
                        "the work account's pace")
        self.assertEqual([(w["label"], w["percent"], w["tone"], w["width"],
                           normalize_space(w["pace"])) for w in work], [
            ("Current session", "91%", "red", "91%",
             f"30 % ahead of pace · At this pace: 100 % by {english_time(full)}"),
            ("Weekly · all models", "70%", "accent", "69.5%", "On pace")])
        self.assertEqual([w["fillColor"] == w["toneColor"] for w in work], [True, True])
        self.assertRegex(normalize_space(work[0]["reset"]), r"^Resets in (1|2) hours? · ")
        self.assertIsNone(work[1]["reset"])
        self.assertTrue(self.browser.js("""return document.querySelectorAll('.windows')[1]
            .querySelector('.window-pace').classList.contains('window-pace-warn')"""))
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.browser.scheme(scheme)
                time.sleep(0.3)
                self.assertEqual(self.browser.js(CONTRAST_JS)["low"], [])
        self.browser.scheme("light")

        # Refused (asked at once for another new row): the last list stays, and the polling.
        self.canned.serve_accounts(status=403)
        snapshot["sessions"].append(session_of("e", "running", "Another", ago(1)))
        self.canned.serve(snapshot)
        mark = len(self.canned.requests())
        wait_for(lambda: ("/accounts", 403) in [(r[1], r[3])
                                                for r in self.canned.requests()[mark:]],
                 4, "the refusal")
        polls = len(self.canned.asked)
        wait_for(lambda: len(self.canned.asked) > polls, 3, "the next poll")
        self.assertEqual(self.browser.screen(), "view")
        self.assertEqual([r["account"] for r in self.browser.rows()],
                         ["default", "work", "default", "work", None])
        self.assertEqual(len(self.browser.accounts()), 5)
        # A later answer is taken again.
        accounts[1]["sessions"].append("f")
        self.canned.serve_accounts(*accounts)
        snapshot["sessions"].append(session_of("f", "running", "One more", ago(1)))
        self.canned.serve(snapshot)
        wait_for(lambda: [r["account"] for r in self.browser.rows()] ==
                 ["default", "work", "default", "work", None, "work"], 4, "the new row's label")
        errors = self.browser.console_errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertRegex(errors[0], r"/accounts .*\b403\b")

    def test_one_account_shows_no_labels(self):
        now = dt.datetime.now(dt.timezone.utc)
        usage = {"windows": [{"id": "five_hour", "label": "Current session", "percent": 42}],
                 "fetchedAt": iso(now)}
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Busy", ago(60)),
                               session_of("b", "complete", "Done", ago(600))], usage=usage))
        [first] = wait_for(lambda: self.accounts_asked(start), 3, "the accounts")
        mark = len(self.canned.asked)
        wait_for(lambda: len(self.canned.asked) > mark, 3, "the next poll")
        self.assertEqual([r["account"] for r in self.browser.rows()], [None, None])
        self.assertEqual(self.browser.js("""return [
            document.querySelectorAll('.session-account, #accounts > *').length,
            [...document.querySelectorAll('#view h2, #view h3')].filter(e => !e.hidden)
              .map(e => e.textContent)]"""), [0, ["Usage", "Sessions"]])
        [block] = self.browser.accounts()
        self.assertIsNone(block["label"])
        self.assertEqual(len(self.browser.windows()), 1)
        # Its rows all claimed, the next polls ask nothing more before six seconds are up.
        self.assertEqual([t for t in self.accounts_asked(start) if first < t < first + 5.9], [])
        self.assertEqual(self.browser.console_errors(), [])

    def test_tolvane_before_accounts_shows_the_page_as_before(self):
        self.canned.serve_accounts(status=404)
        start = len(self.canned.requests())
        self.show(snapshot_of([session_of("a", "running", "Busy", ago(60))]))
        wait_for(lambda: self.accounts_asked(start), 3, "the ask")
        mark = len(self.canned.asked)
        # A new row would be asked about at once, were there accounts to ask.
        self.canned.serve(snapshot_of([session_of("a", "running", "Busy", ago(60)),
                                       session_of("b", "running", "New", ago(1))]))
        stays(lambda: len(self.accounts_asked(start)) == 1, 6.5, "asked once")
        self.assertGreaterEqual(len(self.canned.asked) - mark, 3)
        self.assertEqual([r["account"] for r in self.browser.rows()], [None, None])
        self.assertEqual(len(self.browser.accounts()), 1)
        self.assertIsNone(self.browser.accounts()[0]["label"])
        errors = self.browser.console_errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertRegex(errors[0], r"/accounts .*\b404\b")

    def test_hostile_account_labels_stay_text_and_inside_the_screen(self):
        now = dt.datetime.now(dt.timezone.utc)
        labels = [EVIL_TITLE, "\u202e" + MIXED_TITLE, "L" * 10000]
        usage = {"windows": [{"id": "five_hour", "label": "Current session", "percent": 10}],
                 "fetchedAt": iso(now)}
        self.canned.serve_accounts(*(account_of(label, [f"s{i}"], usage, default=i == 0)
                                     for i, label in enumerate(labels)))
        self.show(snapshot_of([session_of(f"s{i}", "running", f"Row {i}", ago(60))
                               for i in range(3)], usage=usage))
        wait_for(lambda: len(self.browser.accounts()) == 3, 3, "three accounts")
        self.assertEqual([b["label"] for b in self.browser.accounts()], labels)
        self.assertEqual([r["account"] for r in self.browser.rows()], labels)
        self.assertEqual([r["accountName"] for r in self.browser.rows()],
                         [f"Account: {label}" for label in labels])
        self.assertEqual(self.browser.js("""return [window.pwned === undefined,
            document.querySelectorAll('#view img, #view b').length]"""), [True, 0])
        layout = """const width = document.documentElement.clientWidth;
            const outside = [...document.querySelectorAll('#view *')].filter(e =>
              [...e.getClientRects()].some(r => r.left < -0.5 || r.right > width + 0.5))
              .map(e => e.className);
            const tall = [...document.querySelectorAll('.session-account, .account-label')]
              .filter(e => e.getBoundingClientRect().height
                           > 3.5 * parseFloat(getComputedStyle(e).lineHeight))
              .map(e => e.className);
            return {scroll: document.documentElement.scrollWidth - width,
                    outside: outside.slice(0, 5), tall}"""
        for width in (320, 390, 1280):
            with self.subTest(width=width):
                self.browser.viewport(width, 800)
                time.sleep(0.4)
                self.assertEqual(self.browser.js(layout), {"scroll": 0, "outside": [], "tall": []})
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.browser.scheme(scheme)
                time.sleep(0.3)
                self.assertEqual(self.browser.js(CONTRAST_JS)["low"], [])
        self.assertEqual(self.browser.console_errors(), [])

    def test_accounts_in_german(self):
        self.browser = WORLD.browser(as_nobody=False, lang="de")
        snapshot, _ = self.two_accounts(dt.datetime.now(dt.timezone.utc).replace(microsecond=0))
        self.show(snapshot)
        wait_for(lambda: len(self.browser.accounts()) == 5, 3, "five accounts")
        self.assertEqual([r["accountName"] for r in self.browser.rows()],
                         ["Konto: default", "Konto: work", "Konto: default"])
        self.assertEqual(self.browser.accounts()[2]["error"],
                         "Die Nutzungsabfrage ist fehlgeschlagen (HTTP 503).")
        self.assertEqual(self.browser.accounts()[4]["loading"], "Nutzung wird geladen …")
        wait_for(lambda: self.browser.windows(1)[0]["pace"], 3, "the work account's pace")
        self.assert_no_english(self.browser, english_pieces(WORLD.app.port))
        self.assertEqual(self.browser.console_errors(), [])

    # Languages

    def languages_world(self, now):
        """A snapshot and other computers with every kind of count, date and English text of
        Tolvane's own."""
        sessions = [
            session_of("a", "needsInput", "Session", ago(20),
                       detail="Claude has a question for you"),
            session_of("b", "running", "Long job", ago(5 * 60 + 10), detail="Using Bash"),
            session_of("c", "complete", "Old one", ago(2 * 3600 + 300)),
            session_of("d", "complete", "Day one", ago(86400 + 60)),
            session_of("e", "running", "Older one", ago(3 * 86400 + 60), detail="Working…"),
        ]
        usage = {"windows": [
            {"id": "five_hour", "label": "Current session", "percent": 69.5,
             "resetsAt": iso(now + dt.timedelta(hours=3, minutes=10))},
            {"id": "seven_day", "label": "Weekly · all models", "percent": -0.4,
             "resetsAt": iso(now + dt.timedelta(hours=26))},
            {"id": "later", "label": "Weekly · Opus", "percent": 100,
             "resetsAt": iso(now + dt.timedelta(days=400))}],
            "fetchedAt": iso(now), "error": "Usage request failed (HTTP 503)."}
        older = now - dt.timedelta(days=3, hours=2)
        computers = [
            computer_of("buildbox", "192.168.1.7:47823", last_seen=now, snapshot=snapshot_of(
                [session_of("x", "complete", "Build", ago(7200))], usage=usage, host="buildbox")),
            computer_of("laptop", "10.0.0.4:47823", "unreachable"),
            computer_of("old", "10.0.0.5:47823", "unreachable", older),
            computer_of("nas", "10.0.0.6:47823", "needsPairing", now),
            computer_of("", "10.0.0.8:47823", "connecting"),
            computer_of("quiet", "10.0.0.9:47823", last_seen=now,
                        snapshot=snapshot_of([], host="quiet")),
        ]
        return sessions, usage, older, computers

    def test_german_counts_dates_and_served_texts(self):
        now = dt.datetime.now(dt.timezone.utc).replace(microsecond=0)
        sessions, usage, older, computers = self.languages_world(now)
        self.browser = WORLD.browser(lang="de")
        self.canned.serve_computers(computers)
        self.show(snapshot_of(sessions, usage=usage))
        shown = wait_for(lambda: (lambda c: len(c) == len(computers) and c)(
            self.browser.js(COMPUTERS_JS)), 3, "the other computers")
        self.assertEqual(self.browser.js("return document.documentElement.lang"), "de")

        rows = self.browser.rows()
        self.assertEqual([(r["label"], r["title"], r["since"], r["detail"]) for r in rows], [
            ("Wartet auf Sie", "Sitzung", "gerade eben", "Claude hat eine Frage an Sie"),
            ("Läuft", "Long job", "seit 5 Min.", "Verwendet Bash"),
            ("Fertig", "Old one", "seit 2 Std.", None),
            ("Fertig", "Day one", "seit 1 Tag", None),
            ("Läuft", "Older one", "seit 3 Tagen", "Arbeitet…"),
        ])
        windows = self.browser.windows()
        self.assertEqual(
            [(w["label"], normalize_space(w["percent"]), normalize_space(w["reset"]))
             for w in windows], [
                ("Aktuelle Sitzung", "70 %", "Wird in 3 Stunden zurückgesetzt · "
                 + german_time(now + dt.timedelta(hours=3, minutes=10))),
                ("Wöchentlich · alle Modelle", "0 %", "Wird morgen zurückgesetzt · "
                 + german_time(now + dt.timedelta(hours=26))),
                ("Wöchentlich · Opus", "100 %", "Wird nächstes Jahr zurückgesetzt · "
                 + german_time(now + dt.timedelta(days=400)))])
        self.assertEqual(self.browser.part(".usage-error"),
                         "Die Nutzungsabfrage ist fehlgeschlagen (HTTP 503).")

        older_utc = older.astimezone(dt.timezone.utc)
        day = f"{older_utc.day}. {GERMAN_MONTHS[older_utc.month - 1]}, {older_utc:%H:%M}"
        self.assertEqual([(c["name"], c["status"] and normalize_space(c["status"]), c["usage"]
                           and normalize_space(c["usage"]), c["empty"]) for c in shown], [
            ("buildbox", None, "Aktuelle Sitzung 70 % · Wöchentlich · alle Modelle 0 % · "
             "Wöchentlich · Opus 100 %", None),
            ("laptop", "laptop ist nicht erreichbar", None, None),
            ("old", f"Zuletzt erreichbar: {day}", None, None),
            ("nas", "Muss im Fenster dieses Rechners neu gekoppelt werden", None, None),
            ("10.0.0.8:47823", "Verbindung wird hergestellt …", None, None),
            ("quiet", None, None, "Keine aktuellen Sitzungen"),
        ])
        self.assertEqual([(r["label"], r["since"]) for r in shown[0]["rows"]],
                         [("Fertig", "seit 2 Std.")])

        # A long question's button, an announcement and the unreachable notice, in German.
        sessions[1] = session_of("b", "needsInput", "Long job", ago(1),
                                 detail="\n".join(f"Schritt {n}" for n in range(1, 21)))
        self.canned.serve(snapshot_of(sessions, usage=usage))
        wait_for(lambda: self.browser.text("announcer") ==
                 "Eine Sitzung wartet auf Sie: Long job", 3, "the announcement")
        wait_for(lambda: self.browser.js("const b = document.querySelector('[data-id=\"b\"] "
                                         ".more'); return b && b.textContent") ==
                 "Alles anzeigen", 2, "the button that shows the whole question")
        self.assert_no_english(self.browser, english_pieces(WORLD.app.port))
        self.canned.answer = (200, "text/html", b"<html>a captive portal</html>")
        wait_for(lambda: re.fullmatch(r"canned-host ist nicht erreichbar – letzte "
                                      r"Aktualisierung um \d\d:\d\d",
                                      self.browser.text("connection")), 3,
                 "the unreachable notice")
        self.assertEqual(self.browser.console_errors(), [])

    def test_french_browser_gets_english_words_and_dates(self):
        now = dt.datetime.now(dt.timezone.utc).replace(microsecond=0)
        sessions, usage, _, computers = self.languages_world(now)
        self.browser = WORLD.browser(lang="fr")
        self.canned.serve(snapshot_of(sessions, usage=usage))
        self.browser.open(f"http://127.0.0.1:{self.canned.port}/#code=12")
        self.browser.wait_screen("pair")
        self.assertEqual(self.browser.js("return [document.documentElement.lang, "
                                         "document.getElementById('pair-heading').textContent]"),
                         ["en", "Pair this browser"])
        self.assertEqual(self.browser.text("pair-error"),
                         f"The code in the link isn't six digits. {NOT_SIX}")

        self.canned.serve_computers(computers)
        self.show(snapshot_of(sessions, usage=usage))
        wait_for(lambda: len(self.browser.js(COMPUTERS_JS)) == len(computers), 3,
                 "the other computers")
        self.assertEqual([(r["label"], r["title"], r["since"], r["detail"])
                          for r in self.browser.rows()], [
            ("Needs you", "Session", "just now", "Claude has a question for you"),
            ("Running", "Long job", "for 5 min", "Using Bash"),
            ("Complete", "Old one", "for 2 hr", None),
            ("Complete", "Day one", "for 1 day", None),
            ("Running", "Older one", "for 3 days", "Working…"),
        ])
        self.assertEqual(
            [(w["percent"], normalize_space(w["reset"])) for w in self.browser.windows()], [
                ("70%", "Resets in 3 hours · "
                 + english_time(now + dt.timedelta(hours=3, minutes=10))),
                ("0%", f"Resets tomorrow · {english_time(now + dt.timedelta(hours=26))}"),
                ("100%", f"Resets next year · {english_time(now + dt.timedelta(days=400))}")])
        self.assertEqual(self.browser.part(".usage-error"), "Usage request failed (HTTP 503).")
        self.assertEqual(self.browser.console_errors(), [])



def ago(seconds):
    return dt.timedelta(seconds=seconds)


# Screenshots


def make_screenshots(out_dir):
    """The page with realistic data at phone and laptop sizes, light and dark."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tolvane-web-shots-")
    os.chmod(work, 0o755)
    closers = [lambda: shutil.rmtree(work, ignore_errors=True)]
    try:
        now = dt.datetime.now(dt.timezone.utc)
        usage = usage_endpoint({
            "five_hour": {"utilization": 42,
                          "resets_at": (now + dt.timedelta(hours=2, minutes=20)).isoformat()},
            "seven_day": {"utilization": 91,
                          "resets_at": (now + dt.timedelta(days=3, hours=4)).isoformat()},
        })
        closers.append(usage.close)
        home = Home(Path(work) / "home", usage.port)
        sleeper = subprocess.Popen(["sleep", "600"])
        closers.append(lambda: (sleeper.kill(), sleeper.wait()))
        minutes = lambda m: now_ms() - m * 60 * 1000  # noqa: E731
        wrap_up = json.loads((FIXTURES / "wrap_up" / "hooks.jsonl").read_text().splitlines()[-2])
        ask_id = wrap_up["session_id"]
        home.session(sleeper.pid, ask_id, "Add retries to the upload client", "idle",
                     "/home/alex/work/harbor-api", minutes(1))
        home.session(sleeper.pid, "run-1", "Migrate the settings to the new schema", "busy",
                     "/home/alex/work/tolvane", minutes(7))
        home.session(sleeper.pid, "run-2", "Write release notes for 2.4", "busy",
                     "/home/alex/work/docs-site", minutes(2))
        home.session(sleeper.pid, "done-1", "Investigate why the nightly export job sometimes "
                     "writes duplicate rows when two workers pick up the same batch after a "
                     "restart", "idle", "/home/alex/work/data-pipeline", minutes(25))
        home.session(sleeper.pid, "done-2", "Fix the flaky login test on CI", "idle",
                     "/home/alex/work/harbor-web", minutes(95))
        environment = home.environment()
        subprocess.run([ARGS.tolvane, "--install-hooks"], env=environment, check=True,
                       stdout=subprocess.DEVNULL)
        # Two other computers it follows: a build server with a question, and a cloud VM that
        # stops answering once it has been seen.
        usage_elsewhere = {"windows": [
            {"id": "five_hour", "label": "Current session", "percent": 17,
             "resetsAt": iso(now + dt.timedelta(hours=4))},
            {"id": "seven_day", "label": "Weekly · all models", "percent": 64,
             "resetsAt": iso(now + dt.timedelta(days=2))}], "fetchedAt": iso(now)}
        elsewhere = {
            "buildbox": snapshot_of([
                session_of("bb-1", "needsInput", "Refactor the build script", ago(40),
                           detail="Allow edits to scripts/build.sh?", project="harbor-ci"),
                session_of("bb-2", "running", "Bisect the slow integration test", ago(480),
                           project="harbor-api")], usage=usage_elsewhere, host="buildbox"),
            "cloud-vm": snapshot_of([
                session_of("vm-1", "complete", "Rotate the staging certificates", ago(3000),
                           project="infra")], host="cloud-vm"),
        }
        others = {}
        for name, snapshot in elsewhere.items():
            class Other(QuietHandler):
                body = json.dumps(snapshot).encode()

                def do_GET(self):
                    self.reply(200, self.body)

                # Pairing with it: a token for this computer, whatever it asked with.
                def do_POST(self):
                    self.rfile.read(int(self.headers.get("Content-Length", 0)))
                    self.reply(200, json.dumps({
                        "token": "T" * 43, "id": "0123456789abcdef", "name": "studio",
                        "kind": "computer", "pairedAt": iso(now),
                        "answersAllowed": False}).encode())
            others[name] = Server(Other)
            closers.append(others[name].close)
            subprocess.run([ARGS.tolvane, "--add-computer", f"127.0.0.1:{others[name].port}"],
                           env=environment, input=b"\n", check=True, stdout=subprocess.DEVNULL)
        # A host name of its own, as a real computer has.
        app = App(ARGS.tolvane, home, free_port(),
                  wrapper=("unshare", "--uts", "sh", "-c", 'hostname studio && exec "$@"', "sh"))
        closers.append(app.stop)
        transcript = Path(work) / "transcript.jsonl"
        shutil.copy(FIXTURES / "wrap_up" / "transcript.jsonl", transcript)
        wrap_up["transcript_path"] = str(transcript)
        post_hook(app.port, wrap_up)
        wait_for(lambda: len((owner_snapshot(app.port).get("usage") or {}).get("windows", []))
                 == 2, 15, "usage")

        def reach():
            status, _, body = http_get(app.port, "/computers")
            computers = json.loads(body).get("computers", []) if status == 200 else []
            return sorted(c.get("reachability") for c in computers)
        wait_for(lambda: reach() == ["reachable", "reachable"], 15, "both other computers")
        others["cloud-vm"].close()
        wait_for(lambda: reach() == ["reachable", "unreachable"], 15, "cloud-vm unreachable")
        browser = Browser(False, work)
        closers.append(browser.close)
        browser.open(f"http://127.0.0.1:{app.port}/")
        browser.wait_screen("view")
        wait_for(lambda: len(browser.rows()) == 5, 5, "five rows")
        for name, (width, height) in (("phone", (390, 844)), ("laptop", (1280, 800))):
            for scheme in ("light", "dark"):
                browser.viewport(width, height)
                browser.scheme(scheme)
                time.sleep(0.8)
                path = out / f"web-{name}-{scheme}.png"
                browser.driver.save_screenshot(str(path))
                print(f"wrote {path}")
        # The other computers, below this one's sessions.
        browser.viewport(1280, 1000)
        for scheme in ("light", "dark"):
            browser.scheme(scheme)
            time.sleep(0.8)
            browser.js("document.querySelector('#others > section').scrollIntoView()")
            path = out / f"web-others-{scheme}.png"
            browser.driver.save_screenshot(str(path))
            print(f"wrote {path}")
        errors = browser.console_errors()
        if errors:
            raise AssertionError(f"console errors: {errors}")
        # The same page in a German browser.
        german = Browser(False, work, lang="de")
        closers.append(german.close)
        german.open(f"http://127.0.0.1:{app.port}/")
        german.wait_screen("view")
        wait_for(lambda: len(german.rows()) == 5, 5, "five rows")
        german.viewport(390, 844)
        time.sleep(0.8)
        path = out / "web-phone-de-light.png"
        german.driver.save_screenshot(str(path))
        print(f"wrote {path}")
        errors = german.console_errors()
        if errors:
            raise AssertionError(f"console errors: {errors}")
        # What another user of this computer (as a phone) sees first.
        stranger = Browser(True, work)
        closers.append(stranger.close)
        stranger.open(f"http://127.0.0.1:{app.port}/")
        stranger.wait_screen("pair")
        time.sleep(0.3)
        path = out / "web-phone-pair-light.png"
        stranger.driver.save_screenshot(str(path))
        print(f"wrote {path}")
        # The browser logs the refused first ask, which shows the prompt; nothing else.
        errors = [e for e in stranger.console_errors()
                  if not e.endswith("/snapshot - Failed to load resource: the server responded "
                                    "with a status of 401 (Error)")]
        if errors:
            raise AssertionError(f"console errors: {errors}")
        # The same phone paired: the footer says which device it is, and renames it in place.
        stranger.driver.execute_cdp_cmd("Emulation.setUserAgentOverride", {
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, "
                         "like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36",
            "userAgentMetadata": {"brands": [{"brand": "Google Chrome", "version": "126"}],
                                  "platform": "Android", "platformVersion": "14",
                                  "architecture": "", "model": "Pixel 8", "mobile": True}})
        stranger.type_code(app.code)
        stranger.wait_screen("view")
        wait_for(lambda: stranger.text("device-text") == "Paired as Chrome on Android", 5,
                 "the device's name")
        stranger.js("window.scrollTo(0, document.documentElement.scrollHeight)")
        time.sleep(0.8)
        path = out / "web-phone-device-light.png"
        stranger.driver.save_screenshot(str(path))
        print(f"wrote {path}")
        stranger.driver.find_element("id", "rename").click()
        stranger.js("window.scrollTo(0, document.documentElement.scrollHeight)")
        time.sleep(0.3)
        path = out / "web-phone-rename-light.png"
        stranger.driver.save_screenshot(str(path))
        print(f"wrote {path}")
        errors = stranger.console_errors()
        if errors:
            raise AssertionError(f"console errors: {errors}")
        # A permission prompt held open, with Allow and Deny on the computer's own page.
        held = hold_prompt(app.port, session_id="run-1", cwd="/home/alex/work/tolvane",
                           tool_input={"command": "ctest --test-dir build -R settings_migration "
                                                  "--output-on-failure",
                                       "description": "Run the migration tests"})
        closers.append(held.close)
        for page, name in ((browser, "web-phone-prompt-light.png"),
                           (german, "web-phone-prompt-de-light.png")):
            page.viewport(390, 844)
            page.scheme("light")
            wait_for(lambda: (page.prompt("run-1") or {}).get("buttons"), 5, "Allow and Deny")
            page.js("document.querySelector('[data-id=\"run-1\"]')"
                    ".scrollIntoView({block: 'center'})")
            time.sleep(0.8)
            path = out / name
            page.driver.save_screenshot(str(path))
            print(f"wrote {path}")
            errors = page.console_errors()
            if errors:
                raise AssertionError(f"console errors: {errors}")
        print("console clean in both browsers (the prompt's one refused ask aside)")
        accounts_screenshot(out, work, closers)
    finally:
        while closers:
            closers.pop()()


def accounts_screenshot(out, work, closers):
    """The page of a computer with a work account beside the default one, each with its own
    usage (the usage endpoint answers each sign-in's token) and sessions."""
    now = dt.datetime.now(dt.timezone.utc)
    window = lambda percent, hours: {  # noqa: E731
        "utilization": percent, "resets_at": (now + dt.timedelta(hours=hours)).isoformat()}
    bodies = {"sk-ant-oat01-web-test": {"five_hour": window(35, 3), "seven_day": window(48, 80)},
              "sk-ant-oat01-web-work": {"five_hour": window(76, 1.5),
                                        "seven_day": window(92, 30)}}

    class Usage(QuietHandler):
        def do_GET(self):
            token = self.headers.get("Authorization", "").removeprefix("Bearer ")
            self.reply(200, json.dumps(bodies.get(token, {})).encode())
    usage = Server(Usage)
    closers.append(usage.close)
    home = Home(Path(work) / "home-accounts", usage.port)
    claude_work = home.path / ".claude-work"
    (claude_work / "sessions").mkdir(parents=True)
    credentials = json.loads((home.path / ".claude" / ".credentials.json").read_text())
    credentials["claudeAiOauth"]["accessToken"] = "sk-ant-oat01-web-work"
    (claude_work / ".credentials.json").write_text(json.dumps(credentials))
    with open(home.path / ".config" / "tolvane" / "tolvane.conf", "a") as preferences:
        preferences.write(f"claudeFolders={claude_work}\n")
    sleepers = [subprocess.Popen(["sleep", "600"]) for _ in range(3)]
    closers.append(lambda: [(p.kill(), p.wait()) for p in sleepers])
    minutes = lambda m: now_ms() - m * 60 * 1000  # noqa: E731
    home.session(sleepers[0].pid, "home-1", "Plan the garden watering timer", "busy",
                 "/home/alex/projects/garden-pi", minutes(4))
    home.session(sleepers[0].pid, "home-2", "Tidy up the photo importer", "idle",
                 "/home/alex/projects/photos", minutes(38))
    # Claude Code run with CLAUDE_CONFIG_DIR=~/.claude-work keeps its records there.
    for sleeper, (title, status, cwd, since) in zip(sleepers[1:], [
            ("Add retries to the upload client", "busy", "/home/alex/work/harbor-api", 2),
            ("Review the billing migration", "idle", "/home/alex/work/billing", 12)]):
        record = {"pid": sleeper.pid, "sessionId": f"work-{sleeper.pid}", "cwd": cwd,
                  "status": status, "name": title, "startedAt": minutes(since),
                  "statusUpdatedAt": minutes(since)}
        (claude_work / "sessions" / f"{sleeper.pid}.json").write_text(json.dumps(record))
    app = App(ARGS.tolvane, home, free_port(),
              wrapper=("unshare", "--uts", "sh", "-c", 'hostname studio && exec "$@"', "sh"))
    closers.append(app.stop)
    browser = Browser(False, work)
    closers.append(browser.close)
    browser.open(f"http://127.0.0.1:{app.port}/")
    browser.wait_screen("view")
    wait_for(lambda: len(browser.rows()) == 4 and all(r["account"] for r in browser.rows())
             and len(browser.windows(1)) == 2 and browser.windows(1)[0]["pace"], 20,
             "both accounts' rows, windows and pace")
    browser.viewport(390, 844)
    browser.scheme("light")
    time.sleep(0.8)
    path = out / "web-phone-accounts-light.png"
    browser.driver.save_screenshot(str(path))
    print(f"wrote {path}")
    errors = browser.console_errors()
    if errors:
        raise AssertionError(f"console errors: {errors}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvane", required=True, help="the tolvane executable")
    parser.add_argument("--screenshots", metavar="DIR", help="write the screenshots and stop")
    ARGS, rest = parser.parse_known_args()
    reason = skip_reason()
    if reason:
        print(f"SKIP: {reason}")
        return 0
    if ARGS.screenshots:
        make_screenshots(ARGS.screenshots)
        return 0
    started = time.monotonic()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    print(f"Ran in {time.monotonic() - started:.1f} s")
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
