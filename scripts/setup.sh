#!/usr/bin/env bash
# Installs what the project needs on Debian 12, then configures and builds it.
#   scripts/setup.sh [normal|sanitize|fuzz]   (default: normal)
# fuzz builds the libFuzzer targets of tests/fuzz with clang into build-fuzz/ (run them with scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev libqt6svg6 libgl-dev libgumbo-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    nginx-light xvfb xauth xdotool x11-utils dbus-daemon
    chromium wget wget2 httrack ripgrep python3 fonts-dejavu-core openssl shared-mime-info
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# nginx is started by the tests themselves on a private port; keep the system's own copy quiet.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
    systemctl stop nginx 2>/dev/null || true
fi

kind="${1:-normal}"
# The test command builds with warnings as errors; the cache keeps the choice for later builds.
if [ "${TARNWICK_WERROR:-}" = "ON" ]; then flags_werror=(-DTARNWICK_WERROR=ON); else flags_werror=(); fi
case "$kind" in
    normal) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BUILD_BENCH=OFF) ;;
    fuzz)
        dir=build-fuzz
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON
               -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF) ;;
    *) echo "usage: $0 [normal|sanitize|fuzz]" >&2; exit 2 ;;
esac

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "${flags_werror[@]}" "${launcher[@]}" >/dev/null
cmake --build "$dir"
