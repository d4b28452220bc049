// The report script beyond what the layouts call (declared in rg.h): the
// scan of a given text, for the tests, and the release of the script state.
#pragma once

#include <string>

#include "reportgen/rg.h"

// Divides a text into sections as rg_read_script does with the file's.
void rg_scan_script_text(const std::string &name, const std::string &text);
// Frees the script state.
void rg_free_script();
