// GUI test runner of the kit: the kit's theme is the default look-and-feel for every test.
#include "gui_test_runner.h"

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, true); }
