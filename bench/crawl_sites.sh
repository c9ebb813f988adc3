#!/usr/bin/env bash
# The crawl against wget and against the floor of a sequential crawl, on generated sites served by
# nginx on loopback; prints the medians of interleaved runs.
#   bench/crawl_sites.sh [runs]        (default 5)
# Sites (bench/generate_site.py): wide at depths 2-4, dense (60 pages that all link to each other)
# at depths 3-5. Contenders, interleaved in each run:
#   tarnwick  build/bench/crawl_harness crawl <start> <folder> <depth> --connections 6 (the one-line
#             request, fetching ahead over six connections, as the program does by default);
#   one       the same with one connection: one file after the other;
#   wget      wget -r -l <depth> -p -k -nv -e robots=off;
#   minimal   build/bench/minimal_fetcher over the addresses the crawl stored (its alias map), one
#             connection per file: what the network and the disk cost for those files.
# Then the latency case: the wide site at depth 2 through bench/delay_proxy.py (25 ms per burst
# each way, 50 ms more per new connection), where the sequential floor is the minimal fetcher.
# Outputs go under $TMPDIR (default /tmp; TMPDIR=/dev/shm takes the disk out).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

runs="${1:-5}"
harness=build/bench/crawl_harness
minimal=build/bench/minimal_fetcher
for tool in "$harness" "$minimal"; do
    [ -x "$tool" ] || { echo "build it first: cmake --build build --target $(basename "$tool")" >&2; exit 2; }
done
command -v wget >/dev/null || { echo "wget is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-sites-XXXXXX")
proxy_pid=""
trap '[ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null; stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The wide site's references are root-relative too, so it is served at the root; the dense one,
# relative only, lives in a folder of its own beside it.
python3 bench/generate_site.py wide "$work/site" >/dev/null
python3 bench/generate_site.py dense "$work/site/dense" >/dev/null
start_nginx "$work/site/"
base="http://127.0.0.1:$NGINX_PORT"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# One timed run of a contender into a fresh folder; prints the seconds.
run_tarnwick() { # url depth folder [connections]
    rm -rf "$3"; mkdir -p "$3"
    local t0; t0=$(now)
    "$harness" crawl "$1" "$3" "$2" --connections "${4:-6}" >/dev/null
    elapsed "$t0"
}
run_wget() { # url depth folder
    rm -rf "$3"; mkdir -p "$3"
    local t0; t0=$(now)
    wget -q -r -l "$2" -p -k -e robots=off -P "$3" "$1" || true
    elapsed "$t0"
}
run_minimal() { # list folder
    rm -rf "$2"; mkdir -p "$2"
    local t0; t0=$(now)
    "$minimal" "$1" "$2" >/dev/null || echo "the minimal fetcher failed on some files" >&2
    elapsed "$t0"
}
# The addresses a crawl stored, from its alias map, first entries only, as a list file.
stored_list() { # crawl folder, list file, origin to reach them by
    sed -n 's/^"\([^"]*\)","[^"]*"\r\?$/\1/p' "$1/alias.dat" | awk '!seen[$0]++' | sed "s|^http://127.0.0.1:[0-9]*|$3|" >"$2"
}

compare() { # name url depth [origin for the minimal fetcher]
    local name="$1" url="$2" depth="$3" origin="${4:-$base}" t o w m files
    run_tarnwick "$url" "$depth" "$work/t" 1 >/dev/null
    stored_list "$work/t" "$work/list" "$origin"
    files=$(wc -l <"$work/list")
    : >"$work/times.t"; : >"$work/times.o"; : >"$work/times.w"; : >"$work/times.m"
    for ((r = 1; r <= runs; r++)); do
        run_tarnwick "$url" "$depth" "$work/t" 6 >>"$work/times.t"
        run_tarnwick "$url" "$depth" "$work/t" 1 >>"$work/times.o"
        run_wget "$url" "$depth" "$work/w" >>"$work/times.w"
        run_minimal "$work/list" "$work/m" >>"$work/times.m"
    done
    t=$(median <"$work/times.t"); o=$(median <"$work/times.o"); w=$(median <"$work/times.w")
    m=$(median <"$work/times.m")
    printf "%-22s %5d files  tarnwick %7.3f s  one %7.3f s  wget %7.3f s  minimal %7.3f s  tarnwick/wget %5s  one/wget %5s  tarnwick/minimal %5s\n" \
        "$name" "$files" "$t" "$o" "$w" "$m" "$(ratio "$t" "$w")" "$(ratio "$o" "$w")" "$(ratio "$t" "$m")"
}

echo "medians of $runs interleaved runs; nginx on $base"
for depth in 2 3 4; do compare "wide, depth $depth" "$base/index.html" "$depth"; done
for depth in 3 4 5; do compare "dense, depth $depth" "$base/dense/p0.html" "$depth"; done

python3 bench/delay_proxy.py "$NGINX_PORT" >"$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 50); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
delayed="http://127.0.0.1:$(head -1 "$work/proxy.port")"
echo "through the delaying proxy ($delayed): minimal is the sequential floor; tarnwick/minimal the target"
compare "wide, depth 2, delayed" "$delayed/index.html" 2 "$delayed"
