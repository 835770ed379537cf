#!/bin/sh
# Unpacks the player package into a fresh stand-in game directory and runs
# the game from there, as a player would after unzipping: the drop-in loader,
# copied in under each of its names in turn, must start the patch from the
# package's files alone; a C plug-in built from the package's sdk/ alone (the
# header, and the import library or one made from the .def) must start it
# too; and the package's settings checker must find its own settings clean.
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

# The symbols ship beside the zip, listed and checked with it, never in it;
# the DLL in the zip has neither debug sections nor a symbol table, and names
# the symbols file it belongs to.
symbols="$name.debug"
[ -f "$(dirname "$zip")/$symbols" ] || { echo "FAILED: no $symbols beside the zip"; exit 1; }
(cd "$(dirname "$zip")" && grep "  $symbols\$" SHA256SUMS | sha256sum --quiet -c) ||
  { echo "FAILED: $symbols is not in SHA256SUMS as it is"; exit 1; }
[ -z "$(cd "$work" && find "$name" -name '*.debug' -o -name '*.pdb')" ] || { echo "FAILED: a symbols file in the zip"; exit 1; }
for f in QuenvarPerfPatch.dll loader/version.dll loader/winmm.dll tools/quenvar-check.exe; do
  sections=$(llvm-readobj --sections "$game/$f" | sed -n 's/^ *Name: \([^ ]*\).*/\1/p' | tr '\n' ' ')
  case "$sections" in *.debug_*) echo "FAILED: $f ships with debug sections: $sections"; exit 1 ;; esac
  llvm-nm "$game/$f" 2>&1 | grep -q "no symbols" || { echo "FAILED: $f ships with a symbol table"; exit 1; }
done
llvm-readobj --string-dump=.gnu_debuglink "$game/QuenvarPerfPatch.dll" | grep -qF "] $symbols" ||
  { echo "FAILED: QuenvarPerfPatch.dll does not name $symbols"; exit 1; }

cd "$game"
fail() {
  echo "FAILED: $1"
  [ -f quenvar_perf_fix.log ] && cat quenvar_perf_fix.log
  [ -f quenvar_loader.log ] && cat quenvar_loader.log
  exit 1
}
# run_game WINEDLLOVERRIDES ARGS...: the game's output in $out, its status in $rc.
run_game() {
  overrides=$1
  shift
  rm -f quenvar_perf_fix.log
  set +e
  out=$(WINEDLLOVERRIDES="$overrides" "$here/scripts/wine-run" StandinGame.exe "$@" --wait-text=[READY] \
    --wait-ms=120000 --frames=3 --shutdown 2>&1)
  rc=$?
  set -e
  printf '%s\n' "$out"
}
expect_ready() {
  [ "$rc" -eq 0 ] || fail "$1: the game exited with $rc"
  printf '%s\n' "$out" | grep -q "FRAMES 3" || fail "$1: no frames"
  grep -q "\[READY\] Installed and activated" quenvar_perf_fix.log || fail "$1: no [READY] line"
}

for loader in winmm version; do
  cp "loader/$loader.dll" .
  run_game "$loader=n,b" --version-check
  expect_ready "loader as $loader.dll"
  printf '%s\n' "$out" | grep -q "VERSION English" || fail "$loader.dll: the game's version.dll calls did not reach the system"
  printf '%s\n' "$out" | grep -q "WINMM 64636261 0 " || fail "$loader.dll: the game's winmm.dll calls did not reach the system"
  [ ! -f quenvar_loader.log ] || fail "$loader.dll: a quenvar_loader.log after a good start"
  rm "$loader.dll"
done

# A host that links: the shipped import library as it is, and one that
# MinGW-w64's dlltool makes from the shipped .def.
gcc=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc)
x86_64-w64-mingw32-dlltool -d sdk/QuenvarPerfPatch.def -l "$work/from_def.dll.a"
for lib in sdk/QuenvarPerfPatch.lib "$work/from_def.dll.a"; do
  "$gcc" -shared -O2 -Isdk "$here/tests/sdk/linked_plugin.c" "$lib" -static-libgcc -o linked_plugin.dll
  run_game "" --window --start=plugin --plugin=linked_plugin.dll
  expect_ready "a plug-in linked against $(basename "$lib")"
  printf '%s\n' "$out" | grep -q "START 0" || fail "$(basename "$lib"): the plug-in's start did not return 0"
  printf '%s\n' "$out" | grep -q "PLUGIN 0 \[READY\]" || fail "$(basename "$lib"): no [READY] through the plug-in's callback"
  rm linked_plugin.dll
done

set +e
check=$("$here/scripts/wine-run" tools/quenvar-check.exe quenvar_perf_fix.ini 2>&1)
rc=$?
set -e
printf '%s\n' "$check"
[ "$rc" -eq 0 ] || fail "quenvar-check found the shipped settings unclean (status $rc)"

# Without an argument (as a double-click starts it): the settings one folder
# up from tools/.
set +e
check=$("$here/scripts/wine-run" tools/quenvar-check.exe 2>&1 </dev/null)
rc=$?
set -e
[ "$rc" -eq 0 ] || { printf '%s\n' "$check"; fail "quenvar-check without an argument: status $rc"; }
printf '%s\n' "$check" | grep -q '^Checking .*[\\/]'"$name"'[\\/]quenvar_perf_fix.ini' ||
  { printf '%s\n' "$check"; fail "quenvar-check without an argument did not find the settings one folder up"; }
echo "package OK: $name"
