# The user-interface kit's tests. GUI tests need an X display: ctest runs under xvfb-run
# (scripts/test.sh), so test discovery happens at test time, inside that display.
if(TARGET qv_ui)
    add_executable(test_ui
        ${CMAKE_CURRENT_LIST_DIR}/ui/ui_test_main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/theme_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/widgets_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/slider_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/windows_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/visualisers_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/gain_meter_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ui/settings_test.cpp)
    target_link_libraries(test_ui PRIVATE qv_ui qv_ui_testing qv_test_gui_runner qv_test_support GTest::gtest)
    gtest_discover_tests(test_ui DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ui)

    # Writer and reader threads on the waveform feed; no display needed. Run it in a
    # -DQV_SANITIZE=thread build to check the lock-free path.
    add_executable(test_ui_level_history ${CMAKE_CURRENT_LIST_DIR}/ui/level_history_threads_test.cpp)
    target_link_libraries(test_ui_level_history PRIVATE qv_ui GTest::gtest_main)
    gtest_discover_tests(test_ui_level_history DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
endif()

# The component gallery renders every kit component (needs the X display, like the GUI tests).
if(TARGET qv_ui_gallery)
    add_test(NAME UiGallery.RendersEveryComponent
             COMMAND qv_ui_gallery "${CMAKE_CURRENT_BINARY_DIR}/ui_gallery")
    set_tests_properties(UiGallery.RendersEveryComponent PROPERTIES LABELS ui TIMEOUT 120)
endif()
