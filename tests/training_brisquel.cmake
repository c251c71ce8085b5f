# Seconds-long checks of the Brisquel room networks' training pipeline: engine-exact features,
# holder semantics, the time-parallel trainer against hop-by-hop evaluation, and the
# export path with its reference cases. Training itself never runs in CI.
add_test(NAME training_brisquel
         COMMAND /usr/bin/python3 training/brisquel/test_brisquel.py
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(training_brisquel PROPERTIES TIMEOUT 300 LABELS "training")
