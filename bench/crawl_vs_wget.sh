#!/usr/bin/env bash
# Tarnwick's crawl against wget on the same loopback site; prints times and file counts.
#   bench/crawl_vs_wget.sh [runs]      (default 3 runs of each, interleaved)
# The site has 1,000 pages and 2,000 images, every page within depth 3 of index.html, and the
# images on the pages of levels 0 to 2, so a crawl at depth 3 and "wget -r -l 3 -p" fetch the same
# 3,000 files. It is served by nginx on free 127.0.0.1 ports, over plain HTTP and over TLS (HTTP/2)
# with a certificate of a private CA made for the run. Five contenders, interleaved in each run:
# Tarnwick with the one-line request, with HTTP/1.1, and over TLS; wget over HTTP and over TLS.
# CRAWL_HARNESS names another harness binary (default build/bench/crawl_harness).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

runs="${1:-3}"
harness="${CRAWL_HARNESS:-build/bench/crawl_harness}"
# A command put in front of the harness, for a profile: CRAWL_PROFILE="perf record -g -o /tmp/crawl.perf"
read -r -a profile <<<"${CRAWL_PROFILE:-}"
[ -x "$harness" ] || { echo "build the harness first: cmake --build build --target crawl_harness" >&2; exit 2; }
command -v wget >/dev/null || { echo "wget is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-crawl-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

python3 bench/generate_site.py wide "$work/site"

mkdir -p "$work/keys"
make_certificates "$work/keys"
start_nginx "$work/site/" "$work/keys/server.pem" "$work/keys/server.key"
plain="http://127.0.0.1:$NGINX_PORT/index.html"
secure="https://127.0.0.1:$NGINX_TLS_PORT/index.html"
echo "served by nginx at $plain and $secure"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

names=("tarnwick one-line" "tarnwick HTTP/1.1" "tarnwick TLS" "wget HTTP" "wget TLS")
declare -A times
run_one() { # <index> : runs contender <index> into $work/out, prints "seconds files note"
    local t0 t1 note="" files
    rm -rf "$work/out"
    mkdir -p "$work/out"
    t0=$(now)
    case "$1" in
        0) note=$("${profile[@]}" "$harness" crawl "$plain" "$work/out" 3) || note="FAILED" ;;
        1) note=$("${profile[@]}" "$harness" crawl "$plain" "$work/out" 3 --http11) || note="FAILED" ;;
        2) note=$(TARNWICK_CA_CERTIFICATES="$work/keys/ca.pem" "${profile[@]}" "$harness" crawl "$secure" "$work/out" 3) \
            || note="FAILED" ;;
        3) wget -r -l 3 -p -k -nv -e robots=off -P "$work/out" "$plain" 2>"$work/wget.log" || true ;;
        4) wget -r -l 3 -p -k -nv -e robots=off --ca-certificate="$work/keys/ca.pem" -P "$work/out" "$secure" \
            2>"$work/wget.log" || true ;;
    esac
    t1=$(now)
    files=$(find "$work/out" -type f ! -name tarnwick.htm ! -name alias.dat ! -name temp.dat | wc -l)
    if [ "$1" -le 2 ]; then files=$(find "$work/out/cache" -type f ! -name tarnwick.htm | wc -l); fi
    # The harness's own report, after its wall time and file count: "N transfers taking T s".
    local transfers
    transfers=$(sed -n 's/.*, \([0-9]* transfers taking [0-9.]* s\).*/\1/p' <<<"$note")
    if [ "$note" = "FAILED" ]; then transfers="FAILED"; fi
    echo "$(seconds "$t0" "$t1") $files ${transfers:--}"
}

for run in $(seq "$runs"); do
    line="run $run:"
    for i in 0 1 2 3 4; do
        read -r took files note < <(run_one "$i")
        times[$i]="${times[$i]:-} $took"
        line+=$(printf ' | %s %s s, %d files' "${names[$i]}" "$took" "$files")
        if [ "$note" != "-" ]; then line+=" ($note)"; fi
    done
    echo "$line"
done
echo "median of $runs runs:"
for i in 0 1 2 3 4; do
    # shellcheck disable=SC2086
    m=$(printf '%s\n' ${times[$i]} | median)
    medians[$i]=$m
    printf '  %-18s %s s\n' "${names[$i]}" "$m"
done
awk -v a="${medians[1]}" -v b="${medians[0]}" -v c="${medians[2]}" \
    'BEGIN { printf "  HTTP/1.1 / one-line: %.2fx, TLS / one-line: %.2fx\n", a / b, c / b }'
