#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quenvald::ui
{

/** Everything the model manager varies per product, in one place. Each product that carries
    the model manager fills one of these (its own values live in the product's folder) and hands
    it to the model selector, which passes it on to the models window, the list and the
    downloads. */
struct ModelManagerSettings
{
    juce::String productCode;     // the "product" form field sent to the model server
    juce::String productFolder;   // folder under the maker folder, and the settings-file name
    juce::String modelExtension;  // extension of installed model files, with its dot

    /** The model server used when the settings file names none (key "model_server"). */
    juce::String defaultServer { "https://models.quenvald.com" };

    /** The product's settings file when its owner already has it open (not owned). When null,
        the manager opens the file itself for the moment it needs it. */
    juce::PropertiesFile* settingsFile = nullptr;

    int listTimeoutMs = 30000;                            // model-list request
    int downloadTimeoutMs = 30000;                        // connect / stall time-out of a download
    int maxListReplyBytes = 32768;                        // larger list replies are refused
    juce::int64 maxModelBytes = (juce::int64) 1 << 30;    // larger downloads are refused

    /** How the selector, the models window and its list look and behave. The defaults are the
        shared ones; a product with its own variant sets its values. */
    struct Variant
    {
        /** The selector: false paints "Current Algorithm: " beside the combo box with a gear
            that opens the models window; true has a "Current algorithm: " label (height 14)
            and the combo box on its top row and an "Algorithm Manager" text button below. */
        bool textButtonSelector = false;
        /** The models window covers the selector's parent (0, 0, width, height) instead of
            400 x 350 at (75, 55). */
        bool windowFillsParent = false;
        /** Column widths of the list. */
        int nameColumnWidth = 220, statusColumnWidth = 160;
        /** The manager's title is centred on width / 2 + titleOffset. */
        int titleOffset = 0;
        /** The kit's cross-shaped close button (named "CloseModelsWindow") instead of "X". */
        bool crossCloseButton = false;
        /** Escape and the window's own close button close through the opener (which then
            refreshes its list) instead of the window deleting itself. */
        bool closeThroughOpener = false;
        /** Selecting a model that is not listed leaves the combo box without a selection
            (otherwise it shows the built-in model). */
        bool unlistedShowsNoSelection = false;
        /** Only what the product's loader reads is listed: model files directly in the Models
            folder whose names pass the model-name rule (otherwise sub-folders are searched too). */
        bool loadableFilesOnly = false;
    };
    Variant variant;

    /** The three values that name a product; everything else keeps its default. */
    static ModelManagerSettings forProduct (const juce::String& productCode, const juce::String& productFolder,
                                            const juce::String& modelExtension);

    /** <user application data>/Quenvald */
    juce::File getMakerFolder() const;
    /** <user application data>/Quenvald/<product>/Models */
    juce::File getModelsFolder() const;
    /** <user application data>/Quenvald/<product>.settings */
    juce::File getSettingsFileLocation() const;
    /** "*" followed by the model extension. */
    juce::String getListPattern() const;

    /** A model name (as a saved state or the server names it) resolved inside the Models
        folder. Returns an empty File for anything that is not a plain model name (path
        separators, "..", characters outside the model-name rule). For a good name it gives
        the installed file of that name, found directly in the folder or in a sub-folder, or,
        when there is none, where the file would be installed (directly in the folder). */
    juce::File resolveModelFile (const juce::String& name) const;

    /** The model files in the Models folder and its sub-folders (only the folder itself, and
        only valid model names, with variant.loadableFilesOnly), sorted by path. Symbolic links
        are not followed. */
    juce::Array<juce::File> listModelFiles() const;
};

/** Settings-file keys used by the model manager. */
namespace ModelSettingsKeys
{
    inline constexpr const char* modelServer = "model_server";
    inline constexpr const char* installId = "install_id";
}

/** Path of the model-list request on the model server. */
inline constexpr const char* modelListPath = "/algorithms/models";

/** Name of a listed model file: the file name without its last extension. */
juce::String getModelListingName (const juce::File& file);

/** True for names matching [A-Za-z0-9 _.-]{1,64} that do not contain "..", do not start with
    "." or a blank and do not end with "." or a blank. Anything else from the server is dropped,
    and is never used as a file name. */
bool isValidModelName (const juce::String& name);

/** True for "localhost", "::1" and dotted IPv4 addresses in 127.0.0.0/8. */
bool isLoopbackHost (const juce::String& host);

/** True for download addresses the manager may fetch: "https:" to any host, plain "http:" only
    to a loopback host. The address must be printable ASCII without blanks, carry no user
    information ("@") or backslash, and have a well-formed host and port. */
bool isAllowedDownloadUrl (const juce::String& url);

/** A model-server base ("https://host[:port]", optionally with a trailing "/") reduced to
    scheme and authority; empty when it is not acceptable under the same rules as downloads or
    carries a path, query or fragment. */
juce::String normaliseModelServer (const juce::String& base);

/** The full model-list address from the settings file's "model_server" key (or the default
    server); empty when the configured server is not acceptable. Message thread. */
juce::String getModelListEndpoint (const ModelManagerSettings& settings);

/** The machine identifier sent to the model server: the SHA-256 (lower-case hex) of a random
    id created once per installation and kept in the product's settings file under
    "install_id". Nothing about the hardware is used. Message thread. */
juce::String getMachineId (const ModelManagerSettings& settings);

} // namespace quenvald::ui
