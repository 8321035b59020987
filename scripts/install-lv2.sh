#!/usr/bin/env bash
# Installs the LV2 bundle of the optimised tree (build/release/lv2/kestrix.lv2), building it first
# when it is missing. Usage: scripts/install-lv2.sh [prefix]
#   no prefix  ~/.lv2/kestrix.lv2
#   prefix     <prefix>/lib/lv2/kestrix.lv2
# A bundle installed before is replaced whole: the new one is copied beside it and renamed over it.
# The installed kestrix.so and kestrix_ui.so carry no debug information (build/release/lv2/
# kestrix.lv2/<module>.debug keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: scripts/install-lv2.sh [prefix]" >&2
  exit 2
fi

bundle="build/release/lv2/kestrix.lv2"
if [ ! -f "$bundle/kestrix.so" ] || [ ! -f "$bundle/kestrix_ui.so" ] || [ ! -f "$bundle/manifest.ttl" ] ||
  [ ! -f "$bundle/kestrix.ttl" ]; then
  scripts/build.sh release --target kestrix_lv2 kestrix_lv2_screens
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
# The installed modules are stripped; their debug information stays in the build tree
# (<module>.debug beside each), which the stripped copy names for debuggers.
for module in kestrix.so kestrix_ui.so; do
  objcopy --only-keep-debug "$bundle/$module" "$bundle/$module.debug"
  rm -f "$staging/$module.debug"
  objcopy --strip-debug --strip-unneeded --add-gnu-debuglink="$bundle/$module.debug" "$staging/$module"
done
chmod 755 "$staging"
rm -rf "$target.old"
if [ -e "$target" ]; then
  mv "$target" "$target.old"
fi
mv "$staging" "$target"
rm -rf "$target.old"
echo "install-lv2: installed $target"
