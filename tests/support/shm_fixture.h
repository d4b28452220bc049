// Helpers for tests that make a real shared-memory area: the System V ids
// that exist (to prove a test left none behind) and the text of a
// shm_param file with the three sections the area's reader looks for.
// Header-only: the tests that use it link the shared-memory module anyway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"

namespace vse_test {

// Ids listed in a /proc/sysvipc table ("shm", "sem" or "msg").
inline std::set<long> sysv_ids(const char *table)
{
    std::set<long> ids;
    std::ifstream in(std::string("/proc/sysvipc/") + table);
    std::string line;
    std::getline(in, line);   // column names
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key, id;
        if (f >> key >> id) ids.insert(id);
    }
    return ids;
}

// The body of an area's section: buffer size in KB, segment count, start
// address and distance between segments.
inline std::string shm_area_body(int kb, int maxmem, uintptr_t start = SHM_DEFAULT_START,
                                 long step = 0x1000000)
{
    char b[256];
    std::snprintf(b, sizeof b, "SHM_BUFSIZE=%d\nSHM_MAXMEM=%d\nSHM_START=0x%lx\nSHM_STEP=0x%lx\n", kb, maxmem,
                  (unsigned long)start, (unsigned long)step);
    return b;
}

// The name of this operating system's section of a parameter file.
inline std::string shm_os_section()
{
    return std::string(getsyshostsysname()) + "/" + getsyshostrelease() + "/" + getsyshostversion() + "/100";
}

// A parameter file whose "default" section holds `body`, followed by the
// machine's and the operating system's (empty) sections.
inline std::string shm_param_text(const std::string &body, bool machine_section = true)
{
    std::string t = "# test parameters\ndefault:;\n{\n" + body + "}\n";
    if (machine_section) t += std::string(get_version(3)) + ":;\n{\n}\n";
    return t + shm_os_section() + ":;\n{\n}\n";
}

}  // namespace vse_test
