// GUI test runner for Tarnavel's editor. No theme is installed as the process's default: the
// editor must look right with the framework's own default look-and-feel around it.
#include "gui_test_runner.h"

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, false); }
