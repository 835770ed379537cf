#!/bin/sh
# scripts/crash-symbol against the release's own files: the exports of the
# DLL in the zip (read from that DLL, not from the symbols) must come back as
# their functions from the published symbols file, in every form a player
# may paste the "[CRASH]" line; offsets outside the patch must be said to be.
#   crash_symbol.sh ZIP WORK
# Exit 77 (skipped) without a package.
zip=$1
work=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -f "$zip" ]; then
  echo "no package at $zip: run scripts/package first"
  exit 77
fi
set -e
zip="$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")"
name=$(basename "$zip" .zip)
symbols="$(dirname "$zip")/$name.debug"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
dll="$work/$name/QuenvarPerfPatch.dll"
failed=0
fail() { echo "FAILED: $1"; failed=1; }

# NAME RVA per export of the shipped DLL.
llvm-readobj --coff-exports "$dll" | awk '/Name:/ { n = $2 } /RVA:/ { if (n != "") print n, $2; n = "" }' > "$work/exports"
[ "$(wc -l < "$work/exports")" -eq 4 ] || { cat "$work/exports"; fail "the shipped DLL does not export four functions"; }

# run EXPECTED_STATUS ARGS...: the command's output in $out.
run() {
  want=$1
  shift
  set +e
  out=$("$here/scripts/crash-symbol" --symbols "$symbols" "$@" 2>&1)
  rc=$?
  set -e
  [ "$rc" -eq "$want" ] || fail "crash-symbol $*: status $rc, not $want: $out"
}
expect() {
  printf '%s\n' "$out" | grep -qF -- "$1" || fail "expected \"$1\" in: $out"
}

# Each export, a few bytes into its code, in each form of input.
printf '[19:00:00.000] Quenvar Performance Patch v%s starting (standalone QuenvarPerfPatch.dll)\r\n' \
  "$(echo "$name" | sed 's/^QuenvarPerfPatch-\(.*\)-win64$/\1/')" > "$work/crash.log"
while read -r fn rva; do
  off=$(printf '%X' $((rva + 2)))
  line="Unhandled exception 0xC0000005 at QuenvarPerfPatch.dll+0x$off on thread 4242: inside QuenvarPerfPatch.dll"
  printf '[19:00:01.000] [CRASH] %s\r\n' "$line" >> "$work/crash.log"
  lower=$(printf '%x' $((rva + 2)))
  for form in "QuenvarPerfPatch.dll+0x$off" "quenvarperfpatch.dll+0x$lower" "0x$off" \
              "[CRASH] $line" "[19:00:01.000] [CRASH] $line" "[19:00:01.000] [CRASH] (previous session) $line"; do
    run 0 "$form"
    expect "+0x"
    expect ": $fn ("
    expect "src/host/dll_main_win32.cpp:"
  done
  printf '%s\n' "[19:00:01.000] [CRASH] $line" | {
    set +e; out=$("$here/scripts/crash-symbol" --symbols "$symbols" 2>&1); rc=$?; set -e
    [ "$rc" -eq 0 ] && printf '%s\n' "$out" | grep -qF ": $fn (" || { echo "FAILED: pasted on the input: $rc $out"; exit 1; }
  } || failed=1
done < "$work/exports"

# A whole log: one answer per "[CRASH]" line, no note about the version.
run 0 "$work/crash.log"
[ "$(printf '%s\n' "$out" | grep -c '^QuenvarPerfPatch.dll+0x[0-9A-F]*: Kinetra_')" -eq 4 ] || fail "one line per crash in the log: $out"
printf '%s\n' "$out" | grep -q '^note:' && fail "a version note for the matching version: $out"
sed 's/ v[0-9.]* starting/ v0.9.9 starting/' "$work/crash.log" > "$work/old.log"
run 0 "$work/old.log"
expect "note: the log's start is of version 0.9.9"

# Offsets the patch's symbols cannot name.
run 1 "[CRASH] Unhandled exception 0xC0000005 at GameAssembly.dll+0x1C2B40 on thread 7: no detour of the patch was on this thread's way"
expect "GameAssembly.dll+0x1C2B40: in GameAssembly.dll, not in the patch"
run 1 "[CRASH] Unhandled exception 0xC0000005 at ?+0x7FF612340000 on thread 7: no detour of the patch was on this thread's way"
expect "?+0x7FF612340000: in no module"
run 1 "QuenvarPerfPatch.dll+0x7FFFFFF0"
expect "QuenvarPerfPatch.dll+0x7FFFFFF0: in none of the patch's sections"
run 1 "QuenvarPerfPatch.dll+0x10"
expect "QuenvarPerfPatch.dll+0x10: in none of the patch's sections"
# A data address, from the shipped DLL's own section table.
rdata=$(llvm-readobj --sections "$dll" | awk '$1 == "Name:" { n = $2 } n == ".rdata" && $1 == "VirtualAddress:" { print $2; exit }')
run 1 "QuenvarPerfPatch.dll+0x$(printf '%X' $((rdata + 16)))"
expect "in the patch's data (section .rdata), not in its code"
# One named and one not: the status says that one was not.
first=$(head -n 1 "$work/exports" | cut -d' ' -f2)
run 1 "QuenvarPerfPatch.dll+0x$(printf '%X' $((first + 2)))" "GameAssembly.dll+0x10"
expect ": $(head -n 1 "$work/exports" | cut -d' ' -f1) ("

# Nothing to look up, and no symbols file.
run 2 "the game crashed"
expect "no address found"
set +e
out=$("$here/scripts/crash-symbol" --symbols "$work/none.debug" 0x10 2>&1)
rc=$?
set -e
[ "$rc" -eq 2 ] && printf '%s\n' "$out" | grep -qF "no symbols file" || fail "a missing symbols file: $rc $out"

# The shipped DLL names the published file (with its checksum): put beside
# the DLL, a debugger or llvm-symbolizer finds the source lines on its own;
# a changed file is refused.
cp "$symbols" "$work/$name/"
off=$((first + 2))
llvm-symbolizer --obj="$dll" --relative-address "$off" | grep -q "src/host/dll_main_win32.cpp:" ||
  fail "the DLL's debug link does not lead to the symbols file"
printf 'x' >> "$work/$name/$name.debug"
llvm-symbolizer --obj="$dll" --relative-address "$off" | grep -q "src/host/dll_main_win32.cpp:" &&
  fail "a changed symbols file was taken for the DLL's"

[ "$failed" -eq 0 ] || exit 1
echo "crash-symbol OK: $(wc -l < "$work/exports") exports named from $name.debug"
