#!/bin/sh
# Unpacks the player package into a fresh stand-in game directory and runs
# the game from there, as a player would after unzipping: the drop-in loader
# must start the patch from the package's files alone, and the package's
# settings checker must find its own settings clean.
#   run_package.sh ZIP GAME_BIN WORK
# ZIP: the package; GAME_BIN: where StandinGame.exe and GameAssembly.dll are;
# WORK: a scratch directory. Exit 77 (skipped) without a package.
zip=$1
game_bin=$2
work=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -f "$zip" ]; then
  echo "no package at $zip: run scripts/package first"
  exit 77
fi
set -e
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
name=$(basename "$zip" .zip)
game="$work/$name"
cp "$game_bin/StandinGame.exe" "$game_bin/GameAssembly.dll" "$game/"

# Every file as the checksum list says.
(cd "$work" && sha256sum --quiet -c --ignore-missing "$(dirname "$zip")/SHA256SUMS")
[ "$(grep -c " $name/" "$(dirname "$zip")/SHA256SUMS")" -eq "$(cd "$work" && find "$name" -type f ! -name StandinGame.exe ! -name GameAssembly.dll | wc -l)" ]

cd "$game"
set +e
out=$(WINEDLLOVERRIDES="version=n,b" "$here/scripts/wine-run" StandinGame.exe --version-check \
  --wait-text=[READY] --wait-ms=120000 --frames=3 --shutdown 2>&1)
rc=$?
set -e
echo "$out"
fail() {
  echo "FAILED: $1"
  [ -f quenvar_perf_fix.log ] && cat quenvar_perf_fix.log
  exit 1
}
[ "$rc" -eq 0 ] || fail "the game exited with $rc"
echo "$out" | grep -q "FRAMES 3" || fail "no frames"
echo "$out" | grep -q "VERSION English" || fail "the game's version.dll calls did not reach the system"
grep -q "\[READY\] Installed and activated" quenvar_perf_fix.log || fail "no [READY] line"

set +e
check=$("$here/scripts/wine-run" tools/quenvar-check.exe quenvar_perf_fix.ini 2>&1)
rc=$?
set -e
echo "$check"
[ "$rc" -eq 0 ] || fail "quenvar-check found the shipped settings unclean (status $rc)"

# Without an argument (as a double-click starts it): the settings one folder
# up from tools/.
set +e
check=$("$here/scripts/wine-run" tools/quenvar-check.exe 2>&1 </dev/null)
rc=$?
set -e
[ "$rc" -eq 0 ] || { echo "$check"; fail "quenvar-check without an argument: status $rc"; }
echo "$check" | grep -q '^Checking .*[\\/]'"$name"'[\\/]quenvar_perf_fix.ini' ||
  { echo "$check"; fail "quenvar-check without an argument did not find the settings one folder up"; }
echo "package OK: $name"
