#pragma once

#include <qv_ui/KitConfig.h>

#include <ModelManagerSettings.h>

namespace brisquelpro
{
// What BrisquelPro sets in the shared user-interface kit: its names in the About window, the
// settings file and the settings window; the full theme, the 50 x 12 knob value box with
// 12-pixel captions and the 700-sample waveform ticking every 45 ms, written out so that the
// editor keeps its look whatever the kit's defaults become.
namespace kit
{
    inline constexpr const char* identifier = "BrisquelPro"; // settings file, About-window focus rule
    inline constexpr const char* displayName = "Brisquel Pro";
    inline constexpr const char* version = "1.0.5";
}

inline quenvald::ui::KitConfig makeKitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = kit::identifier;
    config.product.displayName = kit::displayName;
    config.product.version = kit::version;
    config.product.mailSubject = "Brisquel Pro  Version:"; // two blanks, then the version follows directly
    config.product.algorithmCaption = "Brisquel Pro Algorithm";

    config.theme.fullColourScheme = true;
    config.theme.styledComboAndPopup = true;
    config.theme.toggleFontScale = 0.8f;
    config.theme.toggleFontCap = 0.0f;

    config.knob.textBoxWidth = 50;
    config.knob.textBoxHeight = 12;
    config.knob.captionFontHeight = 12.0f;

    config.waveform.samplesPerPoint = 700;
    config.waveform.timerIntervalMs = 45;
    config.waveform.repaintWhileInactive = false;
    return config;
}

// Models folder <app data>/Quenvald/BrisquelPro/Models, files "*.qvnd", product code sent to
// the model server "BrisquelPro".
inline quenvald::ui::ModelManagerSettings makeModelManagerSettings()
{
    return quenvald::ui::ModelManagerSettings::forProduct ("BrisquelPro", "BrisquelPro", ".qvnd");
}
} // namespace brisquelpro
