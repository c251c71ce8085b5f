#!/usr/bin/env bash
# One command from a fresh Debian machine to installed plug-ins:
# installs what is missing, builds every deliverable in Release, installs the VST3
# bundles into ~/.vst3 and the applications into ~/.local/bin.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${AAX_SDK_PATH:+-DAAX_SDK_PATH="$AAX_SDK_PATH"}
cmake --build "$BUILD" --parallel "$(nproc)"
mkdir -p "$HOME/.vst3" "$HOME/.local/bin"
shopt -s nullglob
for b in "$BUILD"/plugins/*_artefacts/Release/VST3/*.vst3; do
  rm -rf "$HOME/.vst3/$(basename "$b")"
  cp -r "$b" "$HOME/.vst3/"
  echo "Installed $(basename "$b") into ~/.vst3"
done
for a in "$BUILD"/apps/*/*_artefacts/Release/*; do
  if [ -f "$a" ] && [ -x "$a" ]; then cp "$a" "$HOME/.local/bin/"; echo "Installed $(basename "$a") into ~/.local/bin"; fi
done
