#!/usr/bin/env bash
# Runs the libFuzzer targets of build-fuzz/ (built by scripts/setup.sh fuzz; this script builds nothing).
#   scripts/fuzz.sh            the smoke run: each target over its corpus in tests/fuzz/corpus/ and a fixed
#                              number of new inputs from a fixed seed, so two runs do the same work
#   scripts/fuzz.sh SECONDS    a longer hunt: each target for that many seconds from a random seed; the
#                              new inputs it keeps go to a scratch folder, never into the repository
# Fails on the first finding and names the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_catalogue fuzz_import fuzz_extraction fuzz_rewriting fuzz_url fuzz_keystrokes fuzz_link_ids)
bin=build-fuzz/fuzz
# New inputs per target in the smoke run: all six together take well under a minute on two cores.
smoke_runs=2000

seconds="${1:-}"
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi
for target in "${targets[@]}"; do
    if [ ! -x "$bin/$target" ]; then
        echo "$bin/$target is missing: build it with scripts/setup.sh fuzz" >&2
        exit 2
    fi
done

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fuzz.XXXXXX")"
if [ -n "$seconds" ]; then
    mode=(-max_total_time="$seconds" -print_final_stats=1)
else
    mode=(-runs="$smoke_runs" -seed=1)
fi

for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target"
    log="$scratch/$target.log"
    started=$SECONDS
    # The scratch folder comes first, so libFuzzer adds what it finds there and reads the corpus only.
    if ! nice "$bin/$target" "${mode[@]}" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$scratch/$target-" \
        "$scratch/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "FAILED: $target; the input that failed is $(ls "$scratch/$target"-* 2>/dev/null | head -n 1)" >&2
        echo "the whole log is $log" >&2
        exit 1
    fi
    stats="$(grep -E '^Done' "$log" | tail -n 1)"
    echo "$target: $((SECONDS - started)) s; ${stats:-no statistics}"
done

if [ -n "$seconds" ]; then
    echo "New inputs and logs: $scratch (copy a new input into tests/fuzz/corpus/<target>/ only when it adds to the corpus)"
else
    rm -rf "$scratch"
fi
