#!/usr/bin/env bash
# Installs what the plugin needs, builds the plugin alone (tools/build.sh),
# then asks it about a few paths of this machine: a file, a directory, the
# home directory through an environment reference that the plugin expands,
# and a path that does not exist.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
file=/etc/hostname
[ -e "$file" ] || file=/etc/passwd
# '$HOME' is quoted on purpose: the plugin expands it, not the shell.
tools/fsquery --exe build-plugin/filesystem_agent_plugin --pretty "$file" /usr/share/doc '$HOME' /no/such/path
