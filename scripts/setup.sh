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
# Deliverables only: the bundles and programs under plugins/ and apps/ (test fixtures live elsewhere).
while IFS= read -r -d '' b; do
  rm -rf "$HOME/.vst3/$(basename "$b")"
  cp -r "$b" "$HOME/.vst3/"
  echo "Installed $(basename "$b") into ~/.vst3"
done < <(find "$BUILD/plugins" -type d -name "*.vst3" -path "*_artefacts/Release/VST3/*" -prune -print0 2>/dev/null)
while IFS= read -r -d '' a; do
  cp "$a" "$HOME/.local/bin/"
  echo "Installed $(basename "$a") into ~/.local/bin"
done < <(find "$BUILD/apps" -type f -executable -path "*_artefacts/Release/Standalone/*" -print0 2>/dev/null)
