#!/usr/bin/env bash
# Installs the app's desktop entry, which starts the optimised tree's `kestrix` and makes it the
# handler of "myappzindle:" links: ${XDG_DATA_HOME:-~/.local/share}/applications/kestrix.desktop.
# Usage: scripts/install-desktop.sh [executable]   (default: the `kestrix` of build/release)
# The entry names the executable by its absolute path: install it again after moving the tree.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ]; then
  echo "usage: scripts/install-desktop.sh [executable]" >&2
  exit 2
fi

if [ $# -eq 1 ]; then
  executable="$1"
else
  executable="$(find build/release -maxdepth 3 -type f -name kestrix -perm -u+x -print -quit 2>/dev/null || true)"
fi
if [ -z "$executable" ] || [ ! -x "$executable" ] || [ -d "$executable" ]; then
  echo "install-desktop: no kestrix executable${executable:+ at $executable} (build it with scripts/build.sh)" >&2
  exit 1
fi
executable="$(realpath "$executable")"
# Desktop entries quote with double quotes and take some characters only escaped twice; a path
# with them is refused rather than written half-escaped.
case "$executable" in
  *[\"\`\$\\%]* | *$'\n'* | *$'\t'*)
    echo "install-desktop: cannot name $executable in a desktop entry (quote, backslash, \$, % or control character)" >&2
    exit 1 ;;
esac

folder="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/applications"
mkdir -p "$folder"
staging="$(mktemp "$folder/.kestrix.desktop.XXXXXX")"
trap 'rm -f "$staging"' EXIT
# sed replacement text: escape its own special characters (& and the delimiter).
sedText() { printf '%s' "$1" | sed -e 's/[&|]/\\&/g'; }
sed -e "s|@EXEC@|\"$(sedText "$executable")\"|" -e "s|@TRYEXEC@|$(sedText "$executable")|" \
  Kestrix/Desktop/kestrix.desktop.in > "$staging"
chmod 644 "$staging"
mv "$staging" "$folder/kestrix.desktop"
trap - EXIT
if command -v update-desktop-database > /dev/null; then
  update-desktop-database "$folder" || true
fi
if command -v xdg-mime > /dev/null; then
  xdg-mime default kestrix.desktop x-scheme-handler/myappzindle || true
fi
echo "install-desktop: installed $folder/kestrix.desktop"
