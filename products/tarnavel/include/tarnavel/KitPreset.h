#pragma once

#include <qv_ui/KitConfig.h>

namespace tarnavel
{
// What Tarnavel sets in the shared user-interface kit: its names in the About window and the
// settings file, the full theme colour scheme, and check-box toggle text sized 0.75 of the button
// height up to 12 pixels.
namespace kit
{
    inline constexpr const char* identifier = "Tarnavel"; // settings file, About-window focus rule
    inline constexpr const char* displayName = "Tarnavel";
    inline constexpr const char* version = "1.1.6";
}

inline quenvald::ui::KitConfig makeKitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = kit::identifier;
    config.product.displayName = kit::displayName;
    config.product.version = kit::version;
    config.product.mailSubject = "Tarnavel Version:"; // the version follows directly

    config.theme.fullColourScheme = true;
    config.theme.styledComboAndPopup = false;
    config.theme.toggleFontScale = 0.75f;
    config.theme.toggleFontCap = 12.0f;
    return config;
}
} // namespace tarnavel
