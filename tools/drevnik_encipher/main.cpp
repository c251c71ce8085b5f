// Enciphers a model text into a Drevnik model file for the models folder:
//   qv_drevnik_encipher --in models/drevnik/base_model.json --out "Base Copy.qvnd2" --key-file model.key
// The key is read from the first line of the key file (never from the command line, where other
// users could see it), must be 4 to 56 letters and digits, and is never printed. The text must
// build as a noise network (the interface the holders need) before anything is written; the file
// goes to a temporary file beside the target, which replaces the target only once it is complete,
// and is read back and deciphered to check it.
#include "drevnik/ModelFile.h"
#include "drevnik/NoiseReductionModel.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "qv_drevnik_encipher: " << message << std::endl;
    return 1;
}

bool validKey (const juce::String& key)
{
    return key.length() >= 4 && key.length() <= 56 && key.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}
} // namespace

int main (int argc, char** argv)
{
    juce::String in, out, keyPath;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String a (argv[i]);
        if (a == "--in") in = argv[i + 1];
        else if (a == "--out") out = argv[i + 1];
        else if (a == "--key-file") keyPath = argv[i + 1];
        else in = {};
    }

    if (in.isEmpty() || out.isEmpty() || keyPath.isEmpty() || argc % 2 != 1)
    {
        std::cerr << "usage: qv_drevnik_encipher --in text.json --out file.qvnd2 --key-file key.txt" << std::endl;
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray keyLines;
    cwd.getChildFile (keyPath).readLines (keyLines);
    const auto key = keyLines.isEmpty() ? juce::String() : keyLines[0].trim();

    if (! validKey (key))
        return fail ("the key file does not hold a valid key (4 to 56 letters and digits on its first line)");

    const auto text = cwd.getChildFile (in).loadFileAsString().toStdString();

    if (text.empty())
        return fail ("cannot read " + in);

    try
    {
        drevnik::buildNoiseNetwork (text, "check", false);
    }
    catch (const std::exception& e)
    {
        return fail (juce::String ("the text is not a noise network: ") + e.what());
    }

    const auto target = cwd.getChildFile (out);

    if (! target.getFileName().endsWith (drevnik::modelfiles::extension))
        return fail (juce::String ("the file name must end in ") + drevnik::modelfiles::extension);

    const auto data = drevnik::modelfiles::encipher (text, key.toStdString());
    const auto temp = target.getSiblingFile (target.getFileName() + ".temp");

    if (! temp.replaceWithData (data.getData(), data.getSize()))
    {
        temp.deleteFile();
        return fail ("cannot write " + temp.getFullPathName());
    }

    juce::MemoryBlock written;
    const bool readBack = temp.loadFileAsData (written);
    const auto check = drevnik::modelfiles::decipher (written, key.toStdString());

    if (! readBack || ! check.ok || check.text != text)
    {
        temp.deleteFile();
        return fail ("the written file does not decipher to the text; nothing replaced");
    }

    if (! temp.moveFileTo (target))
    {
        temp.deleteFile();
        return fail ("cannot replace " + target.getFullPathName());
    }

    std::cout << "wrote " << target.getFullPathName() << " (" << data.getSize() << " bytes)" << std::endl;
    return 0;
}
