#!/usr/bin/env bash
# The install scripts as a user without sudo meets them, and after a run as
# root in his tree:
#   - tools/setup-deps.sh with packages missing and no sudo says to run
#     tools/setup-deps.sh as root (it builds nothing) and stops (exit 1);
#   - tools/check-writable.sh, which tools/demo.sh and tools/test.sh run
#     before building, stops on a build/ the user cannot write and names its
#     owner; a build/ of his own passes.
# As root the user is "nobody" (setpriv); as another user the unwritable
# build/ is one made read-only.
#   tools/scripts_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/kestro-scripts-test.XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
fail() {
  echo "FAIL: $*"
  exit 1
}
# The scripts are run from a copy the user may read (a tree in /root is not).
mkdir -p "$work/tools"
cp "$src/tools/setup-deps.sh" "$src/tools/check-writable.sh" "$work/tools/"
chmod 755 "$work/tools" "$work/tools/"*
src=$work
if [ "$(id -u)" -eq 0 ]; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
  user=$(id -un 65534 2>/dev/null || echo 65534)
else
  as_user() { "$@"; }
  user=$(id -un)
fi

# A Debian where nothing is installed and there is no sudo: dpkg-query
# knows no package, and sudo is not on the PATH.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod 755 "$work/bin/dpkg-query"
for tool in bash env grep id; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
out=$(as_user env PATH="$work/bin" bash "$src/tools/setup-deps.sh" 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "setup-deps.sh without sudo ended with $code, not 1: $out"
grep -q "run tools/setup-deps.sh as root (it installs these packages and builds nothing), or install sudo" <<<"$out" ||
  fail "setup-deps.sh without sudo said: $out"
grep -q "then run this again as $user" <<<"$out" || fail "setup-deps.sh does not name the user: $out"

# A build/ that a run as root left (root's, 0755), or one made read-only.
tree=$work/tree
mkdir -p "$tree/build/door"
touch "$tree/build/CMakeCache.txt"
if [ "$(id -u)" -eq 0 ]; then
  owner=root
  chmod -R 755 "$tree"
  chmod 644 "$tree/build/CMakeCache.txt"
else
  owner=$user
  chmod 555 "$tree/build"
fi
out=$(cd "$tree" && as_user "$src/tools/check-writable.sh" tools/test.sh build 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "check-writable.sh on $owner's build/ ended with $code, not 1: $out"
grep -q "tools/test.sh: build/ belongs to $owner, and $user cannot write build" <<<"$out" ||
  fail "check-writable.sh said: $out"
grep -q "chown -R $user build" <<<"$out" || fail "check-writable.sh does not say how: $out"

# The user's own build/, and none at all, pass.
own=$work/own
mkdir -p "$own/build"
touch "$own/build/CMakeCache.txt"
[ "$(id -u)" -eq 0 ] && chown -R 65534 "$own"
(cd "$own" && as_user "$src/tools/check-writable.sh" tools/test.sh build) ||
  fail "check-writable.sh refused the user's own build/"
(cd "$work" && as_user "$src/tools/check-writable.sh" tools/test.sh no-such-dir) ||
  fail "check-writable.sh refused a build/ that is not there"
echo "PASS"
