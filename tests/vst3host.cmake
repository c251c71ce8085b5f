# Tests that drive real VST3 bundles through the headless host (tools/vst3host).
#
# A small fixture plug-in with exactly known latency and gain proves the host
# itself; the product bundles are then tested through the same host. Each test
# executable carries the allocation watch and exports it, so a loaded plug-in
# module resolves malloc and operator new to the counting versions.

set(QV_VST3HOST_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/vst3host")

# ---- fixture plug-in
juce_add_plugin(QvHostFixture
    PRODUCT_NAME "QvHostFixture"
    COMPANY_NAME "Quenvald"
    PLUGIN_MANUFACTURER_CODE Qvnd
    PLUGIN_CODE Qhfx
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD FALSE)
target_sources(QvHostFixture PRIVATE "${QV_VST3HOST_TEST_DIR}/fixture_plugin/FixtureProcessor.cpp")
target_link_libraries(QvHostFixture PRIVATE qv_plugin)
set_target_properties(QvHostFixture QvHostFixture_VST3 PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# ---- the conformance suite and the host tests' entry point, compiled once for every binary
add_library(qv_host_conformance OBJECT
    "${QV_VST3HOST_TEST_DIR}/HostConformance.cpp"
    "${QV_VST3HOST_TEST_DIR}/HostTestMain.cpp")
target_include_directories(qv_host_conformance PUBLIC "${QV_VST3HOST_TEST_DIR}")
target_link_libraries(qv_host_conformance PUBLIC qv_vst3host qv_test_alloc_counter GTest::gtest)

# ---- qv_add_host_suite(<Product> BUNDLE <bundle target> DESCRIPTOR <source>
#                        [SOURCES <sources...>] [TARGET <test binary>])
# One host test binary for one bundle: the conformance suite (HostConformance.cpp) run on
# the product's descriptor (a source that defines quenvald::test::productUnderTest()), plus
# the product's own host tests. The binary is test_vst3host_<product in lower case> unless
# TARGET names it; its tests are Bundle/HostConformance.<Case>/<Product> and the product's.
# It links the allocation counter and exports it, so the loaded plug-in module resolves
# malloc and operator new to the counting versions. Skipped when the bundle target is absent.
function(qv_add_host_suite product)
    cmake_parse_arguments(ARG "" "BUNDLE;DESCRIPTOR;TARGET" "SOURCES" ${ARGN})
    if(NOT ARG_BUNDLE OR NOT ARG_DESCRIPTOR)
        message(FATAL_ERROR "qv_add_host_suite(${product}): BUNDLE and DESCRIPTOR are required")
    endif()
    if(NOT TARGET ${ARG_BUNDLE})
        return()
    endif()
    set(name ${ARG_TARGET})
    if(NOT name)
        string(TOLOWER "${product}" lower)
        set(name test_vst3host_${lower})
    endif()
    set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3host")

    add_executable(${name} ${ARG_DESCRIPTOR} ${ARG_SOURCES} "${dir}/HostBundles.cpp")
    # The suite's objects, and with them its include folder, the host, the allocation
    # counter and GoogleTest.
    target_link_libraries(${name} PRIVATE qv_host_conformance)
    target_compile_definitions(${name} PRIVATE
        QV_TEST_BUNDLE="$<TARGET_GENEX_EVAL:${ARG_BUNDLE},$<TARGET_PROPERTY:${ARG_BUNDLE},JUCE_PLUGIN_ARTEFACT_FILE>>"
        QV_FIXTURE_BUNDLE="$<TARGET_GENEX_EVAL:QvHostFixture_VST3,$<TARGET_PROPERTY:QvHostFixture_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    # Exported so the plug-in module binds its allocations to the test's counting allocator.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(${name} ${ARG_BUNDLE} QvHostFixture_VST3)
    # Serial: the editor snapshots grab real X windows, which other tests' windows on the
    # same display could cover.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 900 LABELS vst3host RUN_SERIAL TRUE)
endfunction()

qv_add_host_suite(QvHostFixture BUNDLE QvHostFixture_VST3 TARGET test_vst3host_fixture
    DESCRIPTOR "${QV_VST3HOST_TEST_DIR}/fixture_host_test.cpp")
