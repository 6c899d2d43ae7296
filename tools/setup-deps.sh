#!/usr/bin/env bash
# Installs what building and testing Kestro needs on a Debian machine, only
# what is missing. Run as root, or with sudo available.
set -euo pipefail
need=()
for pkg in cmake g++ make libgtest-dev libncurses-dev libtelnet-dev pkg-config; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${need[@]}"
fi
