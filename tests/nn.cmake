# Model library tests: layer kinds against direct reference computations, the text
# format and its error cases, allocation-free evaluation, and the reference fixtures
# written by the independent implementation under training/.
add_executable(test_nn
    ${CMAKE_CURRENT_LIST_DIR}/nn/nn_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nn/layers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nn/format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nn/realtime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nn/fixtures_test.cpp
)
target_include_directories(test_nn PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../nn/src ${CMAKE_CURRENT_LIST_DIR}/nn)
target_link_libraries(test_nn PRIVATE qv_nn qv_test_nn_text qv_test_alloc_counter nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(test_nn PRIVATE QV_NN_FIXTURE_DIR="${CMAKE_CURRENT_LIST_DIR}/nn/fixtures")
gtest_discover_tests(test_nn DISCOVERY_TIMEOUT 60)

# The per-sample GRU kernel of the preamplifiers against a double-precision cell.
add_executable(test_nn_sample_gru ${CMAKE_CURRENT_LIST_DIR}/nn/sample_gru_test.cpp)
target_link_libraries(test_nn_sample_gru PRIVATE qv_nn qv_test_alloc_counter GTest::gtest_main)
gtest_discover_tests(test_nn_sample_gru DISCOVERY_TIMEOUT 60)
