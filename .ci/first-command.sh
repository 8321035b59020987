#!/usr/bin/env bash
# CI: the README's first command (its first ```sh block, read at run time) as a new user meets it,
# run as written up to the app's start, headless: on a private X server (Xvfb), a private JACK
# server (dummy back end, 48 kHz) with a JACK MIDI source looping note 69, and a private HOME.
# Once the app's window shows, its output is recorded and the note must sound at 440 Hz; then the
# window is closed as a window manager closes it and the command must exit with 0 within 30 s.
# Everything started here is stopped, and its folders removed, on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."

window_minutes=75 # the build alone takes up to ~45 min on a slow 2-core machine
quit_seconds=30
rate=48000
note=69 hertz=440 cents=5
take_seconds=10 # the MIDI source loops 4 s with the note from 0.5 s for 1 s: two whole notes at least

say() { echo "first-command: $*"; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/kx-first-command.XXXXXX")"
log="$tmp/command.log"
server="kx-first-command-$$-${tmp##*.}"
xvfb="" jackd="" midiseq="" recorder="" command_pid="" group=""

alive() { [ -n "$1" ] && [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }

# TERM to a process (or a process group: -<pgid>), KILL after 15 s.
stop() {
  kill -TERM -- "$1" 2>/dev/null || return 0
  for _ in $(seq 150); do
    kill -0 -- "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "$1" 2>/dev/null || true
}

cleanup() {
  local status=$?
  set +e
  # The command's whole group, also what it left running after it ended.
  [ -z "$group" ] || stop "-$group"
  for pid in "$recorder" "$midiseq" "$jackd" "$xvfb"; do [ -z "$pid" ] || stop "$pid"; done
  # Semaphores of clients that outlived the server (jack_sem.<uid>_<server>_<client>).
  rm -f /dev/shm/*"_${server}_"*
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'say "interrupted" >&2; exit 130' INT
trap 'say "terminated" >&2; exit 143' TERM

# fail <reason> [log]: the reason on one line, then the log's tail.
fail() {
  say "FAILED: $1" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    echo "--- last lines of $(basename "$2")" >&2
    tail -n 40 "$2" >&2
  fi
  exit 1
}

# Collects the ended command's exit status into $status.
ended() {
  status=0
  wait "$command_pid" || status=$?
  command_pid=""
}

command="$(awk '/^```sh[[:space:]]*$/ { inside = 1; next } inside && /^```/ { exit } inside { print }' README.md)"
[ -n "$command" ] || fail "README.md holds no \`\`\`sh block"
say "the README's first command: $command"

# X: Xvfb picks a free display and writes its number to fd 3. -noreset: without it the server
# resets (and compiles its keymap again) whenever its last client leaves, i.e. at every poll below.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do
  grep -qx '[0-9]\+' "$tmp/display" 2>/dev/null && break
  alive "$xvfb" || { xvfb=""; fail "Xvfb exited" "$tmp/xvfb.log"; }
  sleep 0.1
done
grep -qx '[0-9]\+' "$tmp/display" || fail "Xvfb gave no display within 30 s" "$tmp/xvfb.log"
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY

# JACK: a server of this run's own name, which every program started from here uses.
export JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd -n "$server" --no-realtime -d dummy -r "$rate" -p 1024 >"$tmp/jackd.log" 2>&1 &
jackd=$!
for _ in $(seq 150); do
  [ "$(jack_wait --check 2>/dev/null | tail -n 1)" = running ] && break
  alive "$jackd" || { jackd=""; fail "jackd exited" "$tmp/jackd.log"; }
  sleep 0.1
done
[ "$(jack_wait --check 2>/dev/null | tail -n 1)" = running ] || fail "jackd accepted no client within 15 s" "$tmp/jackd.log"

ports_exist() {
  local listed
  listed="$(jack_lsp 2>/dev/null)" || return 1
  for port in "$@"; do grep -qxF "$port" <<<"$listed" || return 1; done
}

jack_midiseq kx-note "$((4 * rate))" "$((rate / 2))" "$note" "$rate" >"$tmp/midiseq.log" 2>&1 &
midiseq=$!
for _ in $(seq 100); do
  ports_exist kx-note:out && break
  alive "$midiseq" || { midiseq=""; fail "jack_midiseq exited" "$tmp/midiseq.log"; }
  sleep 0.1
done
ports_exist kx-note:out || fail "jack_midiseq's port did not appear within 10 s" "$tmp/midiseq.log"

# A new user's home: the installs and the app's settings land in it. The compiler cache stays.
export CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME QT_QPA_PLATFORM \
  KX_AUDIO_DEVICE KX_AUDIO_DEVICE_NAME KX_MIDI_BACKEND KX_RESOURCES_DIR KX_JACK_NO_AUTOCONNECT
# No session bus on the private display, and none of the machine's.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# The command in a process group of its own (a background job is no group leader: setsid does
# not fork, so the group's id is the job's pid).
setsid bash -c "$command" </dev/null >"$log" 2>&1 &
command_pid=$!
group=$command_pid
started=$SECONDS
say "started (output in $log); waiting up to $window_minutes min for the window"

window=""
next_report=$((SECONDS + 60))
while [ -z "$window" ]; do
  alive "$command_pid" || { ended; fail "the command exited with status $status before the window showed" "$log"; }
  [ "$SECONDS" -lt $((started + window_minutes * 60)) ] || fail "no window within $window_minutes min" "$log"
  if [ "$SECONDS" -ge "$next_report" ]; then
    say "$(((SECONDS - started) / 60)) min: $(tail -n 1 "$log" | cut -c1-150)"
    next_report=$((SECONDS + 60))
  fi
  window="$(xdotool search --onlyvisible --class kestrix 2>/dev/null | head -n 1)" || true
  [ -n "$window" ] || sleep 0.5
done
say "window $window shown after $((SECONDS - started)) s"

deadline=$((SECONDS + 60))
until ports_exist Kestrix:out_1 Kestrix:out_2; do
  alive "$command_pid" || { ended; fail "the command exited with status $status before its JACK ports appeared" "$log"; }
  [ "$SECONDS" -lt "$deadline" ] || fail "no ports Kestrix:out_1 and out_2 within 60 s of the window" "$log"
  sleep 0.2
done

take="$tmp/take.wav"
timeout -k 5 60 jack_rec -f "$take" -d "$take_seconds" -b 16 Kestrix:out_1 Kestrix:out_2 >"$tmp/jack_rec.log" 2>&1 &
recorder=$!
wait "$recorder" || { status=$?; recorder=""; fail "jack_rec failed (status $status)" "$tmp/jack_rec.log"; }
recorder=""
if ! measured="$(python3 .ci/pitch.py "$take" "$note" "$hertz" "$cents" 2>&1)"; then
  { cat "$log"; echo "--- JACK connections"; jack_lsp -c 2>&1; echo "--- the take"; echo "$measured"; } >"$tmp/heard.log" || true
  fail "$(tail -n 1 <<<"$measured")" "$tmp/heard.log"
fi
say "the take: $measured"

# Xvfb runs no window manager: the close it would send is sent from here.
python3 .ci/close-window.py "$window" >"$tmp/close.log" 2>&1 || fail "the window close could not be sent" "$tmp/close.log"
closed=$SECONDS
while alive "$command_pid"; do
  if [ "$SECONDS" -ge $((closed + quit_seconds)) ]; then
    shown=""
    xdotool getwindowname "$window" >/dev/null 2>&1 && shown=", the window still shown"
    fail "the command still runs $quit_seconds s after the window close$shown" "$log"
  fi
  sleep 0.2
done
ended
[ "$status" -eq 0 ] || fail "the command exited with status $status after the window close" "$log"

[ -f "$HOME/.lv2/kestrix.lv2/manifest.ttl" ] || fail "no LV2 bundle in the new home's ~/.lv2" "$log"
[ -f "$HOME/.local/share/applications/kestrix.desktop" ] || fail "no desktop entry in the new home" "$log"
say "passed: the window closed, the command exited with 0 in $((SECONDS - closed)) s"
