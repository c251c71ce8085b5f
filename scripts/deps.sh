#!/usr/bin/env bash
# Installs what the project needs from Debian (and npm) when it is missing.
# Safe to run again: it installs nothing that is already there.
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
