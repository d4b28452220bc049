// Session roles (see mir_roles.h): loading the role files into the role
// store, the lookup of a session, library or company permission, time
// frames, the override switch and the two 4GL functions.
#include "mir/mir/mir_roles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_session.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// The loader counts on new blocks being zeroed: a new entry's permission is or-ed into and its
// time_frame tested for null before either has been set.
constexpr int MIR_FREEABLE = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
// The five low permission bits. A search over the roles can stop once all of them are set, since
// further roles add nothing to them.
constexpr int MIR_ALL_RIGHTS = 31;
constexpr const char *MIR_STOP_ROLE = "STPROLE";
constexpr const char *MIR_KEYWORD = "Load Session Role";
constexpr const char *MIR_OVERRIDE_OBJECT = "F_OBJ:otgbrg9299";

// Set once the roles of a checked user are in the store.
bool mir_roles_loaded = false;
// Null until mir_roles_print_function sets it; until then the traces go to a stdio stream.
void (*mir_print)(const char *format, ...) = nullptr;

// The override as the checks see it, and the client's flag it was last
// brought in line with.
int ams_override = 0;
int ams_client_flag = 0;

bool mir_super_user() { return user_info.usertype == 'S'; }
// Bit 29 of DEBUG_LEVEL, read as 0x20 of its top byte; the cast keeps the shift unsigned.
bool mir_tracing() { return (uint32_t(DEBUG_LEVEL) >> 24) & 0x20; }

// No roles to answer from: a super user, or a VM that never loaded them.
bool mir_unchecked() { return mir_super_user() || !mir_roles_loaded; }

// The attribute lets the compiler check the arguments against the format string.
void mir_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mir_trace(const char *format, ...)
{
    if (!mir_tracing()) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign inside it is not taken as a format
    // again. Text beyond 511 characters has been cut.
    if (mir_print) mir_print("%s", text);
    else std::fputs(text, stderr);
}

// The role store's traces, through the VM's print function.
int mir_rpl_print(FILE *stream, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (mir_print) mir_print("%s", text);
    else std::fputs(text, stream);
    // The length the whole text would have had, so it can exceed what the buffer let through.
    return n;
}

int mir_company()
{
    // Before a process is running, the user's own company stands in.
    return proces_header ? proces_header->company : user_info.compnr;
}

// ------------------------------------------------------------ time frames

// Minutes of "hhmm", or -1 when it is not four digits of a time up to 24:00.
int convert_str2mins(const char *text)
{
    // Stops at the first character that is no digit, so the terminator of a shorter string ends
    // the reading inside it.
    for (int i = 0; i < 4; ++i)
        if (text[i] < '0' || text[i] > '9') return -1;
    int hours = (text[0] - '0') * 10 + (text[1] - '0');
    int minutes = (text[2] - '0') * 10 + (text[3] - '0');
    if (hours > 24 || minutes > 59) return -1;
    int total = hours * 60 + minutes;
    // Hour 24 passes the test above, so this one refuses 2401 to 2459; "2400" gives 1440 and
    // serves as the end of a day.
    return total > 24 * 60 ? -1 : total;
}

void set_time_in_tf(unsigned char *frame, int minutes)
{
    // One bit per quarter of an hour, lowest bit first: minute 490 (08:10) is bit 32, which is bit
    // 0 of byte 4. Bits outside the frame are dropped.
    int bit = minutes / 15;
    if (bit >= 0 && bit < MIR_TIME_FRAME_BYTES * 8) frame[bit / 8] |= uint8_t(1u << (bit % 8));
}

// ------------------------------------------------------------ entries

void mir_free_entry(SessionPermEntry *entry)
{
    if (!entry) return;
    // The entry owns its frame, so the frame has to go first.
    if (entry->time_frame) mal_free(entry->time_frame);
    mal_free(entry);
}

// Callback for rpl_destroy_role: it releases the entry hanging from the record, not the record
// itself.
void mir_free_perm(void *record)
{
    mir_free_entry(static_cast<SessionPermEntry *>(static_cast<RolePerm *>(record)->value));
}

// The time frame of a line into *frame, allocated when missing: 0, -1 bad
// text, -2 no memory.
int mir_frame_from_line(const char *text, unsigned char **frame)
{
    // Parsed into a local block first, so that bad text leaves a frame the entry already had
    // unchanged.
    unsigned char block[MIR_TIME_FRAME_BYTES];
    if (fill_time_frame(text, block) != 0) return -1;
    if (!*frame) {
        *frame = static_cast<unsigned char *>(mal_allocater(MIR_TIME_FRAME_BYTES, MIR_FREEABLE, 0));
        if (!*frame) return -2;
    }
    std::memcpy(*frame, block, sizeof block);
    return 0;
}

// The key of a lookup level; false for a level the kind does not have.
bool convert_name_for_level(char *key, size_t size, const char *name, int company, int level, bool library)
{
    // Levels run from the most specific key to the most general. Libraries have only the even
    // ones, as their keys carry no company: "ltiitm0101" gives "ltiitm0101:", "ltiitm:", "lti:"
    // and "l*:".
    if (library) {
        switch (level) {
        case 2: std::snprintf(key, size, "%s:", name); return true;
        case 4: std::snprintf(key, size, "%.*s:", 6, name); return true;
        case 6: std::snprintf(key, size, "%.*s:", 3, name); return true;
        case 8: std::snprintf(key, size, "l*:"); return true;
        default: break;
        }
    } else {
        // Odd levels name the company, even ones stand for every company. Session "tiitm0101m000"
        // in company 100 gives "tiitm0101m000:100", "tiitm0101m000:*", "tiitm:100", "tiitm:*",
        // "ti:100", "ti:*", "*:100" and "*:*".
        switch (level) {
        case 1: std::snprintf(key, size, "%s:%03d", name, company); return true;
        case 2: std::snprintf(key, size, "%s:*", name); return true;
        case 3: std::snprintf(key, size, "%.*s:%03d", 5, name, company); return true;
        case 4: std::snprintf(key, size, "%.*s:*", 5, name); return true;
        case 5: std::snprintf(key, size, "%.*s:%03d", 2, name, company); return true;
        case 6: std::snprintf(key, size, "%.*s:*", 2, name); return true;
        case 7: std::snprintf(key, size, "*:%03d", company); return true;
        case 8: std::snprintf(key, size, "*:*"); return true;
        default: break;
        }
    }
    log_mesg(__FILE__, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
    return false;
}

// The entry returned still belongs to the role; callers only read it. Null means that the level
// has no entry or does not exist.
const SessionPermEntry *mir_lookup(Role *role, const char *name, int company, int level, bool library)
{
    char key[320];
    if (!convert_name_for_level(key, sizeof key, name, company, level, library)) return nullptr;
    void **value = rpl_get_perm_from_role(role, key);
    return value ? static_cast<const SessionPermEntry *>(*value) : nullptr;
}

// ------------------------------------------------------------ loading

int load_roles(const char *list);

// Reads the permission lines of the open role file: 0, or -1 corrupt.
int read_session_lines(Role *role, const char *name)
{
    RolePermLine line{};
    // The first read uses mode 1, the later ones mode 2. A negative answer is the normal end of
    // the lines, zero is a damaged line.
    for (int mode = 1;; mode = 2) {
        int rc = role_read_perm_line(mode, &line);
        if (rc < 0) return 0;
        if (rc == 0) {
            log_mesg(__FILE__, __LINE__, MIR_KEYWORD, 0, "Corrupt rolefile '%s'", name);
            return -1;
        }
        int result = 0;
        // Several lines of a role may name the same object; they are merged into one entry, so
        // permissions 1 and 4 become 5.
        void **have = rpl_get_perm_from_role(role, line.object);
        SessionPermEntry *entry = have ? static_cast<SessionPermEntry *>(*have) : nullptr;
        bool fresh = entry == nullptr;
        if (fresh) {
            entry = static_cast<SessionPermEntry *>(mal_allocater(sizeof(SessionPermEntry), MIR_FREEABLE, 0));
            if (!entry) result = -2;
        }
        int bits = std::atoi(line.permission);
        if (result == 0 && line.condition) {
            // A frame of a later line replaces the entry's frame; an entry
            // that had none gets a block of its own.
            result = mir_frame_from_line(line.condition, &entry->time_frame);
            if (result == -1)
                log_mesg(__FILE__, __LINE__, MIR_KEYWORD, 0, "Corrupt rolefile '%s'\n%s:%s:%s", name, line.object,
                         line.permission, line.condition);
        }
        if (result == 0) {
            entry->permission |= bits;
            // Only a new entry has to be entered; one found above is in the store already and was
            // changed in place.
            if (fresh && rpl_add_perm(role, line.object, entry) != 1) result = -2;
        }
        // A new entry that failed has not reached the store, so it is freed here. An older one
        // belongs to the role and goes when the caller destroys that.
        if (result != 0 && fresh) mir_free_entry(entry);
        mal_free(line.object);
        mal_free(line.permission);
        if (line.condition) mal_free(line.condition);
        // Clears the pointers just freed, so the next read starts from an empty line.
        line = RolePermLine{};
        if (result != 0) return -1;
    }
}

// One role and its sub-roles: 0, or -1 when the load fails.
int load_one_role(const char *name)
{
    // A file that cannot be opened or has bad permission lines fails the whole load only for this
    // role; any other role is left out and the load goes on. Failing to create a role or to read
    // its sub-roles fails the load for every role.
    const bool stop_role = std::strcmp(name, MIR_STOP_ROLE) == 0;
    if (role_open(0, name) != 1) {
        log_mesg(__FILE__, __LINE__, MIR_KEYWORD, 0, "Error in opening rolefile '%s'; error %d", name, errno);
        return stop_role ? -1 : 0;
    }
    // The store keeps the name's address: the role owns a copy for good.
    char *own_name = mal_strsave(name, MAL_FLAG_BASE, 0);
    Role *role = nullptr;
    int created = own_name ? rpl_new_role(ROLE_SESSION, own_name, &role) : 0;
    if (created == 0) {
        role_close();
        return -1;
    }
    // This also ends circular lists: a role is entered before its sub-roles are loaded, so when A
    // names B and B names A, the second A stops here.
    if (created < 0) {   // loaded before, as a sub-role of another
        role_close();
        return 0;
    }
    char *subroles = nullptr;
    if (role_read_subroles(name, &subroles) != 1) {
        if (stop_role) log_mesg(__FILE__, __LINE__, MIR_KEYWORD, 0, "Corrupt rolefile '%s' (Heading)", name);
        if (subroles) mal_free(subroles);
        rpl_destroy_role(role, mir_free_perm);
        role_close();
        return -1;
    }
    if (read_session_lines(role, name) != 0) {
        // Lines read before the damaged one are dropped too: a role is kept whole or not at all.
        // Its sub-roles are not loaded either.
        rpl_destroy_role(role, mir_free_perm);
        role_close();
        if (subroles) mal_free(subroles);
        return stop_role ? -1 : 0;
    }
    // Closed before the sub-roles are loaded, because the role_ calls take no file handle and each
    // sub-role opens its own file. A failed close is only logged.
    if (role_close() != 1)
        log_mesg(__FILE__, __LINE__, MIR_KEYWORD, 0, "Error in closing rolefile '%s'; error %d", name, errno);
    int rc = subroles ? load_roles(subroles) : 0;
    if (subroles) mal_free(subroles);
    return rc;
}

// The colon-separated list in order; the first failure ends the walk.
int load_roles(const char *list)
{
    std::string names = list;
    size_t from = 0;
    // With "<=" a list ending in a colon gives one last empty name, which is skipped like other
    // empty parts: "a: b::c" loads a, b and c.
    while (from <= names.size()) {
        size_t colon = names.find(':', from);
        std::string one = names.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.pop_back();
        size_t lead = one.find_first_not_of(" \t");
        one = lead == std::string::npos ? std::string() : one.substr(lead);
        if (!one.empty() && load_one_role(one.c_str()) != 0) return -1;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------ interface

void mir_roles_print_function(void (*function)(const char *format, ...))
{
    mir_print = function;
    // Without a print function the store's hook is cleared as well, so both change together.
    rpl_print_function(function ? mir_rpl_print : nullptr);
}

int mir_load_roles(void)
{
    // The role type is set up once per run; a failed attempt is made again on the next call.
    static bool type_ready = false;
    if (!type_ready) {
        if (!rpl_init_role_type(ROLE_SESSION)) return 0;
        type_ready = true;
    }
    // A super user needs no role files, as mir_unchecked answers for him before the store is
    // asked.
    if (mir_super_user()) return 1;
    if (!user_info.roles || !*user_info.roles) {
        log_mesg(__FILE__, __LINE__, "Load Session roles", 0, "Error: There are no roles specified in your userfile\n");
        return 0;
    }
    if (load_roles(user_info.roles) != 0) return 0;
    mir_roles_loaded = true;
    return 1;
}

int fill_time_frame(const char *text, unsigned char *frame)
{
    // Cleared before the checks, so a refused text leaves an empty frame.
    std::memset(frame, 0, MIR_TIME_FRAME_BYTES);
    if (!text || std::strlen(text) != 8) return -1;
    int from = convert_str2mins(text);
    int to = convert_str2mins(text + 4);
    if (from < 0 || to < 0) return -1;
    // The end is exclusive: "08001200" runs from 480 to below 720 and sets bits 32 to 47, so 12:00
    // itself is outside. A start that is not before the end sets no bit and still returns 0.
    for (int m = from; m < to; m += 15) set_time_in_tf(frame, m);
    return 0;
}

int conv_time2mins(const struct tm *time)
{
    return time ? time->tm_hour * 60 + time->tm_min : 0;
}

int time_in_time_frame(const unsigned char *frame)
{
    if (!frame) return 0;
    // At 14:37 this is 877 / 15 = 58, bit 2 of byte 7.
    int bit = conv_time2mins(al_getdate()) / 15;
    if (bit < 0 || bit >= MIR_TIME_FRAME_BYTES * 8) return 0;
    return (frame[bit / 8] >> (bit % 8)) & 1;
}

int get_session_perm_from_role(Role *role, const char *name, int company)
{
    if (!role || !name) return 0;
    for (int level = 1; level <= 8; ++level) {
        const SessionPermEntry *e = mir_lookup(role, name, company, level, false);
        // The first level whose frame covers the present time decides, even with permission 0. An
        // entry without a frame, or outside its hours, is passed over and the search goes on to a
        // more general key.
        if (e && e->time_frame && time_in_time_frame(e->time_frame)) return e->permission;
    }
    return 0;
}

// The company's bits of the session over all roles, up to every right.
static int mir_session_bits(const char *session, int company, bool any)
{
    int bits = 0;
    // Argument 1 starts the walk over the roles and 2 continues it.
    for (Role *r = rpl_get_role(ROLE_SESSION, 1); r; r = rpl_get_role(ROLE_SESSION, 2)) {
        bits |= get_session_perm_from_role(r, session, company);
        // With `any` the first role that gives a right is enough; otherwise the bits of the roles
        // are joined until all five are there.
        if ((any && bits) || (bits & MIR_ALL_RIGHTS) == MIR_ALL_RIGHTS) break;
    }
    return bits;
}

int permission_for_session(const char *session)
{
    if (mir_unchecked() || mir_dms_overrules_ams()) return 1;
    return mir_session_bits(session, mir_company(), true) != 0;
}

int allowed_to_start_session_in_company(const char *session, int company)
{
    if (mir_unchecked() || mir_dms_overrules_ams()) return 1;
    if (!session) return 0;
    // A report runs in the company of the session that started it.
    const ProcessHeader *p = proces_header;
    std::string code = session;
    // While the code starts with 'r', the session of the parent process takes its place, so nested
    // reports climb to the session that is none. If there is no parent, the code reached so far is
    // checked.
    while (!code.empty() && code[0] == 'r' && p && p->parent) {
        p = get_process(p->parent);
        if (!p) break;
        // strnlen because the field may be full without a terminator; the padding blanks go
        // afterwards, as the lookup keys use the exact name.
        code.assign(p->session_code, strnlen(p->session_code, sizeof p->session_code));
        while (!code.empty() && code.back() == ' ') code.pop_back();
    }
    // Codes starting with 'o' need no role entry.
    if (!code.empty() && code[0] == 'o') return 1;
    return mir_session_bits(code.c_str(), company, true) != 0;
}

int lib_permission(const char *object)
{
    if (mir_unchecked() || mir_dms_overrules_ams()) return 1;
    if (!object || !*object) return 0;
    std::string name = object;
    // Library keys start with 'l' whatever the object's first letter: "otiitm0101" is looked up as
    // "ltiitm0101".
    name[0] = 'l';
    for (Role *r = rpl_get_role(ROLE_SESSION, 1); r; r = rpl_get_role(ROLE_SESSION, 2)) {
        int answer = 0;
        for (int level = 2; level <= 8; level += 2) {
            const SessionPermEntry *e = mir_lookup(r, name.c_str(), 0, level, true);
            // The reverse of the session lookup: here only entries without a time frame count. The
            // most specific one decides for its role, even with permission 0, but another role can
            // still grant the right.
            if (e && !e->time_frame) {
                answer = e->permission;
                break;
            }
        }
        if (answer) return 1;
    }
    return 0;
}

void mir_init_dms_overrules_ams(int flag)
{
    // The object may well be absent, so messages are off during the open; the earlier setting is
    // put back whatever it was.
    int saved = no_log_mesg;
    al_disable_log_mesg();
    Stream *s = sopen(MIR_OVERRIDE_OBJECT, "r");
    no_log_mesg = saved;
    // Needs both the request and an object that opens; its contents are not read.
    ams_override = s && flag ? 1 : 0;
    if (s) sclose(s);
    // Both flags take the value in effect, not the one asked for, so that mir_dms_overrules_ams
    // sees only a later switch as a difference.
    ams_client_flag = ams_override;
    init_dms_overrules_ams(ams_override);
    mir_trace("%s\n", ams_override ? "AMS OVERRULED BY DMS" : "AMS AND DMS WORK TOGETHER");
}

int mir_dms_overrules_ams(void)
{
    // The process start and the VM's start-up switch the client's flag; the
    // object file decides whether the switch holds.
    int asked = dms_overrules_ams();
    if (asked != ams_client_flag) mir_init_dms_overrules_ams(asked);
    return ams_override ? MIR_ALL_RIGHTS : 0;
}

int ses_permission(int argc)
{
    char session[64] = "";
    if (argc >= 1) _get_sval(vm_arg(1), session, sizeof session, 3);
    int bits = MIR_ALL_RIGHTS;
    // Passes false for `any`, since the caller wants the joined bits of the roles and not just a
    // yes or no. Without checks or under the override the answer stays 31.
    if (!mir_unchecked() && !mir_dms_overrules_ams()) bits = mir_session_bits(session, mir_company(), false);
    vm_result_long(bits);
    return 0;
}

int ams_control(int argc)
{
    // A call without an argument switches the override off.
    mir_init_dms_overrules_ams(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    return 5;
}
