#pragma once

#include <qv_ui/KitConfig.h>

namespace brisquel
{
// What Brisquel sets in the shared user-interface kit: its names in the About window and the
// settings file; only the six basic theme colours, the framework's own combo boxes and popup
// menus, toggle text sized 0.75 of the button height up to 12 pixels; a 60 x 12 knob value box
// with 14-pixel captions; a waveform of 512 samples per point that ticks every 50 ms and
// repaints on every tick, shown or not.
namespace kit
{
    inline constexpr const char* identifier = "Brisquel"; // settings file, About-window focus rule
    inline constexpr const char* displayName = "Brisquel";
    inline constexpr const char* version = "1.1.6";
}

inline quenvald::ui::KitConfig makeKitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = kit::identifier;
    config.product.displayName = kit::displayName;
    config.product.version = kit::version;
    config.product.mailSubject = "Fennrik Version:"; // the version follows directly

    config.theme.fullColourScheme = false;
    config.theme.styledComboAndPopup = false;
    config.theme.toggleFontScale = 0.75f;
    config.theme.toggleFontCap = 12.0f;

    config.knob.textBoxWidth = 60;
    config.knob.textBoxHeight = 12;
    config.knob.captionFontHeight = 14.0f;

    config.waveform.samplesPerPoint = 512;
    config.waveform.timerIntervalMs = 50;
    config.waveform.repaintWhileInactive = true;
    return config;
}
} // namespace brisquel
