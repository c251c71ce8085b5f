// Enciphered model files and the loader: the cipher's byte order, the key's length, loading a
// named model into the three holders with its progress, and a table of files that must fail,
// each leaving the built-in network running and saying why (missing, no key, refused), a file
// that declares huge shapes refused before its memory is reserved.

#include "drevnik_test_signals.h"

#include "drevnik/ModelFile.h"
#include "drevnik/ModelLoader.h"

#include <ModelManagerSettings.h>

#include <juce_cryptography/juce_cryptography.h>
#include "message_pump.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace drevnik;
using namespace drevnik::test;

namespace
{
// A load that fails must not hang (a FIFO or a device read for ever): it returns within 2 s in an
// optimised build. The sanitizers' builds run the same work (deciphering and parsing megabytes)
// many times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double hangLimitMs = 30000.0;
#else
constexpr double hangLimitMs = 2000.0;
#endif

// A random key of 20 letters and digits, made for each run.
std::string makeTestKey()
{
    const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    juce::Random r;
    std::string key;
    for (int i = 0; i < 20; ++i)
        key += chars[r.nextInt (62)];
    return key;
}

juce::MemoryBlock withLastBlockReplaced (juce::MemoryBlock enciphered, const std::string& key, std::vector<uint8_t> lastPlain)
{
    // Deciphers the last block, replaces its bytes and enciphers it again.
    juce::BlowFish bf (key.data(), (int) key.size());
    auto* p = static_cast<uint8_t*> (enciphered.getData()) + enciphered.getSize() - 8;
    uint32_t w[2];
    std::memcpy (w, p, 8);
    bf.decrypt (w[0], w[1]);
    std::memcpy (p, w, 8);
    for (size_t i = 0; i < lastPlain.size(); ++i)
        p[8 - lastPlain.size() + i] = lastPlain[i];
    std::memcpy (w, p, 8);
    bf.encrypt (w[0], w[1]);
    std::memcpy (p, w, 8);
    return enciphered;
}

struct ModelFolder
{
    ModelFolder()
    {
        root.createDirectory();
        folder.createDirectory();
    }
    ~ModelFolder() { root.deleteRecursively(); }

    juce::File put (const juce::String& name, const juce::MemoryBlock& data) const
    {
        auto f = folder.getChildFile (name);
        f.replaceWithData (data.getData(), data.getSize());
        return f;
    }

    juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_models_" + juce::String (getpid()) + "_", "", false) };
    juce::File folder { root.getChildFile ("Models") };
    std::string key = makeTestKey();
};
} // namespace

TEST (DrevnikModelFile, CipherIsBlowfishEcbWithLittleEndianWordsAndFullPaddingCheck)
{
    // Known answer of the format (little-endian words in each 8-byte block, PKCS #5 padding).
    const auto block = modelfiles::encipher ("hello, model text!", "ABCDEFGHIJ0123456789");
    EXPECT_EQ (juce::String::toHexString (block.getData(), (int) block.getSize(), 0), "44b043cda3cbbe9a6c56933afd31defd52dae0aa934303c6");

    const auto back = modelfiles::decipher (block, "ABCDEFGHIJ0123456789");
    ASSERT_TRUE (back.ok);
    EXPECT_EQ (back.text, "hello, model text!");

    // A text that fills its blocks gets one whole block of padding.
    EXPECT_EQ (modelfiles::encipher ("12345678", "ABCDEFGHIJ0123456789").getSize(), 16u);
    EXPECT_TRUE (modelfiles::encipher ("x", "k3yk3y").getSize() == 8);
}

TEST (DrevnikModelLoader, LoadsANamedModelIntoTheThreeHoldersWithProgress)
{
    ModelFolder models;
    models.put ("Studio One.qvnd2", modelfiles::encipher (readText (fixturePath ("noise_model_1.json")), models.key));

    NoiseReductionEngine master;
    master.setFollower (false);
    ModelLoader loader (master, [&] { return models.key; }, [&] { return models.folder; });
    std::vector<double> progress;
    loader.onProgress = [&] (double p) { progress.push_back (p); };

    const auto r = loader.loadNow ("Studio One");
    EXPECT_TRUE (r.ok) << r.message;
    EXPECT_EQ (r.running, "Studio One");
    EXPECT_EQ (progress, (std::vector<double> { 0.0, 0.1, 0.2, 0.5, 0.7, 0.9, 1.0 }));
    for (int band = 0; band < 3; ++band)
    {
        EXPECT_EQ (master.holder (band)->getModelName(), "Studio One");
        EXPECT_TRUE (master.holder (band)->hasNetwork());
        EXPECT_FALSE (master.holder (band)->runsBuiltIn());
    }

    progress.clear();
    const auto back = loader.loadNow (builtInModelName);
    EXPECT_TRUE (back.ok);
    EXPECT_EQ (master.holder (2)->getModelName(), builtInModelName);
    EXPECT_EQ (progress, (std::vector<double> { 0.0, 0.3, 0.6, 0.9 }));
}

TEST (DrevnikModelLoader, FilesThatFailLeaveTheBuiltInNetworkAndSayWhy)
{
    ModelFolder models;
    const auto text = readText (fixturePath ("noise_model_1.json"));
    const auto good = modelfiles::encipher (text, models.key);
    models.put ("good.qvnd2", good);

    // Files in the folder, each named as a model.
    juce::MemoryBlock truncated (good.getData(), good.getSize() - 3);
    models.put ("truncated.qvnd2", truncated);
    models.put ("wrongkey.qvnd2", modelfiles::encipher (text, "SomeOtherKey12345678"));
    models.put ("padzero.qvnd2", withLastBlockReplaced (good, models.key, { 0 }));
    models.put ("padnine.qvnd2", withLastBlockReplaced (good, models.key, { 9 }));
    models.put ("padmixed.qvnd2", withLastBlockReplaced (good, models.key, { 1, 3, 3 }));
    models.put ("onlypadding.qvnd2", modelfiles::encipher ("", models.key));
    models.put ("notamodel.qvnd2", modelfiles::encipher ("{\"architecture\": 12}", models.key));
    models.put ("otherinterface.qvnd2", modelfiles::encipher (readText (fixturePath ("denoise_functional_1_reduced.json")), models.key));
    models.put ("empty.qvnd2", {});
    ::mkfifo (models.folder.getChildFile ("fifo.qvnd2").getFullPathName().toRawUTF8(), 0600);
    juce::File ("/dev/zero").createSymbolicLink (models.folder.getChildFile ("zero.qvnd2"), true);
    auto outside = models.root.getChildFile ("outside.qvnd2");
    outside.replaceWithData (good.getData(), good.getSize());
    outside.createSymbolicLink (models.folder.getChildFile ("escape.qvnd2"), true);
    {
        // Sparse: larger than the cap without using the disk.
        auto huge = models.folder.getChildFile ("huge.qvnd2");
        huge.create();
        ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), modelfiles::maxFileBytes + 8), 0);
    }

    NoiseReductionEngine master;
    master.setFollower (false);
    std::string key = models.key;
    ModelLoader loader (master, [&] { return key; }, [&] { return models.folder; });
    ASSERT_TRUE (loader.loadNow ("good").ok);

    // Files that are there but do not load: refused; a name of no file: missing. Each time the
    // built-in network runs afterwards, not the model that ran before.
    const char* refused[] = { "truncated", "wrongkey", "padzero", "padnine", "padmixed", "onlypadding", "notamodel",
                              "otherinterface", "fifo", "zero", "escape", "huge" };
    auto expectBuiltInAfter = [&] (const char* name, LoadFailure failure, const char* says)
    {
        ASSERT_TRUE (loader.loadNow ("good").ok);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto r = loader.loadNow (name);
        EXPECT_FALSE (r.ok) << name;
        EXPECT_EQ (r.failure, failure) << name;
        EXPECT_TRUE (r.message.contains (says)) << name << ": " << r.message;
        EXPECT_TRUE (r.message.contains ("Running: the built-in network")) << name << ": " << r.message;
        EXPECT_EQ (r.running, builtInModelName) << name;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, hangLimitMs) << name;
        for (int band = 0; band < 3; ++band)
        {
            EXPECT_EQ (master.holder (band)->getModelName(), builtInModelName) << name;
            EXPECT_TRUE (master.holder (band)->runsBuiltIn()) << name;
        }
        EXPECT_FALSE (r.message.contains (juce::String (models.key))) << name;
    };

    for (const char* name : refused)
        expectBuiltInAfter (name, LoadFailure::refused, "could not be loaded");
    expectBuiltInAfter ("missing", LoadFailure::missing, "missing");
    expectBuiltInAfter ("empty", LoadFailure::missing, "missing"); // writing no bytes leaves no file

    // No key installed: listed files are not loaded, and the message says why.
    key.clear();
    ASSERT_TRUE (loader.loadNow (builtInModelName).ok);
    const auto noKey = loader.loadNow ("good");
    EXPECT_FALSE (noKey.ok);
    EXPECT_EQ (noKey.failure, LoadFailure::noKey);
    EXPECT_TRUE (noKey.message.contains ("no model key")) << noKey.message;
    EXPECT_EQ (noKey.running, builtInModelName);
    key = models.key;

    // What is no model name at all (a path, "..") is not a model file: nothing changes.
    ASSERT_TRUE (loader.loadNow ("good").ok);
    for (const char* name : { "../outside", "/dev/zero", "..", "", "a/b", "good.qvnd2/.." })
    {
        const auto r = loader.loadNow (name);
        EXPECT_FALSE (r.ok) << name;
        EXPECT_EQ (r.failure, LoadFailure::notAModelName) << name;
        EXPECT_EQ (r.running, "good") << name;
        EXPECT_EQ (master.holder (0)->peekNetwork() != nullptr && ! master.holder (0)->runsBuiltIn(), true) << name;
    }
}

TEST (DrevnikModelLoader, HugeDeclaredShapesAreRefusedBeforeTheirMemoryIsReserved)
{
    // A few hundred bytes that declare a [8192, 16384] input and a layer on it: a gigabyte of
    // working memory if it were built.
    const std::string text =
        R"({"architecture":{"class_name":"Functional","config":{"name":"m","layers":[)"
        R"({"name":"input_1","class_name":"InputLayer","config":{"batch_input_shape":[null,8192,16384],"dtype":"float32","sparse":false,"name":"input_1"},"inbound_nodes":[]},)"
        R"({"name":"r","class_name":"ReLU","config":{"name":"r"},"inbound_nodes":[[["input_1",0,0,{}]]]}],)"
        R"("input_layers":[["input_1",0,0]],"output_layers":[["r",0,0]]}},"image_data_format":"channels_last",)"
        R"("input_shapes":[[8192,16384]],"output_shapes":[[8192,16384]],"trainable_params":{},"hash":""})";
    EXPECT_LT (text.size(), 700u);

    ModelFolder models;
    models.put ("declared.qvnd2", modelfiles::encipher (text, models.key));
    NoiseReductionEngine master;
    master.setFollower (false);
    ModelLoader loader (master, [&] { return models.key; }, [&] { return models.folder; });

    quenvald::test::AllocationWatch::begin();
    const auto r = loader.loadNow ("declared");
    const auto counts = quenvald::test::AllocationWatch::end();

    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.failure, LoadFailure::refused);
    EXPECT_TRUE (r.message.contains ("working memory")) << r.message;
    EXPECT_EQ (r.running, builtInModelName);
    if (quenvald::test::AllocationWatch::available())
    {
        std::printf ("[ figures ] largest allocation while refusing the file: %zu bytes\n", counts.largest);
        EXPECT_LT (counts.largest, (std::size_t) 64 << 20);
    }
}

TEST (DrevnikModelFile, TheKeyIsTwentyLettersAndDigits)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_key_home_", "", false);
    ASSERT_TRUE (home.createDirectory());
    const juce::String oldHome (std::getenv ("HOME"));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (modelfiles::keyFile().create().wasOk());

    const std::pair<const char*, bool> cases[] = {
        { "ABCDEFGHIJ0123456789", true },  { "abcdefghij0123456789\n", true }, { "ABCDEFGHIJ012345678", false },
        { "ABCDEFGHIJ01234567890", false }, { "ABCDEFGHIJ-123456789", false },  { "", false },
    };
    for (const auto& [text, valid] : cases)
    {
        ASSERT_TRUE (modelfiles::keyFile().replaceWithText (text));
        EXPECT_EQ (modelfiles::installedKey(), valid ? juce::String (text).trim().toStdString() : std::string()) << text;
    }

    ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

TEST (DrevnikModelLoader, LoadsInTheBackgroundAndReportsOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ModelFolder models;
    models.put ("bg.qvnd2", modelfiles::encipher (readText (fixturePath ("noise_model_1.json")), models.key));
    NoiseReductionEngine master;
    master.setFollower (false);
    ModelLoader loader (master, [&] { return models.key; }, [&] { return models.folder; });

    std::vector<LoadResult> results;
    loader.onFinished = [&] (const LoadResult& r) { results.push_back (r); };
    loader.load ("missing");
    loader.load ("bg");
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return ! loader.isBusy(); }, 10000));

    ASSERT_FALSE (results.empty());
    EXPECT_TRUE (results.back().ok) << results.back().message;
    EXPECT_EQ (master.holder (1)->getModelName(), "bg");
}

TEST (DrevnikModelFile, DownloadsStopWhereTheLoaderStops)
{
    // The model manager refuses a download larger than the loader reads (the "huge" file of the
    // loader's table is 8 bytes above this).
    EXPECT_EQ (modelfiles::modelManagerSettings().maxModelBytes, modelfiles::maxFileBytes);
    EXPECT_EQ (modelfiles::modelManagerSettings().productCode, "Drevnik2");
}
