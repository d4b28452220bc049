// The standard source of a standard program: looked up in the installation's
// include directories. Whether it is found does not change the output.
#include <unistd.h>

#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/rstream.h"
#include "sg/sg.h"

void sg_find_std_source()
{
    const char *vse = getvar("VSE");
    const char *rem = getvar("VSE_REM");
    const std::string release = get_release();
    const std::string root = vse ? vse : "";
    // "%s${VSE}/include%s:${VSE_REM}!${VSE}/include%s", the first part empty
    const std::string list = root + "/include" + release + ":" + (rem ? rem : "") + "!" + root + "/include" + release;
    program.std_found = false;
    size_t from = 0;
    while (from <= list.size()) {
        size_t colon = list.find(':', from);
        if (colon == std::string::npos) colon = list.size();
        std::string dir = list.substr(from, colon - from);
        // Without VSE_REM the remote alternative names no host: asking for
        // one would only report that there is none.
        if (!dir.empty() && dir[0] != '!') {
            std::string path = dir + "/" + program.std_source;
            if (stream_access(path.c_str(), R_OK) == 0) {
                program.std_found = true;
                return;
            }
        }
        from = colon + 1;
    }
}
