#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]. Creates the prefix on first use and keeps a
# wineserver up for 30 s after its last client. Both happen under a lock, so parallel tests wait
# for one another, and with the standard streams on /dev/null: Wine's service processes inherit
# the handles of the process that starts them, and would otherwise hold a test's output pipe open
# until the server exits.
set -eu
prefix=$1; shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
pidfile=$prefix.server-pid

server_up() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

if [ ! -f "$prefix/.nz-ready" ] || ! server_up; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.nz-ready" ]; then
    rm -rf "$prefix"
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w
    # No window manager under Xvfb: let Wine draw frames itself.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w
    touch "$prefix/.nz-ready"
  fi
  if ! server_up; then
    # fd 9 holds the lock: the server and the services must not inherit it.
    setsid wineserver -f -p30 </dev/null >/dev/null 2>&1 9>&- &
    server=$!
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    # Published only now: a process that sees the server up must find the services running.
    echo "$server" >"$pidfile"
  fi
  exec 9>&-
fi
exec wine "$@"
