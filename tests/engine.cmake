# The engine's building blocks (engine/), in process: frame history, band features, Hann table,
# dry delay line and the spectral frame path.
add_executable(test_engine
    ${CMAKE_CURRENT_LIST_DIR}/engine/building_blocks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/frame_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/shared_networks_test.cpp)
target_link_libraries(test_engine PRIVATE qv_engine qv_test_alloc_counter qv_test_nn_text GTest::gtest_main)
gtest_discover_tests(test_engine DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
