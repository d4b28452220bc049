// The shell lookup of the pseudo-terminal support is the runtime library's.
#pragma once

#include "lib/al_1/shell.h"
