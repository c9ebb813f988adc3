#!/usr/bin/env bash
# Pages built by scripts: <pages> single-page-application pages (default 50), each built from its
# JSON by its script, with an image that loads when seen, linked from a start page built the same
# way; served by nginx. Our crawl at depth 1 with the link's pages rendered (one browser for the
# run) against what archivers run, a loop of `chromium --headless --dump-dom` over the same pages.
# Prints each one's time and the peak resident memory of its whole process tree (peak_tree.py),
# medians of <runs> (default 3). <tabs> (default 4) are the pages our browser renders at once;
# OURS_ONLY=1 leaves the loop out.
#   bench/rendered_pages.sh [pages] [runs] [tabs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
pages="${1:-50}"
runs="${2:-3}"
tabs="${3:-4}"
harness=build/bench/crawl_harness
[ -x "$harness" ] || { echo "build it first: cmake --build build" >&2; exit 2; }
command -v chromium >/dev/null || { echo "needs chromium" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-rendered-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/site" "$work/keys"
python3 - "$work/site" "$pages" <<'PY'
import base64, json, os, random, sys
site, pages = sys.argv[1], int(sys.argv[2])
words = "offline reading page script built json text image lazy link archive copy browser".split()
rng = random.Random(1)
png = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNg+M8AAAMBAQAY3Y2wAAAAAElFTkSuQmCC")
shell = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>%s</title><script>
document.addEventListener('DOMContentLoaded', async () => {
  const data = await (await fetch('%s.json')).json();
  document.getElementById('title').textContent = data.title;
  document.getElementById('text').textContent = data.text;
  for (const link of data.links) {
    const a = document.createElement('a'); a.href = link; a.textContent = link;
    document.getElementById('links').appendChild(a);
  }
  const img = document.getElementById('pic');
  new IntersectionObserver((seen, watch) => { if (seen[0].isIntersecting) { img.src = img.dataset.src; watch.disconnect(); } }).observe(img);
});
</script></head><body><h1 id="title">Loading</h1><p id="text"></p><nav id="links"></nav>
<img id="pic" data-src="%s.png" alt="picture"></body></html>"""
names = ["p%d" % i for i in range(1, pages + 1)]
for name, links in [("index", [n + ".html" for n in names])] + [(n, ["index.html"]) for n in names]:
    with open(os.path.join(site, name + ".html"), "w") as f:
        f.write(shell % (name, name, name))
    with open(os.path.join(site, name + ".json"), "w") as f:
        json.dump({"title": "Page " + name, "text": " ".join(rng.choice(words) for _ in range(300)), "links": links}, f)
    with open(os.path.join(site, name + ".png"), "wb") as f:
        f.write(png)
PY
start_nginx "$work/site/" "" ""
base="http://127.0.0.1:$NGINX_PORT"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours_t=(); ours_m=(); loop_t=(); loop_m=()
for ((r = 1; r <= runs; r++)); do
    rm -rf "$work/crawl"
    python3 bench/peak_tree.py "$harness" crawl "$base/index.html" "$work/crawl" 1 --render --tabs "$tabs" --connections 6 >/dev/null 2>"$work/ours"
    read -r t m < <(tail -1 "$work/ours"); ours_t+=("$t"); ours_m+=("$m")
    if [ "${OURS_ONLY:-0}" != 1 ]; then
        cat >"$work/loop.sh" <<LOOP
for page in index \$(seq -f 'p%g' 1 $pages); do
    chromium --headless --no-sandbox --user-data-dir="$work/profile" --dump-dom "$base/\$page.html" >"$work/dump-\$page.html" 2>/dev/null
done
LOOP
        rm -rf "$work/profile"
        python3 bench/peak_tree.py bash "$work/loop.sh" 2>"$work/loop"
        read -r t m < <(tail -1 "$work/loop"); loop_t+=("$t"); loop_m+=("$m")
    fi
done
built=$( (grep -l "Page p" "$work"/crawl/cache/*.htm 2>/dev/null || true) | wc -l)
dumped=$( (grep -l "<h1 id=\"title\">Page p" "$work"/dump-p*.html 2>/dev/null || true) | wc -l)
ot=$(printf '%s\n' "${ours_t[@]}" | median); om=$(printf '%s\n' "${ours_m[@]}" | median)
echo "$((pages + 1)) pages built by scripts, depth 1, medians of $runs"
printf "ours (rendered crawl, tabs: %d): %7.2f s  peak %7d KiB  pages with their built text: %d\n" "$tabs" "$ot" "$om" \
    "$built"
[ "${OURS_ONLY:-0}" = 1 ] && exit 0
lt=$(printf '%s\n' "${loop_t[@]}" | median); lm=$(printf '%s\n' "${loop_m[@]}" | median)
printf "chromium --dump-dom loop:       %7.2f s  peak %7d KiB  pages with their built text: %d\n" "$lt" "$lm" "$dumped"
printf "ours / loop: %.2fx the time\n" "$(echo "$ot / $lt" | bc -l)"
