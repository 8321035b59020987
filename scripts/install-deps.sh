#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run. Idempotent:
# packages already present are left alone, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache git pkg-config lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # memcheck, run over the stack language's tests in the release tree
  valgrind
  # audio devices (JACK server, client library, jack_rec and jack_lsp) and sound files
  jackd2 libjack-jackd2-dev libsndfile1-dev
  # the PulseAudio device (libpulse), and the daemon and pactl its tests start privately
  libpulse-dev pulseaudio pulseaudio-utils
  # the sampler's compressed sample files
  libwavpack-dev
  # MIDI: the ALSA sequencer and aseqdump for its test where /dev/snd/seq exists (JACK MIDI
  # comes with the JACK packages, jack_midiseq and jack_midi_dump with jackd2)
  libasound2-dev alsa-utils
  # FFTs of the DSP module library's table generators
  libkissfft-dev
  # JSON records (wave tables, presets, settings)
  nlohmann-json3-dev
  # the sample-set module's INI index files; MD5 digests (OpenSSL's libcrypto)
  libinih-dev libssl-dev
  # Unicode case folding for name ordering and the mailing-list hash
  libicu-dev
  # sample-rate conversion (files read in another format, the converter, the varispeed)
  libsamplerate0-dev
  # the shared beat timeline with other programs on the network (header-only)
  ableton-link-dev
  # physical-model instruments, and the raw wave tables they read (embedded at build time)
  libstk-dev stk
  # peers measured beside our modules and voices in the benchmarks; sox and soxi also check
  # the files the tests write
  libcsound64-dev libfluidsynth-dev timgm6mb-soundfont sox sndfile-tools
  # the fluidsynth program, which renders the SoundFonts the system sampler's preset tests write
  fluidsynth
  # XML property lists (the system sampler's presets) and xmllint, which checks the ones written
  libxml2-dev libxml2-utils
  # python3-mido reads the MIDI files the tests and the MIDI file benchmark write
  python3-mido
  # the mailing-list client's HTTPS requests and the system's trust store it verifies against
  # (not pulled in without recommends); the loopback HTTPS server of its tests
  libcurl4-openssl-dev ca-certificates libcpp-httplib-dev
  # WavPack sample files for the sampler's tests (wavpack, wvunpack) and JSON peer (jq)
  wavpack jq
  # the General MIDI sound font the sampled sound sets are rendered from at build time (MIT)
  fluid-soundfont-gm
  # integrated loudness (ITU-R BS.1770) of the factory presets' renders
  libebur128-dev
  # LV2's headers (atoms, MIDI, time, URIDs), which the plug-in glue reads host events with
  lv2-dev
  # a Turtle parser (serdi) the tests read the LV2 bundle's generated text with, and the
  # validator (sord_validate, which lv2-dev's lv2_validate runs) the bundle is checked with
  serdi sordi
  # LV2 hosts the plug-in's tests load the bundle with: lilv's library, lv2info, jalv
  liblilv-dev lilv-utils jalv
  # installed LV2 plug-ins the audio-unit host's tests list, load and play
  mda-lv2 swh-lv2 x42-plugins
  # a private X server, input on it and window look-ups: the plug-in's screens in a real host,
  # the app's window closed and Ctrl+Q pressed from outside
  xvfb xdotool x11-utils
  # the screens: Qt 6 Widgets and Qt Test (its offscreen platform comes with libqt6gui6)
  qt6-base-dev
  # the screens' fonts: a sans with a condensed face (DejaVu) and colour emoji (the display's
  # dot-matrix face is the project's own, made at run time)
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-color-emoji
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
