#include "tarnavel/AutoLevel.h"
#include "tarnavel/LoudnessMeter.h"

#include "alloc_counter.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tarnavel;
