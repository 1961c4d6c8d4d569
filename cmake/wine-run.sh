#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]. Creates the prefix on first use (under a lock,
# so parallel tests wait for one another) and keeps a wineserver up for 30 s after the last client.
set -eu
prefix=$1; shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
if [ ! -f "$prefix/.nz-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.nz-ready" ]; then
    rm -rf "$prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    # No window manager under Xvfb: let Wine draw frames itself.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    touch "$prefix/.nz-ready"
  fi
  exec 9>&-
fi
wineserver -p30 >/dev/null 2>&1 || true
exec wine "$@"
