#!/usr/bin/env bash
# The crawl against wget, wget2 and the floor of a sequential crawl, on generated sites served by
# nginx on loopback, over plain HTTP and over TLS (HTTP/2); prints the medians of interleaved runs.
#   bench/crawl_sites.sh [runs] [sites|delayed|all]     (default 5 runs, all)
# Sites (bench/generate_site.py): wide at depths 2-4, dense (60 pages that all link to each other)
# at depths 3-5. Each row is a site at a depth, over plain HTTP and then over TLS (a CA made for
# the run, handed to every client). Contenders, interleaved in each run:
#   tarnwick  build/bench/crawl_harness crawl <start> <folder> <depth> --connections 6 (the program's
#             default: files fetched ahead over six connections; over plain HTTP the one-line
#             request, over TLS HTTP/2 with its window of streams);
#   one       the same with one connection: one file after the other;
#   http11    plain HTTP only: the same with --http11 ("Fetch with HTTP/1.1": kept-alive connections);
#   wget      wget -r -l <depth> -p -k -nv -e robots=off;
#   wget2     wget2 -r -l <depth> -k --no-robots (its -p stops its recursion at this version);
#   minimal   plain HTTP only: build/bench/minimal_fetcher over the addresses the crawl stored (its
#             alias map), one connection per file: what the network and the disk cost for them.
# Then the latency case: the wide site at depth 2 through bench/delay_proxy.py (25 ms per burst
# each way, 50 ms more per new connection), over plain HTTP and over TLS; and at depth 3 over TLS,
# ours against wget2 alone, where both store the same 3,000 files (wget2's depth 2 stores 300).
# Outputs go under $TMPDIR (default /tmp; TMPDIR=/dev/shm takes the disk out).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

runs="${1:-5}"
part="${2:-all}"
harness=build/bench/crawl_harness
minimal=build/bench/minimal_fetcher
for tool in "$harness" "$minimal"; do
    [ -x "$tool" ] || { echo "build it first: cmake --build build --target $(basename "$tool")" >&2; exit 2; }
done
for tool in wget wget2; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-sites-XXXXXX")
proxies=()
trap 'for p in "${proxies[@]}"; do kill "$p" 2>/dev/null; done; stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The wide site's references are root-relative too, so it is served at the root; the dense one,
# relative only, lives in a folder of its own beside it.
python3 bench/generate_site.py wide "$work/site" >/dev/null
python3 bench/generate_site.py dense "$work/site/dense" >/dev/null
mkdir -p "$work/keys"
make_certificates "$work/keys"
ca="$work/keys/ca.pem"
start_nginx "$work/site/" "$work/keys/server.pem" "$work/keys/server.key"
plain="http://127.0.0.1:$NGINX_PORT"
secure="https://127.0.0.1:$NGINX_TLS_PORT"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# One timed run of a contender into a fresh folder; prints the seconds.
run() { # contender url depth folder
    local contender="$1" url="$2" depth="$3" folder="$4" t0
    rm -rf "$folder"; mkdir -p "$folder"
    t0=$(now)
    case "$contender" in
        tarnwick) TARNWICK_CA_CERTIFICATES="$ca" "$harness" crawl "$url" "$folder" "$depth" --connections 6 >/dev/null ;;
        one) TARNWICK_CA_CERTIFICATES="$ca" "$harness" crawl "$url" "$folder" "$depth" --connections 1 >/dev/null ;;
        http11) "$harness" crawl "$url" "$folder" "$depth" --connections 6 --http11 >/dev/null ;;
        wget) wget -q -r -l "$depth" -p -k -e robots=off --ca-certificate="$ca" -P "$folder" "$url" || true ;;
        wget2) wget2 -q -r -l "$depth" -k --no-robots --ca-certificate="$ca" -P "$folder" "$url" || true ;;
        minimal) "$minimal" "$url" "$folder" >/dev/null || echo "the minimal fetcher failed on some files" >&2 ;;
    esac
    elapsed "$t0"
}
# The addresses a crawl stored, from its alias map, first entries only, as a list file.
stored_list() { # crawl folder, list file, origin to reach them by
    sed -n 's/^"\([^"]*\)","[^"]*"\r\?$/\1/p' "$1/alias.dat" | awk '!seen[$0]++' | sed "s|^http://127.0.0.1:[0-9]*|$3|" >"$2"
}
files_of() { # contender folder: the files it stored
    if [ -d "$2/cache" ]; then find "$2/cache" -type f ! -name tarnwick.htm ! -path '*/.*' | wc -l
    else find "$2" -type f | wc -l; fi
}

compare() { # name url depth secure(0|1) [origin for the minimal fetcher] [contenders]
    local name="$1" url="$2" depth="$3" tls="$4" origin="${5:-$plain}" contenders c line w2 files
    if [ -n "${6:-}" ]; then read -ra contenders <<<"$6"
    elif [ "$tls" = 1 ]; then contenders=(tarnwick one wget wget2)
    else contenders=(tarnwick one http11 wget wget2 minimal); fi
    if [ "$tls" = 0 ]; then
        run one "$url" "$depth" "$work/t" >/dev/null
        stored_list "$work/t" "$work/list" "$origin"
    fi
    declare -A times=() counts=()
    for ((r = 1; r <= runs; r++)); do
        for c in "${contenders[@]}"; do
            if [ "$c" = minimal ]; then
                times[$c]+=" $(run minimal "$work/list" 0 "$work/$c")"
            else
                times[$c]+=" $(run "$c" "$url" "$depth" "$work/$c")"
            fi
            counts[$c]=$(files_of "$c" "$work/$c")
        done
    done
    declare -A medians=()
    for c in "${contenders[@]}"; do
        # shellcheck disable=SC2086
        medians[$c]=$(printf '%s\n' ${times[$c]} | median)
    done
    w2="${medians[wget2]}"
    line=$(printf "%-26s" "$name")
    for c in "${contenders[@]}"; do
        line+=$(printf "  %s %6.3f s (%d)" "$c" "${medians[$c]}" "${counts[$c]}")
    done
    line+=$(printf "  | tarnwick/wget2 %s" "$(ratio "${medians[tarnwick]}" "$w2")")
    if [ -n "${medians[http11]:-}" ]; then line+=$(printf "  http11/wget2 %s" "$(ratio "${medians[http11]}" "$w2")"); fi
    echo "$line"
}

echo "medians of $runs interleaved runs, seconds (files stored); nginx at $plain and $secure"
if [ "$part" != delayed ]; then
for depth in 2 3 4; do
    compare "wide, depth $depth" "$plain/index.html" "$depth" 0
    compare "wide, depth $depth, TLS" "$secure/index.html" "$depth" 1
done
for depth in 3 4 5; do
    compare "dense, depth $depth" "$plain/dense/p0.html" "$depth" 0
    compare "dense, depth $depth, TLS" "$secure/dense/p0.html" "$depth" 1
done
fi
[ "$part" = sites ] && exit 0

start_proxy() { # target port; prints the proxy's port
    python3 bench/delay_proxy.py "$1" >"$work/proxy.$1" &
    proxies+=($!)
    for _ in $(seq 50); do [ -s "$work/proxy.$1" ] && break; sleep 0.1; done
    head -1 "$work/proxy.$1"
}
delayed="http://127.0.0.1:$(start_proxy "$NGINX_PORT")"
delayed_secure="https://127.0.0.1:$(start_proxy "$NGINX_TLS_PORT")"
echo "through the delaying proxy ($delayed, $delayed_secure): minimal is the sequential floor"
compare "wide, depth 2, delayed" "$delayed/index.html" 2 0 "$delayed"
compare "wide, depth 2, delayed, TLS" "$delayed_secure/index.html" 2 1
compare "wide, depth 3, delayed, TLS" "$delayed_secure/index.html" 3 1 "" "tarnwick wget2"
