# Spectral engine and BrisquelPro processor, in process (no plug-in host).
add_executable(test_engine
    ${CMAKE_CURRENT_LIST_DIR}/engine/building_blocks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/reverb_model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/engine_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/processor_test.cpp)
target_link_libraries(test_engine PRIVATE brisquelpro_core qv_test_alloc_counter GTest::gtest_main)
target_compile_definitions(test_engine PRIVATE
    QV_NN_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/nn/fixtures")
gtest_discover_tests(test_engine DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
