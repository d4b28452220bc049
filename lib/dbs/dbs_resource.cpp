// Driver resources: the table of settings, its loading at attach time, the
// keys the DBMS layer adds, run-time changes and the listing in the log.
//
// The built-in values are fields of the server record; the free entries are
// taken in order by dbs_add_resource and never given back.
#include "lib/dbs/dbs_resource.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"

// The reserved flag makes dbs_find_resource and the listing pass over the entry. Its name is not
// empty, which sets it apart from the closing entry.
#define DBS_FREE_ENTRY {.name = "-", .flags = RES_RESERVED}
// Eight entries at a time: the six uses in the table give the 48 of DBS_RESOURCE_FREE, and the two
// must change together.
#define DBS_FREE_8 DBS_FREE_ENTRY, DBS_FREE_ENTRY, DBS_FREE_ENTRY, DBS_FREE_ENTRY, \
                   DBS_FREE_ENTRY, DBS_FREE_ENTRY, DBS_FREE_ENTRY, DBS_FREE_ENTRY

static constexpr uint32_t E = RES_ENV;

// Each built-in address points into static_server, so loading a value changes the field itself.
// The type flag must fit the field behind the address, because dbs_format_resource casts by it.
// Too many initializers fail to compile; too few leave zeroed entries with a null name at the end.
DbResourceEntry server_resources[DBS_RESOURCE_ENTRIES] = {
    {.name = "lock_retry", .address = &static_server.lock_retry, .flags = RES_STRING | E},
    {.name = "locale", .address = &static_server.locale, .flags = RES_STRING, .env_name = ""},
    {.name = "vdb_max_session_schedule", .address = &static_server.vdb_max_session_schedule,
     .flags = RES_INT | E, .default_text = "-1"},
    {.name = "vdb_max_sessions", .address = &static_server.vdb_max_sessions, .flags = RES_INT | E,
     .default_text = "-1"},
    {.name = "rds_full", .address = &static_server.rds_full, .flags = RES_LONG | E, .default_text = "-1"},
    {.name = "xq_sql_trace", .address = &static_server.xq_sql_trace, .flags = RES_LONG | RES_OCTAL | E,
     .default_text = "-1"},
    {.name = "dbslog", .address = &static_server.dbslog, .flags = RES_INT | RES_OCTAL | E,
     .default_text = "-1"},
    {.name = "dbslog_name", .address = &static_server.dbslog_name, .flags = RES_STRING | E,
     .default_text = "dbs.log"},
    {.name = "dbsinit", .address = &static_server.dbsinit, .flags = RES_LONG | RES_OCTAL | E,
     .default_text = "0"},
    {.name = "max_tables_joined", .address = &static_server.max_tables_joined, .flags = RES_LONG | E,
     .default_text = "-1"},
    {.name = "cs_owner", .address = &static_server.cs_owner, .flags = RES_INT | RES_OCTAL,
     .default_text = "0", .env_name = ""},
    {.name = "enable_refmsg", .address = &static_server.enable_refmsg, .flags = RES_INT | E,
     .default_text = "0"},
    {.name = "use_binary_columns", .address = &static_server.use_binary_columns, .flags = RES_INT | E,
     .default_text = "0"},
    {.name = "use_shm_info", .address = &static_server.use_shm_info, .flags = RES_INT | E,
     .default_text = "1"},
    {.name = "shm_max_dd_cache_size", .address = &static_server.shm_max_dd_cache_size,
     .flags = RES_LONG | E, .default_text = "0"},
    {.name = "hint_idx_weight_equal", .address = &static_server.hint_idx_weight_equal,
     .flags = RES_LONG | E, .default_text = "1"},
    {.name = "hint_idx_weight_range", .address = &static_server.hint_idx_weight_range,
     .flags = RES_LONG | E, .default_text = "1"},
    {.name = "hint_idx_weight_factor", .address = &static_server.hint_idx_weight_factor,
     .flags = RES_DOUBLE | E, .default_text = "1"},
    {.name = "concat_expr", .address = &static_server.concat_expr, .flags = RES_STRING | E},
    {.name = "audit_mask", .address = &static_server.audit_mask, .flags = RES_INT | RES_OCTAL | E,
     .default_text = "0"},
    DBS_FREE_8, DBS_FREE_8, DBS_FREE_8, DBS_FREE_8, DBS_FREE_8, DBS_FREE_8,
    {.name = "", .flags = 0},
};

// The table is registered with the runtime once, before the layer adds keys.
static bool dbs_resources_registered = false;
// The functions here that pass the table on for loading, adding or changing call this first, so it
// does not matter which of them runs first.
static void dbs_register_resources()
{
    if (dbs_resources_registered)
        return;
    dbs_resources_registered = true;
    al_add_resources(server_resources);
}

static DbResourceEntry *dbs_find_resource(const char *name)
{
    // The comparison is exact, including case. Free entries, null names and the closing entry
    // never match.
    for (DbResourceEntry &e : server_resources)
        if (e.name && *e.name && !(e.flags & RES_RESERVED) && std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

int dbs_add_resource(const char *name, void *address, uint32_t type, int size, const char *default_text,
                     void *reserved, const char *env_name, ResourceChangeFunction change)
{
    dbs_register_resources();
    // A duplicate key counts as success: the first registration keeps its address and default, and
    // the address given now is not connected to the key.
    if (dbs_find_resource(name)) {
        log_mesg(__FILE__, __LINE__, "add resource", 0, "Resource '%s' already exists (ignored)", name);
        return 0;
    }
    ResourceDescriptor d;
    d.name = name;
    d.address = address;
    d.flags = type;
    d.size = size;
    d.default_text = default_text;
    d.env_name = env_name;
    d.change_function = change;
    if (al_addres_reserved(&d, server_resources) < 0)
        return dbs_exception(__FILE__, 163, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR, name);
    // The entry is looked up again because d is only the local request; the default has to be set
    // on the entry in the table. Without a default text the value is left alone.
    if (DbResourceEntry *e = dbs_find_resource(name); e && default_text)
        al_setres(e, default_text, 1);
    return 0;
}

int dbs_set_resource_mutfun(const char *name, ResourceChangeFunction change)
{
    dbs_register_resources();
    if (al_setres_mutfun(name, change, server_resources) < 0)
        return dbs_exception(__FILE__, 175, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR, name);
    return 0;
}

int dbs_set_resources(void)
{
    dbs_register_resources();
    al_load_specified_res("lib/defaults/db_resource", server_resources);
    // An unset and an empty USR_DBS_RES are treated alike: only the common file is loaded.
    if (const char *usr = std::getenv("USR_DBS_RES"); usr && *usr) {
        std::string path = std::string("@") + usr;
        al_load_specified_res(path.c_str(), server_resources);
    }
    // The markers may stand anywhere in the attach line, so "/tmp/erp42/bin" matches "/tmp/erp".
    // The test comes after both loads and so overrides whatever they put in use_shm_info.
    if (const char *line = static_server.attach_line) {
        for (const char *marker : {"/tmp/erp", "/temp/erp", "/tmp/ssb", "/temp/ssb"})
            if (std::strstr(line, marker))
                static_server.use_shm_info = 0;
    }
    // The limits are applied after loading so that they hold for values from either file. Negative
    // weights become 0 and the factor is kept within 0 to 1: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    if (static_server.hint_idx_weight_equal < 0)
        static_server.hint_idx_weight_equal = 0;
    if (static_server.hint_idx_weight_range < 0)
        static_server.hint_idx_weight_range = 0;
    if (static_server.hint_idx_weight_factor < 0.0)
        static_server.hint_idx_weight_factor = 0.0;
    if (static_server.hint_idx_weight_factor > 1.0)
        static_server.hint_idx_weight_factor = 1.0;
    return 0;
}

// Settings are named in a command by their environment name ("DBSLOG");
// the key name ("dbslog") is taken as well.
static std::string dbs_upper_names(const char *command)
{
    std::string out(command);
    bool in_name = true;
    char quote = 0;
    // Only names are raised and values keep their case: dbslog_name='My log' dbslog=1 becomes
    // DBSLOG_NAME='My log' DBSLOG=1.
    for (char &c : out) {
        // The open quote is tested first, so a blank or '=' inside a quoted value does not start
        // or end a name. A quote that is never closed leaves the rest of the command unchanged.
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == ' ' || c == '\t') {
            in_name = true;
        } else if (c == '=' || c == '+' || c == '-') {
            in_name = false;
        } else if (!in_name && (c == '\'' || c == '"')) {
            // A quote opens only in a value, and the character is remembered so that the other
            // kind of quote may stand inside.
            quote = c;
        } else if (in_name && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

int dbs_update_resources(const char *command)
{
    dbs_register_resources();
    // A null command fails before the copy is made, since a std::string cannot be built from null.
    if (!command)
        return -1;
    std::string upper = dbs_upper_names(command);
    return al_updreses_by_comstring(upper.c_str(), server_resources) < 0 ? -1 : 0;
}

int dbs_format_resource(const DbResourceEntry *e, char *out, int out_size)
{
    uint32_t f = e->flags;
    // The three letters are E for environment, P for putenv and D for a value still at its
    // default, which is why D shows when RES_CHANGED is not set.
    int n = std::snprintf(out, static_cast<size_t>(out_size), "    %-25s %c%c%c   ", e->name,
                          f & RES_ENV ? 'E' : ' ', f & RES_EXPORT ? 'P' : ' ', f & RES_CHANGED ? ' ' : 'D');
    // snprintf returns the length it wanted to write. On a cut line there is no room for a value,
    // and going on would make the remaining size wrap around in size_t.
    if (n < 0 || n >= out_size)
        return out_size - 1;
    char *p = out + n;
    size_t room = static_cast<size_t>(out_size - n);
    const void *a = e->address;
    bool oct = f & RES_OCTAL, hex = f & RES_HEX;
    // Octal wins when both flags are set. The '#' adds the prefix, so 8 prints as "010 (oct)" or
    // "0x8 (hex)".
    const char *ifmt = oct ? "%#o (oct)" : hex ? "%#x (hex)" : "%d";
    const char *lfmt = oct ? "%#lo (oct)" : hex ? "%#lx (hex)" : "%ld";
    switch (f & RES_TYPE_MASK) {
    case RES_SHORT: std::snprintf(p, room, ifmt, *static_cast<const int16_t *>(a)); break;
    case RES_INT: std::snprintf(p, room, ifmt, *static_cast<const int32_t *>(a)); break;
    // A RES_LONG is stored in 32 bits and is widened only for the %ld format; reading a native
    // long here could run past the field.
    case RES_LONG: std::snprintf(p, room, lfmt, static_cast<long>(*static_cast<const int32_t *>(a))); break;
    case RES_FLOAT: std::snprintf(p, room, "<%8.6f>", static_cast<double>(*static_cast<const float *>(a))); break;
    case RES_DOUBLE: std::snprintf(p, room, "<%17.8f>", *static_cast<const double *>(a)); break;
    case RES_CHAR:
    case RES_BYTE: std::snprintf(p, room, "\"%c\"", *static_cast<const char *>(a)); break;
    // The size is the precision, so an array without a terminating zero is not read beyond its
    // end.
    case RES_ARRAY: std::snprintf(p, room, "\"%.*s\"", e->size, static_cast<const char *>(a)); break;
    case RES_STRING: {
        // For a string the address is that of the pointer, not of the text, hence the second
        // indirection. A null pointer is shown as an empty text.
        const char *s = *static_cast<char *const *>(a);
        std::snprintf(p, room, "\"%s\"", s ? s : "");
        break;
    }
    // An unknown type leaves just the name and flags, already terminated by the first snprintf.
    default: break;
    }
    // The length is measured again because the value may have been cut to the room left.
    return static_cast<int>(std::strlen(out));
}

void dbs_log_resources(void)
{
    if (!(log_level & DBSLOG_DEBUG))
        return;
    // This call and the one with 2 below bracket the whole listing; a return added between them
    // would leave the pair open.
    dbs_lock_log(1);
    dbs_printf("\nResources:\t(E = env, P = putenv, D = default )");
    for (const DbResourceEntry &e : server_resources) {
        // The closing entry is recognized by its empty name together with zero flags.
        if ((e.flags & RES_RESERVED) || !e.name || (!*e.name && e.flags == 0))
            continue;
        char line[512];
        dbs_format_resource(&e, line, sizeof line);
        dbs_printf("\n%s", line);
    }
    dbs_printf("\n");
    dbs_lock_log(2);
}
