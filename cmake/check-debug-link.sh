#!/usr/bin/env bash
# Checks a shipped DLL: no debug sections of its own, and a debug link naming DLL.debug beside it
# with that file's CRC-32, which holds the debug information.
# Usage: check-debug-link.sh DLL OBJDUMP OBJCOPY
set -eu
dll=$1; objdump=$2; objcopy=$3
debug=$dll.debug
status=0
if "$objdump" -h "$dll" | grep -q ' \.debug_'; then
  echo "FAIL: $dll still has debug sections"; status=1
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$objcopy" --dump-section .gnu_debuglink="$tmp/link" "$dll" "$tmp/copy" 2>/dev/null || true
if [ ! -s "$tmp/link" ]; then
  echo "FAIL: $dll has no debug link"; exit 1
fi
# The link: the file name, NUL-padded to 4 bytes, then its CRC-32 (little-endian).
name=$(head -c "$(($(stat -c %s "$tmp/link") - 4))" "$tmp/link" | tr -d '\0')
want=$(basename "$debug")
if [ "$name" != "$want" ]; then
  echo "FAIL: $dll links to '$name', expected '$want'"; status=1
fi
linked=$(tail -c 4 "$tmp/link" | od -An -tx1 | tr -d ' \n')
# gzip's trailer holds the CRC-32 of its input, little-endian like the link's.
actual=$(gzip -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
if [ "$linked" != "$actual" ]; then
  echo "FAIL: the link's CRC $linked is not that of $debug ($actual)"; status=1
fi
if ! "$objdump" -h "$debug" | grep -q ' \.debug_info'; then
  echo "FAIL: $debug holds no debug information"; status=1
fi
[ $status -eq 0 ] && echo "ok: $(basename "$dll") $(stat -c %s "$dll") bytes, debug link to $want (CRC $actual)"
exit $status
