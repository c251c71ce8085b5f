#!/usr/bin/env bash
# Renders every product's editor through its real VST3 bundle in qv_vst3host: at UI size 1x,
# at the product's larger UI size where it has one (the settings file's "ui_scaling" = "2x"),
# and at 1x with the About window opened by a click on the title. Writes
# docs/<product>/vst3_editor_1x.png, vst3_editor_2x.png and vst3_about.png.
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" tools/vst3host/editor_snapshots.sh [build] [docs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
DOCS="${2:-$ROOT/docs}"
HOST="$BUILD/tools/vst3host/qv_vst3host"

# product  bundle name  has a larger UI size
PRODUCTS="brisquel:Brisquel:1 brisquelpro:BrisquelPro:1 casmirel:Casmirel:0 drevnik:Drevnik:1 tarnavel:Tarnavel:1 ulvento:Ulvento:1 zerrina:Zerrina:0"

for entry in $PRODUCTS; do
    IFS=: read -r dir name scaled <<< "$entry"
    bundle="$BUILD/plugins/$dir/${name}_artefacts/Release/VST3/$name.vst3"
    out="$DOCS/$dir"
    mkdir -p "$out"
    home="$(mktemp -d)"

    HOME="$home" "$HOST" "$bundle" snapshot "$out/vst3_editor_1x.png"
    HOME="$home" "$HOST" "$bundle" snapshot "$out/vst3_about.png" --click 100,45

    if [ "$scaled" = 1 ]; then
        mkdir -p "$home/.config/Quenvald"
        printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="ui_scaling" val="2x"/>\n</PROPERTIES>\n' \
            > "$home/.config/Quenvald/$name.settings"
        HOME="$home" "$HOST" "$bundle" snapshot "$out/vst3_editor_2x.png"
    fi
    rm -rf "$home"
done
