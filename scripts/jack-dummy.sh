#!/usr/bin/env bash
# Starts or stops a JACK server with the dummy back end for the tests.
# Usage: scripts/jack-dummy.sh start|stop
#   start  when no server answers, starts `jackd --no-realtime -d dummy -r 48000 -p 256` in the
#          background and waits (at most 15 s) until it accepts clients; records its pid
#   stop   stops the server that start started, and nothing else
# The server is JACK's default one, or $JACK_DEFAULT_SERVER when set.
set -euo pipefail

server="${JACK_DEFAULT_SERVER:-default}"
state="${TMPDIR:-/tmp}/kx-jack-dummy-$(id -u)-$server"
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1

running() { [ "$(jack_wait --check 2>/dev/null | tail -n 1)" = running ]; }

# Whether the process lives (a zombie does not count).
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }

# The pid that start recorded, if that process is still a jackd.
ours() {
  [ -f "$state.pid" ] || return 1
  local pid
  pid="$(cat "$state.pid")"
  alive "$pid" && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = jackd ] && echo "$pid"
}

case "${1:-}" in
  start)
    if running; then
      echo "jack-dummy: server '$server' already running"
      exit 0
    fi
    jackd --no-realtime -d dummy -r 48000 -p 256 >"$state.log" 2>&1 &
    pid=$!
    echo "$pid" >"$state.pid"
    for _ in $(seq 150); do
      if running; then
        echo "jack-dummy: started server '$server' (pid $pid)"
        exit 0
      fi
      alive "$pid" || break
      sleep 0.1
    done
    echo "jack-dummy: jackd did not accept clients; its output:" >&2
    cat "$state.log" >&2
    kill "$pid" 2>/dev/null || true
    rm -f "$state.pid"
    exit 1
    ;;
  stop)
    if pid="$(ours)"; then
      kill "$pid"
      for _ in $(seq 50); do
        alive "$pid" || break
        sleep 0.1
      done
      if alive "$pid"; then kill -9 "$pid"; fi
      echo "jack-dummy: stopped server '$server' (pid $pid)"
    fi
    rm -f "$state.pid" "$state.log"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
