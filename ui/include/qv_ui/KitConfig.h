#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Everything a product may vary in the shared kit, in one place. Each editor fills one
    of these and passes it to the kit classes it builds. The defaults name no product (empty
    identifier and name, a bare mail subject, a plain algorithm caption); the theme, knob and
    waveform defaults are the kit's own values (the full theme, the 50-pixel knob value box,
    the 700-sample waveform). A product keeps its own filled-in copy in its own folder. */
struct KitConfig
{
    struct Product
    {
        juce::String identifier;                    // settings file name, focus rule of the About window
        juce::String displayName;                   // shown in the About window after the maker's name
        juce::String version;
        juce::String mailSubject { "Version:" };    // followed directly by the version
        bool escapeMailSubject = false;             // true: the subject is percent-encoded in the link
        juce::String algorithmCaption { "Algorithm" }; // the settings window's automatic-algorithm toggle
        // The About window closes when the focus goes to something named `identifier`: false
        // looks at the active top-level window, true at the component that now holds the focus.
        bool aboutFocusRuleOnFocusedComponent = false;
        juce::String contactAddress { "support@quenvald.com" };
        juce::String webHost { "www.quenvald.com" };
        juce::StringArray noticeLines { "Copyright 2021 Quenvald",
                                        "All rights reserved.",
                                        "",
                                        "VST PlugIn Technology by Steinberg Media Technologies" };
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
        // A knob drawn lower than this many pixels keeps the full radius min(h/2, w/2) - 3 instead
        // of 2 pixels less (0: every knob is 2 pixels smaller).
        int fullRadiusBelowHeight = 0;
        int decimals = 1;                    // decimal places the value box shows
        juce::String suffix { "dB" };
        juce::uint32 background = 0xff0f0f0f; // Slider::backgroundColourId
        bool captionAbove = false;           // true: the caption is attached above the knob from the start
    };

    struct Switch
    {
        float captionFontHeight = 14.0f;
        float captionBand = 16.0f;           // height of the caption's strip at the top
        float iconTop = 17.0f;               // the icon is a square from here down to the bottom edge
    };

    struct Waveform
    {
        int samplesPerPoint = 700;
        int timerIntervalMs = 45;
        int shownIntervalMs = 45;            // the signal view restarts the timer at this when it shows the waveform
        bool repaintWhileInactive = false;   // true: every tick repaints, whatever `active` says
        bool signedLinear = false;           // true: signed min/max bands on a linear scale centred on zero
    };

    Product product;
    Theme theme;
    Knob knob;
    Switch bypassSwitch;
    Waveform waveform;
};

/** The form both preamplifier products build: only the six basic theme colours, the framework's
    combo boxes and popup menus, toggle text at 0.75 of the height capped at 12 pixels, a knob with
    a 60 x 12 value box of two decimals, no suffix, a transparent background and a 16-pixel
    caption above it, and a bypass switch with a 12-pixel caption in a 15-pixel strip. The
    product fills in its own names. */
inline KitConfig makePreamplifierKitConfig()
{
    KitConfig c;
    c.theme.fullColourScheme = false;
    c.theme.styledComboAndPopup = false;
    c.theme.toggleFontScale = 0.75f;
    c.theme.toggleFontCap = 12.0f;
    c.knob.textBoxWidth = 60;
    c.knob.textBoxHeight = 12;
    c.knob.captionFontHeight = 16.0f;
    c.knob.decimals = 2;
    c.knob.suffix = {};
    c.knob.background = 0x000f0f0f;
    c.knob.captionAbove = true;
    c.bypassSwitch.captionFontHeight = 12.0f;
    c.bypassSwitch.captionBand = 15.0f;
    c.bypassSwitch.iconTop = 15.0f;
    return c;
}

} // namespace quenvald::ui
