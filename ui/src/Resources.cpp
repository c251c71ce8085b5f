#include "qv_ui/Resources.h"
#include "qv_ui_resources.h"

namespace quenvald::ui
{
namespace
{
struct Entry
{
    const char* name;
    const char* const* data;
    const int* size;
};

#define QV_RESOURCE(sym) Entry { #sym, &BinaryData::sym, &BinaryData::sym##Size }

const Entry entries[] = {
    QV_RESOURCE (MontserratRegular_ttf),
    QV_RESOURCE (MontserratBold_ttf),
    QV_RESOURCE (MontserratLicence_txt),
    QV_RESOURCE (power_off_png),
    QV_RESOURCE (power_off_hover_png),
    QV_RESOURCE (power_on_png),
    QV_RESOURCE (power_on_hover_png),
    QV_RESOURCE (power_cyan_svg),
    QV_RESOURCE (power_red_svg),
    QV_RESOURCE (arrow_left_png),
    QV_RESOURCE (arrow_right_png),
    QV_RESOURCE (gear_white_png),
    QV_RESOURCE (gear_quenvald_png),
    QV_RESOURCE (logo_png),
    QV_RESOURCE (logo_round_png),
};

#undef QV_RESOURCE
} // namespace

const char* getResourceData (const juce::String& name, int& size)
{
    for (auto& e : entries)
    {
        if (name == e.name)
        {
            size = *e.size;
            return *e.data;
        }
    }

    size = 0;
    return nullptr;
}

juce::MemoryBlock getResource (const juce::String& name)
{
    int size = 0;
    if (auto* data = getResourceData (name, size))
        return { data, (size_t) size };
    return {};
}

juce::StringArray getResourceNames()
{
    juce::StringArray names;
    for (auto& e : entries)
        names.add (e.name);
    return names;
}

juce::Image getResourceImage (const juce::String& name)
{
    int size = 0;
    if (auto* data = getResourceData (name, size))
        return juce::ImageCache::getFromMemory (data, size);
    return {};
}

std::unique_ptr<juce::Drawable> getResourceDrawable (const juce::String& name)
{
    int size = 0;
    if (auto* data = getResourceData (name, size))
        return juce::Drawable::createFromImageData (data, (size_t) size);
    return {};
}

juce::Typeface::Ptr getRegularTypeface()
{
    static juce::Typeface::Ptr t = juce::Typeface::createSystemTypefaceFor (BinaryData::MontserratRegular_ttf,
                                                                           (size_t) BinaryData::MontserratRegular_ttfSize);
    return t;
}

juce::Typeface::Ptr getBoldTypeface()
{
    static juce::Typeface::Ptr t = juce::Typeface::createSystemTypefaceFor (BinaryData::MontserratBold_ttf,
                                                                           (size_t) BinaryData::MontserratBold_ttfSize);
    return t;
}

juce::Font withEmbeddedTypeface (const juce::Font& font)
{
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return font;

    juce::Font f (font.isBold() ? getBoldTypeface() : getRegularTypeface());
    f.setHeight (font.getHeight());
    f.setHorizontalScale (font.getHorizontalScale());
    f.setExtraKerningFactor (font.getExtraKerningFactor());
    f.setUnderline (font.isUnderlined());
    return f;
}

} // namespace quenvald::ui
