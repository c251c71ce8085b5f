// GUI test runner for Drevnik's editor, which brings its own (per-editor) look-and-feel.
#include "gui_test_runner.h"

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, false); }
