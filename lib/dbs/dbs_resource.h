// Driver resources: the named settings of a driver process.
//
// One table of 69 entries: 20 built-in keys, 48 free entries that the DBMS
// layer and the attach step fill with `dbs_add_resource`, and a closing
// entry. Values are loaded at attach time from lib/defaults/db_resource and
// the file named by USR_DBS_RES, may be overridden by the environment, and
// change at run time through the administration slot.
#pragma once

#include <cstdint>

#include "lib/al_1/resource.h"

typedef ResourceDescriptor DbResourceEntry;

inline constexpr int DBS_RESOURCE_BUILTIN = 20;
inline constexpr int DBS_RESOURCE_FREE = 48;
inline constexpr int DBS_RESOURCE_ENTRIES = DBS_RESOURCE_BUILTIN + DBS_RESOURCE_FREE + 1;

extern DbResourceEntry server_resources[DBS_RESOURCE_ENTRIES];

int dbs_set_resources(void);
int dbs_add_resource(const char *name, void *address, uint32_t type, int size, const char *default_text,
                     void *reserved, const char *env_name, ResourceChangeFunction change);
int dbs_set_resource_mutfun(const char *name, ResourceChangeFunction change);
int dbs_update_resources(const char *command);
void dbs_log_resources(void);
// Formats one entry's listing line (without the leading newline) into out.
int dbs_format_resource(const DbResourceEntry *entry, char *out, int out_size);
