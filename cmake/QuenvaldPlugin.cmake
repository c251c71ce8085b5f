# qv_add_plugin(<Target> PRODUCT_NAME <name> PLUGIN_CODE <4 chars> CATEGORY <VST3 categories...>
#               CORE <product library> SOURCES <files...>)
# One plug-in deliverable on the shared JUCE library: JUCE's wrapper sources come from
# juce_add_plugin, the JUCE modules themselves from quenvald_juce (never linked a second time),
# the product's processor from its core library. Formats: VST3, and AAX when AAX_SDK_PATH is set.
# The module exports only the format entry points (hidden visibility everywhere else).
include_guard(GLOBAL)

function(qv_add_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;CORE" "CATEGORY;SOURCES" ${ARGN})
    if(NOT ARG_PRODUCT_NAME OR NOT ARG_PLUGIN_CODE OR NOT ARG_CORE)
        message(FATAL_ERROR "qv_add_plugin(${target}): PRODUCT_NAME, PLUGIN_CODE and CORE are required")
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Quenvald"
        PLUGIN_MANUFACTURER_CODE Qvnd
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        FORMATS ${QV_PLUGIN_FORMATS}
        VST3_CATEGORIES ${ARG_CATEGORY}
        BUNDLE_ID "com.quenvald.${ARG_PRODUCT_NAME}"
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    # Public, so the format wrapper targets see the module headers and flags of quenvald_juce.
    target_link_libraries(${target} PUBLIC quenvald_juce ${ARG_CORE})
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)

    # Template instances of the standard library keep default visibility even under
    # -fvisibility=hidden; the version script leaves the format entry points as the only exports.
    if(TARGET ${target}_VST3 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${target}_VST3 PRIVATE
            "-Wl,--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuenvaldVst3Exports.map")
        set_property(TARGET ${target}_VST3 APPEND PROPERTY
            LINK_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuenvaldVst3Exports.map")
    endif()
endfunction()
