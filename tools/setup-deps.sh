#!/usr/bin/env bash
# Installs what building, testing and packaging Kestro needs on a Debian
# machine, only what is missing. Run as root, or as a user who may use sudo;
# it installs packages and nothing else (no build, so a run as root leaves no
# file of root's in the tree).
set -euo pipefail
need=()
for pkg in cmake g++ make pkg-config libgtest-dev libncurses-dev libtelnet-dev dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "tools/setup-deps.sh: missing packages: ${need[*]}" >&2
    echo "tools/setup-deps.sh: run tools/setup-deps.sh as root (it installs these packages" \
         "and builds nothing), or install sudo; then run this again as $(id -un)" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "tools/setup-deps.sh: installing ${need[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
