"""Headless Chromium (Debian's chromium and chromedriver) through Selenium, with software WebGL.

`start()` returns a driver, or None and one line saying why no browser with WebGL could start.
Selenium Manager is never consulted: the driver is /usr/bin/chromedriver, the browser
/usr/bin/chromium. Nothing the browser asks for leaves the machine: every address but the loopback
goes to a proxy on 127.0.0.1 that is not there, and the browser's own background services are off.
With `netlog`, Chromium writes its network log (every request of the page, its workers included)
to that file, complete once the browser has quit.
"""

from __future__ import annotations

import os
import threading
from contextlib import contextmanager

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WINDOW = (1200, 900)


def start(width: int = WINDOW[0], height: int = WINDOW[1], netlog: str | None = None):
    """(driver, None) or (None, reason)."""
    if not os.path.exists(CHROMIUM) or not os.path.exists(CHROMEDRIVER):
        return None, "chromium and chromium-driver are not installed (tools/install-deps.sh installs them)"
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "selenium is not installed (tools/install-deps.sh installs it)"
    os.environ.setdefault("SE_OFFLINE", "true")  # Selenium Manager must never download anything
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--ignore-gpu-blocklist", "--disable-dev-shm-usage", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-default-apps", "--disable-sync", "--metrics-recording-only",
                     "--no-default-browser-check", "--disable-extensions",
                     "--disable-client-side-phishing-detection", "--no-pings", "--disable-domain-reliability",
                     "--disable-features=AutofillServerCommunication,OptimizationHints,MediaRouter,Translate",
                     "--proxy-server=http://127.0.0.1:9",
                     "--force-device-scale-factor=1", f"--window-size={width},{height}"):
        options.add_argument(argument)
    if netlog:
        options.add_argument(f"--log-net-log={netlog}")
        options.add_argument("--net-log-capture-mode=Default")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as error:  # a browser that cannot start here
        return None, f"headless Chromium did not start: {str(error).splitlines()[0]}"
    driver.set_script_timeout(60)
    webgl = driver.execute_script(
        "var c = document.createElement('canvas');"
        "return !!(c.getContext('webgl2') || c.getContext('webgl'));")
    if not webgl:
        driver.quit()
        return None, "headless Chromium has no WebGL here (SwiftShader did not start)"
    return driver, None


def page_requests(netlog: str) -> list[str]:
    """The URLs a page asked for, from a finished network log: the documents loaded into the tab
    and every request a document or its workers started (the browser's own services left out)."""
    import json

    with open(netlog, encoding="utf-8") as handle:
        log = json.load(handle)
    start_job = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    urls = []
    for event in log["events"]:
        params = event.get("params", {})
        if event["type"] != start_job or "url" not in params:
            continue
        if params.get("request_type") == "main frame" or params.get("initiator", "not an origin") != "not an origin":
            urls.append(params["url"])
    return urls


@contextmanager
def serving(app, host: str = "127.0.0.1"):
    """Serves the WSGI `app` on a free port of `host` in this process; yields its base URL."""
    from waitress.server import create_server

    server = create_server(app, host=host, port=0, threads=8, ident="keelson-test")
    thread = threading.Thread(target=server.run, name="test-server", daemon=True)
    thread.start()
    try:
        yield f"http://{host}:{server.effective_port}"
    finally:
        server.close()
        thread.join(timeout=10)

