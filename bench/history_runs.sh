#!/usr/bin/env bash
# Three runs of the same link, as a schedule makes them: the wide site (3,000 files) over TLS at
# depth 3, a first run, a second with nothing changed, a third after 10 pages and 5 images changed.
# For each run: the time (whole process), the bytes on the wire (nginx's $bytes_sent, headers
# included) and what the folder grew on the disk (du, hard links counted once), for
#   tarnwick  build/bench/crawl_harness crawl <start> <folder> 3 --connections 6 --history
#   wget      wget -r -l 3 -N (each run into the same folder)
#   httrack   httrack <start> -O <folder> -r4 (the first run), then with --update, its speed limits
#             lifted; only when CONTENDERS names it: on loopback it stores one or two files a second
#             here (88 files in 60 s over HTTP, 228 in 140 s over TLS), so a run of the site takes
#             about half an hour. It is started in a session of its own by python3: started from
#             this shell, it ends the shell with it when it exits.
# The whole sequence is made <runs> times on fresh folders (default 3); medians are printed. Then
# what our third run's changes page lists, against the 10 pages and 5 images that changed.
#   [CONTENDERS="tarnwick wget httrack"] bench/history_runs.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
runs="${1:-3}"
harness=build/bench/crawl_harness
[ -x "$harness" ] || { echo "build it first: cmake --build build --target crawl_harness" >&2; exit 2; }
# CONTENDERS="tarnwick wget" leaves the others out.
if [ -n "${CONTENDERS:-}" ]; then read -ra contenders <<<"$CONTENDERS"; else contenders=(tarnwick wget); fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-history-bench-XXXXXX")
export NGINX_BYTES_LOG="$work/bytes.log"
trap 'stop_nginx; rm -rf "$work"' EXIT
mkdir -p "$work/keys"
make_certificates "$work/keys" >/dev/null 2>&1
ca="$work/keys/ca.pem"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wire() { awk '{ s += $1 } END { print s + 0 }' "$NGINX_BYTES_LOG"; }
disk() { du -sb "$1" 2>/dev/null | cut -f1 || echo 0; }

run() { # contender folder step(1|2|3) url
    local t0
    case "$1" in
        tarnwick) t0=$(now); TARNWICK_CA_CERTIFICATES="$ca" "$harness" crawl "$4" "$2" 3 --connections 6 --history >/dev/null ;;
        wget) t0=$(now); (cd "$2" && wget -q -r -l 3 -N -e robots=off --ca-certificate="$ca" "$4" || true) ;;
        httrack)
            t0=$(now)
            local unlimited=(--disable-security-limits -A1000000000 -%c1000 -c8) arguments
            if [ "$3" = 1 ]; then arguments=(-q "$4" -O "$2" -r4 "${unlimited[@]}")
            else arguments=(-q --update "${unlimited[@]}"); fi
            python3 -c 'import subprocess, sys
subprocess.run(["httrack"] + sys.argv[2:], cwd=sys.argv[1], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)' "$2" "${arguments[@]}" ;;
    esac
    echo "$(now) - $t0" | bc
}

change_site() { # site: 10 pages at depth 3 and 5 images of the start page change
    local site="$1" m
    for m in $(seq 1 10); do echo "<p>changed on $(date +%s%N)</p>" >>"$site/s1/p1/leaf$m.html"; done
    for m in 0 3 6 9 12; do printf 'GIF89a changed %s' "$(date +%s%N)" >"$site/img/p0_$m.gif"; done
}

declare -A results=()
for ((r = 1; r <= runs; r++)); do
    for c in "${contenders[@]}"; do
        rm -rf "$work/site" "$work/$c" "$NGINX_BYTES_LOG"
        python3 bench/generate_site.py wide "$work/site" >/dev/null
        mkdir -p "$work/$c"
        start_nginx "$work/site/" "$work/keys/server.pem" "$work/keys/server.key"
        url="https://127.0.0.1:$NGINX_TLS_PORT/index.html"
        for step in 1 2 3; do
            [ "$step" = 3 ] && change_site "$work/site"
            : >"$NGINX_BYTES_LOG"
            before=$(disk "$work/$c")
            took=$(run "$c" "$work/$c" "$step" "$url")
            sleep 0.2 # nginx writes its log line once the answer is out
            results[$c.$step.time]+=" $took"
            results[$c.$step.wire]+=" $(wire)"
            results[$c.$step.disk]+=" $(( $(disk "$work/$c") - before ))"
        done
        if [ "$c" = tarnwick ] && [ "$r" = "$runs" ]; then
            changes=$(ls -t "$work/tarnwick/cache/"*.htm | while read -r f; do grep -l "<h1>Changes to" "$f" || true; done | head -1)
            if [ -n "$changes" ]; then
                pages=$(sed -n '/<h2>Changed pages<\/h2>/,/<\/ul>/p' "$changes" | grep -c '<li><h3>' || true)
                files=$(sed -n '/<h2>Changed files<\/h2>/,/<\/ul>/p' "$changes" | grep -c '<li>' || true)
                others=$(grep -c '<h2>New\|<h2>.*no longer' "$changes" || true)
                echo "third run's changes page: $pages changed pages, $files changed files, $others other sections (expected 10, 5, 0)"
            fi
        fi
        stop_nginx
    done
done

echo "medians of $runs: time, bytes on the wire, growth on the disk"
printf "%-9s %-8s %10s %14s %14s\n" contender run seconds wire disk
for c in "${contenders[@]}"; do
    for step in 1 2 3; do
        name=$([ "$step" = 1 ] && echo first || ([ "$step" = 2 ] && echo same || echo changed))
        # shellcheck disable=SC2086
        printf "%-9s %-8s %10.3f %14.0f %14.0f\n" "$c" "$name" \
            "$(printf '%s\n' ${results[$c.$step.time]} | median)" \
            "$(printf '%s\n' ${results[$c.$step.wire]} | median)" \
            "$(printf '%s\n' ${results[$c.$step.disk]} | median)"
    done
done
