#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, for the end-to-end tests.
#
#   tools/wine-run.sh start           make the prefix if needed and keep wineserver alive
#   tools/wine-run.sh PROGRAM [ARG..] run PROGRAM (starts as above first if needed)
#   tools/wine-run.sh stop            end wineserver and every process of the prefix
#
# WINEPREFIX must be set, to a folder of its own (a temp folder: everything in it is Wine's).
# Wine's own output (making the prefix, wineserver, the processes Wine starts for itself) goes
# to $WINEPREFIX/wine.log, never to the caller: a pipe of the caller's held open by wineserver
# would keep it waiting for as long as the server lives. The program itself gets the caller's
# stdin, stdout and stderr, and its exit status is returned. Wine makes the program's standard
# error from the same descriptor its loader writes to, so the two cannot be told apart inside
# one process; WINEDEBUG=-all keeps the loader quiet, and what it still prints there (a crash
# report, a missing DLL) is about this run and belongs on the caller's stderr. A program that
# reads a console key makes Wine start explorer.exe for the desktop with the program's handles;
# it holds the caller's stderr about a second longer than the program runs.
#
# PIXPORT_WINE_TIMEOUT: seconds a run may take (default 60); it is then stopped (status 124).
# PIXPORT_WINEDEBUG: Wine's debug channels for the runs (default -all), for looking into Wine.
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: set WINEPREFIX to a folder of its own, e.g. WINEPREFIX=\$(mktemp -d)/prefix" >&2
  exit 125
fi
case $WINEPREFIX in /*) ;; *) WINEPREFIX=$PWD/$WINEPREFIX ;; esac
export WINEPREFIX WINEARCH=win64 WINEDEBUG=${PIXPORT_WINEDEBUG:--all}
# No Mono or Gecko install prompts, and no display: the programs here are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

log=$WINEPREFIX/wine.log
pidfile=$WINEPREFIX/wineserver.pid

# The wineserver of this prefix: its environment names the prefix.
find_server() {
  local dir pid comm
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    read -r comm 2>/dev/null <"$dir/comm" || continue
    case $comm in wineserver*) ;; *) continue ;; esac
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      process_alive "$pid" && { echo "$pid"; return 0; }
  done
  return 1
}

process_alive() {  # alive and not a zombie
  local _pid _comm state
  read -r _pid _comm state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ] && [ "$state" != X ]
}

server_alive() {
  local pid
  [ -r "$pidfile" ] && read -r pid <"$pidfile" && [ -n "$pid" ] && process_alive "$pid"
}

start() {
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    server_alive && exit 0
    # wineserver -p stays until wineserver -k; it goes to the background by itself.
    wineserver -p </dev/null >>"$log" 2>&1 || true
    local tries=0
    until find_server >"$pidfile"; do
      if [ $((tries += 1)) -gt 50 ]; then
        echo "wine-run: wineserver did not start; see $log" >&2
        exit 1
      fi
      sleep 0.1
    done
    # Boot the prefix now (making it first if needed): the first program run after a server
    # start would otherwise start services.exe and the rest itself, and they would keep that
    # run's stdout and stderr open for as long as the server lives. Any program boots it, once;
    # an explicit "wineboot --init" on top would start a second services.exe, after which
    # starting the RPC service (wanted by explorer.exe, which a console program starts when it
    # reads a key) times out after 10 seconds.
    timeout -k 10 300 wine cmd.exe /c exit </dev/null >>"$log" 2>&1 ||
      { echo "wine-run: booting the prefix failed; see $log" >&2; exit 1; }
  ) 9>>"$WINEPREFIX/.lock"
}

case ${1:-} in
  start) start ;;
  stop)
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k </dev/null >>"$log" 2>&1 || true
      timeout 30 wineserver -w </dev/null >>"$log" 2>&1 || true
      rm -f "$pidfile"
    fi
    ;;
  "") echo "usage: wine-run.sh start | stop | PROGRAM [ARGS...]" >&2; exit 125 ;;
  *)
    server_alive || start
    # A program that reads the terminal must stay in its foreground process group.
    fg=()
    [ -t 0 ] && fg=(--foreground)
    exec timeout "${fg[@]}" -k 5 "${PIXPORT_WINE_TIMEOUT:-60}" wine "$@"
    ;;
esac
