#pragma once

#include "message_pump.h"

#include "LocalHttpServer.h"

#include <ModelManagerSettings.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <unistd.h>


namespace quenvald::test
{

/** The model-manager settings of two products that carry the manager, for these tests until
    those products have folders of their own: one with the plain extension and code equal to
    its folder, one whose code and extension differ from its folder name. */
inline quenvald::ui::ModelManagerSettings casmirelModels()
{
    return quenvald::ui::ModelManagerSettings::forProduct ("Casmirel", "Casmirel", ".qvnd");
}

inline quenvald::ui::ModelManagerSettings drevnikModels()
{
    return quenvald::ui::ModelManagerSettings::forProduct ("Drevnik2", "Drevnik", ".qvnd2");
}

/** This process's scratch folder (ctest may run several test processes at once). */
inline juce::File testRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("qv-models-tests-" + juce::String ((int) ::getpid()));
}


inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

/** Every file under a folder, relative paths, sorted. */
inline juce::StringArray listTree (const juce::File& root)
{
    juce::StringArray out;

    for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        out.add (f.getRelativePathFrom (root));

    out.sort (false);
    return out;
}

/** Gives each test a fresh, empty HOME (the user application-data folder lies under it). */
class FreshHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home = testRoot().getNonexistentChildFile (juce::String (info->test_suite_name()) + "_" + info->name(), {}, false);
        ASSERT_TRUE (home.createDirectory().wasOk());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    void TearDown() override
    {
        home.deleteRecursively();
    }

    juce::File home;
};

} // namespace quenvald::test
