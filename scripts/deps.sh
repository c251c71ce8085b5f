#!/usr/bin/env bash
# Installs what the project needs from Debian (and npm) when it is missing.
# Safe to run again: it installs nothing that is already there.
#   scripts/deps.sh              what building and testing need (CI)
#   scripts/deps.sh --training   also the data packages of the training pool of real voices and of
#                                the independent validation set (training/README.md); CI does not train
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source
  libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxtst-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev libpng-dev libjpeg-dev
  libflac-dev libvorbis-dev libogg-dev libfftw3-dev nettle-dev
  libeigen3-dev nlohmann-json3-dev libfplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  xvfb xauth
  pulseaudio pulseaudio-utils libasound2-plugins lame
  python3 python3-numpy python3-scipy python3-soundfile python3-torch python3-matplotlib
  espeak-ng sox flite libopenblas0-openmp
  festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts festvox-italp16k festvox-itapc16k
  festvox-ca-ona-hts festvox-czech-dita festvox-czech-krb festvox-czech-machac festvox-czech-ph
  festvox-suopuhe-lj festvox-suopuhe-mv festvox-ru
)

# Real recorded speech and noises, for training only (about 900 MB installed).
# Pool (training/synth/voices.py): game dialogue and voice packs, stamp descriptions, an input
# method's syllables, telephone prompts. Recorded noises for the denoiser's training (Tarnavel's
# dataset.py): a mechanical keyboard's key sounds, a game's transport and industry effects.
# Validation (training/heldout/build.py): other speakers and recorded ambiences and clicks, never
# read by the pool or the training noises.
TRAINING_PACKAGES=(
  fillets-ng-data fillets-ng-data-cs fillets-ng-data-nl hedgewars-data tuxpaint-stamps-default gcin-voice
  asterisk-prompt-it-menardi-wav asterisk-prompt-es-co asterisk-prompt-fr-armelle
  asterisk-core-sounds-en-wav asterisk-core-sounds-es-wav asterisk-core-sounds-fr-wav asterisk-core-sounds-it-wav
  asterisk-core-sounds-ru-wav
  bucklespring-data openttd-opensfx
  kajongg pocketsphinx-testdata lincity-ng-data tuxtype-data sound-theme-freedesktop
)
# Reserved for the team's own evaluation: never installed, whatever the lists above say.
RESERVED=(ktuberling-data klettres-data)
if [ "${1:-}" = "--training" ]; then
  for p in "${TRAINING_PACKAGES[@]}"; do
    for r in "${RESERVED[@]}"; do
      if [ "$p" = "$r" ]; then echo "refusing reserved package $p" >&2; exit 1; fi
    done
  done
  PACKAGES+=("${TRAINING_PACKAGES[@]}")
fi

# Node.js and npm may come from elsewhere than Debian (a newer build on PATH): only ask apt
# for them when there is no npm at all.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages the build embeds (fonts); installed into the project's node_modules.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$ROOT/package.json" ] && [ ! -d "$ROOT/node_modules" ]; then
  (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error 2>/dev/null || npm install --no-audit --no-fund --loglevel=error)
fi
