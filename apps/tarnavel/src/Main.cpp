/*
 * Generates the program's entry point, which creates and runs the application object.
 */
#include "MirthaneApplication.h"

START_JUCE_APPLICATION (tarnavel::standalone::MirthaneApplication)
