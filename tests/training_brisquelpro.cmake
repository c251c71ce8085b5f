# Seconds-long checks of the reverb remover's training pipeline: engine-exact features,
# holder semantics, the time-parallel trainer against hop-by-hop evaluation, and the
# export path with its reference cases. Training itself never runs in CI.
add_test(NAME training_brisquelpro
         COMMAND /usr/bin/python3 training/brisquelpro/test_brisquelpro.py
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(training_brisquelpro PROPERTIES TIMEOUT 300 LABELS "training")
