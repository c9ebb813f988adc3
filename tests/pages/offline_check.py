#!/usr/bin/env python3
"""Opens a stored page in headless Chromium and reports what it shows offline.

    offline_check.py PAGE [--allow-loopback] [--chromium PATH] [--timeout SECONDS]
    offline_check.py PAGE --serve [--root FOLDER] [--chromium PATH] [--timeout SECONDS]
    offline_check.py PAGE --dom [--chromium PATH] [--timeout SECONDS]

A checker page in a temporary folder, opened with a fresh browser profile, loads PAGE in a frame;
once the frame has loaded, it lists every image (its address and whether it was decoded) and
every link and background address of the page, and writes the list into its own document, which
Chromium prints with --dump-dom. Every network request is blocked: a proxy that does not exist
takes all of them, loopback included, and every host name fails to resolve. --allow-loopback lets
requests to 127.0.0.1 and "localhost" through (every other host still fails to resolve), so a
caller can show that an image the blocked run could not load is really there.

Prints one JSON object:
    {"images": [{"src": ..., "loaded": bool}], "anchors": [{"href": ..., "exists": bool|null}],
     "backgrounds": [{"href": ..., "exists": bool|null}], "problems": [text, ...]}
"exists" tells whether a file: address names an existing file (null for other addresses).
"problems" lists every file: image that did not load and every file: address that names no file.

With --serve, the folder of PAGE (or --root, a folder above it) is served by a static server of this script on 127.0.0.1 (every
other host still fails to resolve), as a copy of the cache folder would be, and PAGE is opened from
there, so that the browser reports every request it made. The JSON object then also has:
    "compat_mode": the page's document.compatMode,
    "failed": every request of the page that failed (its address and status), and every image or
        style sheet that did not load,
    "web_requisites": every image, style sheet, script, frame or media file, and every address in
        the page's style sheets, that is not in the served folder,
    "anchors": [{"href": ..., "raw": as written, "exists": bool|null}],
    "same_page_left": every "#..." anchor that does not stay on the page,
    "text": the page's visible text (its body's innerText), "scripts": how many script elements it has.
and "problems" lists the failed requests, the requisites on the web, the same-page anchors that
leave the page and every anchor into the folder that names no file.

With --dom, PAGE itself is opened (the network blocked) and its scripts run; the report is then
    {"title": the document's title, "elements": [[tag, [attribute names]], ...] in document order}.

Exit status: 0 without problems, 1 with problems, 2 when Chromium gave no report.
Only the Python standard library is used.
"""

import argparse
import functools
import html
import html.parser
import http.server
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

REPORT_MARK = "TARNWICK-REPORT-"
REPORT_START = REPORT_MARK + "START"
REPORT_END = REPORT_MARK + "END"

# Both checkers: the page in a frame, and, once it has loaded, a report written into the checker's own
# document between two marks.
CHECKER_HEAD = """<!DOCTYPE html>
<html><body>
<iframe id="page" src="%(page)s" width="800" height="600"></iframe>
<script>
const frame = document.getElementById("page");
frame.addEventListener("load", () => {
    let report;
    try {
"""
CHECKER_TAIL = """    } catch (error) {
        report = {error: String(error)};
    }
    const out = document.createElement("pre");
    // The marks are joined here, so the script's own text in the dump never holds them.
    out.textContent = "%(mark)s" + "START" + JSON.stringify(report) + "%(mark)s" + "END";
    document.body.appendChild(out);
});
</script>
</body></html>
"""

# The checker runs in the browser. The frame's load event comes after every image of the page
# has loaded or failed, so "complete" is final by then; naturalWidth is 0 for a failed image.
CHECKER = CHECKER_HEAD + """        const doc = frame.contentDocument;
        const absolute = (value) => new URL(value, doc.baseURI).href;
        report = {
            images: Array.from(doc.images, (img) => ({src: img.src, loaded: img.complete && img.naturalWidth > 0})),
            anchors: Array.from(doc.querySelectorAll("a[href]"), (a) => a.href),
            backgrounds: Array.from(doc.querySelectorAll("[background]"),
                                    (e) => absolute(e.getAttribute("background"))),
        };
""" + CHECKER_TAIL

# The served checker: the same frame, and a report of everything the browser knows of the page's
# requests and references.
SERVED_CHECKER = CHECKER_HEAD + """        const doc = frame.contentDocument;
        const win = frame.contentWindow;
        const all = (selector, read) => Array.from(doc.querySelectorAll(selector), read);
        const requisites = [].concat(
            all("img[src]", (e) => e.src), all("img[srcset], source[srcset]", (e) => e.currentSrc || ""),
            all("link[href]", (e) => /stylesheet|icon|preload/i.test(e.rel) ? e.href : ""),
            all("script[src], iframe[src], frame[src], embed[src], audio[src], video[src], track[src]", (e) => e.src),
            all("video[poster]", (e) => e.poster), all("object[data]", (e) => e.data));
        const cssText = [];
        const sheets = [];
        const walk = (sheet) => {
            let rules;
            try { rules = sheet.cssRules; } catch (error) { sheets.push({href: sheet.href, loaded: false}); return; }
            sheets.push({href: sheet.href, loaded: true});
            for (const rule of rules) {
                cssText.push(rule.cssText);
                if (rule.styleSheet) walk(rule.styleSheet);
                else if (rule.type === 3) sheets.push({href: rule.href, loaded: false});
            }
        };
        for (const sheet of doc.styleSheets) walk(sheet);
        all("[style]", (e) => cssText.push(e.getAttribute("style")));
        report = {
            compat: doc.compatMode,
            page: win.location.href,
            resources: win.performance.getEntriesByType("resource").map(
                (r) => ({name: r.name, status: r.responseStatus})),
            images: Array.from(doc.images, (img) => ({src: img.currentSrc || img.src,
                                                      loaded: img.complete && img.naturalWidth > 0})),
            sheets: sheets,
            requisites: requisites.filter((a) => a),
            css: cssText,
            anchors: all("a[href]", (a) => ({href: a.href, raw: a.getAttribute("href")})),
            text: doc.body ? doc.body.innerText : "",
            scripts: doc.scripts.length,
        };
""" + CHECKER_TAIL

BLOCK_NETWORK = [
    "--proxy-server=127.0.0.1:9",
    "--proxy-bypass-list=<-loopback>",
    "--host-resolver-rules=MAP * ~NOTFOUND",
]
LOOPBACK_ONLY = ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"]


def file_exists(address):
    """True or False for a file: address, None for any other."""
    parts = urllib.parse.urlsplit(address)
    if parts.scheme != "file":
        return None
    return os.path.isfile(urllib.parse.unquote(parts.path))


def run_chromium(chromium, checker, allow_loopback, timeout):
    return run_chromium_address(chromium, checker.as_uri(), timeout, LOOPBACK_ONLY if allow_loopback else BLOCK_NETWORK)


def run_chromium_address(chromium, address, timeout, network=None):
    out, err, returncode = chromium_dump(chromium, address, timeout, network)
    if out is None:
        return None, err
    text = out.decode("utf-8", "replace")
    start = text.find(REPORT_START)
    end = text.find(REPORT_END, start + 1)
    if start < 0 or end < 0:
        tail = err.decode("utf-8", "replace").strip().splitlines()[-5:]
        return None, "no report in Chromium's output (exit %d): %s" % (returncode, " | ".join(tail))
    return json.loads(html.unescape(text[start + len(REPORT_START):end])), ""


def chromium_dump(chromium, address, timeout, network=None):
    """Chromium's --dump-dom of address: (stdout, stderr, exit status), or (None, why, None)."""
    with tempfile.TemporaryDirectory(prefix="tarnwick-chromium-") as profile:
        command = [
            chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--allow-file-access-from-files",
        ]
        command += LOOPBACK_ONLY if network is None else network
        command += ["--virtual-time-budget=5000", "--dump-dom", address]
        # Its own process group, so a hung browser goes with all of its helper processes.
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None, "Chromium did not finish within %d seconds" % timeout, None
    return out, err, process.returncode


class Structure(html.parser.HTMLParser):
    """The elements of a serialised DOM, each with its attribute names, and the document's title."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.title = ""
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        self.elements.append([tag, sorted(name for name, _ in attrs)])
        self.in_title = tag == "title"

    def handle_endtag(self, tag):
        self.in_title = False

    def handle_data(self, data):
        if self.in_title:
            self.title += data


def check_dom(options, page):
    """The page opened directly, the network blocked, scripts run: what its document holds then."""
    out, err, returncode = chromium_dump(options.chromium, page.as_uri(), options.timeout, BLOCK_NETWORK)
    if out is None or not out.strip():
        print(err if out is None else "no document (exit %d)" % returncode, file=sys.stderr)
        return 2
    structure = Structure()
    structure.feed(out.decode("utf-8", "replace"))
    print(json.dumps({"title": structure.title, "elements": structure.elements}, indent=1))
    return 0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the folder; the checker page comes from memory."""

    checker = b""

    def do_GET(self):
        if self.path == "/__checker__.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(self.checker)))
            self.end_headers()
            self.wfile.write(self.checker)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def check_served(options, page):
    folder = options.root.resolve() if options.root else page.parent
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    origin = "http://127.0.0.1:%d/" % server.server_address[1]
    QuietHandler.checker = (SERVED_CHECKER % {"page": origin + urllib.parse.quote(str(page.relative_to(folder))),
                                              "mark": REPORT_MARK}).encode()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        report, error = run_chromium_address(options.chromium, origin + "__checker__.html", options.timeout)
    finally:
        server.shutdown()
    if report is None or "error" in report:
        print(error or report["error"], file=sys.stderr)
        return 2

    inside = lambda address: address.startswith(origin)
    local_file = lambda address: folder / urllib.parse.unquote(urllib.parse.urlsplit(address).path.lstrip("/"))
    result = {"compat_mode": report["compat"], "failed": [], "web_requisites": [], "anchors": [],
              "same_page_left": [], "images": report["images"], "text": report["text"],
              "scripts": report["scripts"], "problems": []}
    for resource in report["resources"]:
        if resource["status"] not in (200, 304) and inside(resource["name"]):
            result["failed"].append("%s (%s)" % (resource["name"], resource["status"]))
    for image in report["images"]:
        if not image["loaded"]:
            result["failed"].append("image did not load: " + image["src"])
    for sheet in report["sheets"]:
        if not sheet["loaded"]:
            result["failed"].append("style sheet did not load: %s" % sheet["href"])
    for address in report["requisites"]:
        if not inside(address):
            result["web_requisites"].append(address)
    for text in report["css"]:
        for found in re.findall(r"url\(\s*[\"']?([a-z]+:[^\"')\s]*)", text):
            if not inside(found) and not found.startswith("data:"):
                result["web_requisites"].append(found)
    page_address = report["page"].split("#")[0]
    for anchor in report["anchors"]:
        exists = local_file(anchor["href"].split("#")[0].split("?")[0]).is_file() if inside(anchor["href"]) else None
        result["anchors"].append({"href": anchor["href"], "raw": anchor["raw"], "exists": exists})
        if exists is False:
            result["problems"].append("no such file: " + anchor["href"])
        if anchor["raw"].startswith("#") and anchor["href"].split("#")[0] != page_address:
            result["same_page_left"].append(anchor["raw"])
    result["problems"] += result["failed"] + ["on the web: " + a for a in result["web_requisites"]]
    result["problems"] += ["leaves the page: " + a for a in result["same_page_left"]]
    print(json.dumps(result, indent=1))
    return 1 if result["problems"] else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page", type=pathlib.Path)
    parser.add_argument("--allow-loopback", action="store_true")
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--dom", action="store_true")
    parser.add_argument("--root", type=pathlib.Path)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--timeout", type=int, default=90)
    options = parser.parse_args()

    page = options.page.resolve()
    if not page.is_file():
        print("no such page: %s" % page, file=sys.stderr)
        return 2
    if options.serve:
        return check_served(options, page)
    if options.dom:
        return check_dom(options, page)
    with tempfile.TemporaryDirectory(prefix="tarnwick-checker-") as folder:
        checker = pathlib.Path(folder) / "checker.htm"
        checker.write_text(CHECKER % {"page": page.as_uri(), "mark": REPORT_MARK})
        report, error = run_chromium(options.chromium, checker, options.allow_loopback, options.timeout)
    if report is None or "error" in report:
        print(error or report["error"], file=sys.stderr)
        return 2

    result = {"images": report["images"], "anchors": [], "backgrounds": [], "problems": []}
    for image in report["images"]:
        if image["src"].startswith("file:") and not image["loaded"]:
            result["problems"].append("image did not load: " + image["src"])
    for kind in ("anchors", "backgrounds"):
        for address in report[kind]:
            exists = file_exists(address)
            result[kind].append({"href": address, "exists": exists})
            if exists is False:
                result["problems"].append("no such file: " + address)
    print(json.dumps(result, indent=1))
    return 1 if result["problems"] else 0


if __name__ == "__main__":
    sys.exit(main())
