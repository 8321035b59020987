#!/usr/bin/env bash
# Installs the LV2 bundle of the optimised tree (build/release/lv2/kestrix.lv2), building it first
# when it is missing. Usage: scripts/install-lv2.sh [prefix]
#   no prefix  ~/.lv2/kestrix.lv2
#   prefix     <prefix>/lib/lv2/kestrix.lv2
# A bundle installed before is replaced whole: the new one is copied beside it and renamed over it.
# The installed kestrix.so carries no debug information (build/release/lv2/kestrix.lv2/
# kestrix.so.debug keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: scripts/install-lv2.sh [prefix]" >&2
  exit 2
fi

bundle="build/release/lv2/kestrix.lv2"
if [ ! -f "$bundle/kestrix.so" ] || [ ! -f "$bundle/manifest.ttl" ] || [ ! -f "$bundle/kestrix.ttl" ]; then
  scripts/build.sh release --target kestrix_lv2
fi

if [ $# -eq 1 ]; then
  folder="$1/lib/lv2"
else
  folder="${HOME:?HOME is not set}/.lv2"
fi
target="$folder/kestrix.lv2"
mkdir -p "$folder"
staging="$(mktemp -d "$folder/.kestrix.lv2.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
cp -R "$bundle/." "$staging/"
# The installed module is stripped; its debug information stays in the build tree
# (kestrix.so.debug beside the module), which the stripped copy names for debuggers.
objcopy --only-keep-debug "$bundle/kestrix.so" "$bundle/kestrix.so.debug"
rm -f "$staging/kestrix.so.debug"
objcopy --strip-debug --strip-unneeded --add-gnu-debuglink="$bundle/kestrix.so.debug" "$staging/kestrix.so"
chmod 755 "$staging"
rm -rf "$target.old"
if [ -e "$target" ]; then
  mv "$target" "$target.old"
fi
mv "$staging" "$target"
rm -rf "$target.old"
echo "install-lv2: installed $target"
