# JUCE's modules compiled once into one static library that every deliverable,
# test and benchmark links. VST3 hosting is compiled in too (the test host uses it;
# the VST3 wrapper then includes the SDK headers only).
add_library(quenvald_juce STATIC)

target_link_libraries(quenvald_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_opengl
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        PkgConfig::QV_AUDIO_LIBS
        Threads::Threads)

# juce::dsp::FFT runs on FFTW (single precision, Debian's libfftw3-dev), resolved at link time.
find_library(QV_FFTW3F_LIBRARY NAMES fftw3f REQUIRED)
target_link_libraries(quenvald_juce PUBLIC "${QV_FFTW3F_LIBRARY}")

target_compile_definitions(quenvald_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_XRANDR=1
        JUCE_USE_XINERAMA=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_INCLUDE_ZLIB_CODE=1
        JUCE_DSP_USE_STATIC_FFTW=1
        $<$<CONFIG:Debug>:JUCE_DEBUG=1>)

# MP3 reading: JUCE's own decoder, compiled into the audio-formats module, where
# AudioFormatManager::registerBasicFormats adds it. Nothing outside that file names the MP3 class,
# so only that file's flag changes (the flag above stays as every other file was compiled with).
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
    TARGET_DIRECTORY quenvald_juce
    PROPERTIES COMPILE_OPTIONS "-UJUCE_USE_MP3AUDIOFORMAT;-DJUCE_USE_MP3AUDIOFORMAT=1")

# Consumers see the module headers and the same module flags the library was built with.
target_include_directories(quenvald_juce INTERFACE
    $<TARGET_PROPERTY:quenvald_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(quenvald_juce INTERFACE
    $<TARGET_PROPERTY:quenvald_juce,COMPILE_DEFINITIONS>)

set_target_properties(quenvald_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
