# Model library: load time and evaluation time of the reverberation network text
# (generated with random weights), and evaluation of the reference fixture networks.
add_executable(bench_nn ${CMAKE_CURRENT_LIST_DIR}/nn/nn_bench.cpp)
target_include_directories(bench_nn PRIVATE ${PROJECT_SOURCE_DIR}/nn/src)
target_link_libraries(bench_nn PRIVATE qv_nn qv_test_nn_text qv_test_alloc_counter benchmark::benchmark)
target_compile_definitions(bench_nn PRIVATE QV_NN_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/nn/fixtures")
