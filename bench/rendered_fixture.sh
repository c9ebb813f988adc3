#!/usr/bin/env bash
# The script-built pages of tests/retrieval/fixtures/hostile/, each rendered alone: our crawl at
# depth 0 with the link's pages rendered (a browser of its own per page, as a run has), against
# `chromium --headless --dump-dom` on the same page. Prints a row per page: each one's time and
# whether what the page shows is in its copy (the page's own test names what that is). The
# dump-dom loop is given 30 s a page: a page with a dialog holds it for good.
#   bench/rendered_fixture.sh [runs]      medians of runs (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh
runs="${1:-3}"
harness=build/bench/crawl_harness
[ -x "$harness" ] || { echo "build it first: cmake --build build" >&2; exit 2; }
command -v chromium >/dev/null || { echo "needs chromium" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fixture-XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
start_nginx "$PWD/tests/retrieval/fixtures/hostile/" "" ""
base="http://127.0.0.1:$NGINX_PORT"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }

# page | what shows of it online, as fixed strings that must all be in the copy ("!": must not be)
checks=(
    "late.html|The late paragraph arrived|id=\"latepicture\""
    "scroll.html|!data-later=|Item 8<|Item 48<"
    "built.html|Shadow text of the card|rgb(10, 20, 30)|rgb(40, 50, 60)|data:image/png;base64"
    "frames.html|Text of the framed page|Built in the frame by its script|Written into the frame by its parent"
    "dialogs.html|After the dialogs"
    "navigates.html|Text of the page"
)
has_all() { # file, then the strings
    local file="$1" missing=0
    shift
    for want in "$@"; do
        if [ "${want:0:1}" = "!" ]; then
            [ -f "$file" ] && ! grep -qF -- "${want:1}" "$file" || missing=$((missing + 1))
        else
            grep -qF -- "$want" "$file" 2>/dev/null || missing=$((missing + 1))
        fi
    done
    echo $(($# - missing))/$#
}
printf "%-15s %10s %8s %10s %8s\n" page ours shown dump-dom shown
for row in "${checks[@]}"; do
    IFS='|' read -r -a fields <<<"$row"
    page="${fields[0]}"
    wants=("${fields[@]:1}")
    ours=(); dumped=()
    for ((r = 1; r <= runs; r++)); do
        rm -rf "$work/crawl"
        start=$(now)
        "$harness" crawl "$base/$page" "$work/crawl" 0 --render >/dev/null 2>&1 || true
        ours+=("$(echo "$(now) - $start" | bc -l)")
        start=$(now)
        rm -rf "$work/profile"
        timeout 30 chromium --headless --no-sandbox --user-data-dir="$work/profile" --dump-dom "$base/$page" \
            >"$work/dump.html" 2>/dev/null || true
        dumped+=("$(echo "$(now) - $start" | bc -l)")
    done
    stored=$(grep -lF -- "<title>" "$work"/crawl/cache/*.htm 2>/dev/null | grep -v tarnwick.htm | head -1 || true)
    ot=$(printf '%s\n' "${ours[@]}" | median); dt=$(printf '%s\n' "${dumped[@]}" | median)
    printf "%-15s %9.2fs %8s %9.2fs %8s\n" "$page" "$ot" "$(has_all "${stored:-/none}" "${wants[@]}")" "$dt" \
        "$(has_all "$work/dump.html" "${wants[@]}")"
done
