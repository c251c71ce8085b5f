#pragma once

#include <qv_ui/KitConfig.h>

namespace uitest
{
/** The reverb remover's kit settings, for the kit's tests until that product has a folder of
    its own: six theme colours, framework combo boxes and popup menus, toggle text capped at
    12 pixels, a 60-pixel knob value box with 14-pixel captions, and a 512-sample waveform
    repainting every 50 ms whether shown or not. */
inline quenvald::ui::KitConfig brisquelKit()
{
    quenvald::ui::KitConfig c;
    c.product.identifier = "Brisquel";
    c.product.displayName = "Brisquel";
    c.product.version = "1.1.6";
    c.product.mailSubject = "Fennrik Version:";
    c.theme.fullColourScheme = false;
    c.theme.styledComboAndPopup = false;
    c.theme.toggleFontScale = 0.75f;
    c.theme.toggleFontCap = 12.0f;
    c.knob.textBoxWidth = 60;
    c.knob.captionFontHeight = 14.0f;
    c.waveform.samplesPerPoint = 512;
    c.waveform.timerIntervalMs = 50;
    c.waveform.repaintWhileInactive = true;
    return c;
}

/** A product's names as the reverb remover's extended edition sets them. */
inline quenvald::ui::KitConfig brisquelProKit()
{
    quenvald::ui::KitConfig c;
    c.product.identifier = "BrisquelPro";
    c.product.displayName = "Brisquel Pro";
    c.product.version = "1.0.5";
    c.product.mailSubject = "Brisquel Pro  Version:";
    c.product.algorithmCaption = "Brisquel Pro Algorithm";
    return c;
}
} // namespace uitest
