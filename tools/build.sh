#!/usr/bin/env bash
# Sets up and builds the plugin into build/ (tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DFSA_WERROR=ON >/dev/null
cmake --build build
