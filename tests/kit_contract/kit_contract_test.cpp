// What every product inherits from the shared kit and processor base, checked on the real
// product (one test binary per product, built from this file): its editor's texts are drawn in
// the embedded Montserrat faces whatever look-and-feel the framework had as its default, closing
// one of several open editors leaves the others drawing as before, and a restored state whose
// tree lacks a parameter's child, or has a child without "value", restores as the framework's
// tree replacement defines it.
#include QV_PRODUCT_HEADER

#include "gui_test_runner.h"
#include "message_pump.h"

#include <qv_ui/QuenvaldLookandFeel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <functional>
#include <memory>

using Processor = QV_PRODUCT_NAMESPACE::TamskVstAudioProcessor;

namespace
{
juce::String typefaceName (const juce::Font& font)
{
    auto face = font.getTypefacePtr();
    return face != nullptr ? face->getName() : juce::String();
}

void visit (juce::Component& root, const std::function<void (juce::Component&)>& f)
{
    f (root);
    for (auto* child : root.getChildren())
        visit (*child, f);
}

template <typename T>
std::vector<T*> all (juce::Component& root)
{
    std::vector<T*> found;
    visit (root, [&found] (juce::Component& c) {
        if (auto* t = dynamic_cast<T*> (&c))
            found.push_back (t);
    });
    return found;
}

bool isValueBox (juce::Label& label)
{
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    return slider != nullptr && label.getText() == slider->getTextFromValue (slider->getValue());
}

/** A caption of a knob or slider: a label attached to a slider, a label inside a slider that is
    not its value box, or else a label right above or below a slider of the same parent. */
juce::Label* findCaption (juce::Component& editor)
{
    const auto labels = all<juce::Label> (editor);

    for (auto* label : labels)
    {
        if (dynamic_cast<juce::Slider*> (label->getAttachedComponent()) != nullptr)
            return label;

        if (dynamic_cast<juce::Slider*> (label->getParentComponent()) != nullptr && ! isValueBox (*label)
            && label->getText().isNotEmpty())
            return label;
    }

    for (auto* slider : all<juce::Slider> (editor))
        for (auto* label : labels)
            if (label->getParentComponent() == slider->getParentComponent() && label->getText().isNotEmpty()
                && label->getX() < slider->getRight() && slider->getX() < label->getRight()
                && (std::abs (label->getBottom() - slider->getY()) < 40 || std::abs (label->getY() - slider->getBottom()) < 40))
                return label;

    return nullptr;
}

/** A label of the editor's own with text: not a caption or a value box when there is one, else
    any label with text that is not a value box. */
juce::Label* findPlainLabel (juce::Component& editor)
{
    const auto labels = all<juce::Label> (editor);

    for (auto* label : labels)
        if (label->getText().isNotEmpty() && label->getAttachedComponent() == nullptr
            && dynamic_cast<juce::Slider*> (label->getParentComponent()) == nullptr
            && dynamic_cast<juce::ComboBox*> (label->getParentComponent()) == nullptr)
            return label;

    for (auto* label : labels)
        if (label->getText().isNotEmpty() && ! isValueBox (*label)
            && dynamic_cast<juce::ComboBox*> (label->getParentComponent()) == nullptr)
            return label;

    return nullptr;
}

/** The look-and-feel a popup menu opened from the editor draws with: a combo box hands its own
    to the menu, any other menu takes the framework's default. */
juce::LookAndFeel& popupLookAndFeel (juce::Component& editor)
{
    const auto combos = all<juce::ComboBox> (editor);
    return combos.empty() ? juce::LookAndFeel::getDefaultLookAndFeel() : combos.front()->getLookAndFeel();
}

/** A look-and-feel other than the kit's, standing for whatever the framework's default is. */
struct ForeignDefault
{
    ForeignDefault()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&foreign);
        juce::Typeface::clearTypefaceCache();
    }
    ~ForeignDefault()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
    juce::LookAndFeel_V4 foreign;
};

std::unique_ptr<juce::AudioProcessorEditor> openEditor (Processor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    if (editor != nullptr)
        editor->setVisible (true);
    return editor;
}

/** Components that take their look-and-feel from above (not set on themselves) and draw with a
    theme of the kit. Returns the first component that does not, or null. */
juce::Component* firstInheritingWithoutTheme (juce::Component& editor)
{
    juce::Component* bad = nullptr;
    visit (editor, [&bad, &editor] (juce::Component& c) {
        if (bad != nullptr || &c == &editor)
            return;
        const bool drawsTextOrToggle = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::ComboBox*> (&c) != nullptr
                                       || dynamic_cast<juce::Label*> (&c) != nullptr;
        auto* parent = c.getParentComponent();
        if (drawsTextOrToggle && parent != nullptr && &c.getLookAndFeel() == &parent->getLookAndFeel()
            && &c.getLookAndFeel() == &juce::LookAndFeel::getDefaultLookAndFeel()
            && dynamic_cast<quenvald::ui::QuenvaldLookandFeel*> (&c.getLookAndFeel()) == nullptr)
            bad = &c;
    });
    return bad;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

//==============================================================================================
TEST (KitTypeface, EditorTextsUseTheEmbeddedFacesWhateverTheDefault)
{
    ForeignDefault foreign;
    ASSERT_NE (typefaceName (juce::Font (12.0f)), "Montserrat"); // the system face, before any editor

    Processor p;
    auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);

    auto* label = findPlainLabel (*editor);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (typefaceName (label->getLookAndFeel().getLabelFont (*label)), "Montserrat") << label->getText();

    auto* caption = findCaption (*editor);
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (typefaceName (caption->getLookAndFeel().getLabelFont (*caption)), "Montserrat") << caption->getText();

    EXPECT_EQ (typefaceName (popupLookAndFeel (*editor).getPopupMenuFont()), "Montserrat");

    // Texts that ask the default for a face (value boxes, links, toggles) get Montserrat too.
    EXPECT_EQ (typefaceName (juce::Font (12.0f)), "Montserrat");
    EXPECT_EQ (typefaceName (juce::Font (12.0f, juce::Font::bold)), "Montserrat");
    EXPECT_EQ (juce::Font (12.0f, juce::Font::bold).getTypefacePtr()->getStyle(), "Bold");
    EXPECT_EQ (firstInheritingWithoutTheme (*editor), nullptr);

    // The default that was there before comes back when the editor goes.
    editor.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &foreign.foreign);
}

TEST (KitTypeface, ClosingOneEditorLeavesTheOtherDrawingAsBefore)
{
    // Either order of closing: the newer editor first (its theme is the default), or the older.
    for (bool newerFirst : { true, false })
    {
        Processor a, b;
        auto first = openEditor (a);
        ASSERT_NE (first, nullptr);
        const auto before = snapshot (*first);

        auto second = openEditor (b);
        ASSERT_NE (second, nullptr);
        auto& survivor = newerFirst ? *first : *second;
        const auto survivorBefore = snapshot (survivor);

        (newerFirst ? second : first).reset();

        EXPECT_EQ (firstInheritingWithoutTheme (survivor), nullptr) << "newer first " << newerFirst;
        EXPECT_NE (dynamic_cast<quenvald::ui::QuenvaldLookandFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        EXPECT_EQ (typefaceName (juce::Font (12.0f)), "Montserrat");
        EXPECT_EQ (typefaceName (popupLookAndFeel (survivor).getPopupMenuFont()), "Montserrat");
        EXPECT_TRUE (samePixels (snapshot (survivor), survivorBefore)) << "newer first " << newerFirst;
        if (newerFirst)
            EXPECT_TRUE (samePixels (snapshot (*first), before));

        first.reset();
        second.reset();
        EXPECT_EQ (dynamic_cast<quenvald::ui::QuenvaldLookandFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    }
}

//==============================================================================================
namespace
{
std::vector<juce::RangedAudioParameter*> rangedParameters (juce::AudioProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> out;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            out.push_back (ranged);
    return out;
}

juce::RangedAudioParameter* byId (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : rangedParameters (p))
        if (param->paramID == id)
            return param;
    return nullptr;
}

/** A normalised value away from the parameter's default that the parameter can hold. */
float otherValue (juce::RangedAudioParameter& param, bool second = false)
{
    const auto def = param.getDefaultValue();
    const auto want = def > 0.5f ? (second ? 0.3f : 0.0f) : (second ? 0.7f : 1.0f);
    return param.convertTo0to1 (param.convertFrom0to1 (want));
}

juce::XmlElement* childFor (juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

void restore (juce::AudioProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

std::unique_ptr<juce::XmlElement> save (juce::AudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}
} // namespace

TEST (KitState, MissingChildKeepsTheValueAndChildWithoutValueGivesTheDefault)
{
    // The saved state of an instance with every parameter away from its default.
    Processor source;
    const auto params = rangedParameters (source);
    ASSERT_GE (params.size(), 2u);
    for (auto* param : params)
        param->setValueNotifyingHost (otherValue (*param));
    const auto saved = save (source);
    ASSERT_NE (saved, nullptr);

    // For each parameter in turn: its child is left out, and the next parameter's child loses
    // its "value". The restoring instance holds a third value in both beforehand.
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto missingId = params[i]->paramID;
        const auto bareId = params[(i + 1) % params.size()]->paramID;

        juce::XmlElement edited (*saved);
        auto* missing = childFor (edited, missingId);
        ASSERT_NE (missing, nullptr) << missingId;
        edited.removeChildElement (missing, true);
        auto* bare = childFor (edited, bareId);
        ASSERT_NE (bare, nullptr) << bareId;
        bare->removeAttribute ("value");

        Processor target;
        auto* kept = byId (target, missingId);
        auto* defaulted = byId (target, bareId);
        kept->setValueNotifyingHost (otherValue (*kept, true));
        defaulted->setValueNotifyingHost (otherValue (*defaulted, true));
        const auto keptBefore = kept->getValue();

        restore (target, edited);

        EXPECT_FLOAT_EQ (kept->getValue(), keptBefore) << "left out: " << missingId;
        EXPECT_FLOAT_EQ (defaulted->getValue(), defaulted->getDefaultValue()) << "without value: " << bareId;
        for (auto* param : rangedParameters (target))
            if (param->paramID != missingId && param->paramID != bareId)
                EXPECT_FLOAT_EQ (param->getValue(), byId (source, param->paramID)->getValue()) << param->paramID;

        // Saved again, the kept value is in the state (a child with its value), not lost.
        const auto again = save (target);
        ASSERT_NE (again, nullptr);
        auto* keptChild = childFor (*again, missingId);
        ASSERT_NE (keptChild, nullptr) << missingId;
        ASSERT_TRUE (keptChild->hasAttribute ("value")) << missingId;
        EXPECT_FLOAT_EQ (kept->convertTo0to1 ((float) keptChild->getDoubleAttribute ("value")), keptBefore) << missingId;
        ASSERT_NE (childFor (*again, bareId), nullptr);
        EXPECT_TRUE (childFor (*again, bareId)->hasAttribute ("value")) << bareId;

        Processor roundTrip;
        restore (roundTrip, *again);
        EXPECT_FLOAT_EQ (byId (roundTrip, missingId)->getValue(), keptBefore) << missingId;
    }
}

TEST (KitState, RootTagInOtherLetterCase)
{
    // Accepted where the product compares without regard to case, refused where it compares
    // exactly (the preamplifiers' "Kelvaro").
    Processor source;
    const auto params = rangedParameters (source);
    ASSERT_FALSE (params.empty());
    params.front()->setValueNotifyingHost (otherValue (*params.front()));
    auto saved = save (source);
    ASSERT_NE (saved, nullptr);
    saved->setTagName (saved->getTagName().toLowerCase());

    Processor target;
    const auto before = byId (target, params.front()->paramID)->getValue();
    restore (target, *saved);
    const auto after = byId (target, params.front()->paramID)->getValue();

    if (QV_ROOT_TAG_EXACT)
        EXPECT_FLOAT_EQ (after, before);
    else
        EXPECT_FLOAT_EQ (after, params.front()->getValue());
}

//==============================================================================================
int main (int argc, char** argv)
{
    // Settings files go to a folder of this run, not the user's.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("qv_kit_contract_" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto result = quenvald::test::runGuiTests (argc, argv, false);
    home.deleteRecursively();
    return result;
}
