#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Everything a product may vary in the shared kit, in one place. Each editor fills one
    of these and passes it to the kit classes it builds; the defaults are the kit's own
    values (the full theme, the 50-pixel knob value box, the 700-sample waveform). */
struct KitConfig
{
    struct Product
    {
        juce::String identifier { "BrisquelPro" };   // settings file name, focus rule of the About window
        juce::String displayName { "Brisquel Pro" }; // shown in the About window
        juce::String version { "1.0.5" };
        juce::String mailSubject { "Brisquel Pro  Version:" }; // followed directly by the version
        juce::String contactAddress { "support@quenvald.com" };
        juce::String webHost { "www.quenvald.com" };
        juce::StringArray noticeLines { "Copyright 2021 Quenvald",
                                        "All rights reserved.",
                                        "",
                                        "VST is a trademark of Steinberg." };
    };

    struct Theme
    {
        bool fullColourScheme = true;        // false: only the six basic colour ids are set
        bool styledComboAndPopup = true;     // false: combo boxes and popup menus draw as LookAndFeel_V4
        float toggleFontScale = 0.8f;        // toggle text font = scale * height ...
        float toggleFontCap = 0.0f;          // ... capped at this height when > 0
    };

    struct Knob
    {
        int textBoxWidth = 50;
        int textBoxHeight = 12;
        float captionFontHeight = 12.0f;
    };

    struct Waveform
    {
        int samplesPerPoint = 700;
        int timerIntervalMs = 45;
        bool repaintWhileInactive = false;   // true: every tick repaints, whatever `active` says
    };

    Product product;
    Theme theme;
    Knob knob;
    Waveform waveform;

    /** The reverb remover's extended edition: the kit's own values. */
    static KitConfig brisquelPro() { return {}; }

    /** The reverb remover: six theme colours, framework combo boxes and popup menus, toggle
        text capped at 12 pixels, a 60-pixel knob value box with 14-pixel captions, and a
        512-sample waveform repainting every 50 ms whether shown or not. */
    static KitConfig brisquel()
    {
        KitConfig c;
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
};

} // namespace quenvald::ui
