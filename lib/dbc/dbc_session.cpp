// Session ids without a database (see dbc_session.h).
#include "lib/dbc/dbc_session.h"

#include <map>
#include <string>

static std::map<std::string, int> dbc_sessions;
static int dbc_next_session = 1;
static int dbc_dms_override = 0;

int vdb_start_session(const char *name)
{
    std::string key = name ? name : "";
    auto it = dbc_sessions.find(key);
    if (it != dbc_sessions.end()) return it->second;
    int id = dbc_next_session++;
    dbc_sessions.emplace(key, id);
    return id;
}

void vdb_stop_session(int id)
{
    for (auto it = dbc_sessions.begin(); it != dbc_sessions.end(); ++it)
        if (it->second == id) {
            dbc_sessions.erase(it);
            return;
        }
}

void init_dms_overrules_ams(int on) { dbc_dms_override = on ? 1 : 0; }
int dms_overrules_ams(void) { return dbc_dms_override; }
