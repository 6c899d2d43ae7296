#!/usr/bin/env bash
# Tries Kestro the way a new sysop meets it, on a fresh Debian 12 root made
# with debootstrap (minbase) from Debian's mirror:
#   1. as a user without sudo, before anything is installed: the README's
#      commands stop, saying to run tools/setup-deps.sh as root (exit 1);
#   2. as root: the README's two commands, tools/demo.sh (a scripted visit
#      that verifies the sample caller, exit 60) and tools/test.sh;
#   3. as that user again, now that the packages are there: tools/test.sh;
#   4. the release build and `cpack -G DEB`, and lintian on the package;
#   5. on a second, untouched copy of the fresh root: `apt install ./kestro_*.deb`,
#      then `kestro --version`, `man kestro` (man-db), `man macdsp` with its
#      macro names (@USER@), every page through
#      `man --warnings`, `kestro-sample-board DIR` and a scripted local visit
#      on that board, which must end with exit code 60.
# Run it as root from anywhere in this tree:
#   tools/check-fresh-debian.sh
# KESTRO_CHECK_MIRROR names a mirror (unset: debootstrap's own default);
# KESTRO_CHECK_KEEP=1 keeps the roots for a look afterwards; OMP_NUM_THREADS
# bounds the parallel jobs of the builds (nproc reads it). Everything is
# unmounted and removed on every exit. Not part of the test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mirror=${KESTRO_CHECK_MIRROR:-}
visit_keys='\n\nN\nN\nC\n555\n0123\nY\nN\n\n\nSECRET\n\n\n\n'

if [ "$(id -u)" -ne 0 ]; then
  echo "tools/check-fresh-debian.sh: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi

work=$(mktemp -d /var/tmp/kestro-fresh-debian.XXXXXX)
log=$work/check.log
step=$work/step.out  # what the last command in a root printed
build_root=$work/build-root
clean_root=$work/clean-root
mounted=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if [ "${KESTRO_CHECK_KEEP:-0}" = 1 ]; then
    echo "the roots are kept in $work"
  else
    cp "$log" "/var/tmp/kestro-fresh-debian.log" 2>/dev/null || true
    rm -rf --one-file-system "$work"
    echo "log kept in /var/tmp/kestro-fresh-debian.log"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

say() { echo "== $*" | tee -a "$log"; }
pass() { echo "PASS: $*" | tee -a "$log"; }
fail() {
  echo "FAIL: $*" | tee -a "$log"
  exit 1
}

# Runs a command in a root, as root or as the user sysop, with /proc and a
# pty device of its own; the output goes to the log and the terminal.
mount_root() {
  local root=$1
  mount -t proc proc "$root/proc" || fail "cannot mount /proc in $root"
  mounted+=("$root/proc")
  mkdir -p "$root/dev/pts"
  mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666,mode=0620 ||
    fail "cannot mount a devpts in $root"
  mounted+=("$root/dev/pts")
  rm -f "$root/dev/ptmx"
  ln -s pts/ptmx "$root/dev/ptmx"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${OMP_NUM_THREADS:+OMP_NUM_THREADS=$OMP_NUM_THREADS} "$@" 2>&1 | tee "$step" | tee -a "$log"
  return "${PIPESTATUS[0]}"
}
as_sysop() {
  local root=$1
  shift
  in_root "$root" runuser -u sysop -- env HOME=/home/sysop "$@"
}

mirror_text="${mirror:-the default mirror of debootstrap}"
say "debootstrap (minbase) of Debian 12 from $mirror_text"
if ! command -v debootstrap >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >>"$log" 2>&1 ||
    fail "cannot install debootstrap with apt-get"
fi
if ! debootstrap --variant=minbase bookworm "$build_root" ${mirror:+"$mirror"} >>"$log" 2>&1; then
  tail -5 "$log"
  fail "debootstrap could not make the root from $mirror_text (see the lines above)"
fi
pass "a fresh Debian 12 root"
cp -a "$build_root" "$clean_root"
mount_root "$build_root"
mount_root "$clean_root"

# The tree as a sysop unpacks it: no build directories, no demo board.
copy_tree() {
  local dest=$1
  mkdir -p "$dest"
  tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./demo-board -cf - . |
    tar -C "$dest" -xf -
}
copy_tree "$build_root/root/kestro"
in_root "$build_root" useradd --create-home --shell /bin/bash sysop
copy_tree "$build_root/home/sysop/kestro"
in_root "$build_root" chown -R sysop:sysop /home/sysop/kestro

say "1. as a user without sudo, nothing installed: tools/demo.sh"
set +e
as_sysop "$build_root" bash -c 'cd ~/kestro && tools/demo.sh'
code=$?
set -e
[ "$code" -eq 1 ] || fail "tools/demo.sh as a user without sudo ended with $code, not 1"
grep -q "run tools/setup-deps.sh as root (it installs these packages and builds nothing), or install sudo" "$step" ||
  fail "tools/demo.sh as a user without sudo did not say to run tools/setup-deps.sh as root"
pass "a user without sudo is told to run tools/setup-deps.sh as root, or to install sudo (exit 1)"

say "2. as root: tools/demo.sh with a scripted visit"
start=$(date +%s)
set +e
in_root "$build_root" bash -c "cd /root/kestro && KESTRO_DEMO_KEYS='$visit_keys' tools/demo.sh"
code=$?
set -e
[ "$code" -eq 60 ] || fail "tools/demo.sh ended with $code, not 60 (a verification completed)"
pass "tools/demo.sh as root: the scripted visit verified the caller (exit 60) in $(($(date +%s) - start)) s, installing included"

say "2. as root: tools/test.sh"
start=$(date +%s)
in_root "$build_root" bash -c 'cd /root/kestro && tools/test.sh' || fail "tools/test.sh as root"
grep -q "100% tests passed" "$step" || fail "tools/test.sh as root printed no \"100% tests passed\""
pass "tools/test.sh as root in $(($(date +%s) - start)) s: $(grep -o '100% tests passed.*' "$step")"

say "3. as the user, packages now installed: tools/test.sh"
start=$(date +%s)
as_sysop "$build_root" bash -c 'cd ~/kestro && tools/test.sh' || fail "tools/test.sh as a user"
grep -q "100% tests passed" "$step" || fail "tools/test.sh as a user printed no \"100% tests passed\""
pass "tools/test.sh as a user in $(($(date +%s) - start)) s: $(grep -o '100% tests passed.*' "$step")"

say "4. the release build, cpack -G DEB and lintian"
in_root "$build_root" bash -c '
  set -e
  cd /root/kestro
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKESTRO_BUILD_TESTS=OFF >/dev/null
  cmake --build build-release -j"$(nproc)" >/dev/null
  cd build-release && cpack -G DEB' || fail "the release build or cpack"
deb=$(cd "$build_root/root/kestro/build-release" && ls kestro_*_*.deb)
[ -n "$deb" ] || fail "cpack made no kestro_<version>_<arch>.deb"
pass "cpack -G DEB made $deb"
in_root "$build_root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q lintian >/dev/null ||
  fail "cannot install lintian"
set +e
in_root "$build_root" bash -c "cd /root/kestro/build-release && lintian --fail-on error $deb"
code=$?
set -e
[ "$code" -eq 0 ] || fail "lintian reports errors on $deb"
pass "lintian: no error"

say "5. a fresh root: apt install ./$deb"
cp "$build_root/root/kestro/build-release/$deb" "$clean_root/root/"
in_root "$clean_root" apt-get update -q >/dev/null || fail "apt-get update in the fresh root"
in_root "$clean_root" bash -c "cd /root && DEBIAN_FRONTEND=noninteractive apt install -y ./$deb" ||
  fail "apt install ./$deb"
pass "apt install ./$deb on a fresh root"
expected=${deb#kestro_}
expected=${expected%%_*}
in_root "$clean_root" kestro --version >/dev/null || fail "kestro --version"
version=$(cat "$step")
[ "$version" = "kestro $expected" ] || fail "kestro --version printed \"$version\", not \"kestro $expected\""
pass "kestro --version: $version"
in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q man-db >/dev/null ||
  fail "cannot install man-db"
in_root "$clean_root" bash -c 'man -P cat kestro | head -5' || fail "man kestro"
in_root "$clean_root" bash -c 'MANWIDTH=80 man -P cat kestro | grep -q "callback verification door"' ||
  fail "man kestro does not show the page"
pass "man kestro shows the page"
in_root "$clean_root" bash -c 'MANWIDTH=80 man -P cat macdsp | grep -q "@USER@"' ||
  fail "man macdsp has lost its macro names (no @USER@)"
pass "man macdsp names the macros (@USER@)"
in_root "$clean_root" dpkg-query -L kestro >/dev/null || fail "dpkg-query -L kestro"
pages=$(grep '/man1/.*\.1\.gz$' "$step" | xargs -n1 basename | sed 's/\.1\.gz$//' | tr '\n' ' ')
programs=$(grep '^/usr/bin/.' "$step" | xargs -n1 basename | tr '\n' ' ')
for page in $pages; do
  in_root "$clean_root" bash -c "MANWIDTH=80 man --warnings -P cat $page 2>&1 >/dev/null" >/dev/null
  warnings=$(cat "$step")
  [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
done
pass "man --warnings: no warning for $pages"
for program in $programs; do
  [[ " $pages " == *" $program "* ]] || fail "$program has no manual page"
  in_root "$clean_root" "$program" --version >/dev/null || fail "$program --version"
  [ "$(cat "$step")" = "$program $expected" ] || fail "$program --version printed \"$(cat "$step")\""
done
pass "every program has its page and says its version: $programs"
in_root "$clean_root" kestro-sample-board /root/board || fail "kestro-sample-board /root/board"
set +e
in_root "$clean_root" kestro-sample-board /root/board >/dev/null
code=$?
set -e
[ "$code" -eq 1 ] || fail "kestro-sample-board wrote into a board that was there (exit $code)"
pass "kestro-sample-board DIR writes a new board and refuses to write over one"
set +e
in_root "$clean_root" bash -c "cd /root/board && printf '%b' '$visit_keys' | kestro PCBOARD.SYS USERS KESTRO.DAT"
code=$?
set -e
[ "$code" -eq 60 ] || fail "the scripted local visit ended with $code, not 60"
grep -q "813-555-0123 NEW CALLER" "$clean_root/root/board/fon/VERIFY.FON" ||
  fail "the verified number is not in the board's VERIFY.FON"
pass "a scripted local visit on the new board verified the caller (exit 60)"
say "all checks passed"
