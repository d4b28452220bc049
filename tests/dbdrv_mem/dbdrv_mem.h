// The test driver's DBMS layer: tables kept in this process's memory, every
// operation of the function table written to a call log.
//
// The call log is the file named by DBDRV_MEM_LOG (none when unset), one
// line per slot call: the slot's name and its arguments. Level 1 (driver
// level 65), 64 sessions; the exec_server slot hands every code to the
// framework's generic operation.
#pragma once

#include <string>
#include <vector>

// The lines the call log holds so far in this process (also without a file).
const std::vector<std::string> &dbdrv_mem_calls();
