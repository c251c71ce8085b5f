# BrisquelPro's editor on the real processor: layout, controls and parameters, variant switches
# with audio running, closing while a network is being built. GUI tests need an X display: ctest
# runs under xvfb-run, so test discovery happens at test time, inside that display.
if(TARGET brisquelpro_core AND TARGET qv_ui)
    add_executable(test_brisquelpro_editor
        ${CMAKE_CURRENT_LIST_DIR}/brisquelpro_editor/editor_test_main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/brisquelpro_editor/EditorTestSupport.cpp
        ${CMAKE_CURRENT_LIST_DIR}/brisquelpro_editor/editor_layout_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/brisquelpro_editor/editor_controls_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/brisquelpro_editor/editor_variants_test.cpp)
    target_link_libraries(test_brisquelpro_editor PRIVATE brisquelpro_core qv_test_gui_runner GTest::gtest)
    target_compile_definitions(test_brisquelpro_editor PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(test_brisquelpro_editor DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 600 LABELS "brisquelpro;gui")
endif()
