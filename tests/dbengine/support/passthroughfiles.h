// The pass-through file layer moved to the test support that every test
// folder shares; kept here so that the engine's tests include it as before.
#pragma once

#include "support/passthroughfiles.h"
