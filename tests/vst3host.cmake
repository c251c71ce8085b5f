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

# ---- helper: a host test executable for one bundle target
function(qv_add_vst3host_test name bundle_target)
    add_executable(${name}
        ${ARGN}
        "${QV_VST3HOST_TEST_DIR}/AllocationWatch.cpp"
        "${QV_VST3HOST_TEST_DIR}/HostTestMain.cpp")
    target_include_directories(${name} PRIVATE "${QV_VST3HOST_TEST_DIR}")
    target_link_libraries(${name} PRIVATE qv_vst3host GTest::gtest)
    target_compile_definitions(${name} PRIVATE
        QV_TEST_BUNDLE="$<TARGET_GENEX_EVAL:${bundle_target},$<TARGET_PROPERTY:${bundle_target},JUCE_PLUGIN_ARTEFACT_FILE>>"
        QV_FIXTURE_BUNDLE="$<TARGET_GENEX_EVAL:QvHostFixture_VST3,$<TARGET_PROPERTY:QvHostFixture_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    # Exported so the plug-in module binds its allocations to the test's counting allocator.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(${name} ${bundle_target} QvHostFixture_VST3)
    # Serial: the editor snapshots grab real X windows, which other tests' windows on the
    # same display could cover.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 900 LABELS vst3host RUN_SERIAL TRUE)
endfunction()

qv_add_vst3host_test(test_vst3host_fixture QvHostFixture_VST3
    "${QV_VST3HOST_TEST_DIR}/fixture_host_test.cpp")

# ---- the product bundles; registered once their targets exist (plugins/ is added before tests/).
if(TARGET BrisquelPro_VST3)
    qv_add_vst3host_test(test_vst3host_brisquelpro BrisquelPro_VST3
        "${QV_VST3HOST_TEST_DIR}/brisquelpro_host_test.cpp"
        "${QV_VST3HOST_TEST_DIR}/brisquelpro_concurrency_test.cpp")
endif()
