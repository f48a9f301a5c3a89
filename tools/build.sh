#!/usr/bin/env bash
# Installs what the plugin needs and builds the plugin alone (no tests) into
# build-plugin/, a build folder of its own, so that a development build in
# build/ keeps its settings.
#   tools/build.sh    ->  build-plugin/filesystem_agent_plugin
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh plugin
cmake -S . -B build-plugin -G Ninja -DFSA_TESTS=OFF >/dev/null
cmake --build build-plugin --target filesystem_agent_plugin
