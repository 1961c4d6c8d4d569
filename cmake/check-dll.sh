#!/usr/bin/env bash
# Checks that a filter DLL imports only Windows system DLLs, exports exactly the four COM server
# entries, and holds no aligned 32- or 64-byte vector move: Windows keeps the stack 16-byte (x64)
# or 4-byte (x86) aligned, and GCC does not realign it for AVX and AVX-512 spills (nz_simd_sources
# makes them unaligned).
set -eu
dll=$1; objdump=${2:-objdump}
dump=$("$objdump" -p "$dll")
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|comctl32|shell32|shlwapi|msvcrt|winmm|uuid|rpcrt4|comdlg32|version|quartz|windowscodecs|api-ms-win-crt-[a-z0-9-]+|ntdll)\.dll$'
status=0
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for d in $imports; do
  if ! printf '%s\n' "$d" | grep -Eq "$allowed"; then
    echo "FAIL: $dll imports non-system DLL $d"; status=1
  fi
done
exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[[:space:]]*\[/{print $NF;next} f&&!/^[[:space:]]*\[/{f=0}' | sort | tr '\n' ' ')
want='DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer '
if [ "$exports" != "$want" ]; then
  echo "FAIL: $dll exports '$exports', expected '$want'"; status=1
fi
aligned=$("$objdump" -d "$dll" | grep -E 'vmov(dqa|dqa32|dqa64|aps|apd)[[:space:]].*%[yz]mm' | head -n 3 || true)
if [ -n "$aligned" ]; then
  echo "FAIL: $dll has aligned 32- or 64-byte moves, e.g.:"; printf '%s\n' "$aligned"; status=1
fi
[ $status -eq 0 ] && echo "ok: imports [$(echo $imports)] exports [$exports]"
exit $status
