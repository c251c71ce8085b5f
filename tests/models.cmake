# Model manager: input rules, model-list protocol, downloads and windows, against a real
# HTTP server on 127.0.0.1 (tests/models/LocalHttpServer). The window tests need a display:
# run under xvfb-run -a.
if(TARGET qv_ui_models)
    add_executable(test_models
        "${CMAKE_CURRENT_LIST_DIR}/models/LocalHttpServer.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/models/ModelsTestMain.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/models/ModelRulesTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/models/ModelListRequestTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/models/ModelDownloadTest.cpp"
        "${CMAKE_CURRENT_LIST_DIR}/models/ModelWindowsTest.cpp")
    target_link_libraries(test_models PRIVATE qv_ui_models quenvald_juce qv_test_support GTest::gtest)
    if(TARGET qv_ui)
        # The rendered window then shows the products' theme.
        target_link_libraries(test_models PRIVATE qv_ui)
        target_compile_definitions(test_models PRIVATE QV_MODELS_TEST_WITH_KIT=1)
    endif()
    gtest_discover_tests(test_models DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
