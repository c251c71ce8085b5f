# The plug-in support library: the processor base (programs, state, layouts, host rules) on a
# tiny processor, and the latest-request-wins worker.
add_executable(test_plugin
    ${CMAKE_CURRENT_LIST_DIR}/plugin/plugin_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin/product_processor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin/latest_request_worker_test.cpp)
target_link_libraries(test_plugin PRIVATE qv_plugin qv_test_support GTest::gtest)
gtest_discover_tests(test_plugin DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
