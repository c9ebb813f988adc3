#!/usr/bin/env bash
# A real manual crawled by Tarnwick's HTTP/1.1 transport and by wget, and both copies read offline.
#   bench/manual_vs_wget.sh [manual folder] [depth]
# Default: the Sphinx manual of the Debian package sphinx-doc (/usr/share/doc/sphinx-doc/html,
# "apt-get install sphinx-doc"), depth 2. nginx serves it on a free 127.0.0.1 port; the harness
# crawls index.html with "Fetch with HTTP/1.1" ticked, and "wget -r -l <depth> -p -k" fetches the
# same. Then every stored page of each copy is read as a browser would offline (its own file
# address as its base, or its <base href>), and the references that cannot be loaded from the
# copy are counted: images (src and srcset), style sheets, scripts, the addresses inside the
# stored style sheets, links left on the web, and same-page anchors sent to the web. Last, each
# copy's start page is opened in headless Chromium from a served copy of its folder with every
# other host unreachable (tests/pages/offline_check.py --serve), which also sees what a browser
# refuses (a style sheet of the wrong type), and its failed requests are listed.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

manual="${1:-/usr/share/doc/sphinx-doc/html}"
depth="${2:-2}"
harness="${CRAWL_HARNESS:-build/bench/crawl_harness}"
[ -x "$harness" ] || { echo "build the harness first: cmake --build build --target crawl_harness" >&2; exit 2; }
[ -f "$manual/index.html" ] || { echo "no manual at $manual (apt-get install sphinx-doc)" >&2; exit 2; }
command -v wget >/dev/null || { echo "wget is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-manual-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_nginx "$(readlink -f "$manual")/"
url="http://127.0.0.1:$NGINX_PORT/index.html"
echo "manual $manual served at $url, depth $depth"

t0=$(date +%s.%N)
"$harness" crawl "$url" "$work/tarnwick" "$depth" --http11 || echo "the crawl FAILED"
t1=$(date +%s.%N)
wget -r -l "$depth" -p -k -nv -e robots=off -P "$work/wget" "$url" 2>"$work/wget.log" || true
t2=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "time: tarnwick %.2f s, wget %.2f s\n", b - a, c - b }'

python3 - "$work/tarnwick/cache" "$work/wget" <<'PY'
import html.parser, os, re, sys, urllib.parse, pathlib

def pages_of(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith((".htm", ".html")) and name != "tarnwick.htm":
                yield pathlib.Path(folder) / name

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.base = None
        self.refs = []  # (kind, value)
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "base" and self.base is None and a.get("href") is not None:
            self.base = a["href"]
        if tag == "img":
            if a.get("src"):
                self.refs.append(("image", a["src"]))
            for candidate in (a.get("srcset") or "").split(","):
                if candidate.strip():
                    self.refs.append(("image", candidate.split()[0]))
        elif tag == "link" and a.get("href") and "stylesheet" in (a.get("rel") or "").lower():
            self.refs.append(("stylesheet", a["href"]))
        elif tag == "script" and a.get("src"):
            self.refs.append(("script", a["src"]))
        elif tag == "a" and a.get("href") is not None:
            self.refs.append(("anchor", a["href"]))
        if a.get("style"):
            for found in re.findall(r"url\(\s*['\"]?([^'\")]+)", a["style"]):
                self.refs.append(("css", found))

def local_path(address):
    """The stored file an address names: its path, "" when none, None for a web address."""
    parts = urllib.parse.urlsplit(address)
    if parts.scheme != "file":
        return None
    # A browser drops the query of a file: address, as this does: a file stored under a name with
    # "?" in it (as wget stores "style.css?v=1") cannot be opened by such an address.
    path = urllib.parse.unquote(parts.path)
    return path if os.path.isfile(path) else ""

def local(address):
    path = local_path(address)
    return None if path is None else path != ""

def count(root):
    totals = dict(pages=0, image=0, stylesheet=0, script=0, css=0, web_links=0, web_anchors=0, missing_links=0)
    sheets = set()
    for page in pages_of(root):
        totals["pages"] += 1
        parser = Page()
        parser.feed(page.read_text(errors="replace"))
        base = page.as_uri()
        if parser.base:
            base = urllib.parse.urljoin(base, parser.base)
        for kind, value in parser.refs:
            value = value.strip()
            if not value or value.startswith(("javascript:", "mailto:", "data:")):
                continue
            target = urllib.parse.urljoin(base, value)
            exists = local(target.split("#")[0])
            if kind == "anchor":
                if exists is None:
                    totals["web_links"] += 1
                    if value.startswith("#"):
                        totals["web_anchors"] += 1
                elif exists is False:
                    totals["missing_links"] += 1
                continue
            if kind == "stylesheet" and exists:
                sheets.add(local_path(target.split("#")[0]))
            if not exists:
                totals[kind] += 1
    for sheet in sheets:
        text = pathlib.Path(sheet).read_text(errors="replace")
        for found in re.findall(r"url\(\s*['\"]?([^'\")]+)", text) + re.findall(r"@import\s+['\"]([^'\"]+)", text):
            if found.startswith("data:"):
                continue
            if not local(urllib.parse.urljoin(pathlib.Path(sheet).as_uri(), found).split("#")[0]):
                totals["css"] += 1
    return totals

names = ["pages", "image", "stylesheet", "script", "css", "web_links", "web_anchors", "missing_links"]
labels = ["stored pages", "failed images", "failed style sheets", "failed scripts",
          "failed addresses in style sheets", "links left on the web", "same-page anchors on the web",
          "links to missing files"]
ours, theirs = count(sys.argv[1]), count(sys.argv[2])
print("%-34s %10s %10s" % ("", "tarnwick", "wget"))
for name, label in zip(names, labels):
    print("%-34s %10d %10d" % (label, ours[name], theirs[name]))
PY

# The start pages in Chromium, served from their copies.
start=$(sed -n 's/.*"\(http[^"]*index.html\)","\([^"]*\)".*/\2/p' "$work/tarnwick/alias.dat" | head -1)
for copy in "tarnwick:$work/tarnwick/cache:$work/tarnwick/cache/$start" \
    "wget:$work/wget:$work/wget/127.0.0.1:$NGINX_PORT/index.html"; do
    IFS=: read -r name root page <<<"$copy"
    [ "$name" = wget ] && page="$work/wget/127.0.0.1:$NGINX_PORT/index.html"
    report=$(python3 tests/pages/offline_check.py "$page" --serve --root "$root" 2>&1) || true
    python3 -c 'import json,sys
r = json.loads(sys.argv[2])
print("%s start page in Chromium: %s mode, %d failed requests, %d requisites on the web, %d same-page anchors off the page"
      % (sys.argv[1], r["compat_mode"], len(r["failed"]), len(r["web_requisites"]), len(r["same_page_left"])))
for failed in r["failed"][:5]: print("   ", failed)' "$name" "$report" 2>/dev/null || echo "$name: no report: ${report:0:300}"
done
