#!/usr/bin/env bash
# Installs the Debian packages that are missing. Idempotent; needs root (or sudo).
#   tools/setup.sh plugin   only what building the plugin and tools/fsquery need
#   tools/setup.sh          everything: the plugin, tests, benchmarks, fuzzing
#                           and the Windows build (tools/test.sh)
# libcrypto (libssl-dev) gives the Linux build its content digests; the
# openssl command is a benchmark's reference; with osslsigncode it makes the
# signed test images; strace shows that checking them opens no socket.
# The Windows build: the mingw-w64 cross compilers (their posix thread
# model) and zlib; wine64 runs its tests, and wine, which wine64 only
# recommends, provides the wine and wineserver commands.
set -euo pipefail
plugin=(
  cmake ninja-build g++ python3
  nlohmann-json3-dev zlib1g-dev libssl-dev
)
rest=(
  gcc clang libclang-rt-14-dev git pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev openssl
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
  python3-pefile hyperfine gdu libimage-exiftool-perl osslsigncode strace
)
case "${1:-all}" in
  plugin) packages=("${plugin[@]}") ;;
  all) packages=("${plugin[@]}" "${rest[@]}") ;;
  *) echo "usage: tools/setup.sh [plugin]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Another install in progress holds the lock: wait for it rather than fail.
  $SUDO apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
