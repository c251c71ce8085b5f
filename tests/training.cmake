# Python self-checks of the training package: model text writer, Keras-exact torch
# layers and the committed model-library fixtures (re-evaluated independently).
add_test(NAME training_selfcheck
         COMMAND /usr/bin/python3 -m unittest discover training/tests
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(training_selfcheck PROPERTIES TIMEOUT 300 LABELS "training")
