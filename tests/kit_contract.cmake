# What every product inherits from the shared kit and processor base, checked on each real
# product: one test binary per product, test_<product>_kit, built from the same source. GUI tests
# need an X display (ctest runs under xvfb-run; discovery happens at test time).
include(${CMAKE_CURRENT_LIST_DIR}/support.cmake)

if(TARGET qv_test_gui_runner)
    foreach(product brisquel brisquelpro casmirel drevnik tarnavel ulvento zerrina)
        if(TARGET ${product}_core)
            set(target test_${product}_kit)
            add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/kit_contract/kit_contract_test.cpp)
            target_link_libraries(${target} PRIVATE ${product}_core qv_test_gui_runner qv_test_support GTest::gtest)
            # The preamplifiers compare the restored root tag exactly, the others without regard to case.
            if(product STREQUAL "ulvento" OR product STREQUAL "zerrina")
                set(exact 1)
            else()
                set(exact 0)
            endif()
            target_compile_definitions(${target} PRIVATE QV_PRODUCT_HEADER="${product}/PluginProcessor.h"
                                                         QV_PRODUCT_NAMESPACE=${product} QV_ROOT_TAG_EXACT=${exact})
            gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                TEST_PREFIX "${product}." PROPERTIES TIMEOUT 600 LABELS "kit;${product};gui")
        endif()
    endforeach()
endif()
