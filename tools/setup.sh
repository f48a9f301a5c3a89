#!/usr/bin/env bash
# Installs the Debian packages that are missing. Idempotent; needs root (or sudo).
#   tools/setup.sh plugin   only what building the plugin and tools/fsquery need
#   tools/setup.sh          everything: the plugin, tests, benchmarks, fuzzing
#                           and the Windows build (tools/test.sh)
# libcrypto (libssl-dev) gives the Linux build its content digests; the
# openssl command is a benchmark's reference; with osslsigncode it makes the
# signed test images; strace shows that checking them opens no socket.
# lld links the static Linux executable in the order of its start-up code,
# which gdb and valgrind find (tools/startup-order.sh).
# The Windows build: the mingw-w64 cross compilers (their posix thread
# model) and zlib; wine64 runs its tests, and wine, which wine64 only
# recommends, provides the wine and wineserver commands.
set -euo pipefail
plugin=(
  cmake ninja-build g++ python3 lld
  nlohmann-json3-dev zlib1g-dev libssl-dev
)
rest=(
  gcc clang libclang-rt-14-dev git pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev openssl
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine
  python3-pefile hyperfine gdu libimage-exiftool-perl osslsigncode strace gdb valgrind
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

# The signed test images are timestamped offline with osslsigncode's -TSA-*
# options, which came in its 2.7; Debian 12 itself has 2.5, its backports
# suite a newer one.
# (Its help is read whole before it is searched: grep -q would end the
# pipe early, and pipefail would take that for a failure.)
offline_tsa() { case "$(osslsigncode --help 2>&1 || true)" in *-TSA-certs*) return 0 ;; *) return 1 ;; esac; }
if [ "${1:-all}" = all ] && ! offline_tsa; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  if ! grep -rqs -- "${codename}-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "setup: adding the ${codename}-backports suite for osslsigncode"
    echo "deb http://deb.debian.org/debian ${codename}-backports main" |
      $SUDO tee /etc/apt/sources.list.d/fsa-backports.list >/dev/null
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends \
    -t "${codename}-backports" osslsigncode >/dev/null
  offline_tsa ||
    { echo "setup: osslsigncode without -TSA-certs; the signature tests need 2.7 or later" >&2; exit 1; }
fi
