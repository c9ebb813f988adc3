#!/usr/bin/env bash
# The memory of one large transfer: nginx serves a 1 GiB sparse file, the harness fetches it with
# each transport of the program (the one-line request, HTTP/1.1, and HTTP/2 over TLS) and prints
# its peak resident memory before and after. The transfers write as they receive, so the peak must
# not grow by more than 50 MB.
#   bench/fetch_memory.sh [size, as truncate takes it]   (default 1G)
# Exit status 1 when a peak grew by more than 50 MB or a fetch failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/nginx.sh

size="${1:-1G}"
harness="${CRAWL_HARNESS:-build/bench/crawl_harness}"
[ -x "$harness" ] || { echo "build the harness first: cmake --build build --target crawl_harness" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-fetch-XXXXXX")
# The sparse file lives in memory where it can: reading the holes of a fresh sparse file on a disk
# can be slower than the transfer itself.
site=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tarnwick-bench-site-XXXXXX")
trap 'stop_nginx; rm -rf "$work" "$site"' EXIT
trap 'exit 130' INT TERM
truncate -s "$size" "$site/big.bin"
expected=$(stat -c %s "$site/big.bin")
mkdir -p "$work/keys"
make_certificates "$work/keys"
start_nginx "$site/" "$work/keys/server.pem" "$work/keys/server.key"

failed=0
for kind in one-line http11 tls; do
    case "$kind" in
        one-line) report=$("$harness" fetch "http://127.0.0.1:$NGINX_PORT/big.bin" "$work/big.bin") || true ;;
        http11) report=$("$harness" fetch "http://127.0.0.1:$NGINX_PORT/big.bin" "$work/big.bin" --http11) || true ;;
        tls) report=$(TARNWICK_CA_CERTIFICATES="$work/keys/ca.pem" \
            "$harness" fetch "https://127.0.0.1:$NGINX_TLS_PORT/big.bin" "$work/big.bin") || true ;;
    esac
    received=$(stat -c %s "$work/big.bin" 2>/dev/null || echo 0)
    rm -f "$work/big.bin"
    growth=$(sed -n 's/.*growth: \(-\?[0-9]*\) KiB.*/\1/p' <<<"$report")
    echo "$kind: $(head -1 <<<"$report")"
    if [ "$received" -eq "$expected" ] && [ -n "$growth" ] && [ "$growth" -le $((50 * 1000)) ]; then
        echo "  stored $received of $expected bytes; peak RSS grew by $growth KiB: within 50 MB"
    else
        echo "  stored $received of $expected bytes; peak RSS grew by ${growth:-?} KiB: NOT within 50 MB, or incomplete"
        failed=1
    fi
done
exit "$failed"
