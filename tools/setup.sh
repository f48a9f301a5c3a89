#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and fuzzing need,
# when missing. Idempotent; needs root (or sudo).
# libcrypto (libssl-dev) gives the Linux build its content digests; the
# openssl command is a benchmark's reference.
# The Windows build: the mingw-w64 cross compilers (their posix thread
# model) and zlib; wine64 runs its tests, and wine, which wine64 only
# recommends, provides the wine and wineserver commands.
set -euo pipefail
packages=(
  cmake ninja-build g++ gcc clang libclang-rt-14-dev git python3 pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev zlib1g-dev libssl-dev openssl
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
  python3-pefile hyperfine gdu libimage-exiftool-perl
)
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
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
