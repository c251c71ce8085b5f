# The committed reverb-network texts load through nn/ and reproduce the trainer's outputs.
add_executable(test_brisquelpro_models brisquelpro_models/brisquelpro_models_test.cpp)
target_link_libraries(test_brisquelpro_models PRIVATE quenvald::nn GTest::gtest_main nlohmann_json::nlohmann_json)
target_compile_definitions(test_brisquelpro_models PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Discovered when CTest runs, so a variant text committed after the build is tested too.
gtest_discover_tests(test_brisquelpro_models DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
