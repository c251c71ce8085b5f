#pragma once

#include "drevnik/ModelFile.h"

#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/KitConfig.h>

#include <ModelManagerSettings.h>

namespace drevnik
{
// What Drevnik sets in the shared user-interface kit: its names in the About window and the
// settings file, toggle text at 0.75 of the height capped at 12 pixels, and the waveform of
// 700 samples per point as signed min/max bands on a linear scale, repainting on every tick
// (60 ms; 40 ms while it is shown).
namespace kit
{
    inline constexpr const char* identifier = "Drevnik"; // settings file, About-window focus rule
    inline constexpr const char* displayName = "Drevnik";
    inline constexpr const char* version = "1.6.5";
}

inline quenvald::ui::KitConfig makeKitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = kit::identifier;
    config.product.displayName = kit::displayName;
    config.product.version = kit::version;
    config.product.mailSubject = "Drevnik Version:"; // the version follows directly
    config.product.aboutFocusRuleOnFocusedComponent = true;

    config.theme.fullColourScheme = true;
    config.theme.styledComboAndPopup = true;
    config.theme.toggleFontScale = 0.75f;
    config.theme.toggleFontCap = 12.0f;

    config.knob.textBoxWidth = 50;
    config.knob.textBoxHeight = 12;
    config.knob.captionFontHeight = 12.0f;

    config.waveform.samplesPerPoint = 700;
    config.waveform.timerIntervalMs = 60;
    config.waveform.shownIntervalMs = 40;
    config.waveform.repaintWhileInactive = true;
    config.waveform.signedLinear = true;
    return config;
}

// Drevnik's gain display: bins from 4, a 10-pixel inset, grid lines at alpha 0x66, handle lines
// in 0xffa0a0a0 without a frame, the low handle's tip from 200 Hz, and the curve as one 2-pixel
// cyan stroke (no glow, no peak hold).
inline quenvald::ui::GainVisualizerStyle makeGainVisualizerStyle()
{
    quenvald::ui::GainVisualizerStyle style;
    style.firstBin = 4;
    style.horizontalMargin = 10;
    style.gridLineAlpha = 0x66;
    style.handleLineColour = 0xffa0a0a0;
    style.handleOutline = false;
    style.lowTipMinimumHz = 200.0f;
    style.peakHoldAndGlow = false;
    return style;
}

// Models folder <app data>/Quenvald/Drevnik/Models, files "*.qvnd2", product code sent to the
// model server "Drevnik2".
inline quenvald::ui::ModelManagerSettings makeModelManagerSettings()
{
    return modelfiles::modelManagerSettings();
}
} // namespace drevnik
