#!/usr/bin/env bash
# The search of stored pages: a generated corpus of <pages> stored pages (default 100,000) of about
# 10 KB of text each, taken from the system's manual pages with a fixed seed (search_corpus.py),
# indexed by the program's own indexer, then queried (search_harness): the build rate, the index's
# size against the text, and the latency of one-word, two-word, prefix and phrase queries, p50 and
# p95. Beside it, the same one-word queries (the first 10) by ripgrep (rg -il) and grep (grep -ril)
# over the cache folder. First of all, what indexing adds to a crawl: the wide site over TLS at
# depth 3, with the history, with and without its pages indexed (medians of <runs>, default 5).
#   bench/search_pages.sh [pages] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
pages="${1:-100000}"
runs="${2:-5}"
for tool in build/bench/search_harness build/bench/crawl_harness; do
    [ -x "$tool" ] || { echo "build it first: cmake --build build" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-search-bench-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# What indexing adds to a crawl: first, before a gigabyte of corpus is written and flushed beside it.
mkdir -p "$work/keys"
make_certificates "$work/keys" >/dev/null 2>&1
python3 bench/generate_site.py wide "$work/site" >/dev/null
start_nginx "$work/site/" "$work/keys/server.pem" "$work/keys/server.key"
url="https://127.0.0.1:$NGINX_TLS_PORT/index.html"
declare -A took=()
for ((r = 1; r <= runs; r++)); do
    for mode in indexed plain; do
        rm -rf "$work/crawl"
        extra=()
        [ "$mode" = plain ] && extra=(--no-index)
        t0=$(now)
        TARNWICK_CA_CERTIFICATES="$work/keys/ca.pem" build/bench/crawl_harness crawl "$url" "$work/crawl" 3 \
            --connections 6 --history "${extra[@]}" >/dev/null
        took[$mode]+=" $(echo "$(now) - $t0" | bc)"
    done
done
indexed=$(printf '%s\n' ${took[indexed]} | median)
plain=$(printf '%s\n' ${took[plain]} | median)
printf "wide site, depth 3, TLS, medians of %d: %.3f s with the pages indexed, %.3f s without: +%.1f%%\n" "$runs" \
    "$indexed" "$plain" "$(echo "($indexed / $plain - 1) * 100" | bc -l)"
stop_nginx

echo "writing $pages pages..."
python3 bench/search_corpus.py "$work/corpus" "$pages"
echo "cache folder: $(du -sb "$work/corpus/cache" | cut -f1) bytes"
build/bench/search_harness "$work/corpus" | tee "$work/search.txt" | grep -v '^word '

# The one-word queries, against ripgrep and grep over the same folder (each once to warm the page
# cache, then timed).
ours=$(grep '^word ' "$work/search.txt" | head -10 | awk '{ print $3 }' | median)
for tool in rg grep; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; continue; }
    times=()
    for word in $(grep '^word ' "$work/search.txt" | head -10 | awk '{ print $2 }'); do
        case "$tool" in
            rg) command=(rg -il --no-messages "$word" "$work/corpus/cache") ;;
            grep) command=(grep -ril "$word" "$work/corpus/cache") ;;
        esac
        "${command[@]}" >/dev/null || true
        t0=$(now)
        "${command[@]}" >/dev/null || true
        times+=("$(echo "($(now) - $t0) * 1000" | bc)")
    done
    theirs=$(printf '%s\n' "${times[@]}" | median)
    printf "one word, the first 10 queries: %s %.1f ms median, ours %.2f ms: %.0fx\n" "$tool" "$theirs" "$ours" \
        "$(echo "$theirs / $ours" | bc -l)"
done

