# Helpers shared by several test binaries and the benchmarks (bench/CMakeLists.txt includes
# this file too, so both use the same definitions).
include_guard(GLOBAL)
if(NOT TARGET qv_test_alloc_counter)
    # Replaces the global allocation functions with counting versions (exported, so a plug-in
    # module loaded by a host test counts too): link it only into test binaries that check
    # for allocation-free code paths.
    add_library(qv_test_alloc_counter STATIC ${CMAKE_CURRENT_LIST_DIR}/support/alloc_counter.cpp)
    target_include_directories(qv_test_alloc_counter PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
endif()
if(NOT TARGET qv_test_nn_text)
    # Writes model texts (architecture, base64 weights, reference cases) for tests and benchmarks.
    add_library(qv_test_nn_text STATIC ${CMAKE_CURRENT_LIST_DIR}/support/nn_model_text.cpp)
    target_include_directories(qv_test_nn_text PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
endif()
if(TARGET qv_ui AND TARGET qv_ui_testing AND TARGET GTest::gtest AND NOT TARGET qv_test_gui_runner)
    # Runs a GUI test binary's tests under one framework initialisation on a prepared display;
    # clicks on windows on that display.
    add_library(qv_test_gui_runner STATIC ${CMAKE_CURRENT_LIST_DIR}/support/gui_test_runner.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/support/desktop_click.cpp)
    target_include_directories(qv_test_gui_runner PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
    target_link_libraries(qv_test_gui_runner PUBLIC qv_ui qv_ui_testing GTest::gtest)
endif()
if(NOT TARGET qv_test_support)
    # Header-only helpers (message loop pumping) for any test binary.
    add_library(qv_test_support INTERFACE)
    target_include_directories(qv_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/support)
endif()
if(TARGET qv_nn AND TARGET GTest::gtest AND NOT TARGET qv_test_model_reference)
    # Checks a product's committed network texts against the trainer's reference cases.
    add_library(qv_test_model_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/support/model_reference_cases.cpp)
    target_include_directories(qv_test_model_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
    target_link_libraries(qv_test_model_reference PUBLIC quenvald::nn GTest::gtest PRIVATE nlohmann_json::nlohmann_json)
endif()
