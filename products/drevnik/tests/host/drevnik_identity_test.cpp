// Drevnik's identity as a VST3 host reads it from the bundle's factory: vendor, name and the
// class ids made of the manufacturer code "Qvnd" and the plug-in code "Jc4q". A host project
// finds the plug-in again by these ids.

#include "drevnik_host.h"

#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

using namespace quenvald::test;

TEST (DrevnikHost, TheFactoryNamesTheClassesByQvndAndJc4q)
{
    const auto module = bundleUnderTest().getChildFile ("Contents/x86_64-linux/Drevnik.so");
    ASSERT_TRUE (module.existsAsFile()) << module.getFullPathName();

    void* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << ::dlerror();

    using EnterModule = bool (*) (void*);
    using ExitModule = bool (*) ();
    using GetFactory = Steinberg::IPluginFactory* (*) ();
    if (auto enter = reinterpret_cast<EnterModule> (::dlsym (handle, "ModuleEntry")))
        ASSERT_TRUE (enter (handle));

    auto getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Quenvald");

    auto hex = [] (const Steinberg::TUID id) {
        juce::String s;
        for (int i = 0; i < 16; ++i)
            s << juce::String::toHexString ((int) (unsigned char) id[i]).paddedLeft ('0', 2).toUpperCase();
        return s;
    };

    bool sawProcessor = false;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo c;
        ASSERT_EQ (factory->getClassInfo (i, &c), Steinberg::kResultOk);
        const auto id = hex (c.cid);
        // Every class of the plug-in carries the two four-character codes at its end.
        EXPECT_TRUE (id.endsWith ("51766E644A633471")) << c.name << " " << id;

        if (juce::String (c.category) == "Audio Module Class")
        {
            sawProcessor = true;
            EXPECT_STREQ (c.name, "Drevnik");
        }
    }
    EXPECT_TRUE (sawProcessor);

    factory->release();

    if (auto exitModule = reinterpret_cast<ExitModule> (::dlsym (handle, "ModuleExit")))
        exitModule();
    ::dlclose (handle);
}
