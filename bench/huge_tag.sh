#!/usr/bin/env bash
# The memory of a page of one huge tag: nginx serves a page whose one tag holds <size> MB (default
# 60), as a quoted title beside a link and as an unquoted address split by quotes; the harness
# crawls each at depth 1 through the one-line request (http) and through the HTML5 walk (https),
# and prints the time and the peak resident memory (GNU time's maximum resident set size). The
# walk and the rewriting should hold the page about once: peak within 1.5 times the page's size
# above a run of a small page.
#   bench/huge_tag.sh [size in MB]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
size="${1:-60}"
harness=build/bench/crawl_harness
[ -x "$harness" ] || { echo "build it first: cmake --build build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-huge-tag-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/site" "$work/keys"
python3 - "$work/site" "$size" <<'PY'
import os, sys
site, n = sys.argv[1], int(sys.argv[2]) << 20
with open(os.path.join(site, "small.html"), "w") as f:
    f.write('<p>small</p><a href="a.html">a</a>')
with open(os.path.join(site, "quoted.html"), "w") as f:
    f.write('<p>before</p><a href="a.html" title="' + "A" * n + '">x</a>')
with open(os.path.join(site, "split.html"), "w") as f:
    f.write('<p>before</p><a href=' + 'A"' * (n // 2) + '><a href="a.html">a</a>')
with open(os.path.join(site, "a.html"), "w") as f:
    f.write("<p>a</p>")
PY
make_certificates "$work/keys" >/dev/null 2>&1
start_nginx "$work/site/" "$work/keys/server.pem" "$work/keys/server.key"
echo "pages of one ${size} MB tag; peak resident memory of a crawl at depth 1"
for page in small quoted split; do
    for path in one-line html5; do
        rm -rf "$work/crawl"
        if [ "$path" = html5 ]; then url="https://127.0.0.1:$NGINX_TLS_PORT/$page.html"
        else url="http://127.0.0.1:$NGINX_PORT/$page.html"; fi
        TARNWICK_CA_CERTIFICATES="$work/keys/ca.pem" /usr/bin/time -f "%e %M" -o "$work/time" \
            "$harness" crawl "$url" "$work/crawl" 1 >/dev/null 2>&1 || true
        read -r seconds kib <"$work/time"
        printf "%-7s %-9s %6.2f s %8d KiB\n" "$page" "$path" "$seconds" "$kib"
    done
done
