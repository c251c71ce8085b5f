// GUI test runner for Casmirel's editor, which installs its own look-and-feel.
#include "gui_test_runner.h"

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, false); }
