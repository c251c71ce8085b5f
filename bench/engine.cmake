# BrisquelPro's processor: real-time factor (broadband and three-band), worst callback at
# small blocks, instantiation with the first preparation. The network has the real
# architecture with random weights.
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine/engine_bench.cpp)
target_link_libraries(bench_engine PRIVATE brisquelpro_core benchmark::benchmark)
# The fixture reader and signal helpers of BrisquelPro's engine tests.
target_include_directories(bench_engine PRIVATE ${PROJECT_SOURCE_DIR}/products/brisquelpro/tests/engine)
target_compile_definitions(bench_engine PRIVATE
    QV_NN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/nn/fixtures")
