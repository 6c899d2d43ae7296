#!/usr/bin/env bash
# Stops, naming the owner, when a directory the scripts write into is there
# but this user cannot write all of it: a run as root in a user's tree
# leaves a build/ (or demo-board/) of root's that the user's next build
# cannot write ("Cannot open file for write ... CMakeCache.txt").
#   tools/check-writable.sh SCRIPT_NAME DIR...   (exit 1 and why, or 0)
set -euo pipefail
script=$1
shift
me=$(id -un 2>/dev/null || id -u)
for dir in "$@"; do
  [ -e "$dir" ] || continue
  blocked=$(find "$dir" ! -writable -print -quit 2>/dev/null || true)
  [ -z "$blocked" ] && [ -w "$dir" ] && continue
  [ -n "$blocked" ] || blocked=$dir
  owner=$(stat -c %U "$blocked" 2>/dev/null || echo "another user")
  name=${dir%/}
  echo "$script: $name/ belongs to $owner, and $me cannot write $blocked" >&2
  echo "$script: (a run as $owner made it); as $owner remove it (rm -rf $name) or" \
       "give it to $me (chown -R $me $name), then run this again" >&2
  exit 1
done
