# Brisquel's processor: real-time factor, worst callback at 64-sample blocks, instantiation with
# the first preparation (three network builds). Without the embedded room texts the networks
# are the real architecture with random weights.
add_executable(bench_brisquel ${CMAKE_CURRENT_LIST_DIR}/brisquel/brisquel_bench.cpp)
target_link_libraries(bench_brisquel PRIVATE brisquel_core benchmark::benchmark)
# The fixture reader and signal helpers of Brisquel's engine tests.
target_include_directories(bench_brisquel PRIVATE ${PROJECT_SOURCE_DIR}/products/brisquel/tests/engine)
target_compile_definitions(bench_brisquel PRIVATE
    QV_NN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/nn/fixtures")
