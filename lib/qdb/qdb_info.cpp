// Driver information files: reading them for the driver, rewriting them for
// the administration tools. See qdb_info.h for the files and invariants.
#include "lib/qdb/qdb_info.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/security/scramble.h"

// Shared by the whole driver: qdb_set_info_files fills in the paths and the quote character, which
// the lookups here rely on, and qdb_get_security_info fills in the user and group records.
DriverInfoFiles qdb_info_files;

// The get_dd_storage slot fills the framework's storage record as a StorageInfo.
static_assert(sizeof(StorageInfo) == sizeof(DbsStorageInfo), "one layout for both");

namespace {

// The file buffers kept for the process: null until read.
struct InfoBuffer {
    // Owned by the buffer and released with free(). Line views taken from it die with qdb_release.
    char *text = nullptr;
    std::string path;
};
InfoBuffer qdb_users_buffer, qdb_groups_buffer, qdb_storage_buffer, qdb_driver_buffer;

// Which file the storage and driver-parameter lookups read: 0 not chosen yet,
// 1 the parameter file, 2 the obsolete storage file.
int qdb_storage_choice, qdb_driver_choice;

// The saved position of qdb_extract_name (one per process, both files).
size_t qdb_extract_pos;

// The maintenance lock of this process.
int qdb_lock_fd = -1;
// Kept apart from the descriptor, because a refused lock leaves the file open; the next attempt
// then tries again on the same descriptor.
bool qdb_lock_held;
std::string qdb_lock_path;

int qdb_fail(const char *caption, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Leaves dbs_errno alone, so a caller sets it first where it matters. Text beyond DBS_MESG_SIZE is
// cut. Callers pass the result on as their own failure value.
int qdb_fail(const char *caption, const char *format, ...)
{
    char text[DBS_MESG_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dbs_new_message(__FILE__, __LINE__, caption);
    dbs_mesg("%s", text);
    return dbs_flush_message(__FILE__, __LINE__);
}

void qdb_release(InfoBuffer &b)
{
    std::free(b.text);
    b.text = nullptr;
    b.path.clear();
}

// The buffer of a file, read on first use (or when another path is asked for).
int qdb_buffer(InfoBuffer &b, const char *path, bool join)
{
    // An empty path means whatever is loaded already. qdb_get_security_info uses this to look up
    // the group's members without naming the users file again.
    if (b.text && (!path || !*path || b.path == path))
        return 0;
    if (!path || !*path) {
        // An empty string stands in for a file that was not named, so the line walkers need no
        // null check.
        if (!b.text)
            b.text = static_cast<char *>(std::calloc(1, 1));
        return b.text ? 0 : (dbs_errno = DBS_MEMORY, -1);
    }
    qdb_release(b);
    // A file that cannot be opened still gives an empty text along with the error. That text is
    // kept under its path, so the failure is reported on the first call, and later calls for the
    // same path succeed with no lines until the buffer is released.
    int rc = sql_read_file(path, &b.text);
    if (!b.text)
        return dbs_errno = DBS_MEMORY, -1;
    b.path = path;
    if (join)
        join_lines(b.text);
    return rc;
}

// One line of a buffer: [begin, end) without its newline; false at the end.
struct LineCursor {
    const char *at;
    bool next(std::string_view &line)
    {
        // Blank lines and lines starting with # are skipped, so a caller sees entries only.
        // Afterwards `at` stands at the start of the following line, which qdb_extract_name saves
        // as its position.
        while (*at) {
            const char *nl = std::strchr(at, '\n');
            const char *end = nl ? nl : at + std::strlen(at);
            line = std::string_view(at, static_cast<size_t>(end - at));
            at = nl ? nl + 1 : end;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);     // a line written with CR LF
            if (line.empty() || line[0] == '#')
                continue;
            return true;
        }
        return false;
    }
};

// Takes the field off the front: from "a:b:c" it returns "a" and leaves "b:c". Without a colon the
// whole text is the field and nothing is left, so missing trailing fields read as empty.
std::string_view qdb_field(std::string_view &rest)
{
    size_t colon = rest.find(':');
    std::string_view f = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    return f;
}

char *qdb_copy(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
    }
    return p;
}

// The clear text of a 32-character scrambled password.
void qdb_unscramble(std::string_view scrambled, char *clear)
{
    // The caller must have checked that the view holds QDB_SCRAMBLED_SIZE characters. The copy
    // exists because the view points into a longer line and has no terminator of its own.
    char in[QDB_SCRAMBLED_SIZE + 1];
    std::memcpy(in, scrambled.data(), QDB_SCRAMBLED_SIZE);
    in[QDB_SCRAMBLED_SIZE] = 0;
    vorn_decrypt(in, clear);
    // An ordinary memset of a buffer about to go out of scope may be optimised away; this call is
    // not.
    explicit_bzero(in, sizeof in);
}

// ---------------------------------------------------------------- users and groups

// After the user field matched: database user, password, group.
int get_user(std::string_view rest, const char *path, UserSecurityInfo *user, GroupSecurityInfo *group)
{
    // The password is measured by length, not searched for a colon, so a colon inside it does no
    // harm. With a 32-character password in "dbu:<password>:grp" the first colon is at 3, the
    // password at 4, the closing colon at 36 and the group at 37.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.size() < colon + 1 + QDB_SCRAMBLED_SIZE + 1 ||
        rest[colon + 1 + QDB_SCRAMBLED_SIZE] != ':') {
        dbs_errno = 514;   // the security information cannot be read
        return qdb_fail("Format User", "Format problem in users file '%s'.", path);
    }
    std::string_view dbms_user = rest.substr(0, colon);
    std::string_view scrambled = rest.substr(colon + 1, QDB_SCRAMBLED_SIZE);
    std::string_view group_name = rest.substr(colon + 2 + QDB_SCRAMBLED_SIZE);
    group_name = group_name.substr(0, group_name.find(':'));
    // Both copies are made before either record is touched, so running out of memory leaves the
    // old values whole.
    char *u = qdb_copy(dbms_user);
    char *g = group ? qdb_copy(group_name) : nullptr;
    if (!u || (group && !g)) {
        std::free(u);
        std::free(g);
        dbs_errno = DBS_MEMORY;
        return qdb_fail("Memory", "Memory problem while reading users file '%s'.", path);
    }
    std::free(user->dbms_user);
    user->dbms_user = u;
    qdb_unscramble(scrambled, user->password);
    if (group) {
        std::free(group->name);
        group->name = g;
    }
    return 1;
}

// The members of a group from the users buffer: every line whose group field
// is the group, but not the group's own database user.
bool qdb_members(const char *group, char quote, std::string &list)
{
    // Reads the users buffer as it stands and does not load it; without one the list stays empty.
    LineCursor lines{qdb_users_buffer.text ? qdb_users_buffer.text : ""};
    std::string_view line;
    while (lines.next(line)) {
        std::string_view rest = line;
        qdb_field(rest);                                   // application user
        std::string_view dbms_user = qdb_field(rest);
        // These lines hold a password field of varying length, so it is skipped up to its colon.
        // In the other lines it is skipped by its fixed length, and a line too short for that is
        // passed over instead of failing the whole list.
        if (dbms_user.substr(0, 4) == "ops$") {
            qdb_field(rest);                               // password of any length
        } else {
            if (rest.size() < QDB_SCRAMBLED_SIZE + 1)
                continue;
            rest = rest.substr(QDB_SCRAMBLED_SIZE + 1);
        }
        std::string_view g = qdb_field(rest);
        if (g != group || dbms_user == group)
            continue;
        // With the quote character " the members u1 and u2 become "u1","u2"; with 0 they become
        // u1,u2.
        if (quote) {
            list += quote;
            list += dbms_user;
            list += quote;
        } else {
            list += dbms_user;
        }
        list += ',';
    }
    // Each member was added with a comma behind it, so the last one is taken off.
    if (!list.empty())
        list.pop_back();
    return true;
}

// After the group field matched: the scrambled password, and the member
// list from the users buffer.
int get_group(std::string_view rest, const char *group, const char *path, GroupSecurityInfo *info, char quote)
{
    if (rest.size() < QDB_SCRAMBLED_SIZE) {
        dbs_errno = 514;
        return qdb_fail("Format Group", "Format problem in groups file '%s'.", path);
    }
    std::string list;
    qdb_members(group, quote, list);
    char *members = qdb_copy(list);
    // The copy must come before the old name is freed: qdb_get_security_info passes the record's
    // own name as `group`, so both can be the same memory. After the free below, `group` must not
    // be used again.
    char *name = qdb_copy(group);
    if (!members || !name) {
        std::free(members);
        std::free(name);
        dbs_errno = DBS_MEMORY;
        return qdb_fail("Memory", "Memory problem while reading groups file '%s'.", path);
    }
    qdb_unscramble(rest.substr(0, QDB_SCRAMBLED_SIZE), info->password);
    std::free(info->members);
    info->members = members;
    std::free(info->name);
    info->name = name;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- reading

int sql_read_file(const char *path, char **buffer)
{
    *buffer = nullptr;
    // The caller owns the buffer and must free it even after a failure. It is an empty string when
    // the file cannot be opened, and null only when memory runs out.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        *buffer = static_cast<char *>(std::calloc(1, 1));
        dbs_errno = 514;
        return qdb_fail("Info file", "Cannot read file '%s': errno %d.", path, e);
    }
    struct stat st;
    // An empty file, or one whose size cannot be found, yields an empty text and still counts as
    // read.
    size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    char *text = static_cast<char *>(std::calloc(1, size + 2));
    if (!text) {
        close(fd);
        return dbs_errno = DBS_MEMORY, -1;
    }
    size_t got = 0;
    // read() may return less than asked for or be interrupted by a signal, so it is repeated until
    // the size is reached. A file that shrank in the meantime ends up short and is treated like a
    // read error.
    while (got < size) {
        ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < size)
        text[0] = 0;       // a read error leaves the text empty
    else
        text[got] = 0;
    close(fd);
    *buffer = text;
    return 0;
}

void join_lines(char *text)
{
    // A backslash right before a newline continues the line. Both characters become blanks, so the
    // text keeps its length and LineCursor sees one line. With a CR in between, the lines are not
    // joined.
    for (char *p = text; *p; ++p) {
        if (*p == '\t')
            *p = ' ';
        else if (p[0] == '\\' && p[1] == '\n')
            p[0] = p[1] = ' ';
    }
}

void qdb_set_info_files(const char *folder, const char *prefix, char quote)
{
    // Has to run before any lookup that uses these paths. For folder x and prefix y the users file
    // is lib/x/y_users below the get_vse() directory; without that directory the path starts at
    // /lib.
    const char *vse = get_vse();
    if (!vse)
        vse = "";
    DriverInfoFiles &f = qdb_info_files;
    std::snprintf(f.users, sizeof f.users, "%s/lib/%s/%s_users", vse, folder, prefix);
    std::snprintf(f.groups, sizeof f.groups, "%s/lib/%s/%s_groups", vse, folder, prefix);
    std::snprintf(f.storage, sizeof f.storage, "%s/lib/%s/%s_storage", vse, folder, prefix);
    std::snprintf(f.storage_param, sizeof f.storage_param, "%s/lib/%s/%s_storage_param", vse, folder, prefix);
    std::snprintf(f.driver_param, sizeof f.driver_param, "%s/lib/%s/%s_driver_param", vse, folder, prefix);
    f.quote = quote;
}

int qdb_get_user_info(const char *users_path, const char *user, UserSecurityInfo *user_info,
                      GroupSecurityInfo *group_info)
{
    if (qdb_buffer(qdb_users_buffer, users_path, false) < 0)
        return -1;
    const char *shown = users_path && *users_path ? users_path : qdb_users_buffer.path.c_str();
    LineCursor lines{qdb_users_buffer.text};
    std::string_view line;
    while (lines.next(line)) {
        std::string_view rest = line;
        // The first line with this name decides, even if it then proves to be malformed. A line
        // without any colon is not an entry, though its whole text may equal the name. The result
        // is 1 when found, 2 when absent and -1 on an error.
        if (qdb_field(rest) == user && line.find(':') != std::string_view::npos)
            return get_user(rest, shown, user_info, group_info) < 0 ? -1 : 1;
    }
    return 2;
}

int qdb_get_group_info(const char *groups_path, const char *users_path, const char *group,
                       GroupSecurityInfo *group_info, char quote)
{
    if (qdb_buffer(qdb_groups_buffer, groups_path, false) < 0)
        return -1;
    // An empty users path leaves the users buffer as it is, and the member list is built from what
    // it holds.
    if (users_path && *users_path && qdb_buffer(qdb_users_buffer, users_path, false) < 0)
        return -1;
    const char *shown = groups_path && *groups_path ? groups_path : qdb_groups_buffer.path.c_str();
    LineCursor lines{qdb_groups_buffer.text};
    std::string_view line;
    while (lines.next(line)) {
        std::string_view rest = line;
        if (qdb_field(rest) != group || line.find(':') == std::string_view::npos)
            continue;
        return get_group(rest, group, shown, group_info, quote) < 0 ? -1 : 1;
    }
    return 2;
}

int qdb_extract_name(const char *path, int which, int first, char *name)
{
    // Returns one name per call: 1 with a name, 2 at the end, -1 on an error. The walk starts with
    // first == 1. Users and groups share one saved position, so a walk through one file must end
    // before the other begins.
    InfoBuffer &b = which == 1 ? qdb_users_buffer : qdb_groups_buffer;
    name[0] = 0;
    if (first == 1) {
        if (qdb_buffer(b, path, false) < 0)
            return -1;
        qdb_extract_pos = 0;
    } else if (!b.text) {
        // qdb_manipulate_line releases both buffers, so a walk that was under way has to start
        // again after an update.
        return -1;
    }
    size_t length = std::strlen(b.text);
    if (qdb_extract_pos > length)
        qdb_extract_pos = length;
    LineCursor lines{b.text + qdb_extract_pos};
    std::string_view line;
    if (!lines.next(line)) {
        qdb_extract_pos = length;
        return 2;
    }
    qdb_extract_pos = static_cast<size_t>(lines.at - b.text);
    std::string_view field = line.substr(0, line.find(':'));
    // A longer name is cut to QDB_NAME_SIZE - 1 characters; the caller's array must hold
    // QDB_NAME_SIZE.
    size_t n = field.size() < QDB_NAME_SIZE - 1 ? field.size() : QDB_NAME_SIZE - 1;
    std::memcpy(name, field.data(), n);
    name[n] = 0;
    return 1;
}

int qdb_get_security_info(DbsServer *)
{
    DriverInfoFiles &f = qdb_info_files;
    // Clears the earlier records and the buffers, so the files are read afresh.
    qdb_remove_security_info(nullptr);
    f.user = static_cast<UserSecurityInfo *>(std::calloc(1, sizeof(UserSecurityInfo)));
    f.group = static_cast<GroupSecurityInfo *>(std::calloc(1, sizeof(GroupSecurityInfo)));
    if (!f.user || !f.group) {
        qdb_remove_security_info(nullptr);
        return dbs_errno = DBS_MEMORY, -1;
    }
    int rc = -1;
    const char *user = user_name();
    // The user comes first because its line names the group, and because the users buffer it loads
    // is needed for the group's member list.
    int found = qdb_get_user_info(f.users, user, f.user, f.group);
    if (found == 2) {
        dbs_errno = 514;
        qdb_fail("Security", "User '%s' not specified in file '%s'.", user, f.users);
    } else if (found == 1) {
        found = qdb_get_group_info(f.groups, "", f.group->name, f.group, f.quote);
        if (found == 2) {
            dbs_errno = 514;
            qdb_fail("Security", "Group '%s' not specified in file '%s'.", f.group->name, f.groups);
        } else if (found == 1) {
            dbs_debug("\nUser '%s' logs on as '%s' and belongs to group %s.", user, f.user->dbms_user,
                      f.group->name);
            dbs_debug("\nUser list of group '%s' : '%s'\n", f.group->name, f.group->members);
            rc = 0;
        }
    }
    // The records now hold their own copies, so the file texts with everybody's scrambled
    // passwords are dropped, whether the lookup succeeded or not.
    qdb_release(qdb_users_buffer);
    qdb_release(qdb_groups_buffer);
    // A half-filled pair is never left behind: the user and group records are either both present
    // or both null.
    if (rc < 0)
        qdb_remove_security_info(nullptr);
    return rc;
}

void qdb_remove_security_info(DbsServer *)
{
    DriverInfoFiles &f = qdb_info_files;
    if (f.user) {
        // The clear password is wiped before its memory goes back to the heap, where later
        // allocations could otherwise still find it.
        explicit_bzero(f.user->password, sizeof f.user->password);
        std::free(f.user->dbms_user);
        std::free(f.user);
        f.user = nullptr;
    }
    if (f.group) {
        explicit_bzero(f.group->password, sizeof f.group->password);
        std::free(f.group->name);
        std::free(f.group->members);
        std::free(f.group);
        f.group = nullptr;
    }
    qdb_release_buffers();
}

void qdb_release_buffers(void)
{
    qdb_release(qdb_users_buffer);
    qdb_release(qdb_groups_buffer);
    qdb_release(qdb_storage_buffer);
    qdb_release(qdb_driver_buffer);
    // With the choice back at 0, the next lookup again tests whether the newer parameter file is
    // readable.
    qdb_storage_choice = qdb_driver_choice = 0;
    qdb_extract_pos = 0;
}

// ---------------------------------------------------------------- storage and driver parameters

namespace {

// The optional user set in front of the table field: true when it names the
// current user or is absent.
bool sql_scan_user(std::string_view &rest)
{
    // For user u2 the line "{u1, u2}tf:*:T:..." matches and `rest` continues at "tf:". The set has
    // to come off first, because the table field begins right behind it. A set without its closing
    // brace matches nobody.
    if (rest.empty() || rest[0] != '{')
        return true;
    size_t close = rest.find('}');
    if (close == std::string_view::npos) {
        rest = {};
        return false;
    }
    std::string_view set = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    const char *user = user_name();
    while (true) {
        size_t comma = set.find(',');
        std::string_view name = set.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name == user)
            return true;
        if (comma == std::string_view::npos)
            return false;
        set = set.substr(comma + 1);
    }
}

bool sql_scan_table(std::string_view field, std::string_view table)
{
    while (!field.empty()) {
        size_t comma = field.find(',');
        std::string_view p = field.substr(0, comma);
        // An entry of exactly 2 or 5 characters is a prefix, any other length must match in full.
        // For table tfabc001 the entries tf and tfabc match, but tfa does not. Blanks around an
        // entry are not trimmed here, unlike in the company list.
        if (p == "*" || p == table || ((p.size() == 2 || p.size() == 5) && table.substr(0, p.size()) == p))
            return true;
        if (comma == std::string_view::npos)
            break;
        field = field.substr(comma + 1);
    }
    return false;
}

bool sql_scan_cnum(std::string_view field, int company)
{
    if (field.empty() || field == "*")
        return true;
    while (true) {
        size_t comma = field.find(',');
        std::string_view p = field.substr(0, comma);
        while (!p.empty() && p.front() == ' ')
            p.remove_prefix(1);
        while (!p.empty() && p.back() == ' ')
            p.remove_suffix(1);
        // At most three digits are read, so the number cannot overflow. Leading zeros do not
        // matter: 001 matches company 1. An entry that is longer or holds another character
        // matches nothing.
        if (!p.empty() && p.size() <= 3) {
            int n = 0;
            bool digits = true;
            for (char c : p) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    n = n * 10 + (c - '0');
            }
            if (digits && n == company)
                return true;
        }
        if (comma == std::string_view::npos)
            return false;
        field = field.substr(comma + 1);
    }
}

// object is "T" or "I<n>".
bool sql_scan_object(std::string_view field, std::string_view object)
{
    if (field.empty() || field == "*")
        return true;
    while (true) {
        size_t comma = field.find(',');
        std::string_view p = field.substr(0, comma);
        if (p == object || (p == "I" && !object.empty() && object[0] == 'I'))
            return true;
        if (comma == std::string_view::npos)
            return false;
        field = field.substr(comma + 1);
    }
}

void get_owner(std::string_view &rest) { qdb_field(rest); }

// Octal index option; true when read or left unchanged (empty).
bool get_index_opt(std::string_view field, uint32_t *option)
{
    if (field.empty())
        return true;
    uint32_t v = 0;
    for (char c : field) {
        // The limit is tested before multiplying: 0x1fffffff times 8 plus 7 is exactly 0xffffffff,
        // the largest value that fits. The digits are octal, so 17 gives 15.
        if (c < '0' || c > '7' || v > 0x1fffffff)
            return false;
        v = v * 8 + static_cast<uint32_t>(c - '0');
    }
    if (option)
        *option = v;
    return true;
}

bool get_refresh_time(std::string_view field, int32_t *refresh)
{
    if (field.empty())
        return true;
    int64_t v = 0;
    for (char c : field) {
        // A value of 214748364 may still take one more digit, giving at most 2147483649. The
        // 64-bit variable holds that, and the check after the loop rejects what exceeds INT32_MAX.
        if (c < '0' || c > '9' || v > 214748364)
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX)
        return false;
    if (refresh)
        *refresh = static_cast<int32_t>(v);
    return true;
}

// Holds the clause that both parameter lookups return. The next match in either of them overwrites
// it, so a caller that needs the text longer must copy it.
std::string qdb_clause_text;
const char *copy_clause(std::string_view rest)
{
    qdb_clause_text.assign(rest);
    return qdb_clause_text.c_str();
}

// The fields of one parameter line after tables, companies and objects
// matched; `seven` selects the layout with owner, index option and refresh time.
struct ParamMatch {
    std::string_view rest;   // after the objects field
};

// Scans the buffer for the first line that matches user, table, company and object.
bool qdb_find_param(const char *text, std::string_view table, int company, std::string_view object,
                    ParamMatch &match)
{
    LineCursor lines{text};
    std::string_view line;
    // The first matching line wins, so in the file a line for one table or company has to stand
    // before a general one with *.
    while (lines.next(line)) {
        std::string_view rest = line;
        if (!sql_scan_user(rest))
            continue;
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            continue;               // a table field without its ':' matches nothing
        std::string_view tables = qdb_field(rest);
        if (!sql_scan_table(tables, table))
            continue;
        if (!sql_scan_cnum(qdb_field(rest), company))
            continue;
        if (!sql_scan_object(qdb_field(rest), object))
            continue;
        match.rest = rest;
        return true;
    }
    return false;
}

// Entries in the files are compared case-sensitively, so Tfabc001 is looked up as tfabc001. Only
// the first letter is changed, and a null name becomes empty.
std::string qdb_lower_first(const char *table)
{
    std::string t = table ? table : "";
    if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z')
        t[0] = static_cast<char>(t[0] - 'A' + 'a');
    return t;
}

// Chooses the file once per process and reads it once.
int qdb_param_buffer(InfoBuffer &b, int &choice, const char *new_path, const char *what)
{
    // The decision holds until qdb_release_buffers, even if the newer file appears later. The
    // layout of the matched line depends on it in qdb_get_storage_param.
    if (!choice) {
        choice = access(new_path, R_OK) == 0 ? 1 : 2;
        const char *path = choice == 1 ? new_path : qdb_info_files.storage;
        if (choice == 1)
            dbs_debug("\nReading %s parameters from '%s'", what, path);
        else
            dbs_debug("\nReading %s parameters from '%s' (obsolete)", what, path);
    }
    const char *path = choice == 1 ? new_path : qdb_info_files.storage;
    if (b.text)
        return 0;
    return qdb_buffer(b, path, true);
}

}  // namespace

int qdb_get_storage_param(const char *table, int company, const char *object, const char **clause)
{
    // Set before anything can fail, so the caller has a valid string also on an error or when no
    // line matches.
    if (clause)
        *clause = "";
    // Only a missing text stops the lookup. An unreadable file leaves an empty one, in which
    // nothing matches, and the caller goes on with its defaults.
    if (qdb_param_buffer(qdb_storage_buffer, qdb_storage_choice, qdb_info_files.storage_param, "storage") < 0 &&
        !qdb_storage_buffer.text)
        return -1;
    std::string name = qdb_lower_first(table);
    ParamMatch m;
    if (!qdb_find_param(qdb_storage_buffer.text, name, company, object ? object : "", m))
        return 0;
    std::string_view rest = m.rest;
    // The obsolete file carries three more fields, the owner first, between the objects and the
    // clause. They are skipped, so that the clause starts at the same place for both files.
    if (qdb_storage_choice == 2) {
        get_owner(rest);
        qdb_field(rest);
        qdb_field(rest);
    }
    const char *clause_text = copy_clause(rest);
    if (clause)
        *clause = clause_text;
    return 0;
}

int qdb_get_driver_param(const char *table, int company, const char *object, uint32_t *index_option,
                         int32_t *refresh_time, const char **clause)
{
    if (clause)
        *clause = "";
    if (qdb_param_buffer(qdb_driver_buffer, qdb_driver_choice, qdb_info_files.driver_param, "driver") < 0 &&
        !qdb_driver_buffer.text)
        return -1;
    std::string name = qdb_lower_first(table);
    ParamMatch m;
    if (!qdb_find_param(qdb_driver_buffer.text, name, company, object ? object : "", m))
        return 0;
    std::string_view rest = m.rest;
    get_owner(rest);
    // Both fields are read into locals that start with the caller's values. An empty field
    // therefore keeps the caller's value, and an error in either field leaves both unchanged.
    uint32_t option = index_option ? *index_option : 0;
    if (!get_index_opt(qdb_field(rest), &option))
        return qdb_fail("Format", "Invalid index optimization specified.");
    int32_t refresh = refresh_time ? *refresh_time : 0;
    if (!get_refresh_time(qdb_field(rest), &refresh))
        return qdb_fail("Format", "Bad refresh time specified");
    if (index_option)
        *index_option = option;
    if (refresh_time)
        *refresh_time = refresh;
    const char *clause_text = copy_clause(rest);
    if (clause)
        *clause = clause_text;
    return 0;
}

int get_storage_info(const char *table, int company, int index_count, StorageInfo *info)
{
    // Word 1 holds the table's option, words 2 to 65 those of indexes 1 to 64, and word 66 the
    // refresh time. What the caller put in words 1 and 66 serves as the default.
    uint32_t table_option = info->words[1];
    int32_t refresh = static_cast<int32_t>(info->words[66]);
    if (qdb_get_driver_param(table, company, "T", &table_option, &refresh, nullptr) < 0)
        return -1;
    info->words[1] = table_option;
    info->words[66] = static_cast<uint32_t>(refresh);
    // The cap of 64 keeps index options out of word 66, where the refresh time lies.
    for (int i = 1; i <= index_count && i <= 64; ++i) {
        char object[8];
        std::snprintf(object, sizeof object, "I%d", i);
        // Each index starts from the table's option: if the table has 3 and only I2 has its own
        // line with 5, index 1 gets 3 and index 2 gets 5.
        uint32_t option = table_option;
        if (qdb_get_driver_param(table, company, object, &option, nullptr, nullptr) < 0)
            return -1;
        info->words[1 + i] = option;
    }
    return 0;
}

int qdb_get_dd_storage(void *, void *request, void *info)
{
    auto *r = static_cast<DbsDDInfoRequest *>(request);
    auto *st = static_cast<StorageInfo *>(info);
    std::string name = qdb_lower_first(r->table);
    int company = r->company;
    // The parameter files are searched with the physical company number, so a table with a company
    // mapping has its logical number translated first.
    if (CompnrMapping *m = compnrGetCompnrData(name.c_str()))
        company = compnrLogicToPhysic(m, company);
    return get_storage_info(name.c_str(), company, r->index_count, st);
}

// ---------------------------------------------------------------- locked update

namespace {

// The copy lies in the same directory as the file, which keeps the rename in qdb_commit_file
// within one file system.
std::string qdb_copy_path(const char *path) { return std::string(path) + "-"; }

bool qdb_write_all(int fd, std::string_view bytes)
{
    // write() may take only part of the data or be interrupted, so the rest is offered again until
    // nothing is left.
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int sql_lock_file(const char *path, int mode)
{
    // Mode 0 releases and mode 4 acquires; any other mode fails. The process holds one maintenance
    // lock at a time, and releasing without holding one succeeds.
    if (mode == 0) {
        qdb_lock_held = false;
        if (qdb_lock_fd < 0)
            return 0;
        // The lock state is cleared before the close, so a failing close still leaves the process
        // ready to lock again. Closing the descriptor is what drops the lock.
        int fd = qdb_lock_fd;
        qdb_lock_fd = -1;
        std::string locked = qdb_lock_path;
        qdb_lock_path.clear();
        if (close(fd) < 0)
            return qdb_fail("Close error", "Cannot close file '%s' : error %d.", locked.c_str(), errno);
        return 0;
    }
    if (mode != 4)
        return -1;
    if (qdb_lock_held)
        return 0;
    if (qdb_lock_fd < 0) {
        // A write lock needs a descriptor open for writing. O_NOFOLLOW refuses a path whose last
        // component is a symbolic link.
        int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return qdb_fail("Open error", "Cannot open file '%s' : error %d.", path, errno);
        qdb_lock_fd = fd;
        qdb_lock_path = path;
    }
    // An open-file-description lock, so that closing another descriptor of
    // the same file (the copy loop reads it) never drops it.
    struct flock fl = {};
    // Start and length stay 0, which covers the whole file however long it grows. F_OFD_SETLK also
    // requires the zeroed l_pid.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(qdb_lock_fd, F_OFD_SETLK, &fl) < 0) {
        // Saved at once, because the message calls below may change errno. The lock request does
        // not wait, so a file held elsewhere ends up here immediately.
        int e = errno;
        dbs_new_message(__FILE__, __LINE__, "Lock file");
        if (e == EAGAIN || e == EACCES) {
            dbs_mesg("File '%s' is locked by another process.", path);
            dbs_mesg("\nMaintenance already in progress.");
        } else {
            dbs_mesg("Errno %d when locking file '%s': %s", e, path, std::strerror(e));
        }
        return dbs_flush_message(__FILE__, __LINE__);
    }
    qdb_lock_held = true;
    return 0;
}

int qdb_prepare_file(const char *path)
{
    if (access(path, W_OK) < 0)
        return qdb_fail("File access", "File '%s' not accessible for write: error %d", path, errno);
    // The lock has to come before the removal: until it is held, a copy lying there may belong to
    // another process in the middle of its update.
    if (sql_lock_file(path, 4) < 0)
        return -1;
    std::string copy = qdb_copy_path(path);
    if (unlink(copy.c_str()) < 0 && errno != ENOENT)
        return qdb_fail("Unlink", "Error %d removing file '%s'.", errno, copy.c_str());
    return 0;
}

int qdb_manipulate_line(const char *path, int mode, const char *key, const char *line)
{
    // Comes between qdb_prepare_file and qdb_commit_file, and changes only the copy. Mode 1
    // appends the line, 2 deletes and 3 replaces the lines that start with the key. Returns 1 when
    // something changed, 0 when no line matched, or the failure value.
    std::string copy = qdb_copy_path(path);
    char *text = nullptr;
    {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return qdb_fail("Open read", "Error %d opening file '%s' read.", errno, path);
        close(fd);
    }
    if (sql_read_file(path, &text) < 0) {
        std::free(text);
        return -1;
    }
    // A copy left by an earlier call of this update is made again from the
    // file; whatever else lies there (a link planted by someone) is removed,
    // never followed.
    unlink(copy.c_str());
    // O_EXCL insists on creating the file anew, and mode 0600 keeps its passwords to the owner
    // until the commit sets the final mode.
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        std::free(text);
        return qdb_fail("Open write", "Error %d opening file '%s' write.", e, copy.c_str());
    }
    std::string_view key_text = key ? key : "";
    std::string result;
    int changed = 0;
    const char *at = text;
    while (*at) {
        const char *nl = std::strchr(at, '\n');
        std::string_view l(at, nl ? static_cast<size_t>(nl - at) : std::strlen(at));
        at = nl ? nl + 1 : at + l.size();
        // The key is a plain prefix, so it should include the colon: u1 would also hit the line of
        // u10, while u1: does not. Every hit is deleted or replaced, not just the first. An empty
        // key hits nothing.
        bool hit = mode != 1 && !key_text.empty() && l.substr(0, key_text.size()) == key_text;
        if (hit && mode == 2) {
            changed = 1;
            continue;
        }
        if (hit && mode == 3) {
            changed = 1;
            result += line ? line : "";
            result += '\n';
            continue;
        }
        result += l;
        // Each line is written with a newline, so a last line that lacked one gains it and an
        // appended entry starts on a line of its own.
        result += '\n';
    }
    std::free(text);
    if (mode == 1) {
        result += line ? line : "";
        result += '\n';
        changed = 1;
    }
    // The data is forced to disk before the commit renames the copy, so a crash after the rename
    // should not leave an empty file in place of the old one.
    bool ok = qdb_write_all(out, result) && fsync(out) == 0;
    int e = errno;
    // A close error counts only if all went well before; otherwise the first error is the one
    // reported.
    if (close(out) < 0 && ok) {
        ok = false;
        e = errno;
    }
    // Whatever the outcome, the next lookup reads the file again.
    qdb_release(qdb_users_buffer);
    qdb_release(qdb_groups_buffer);
    if (!ok) {
        // An incomplete copy is removed, so a later commit finds nothing to install and fails.
        unlink(copy.c_str());
        return qdb_fail("Close", "Error %d closing file '%s'.", e, copy.c_str());
    }
    return changed;
}

int qdb_commit_file(const char *path)
{
    std::string copy = qdb_copy_path(path);
    struct stat original;
    // When the old file cannot be examined, the copy stays private to its owner, and a group of -1
    // means that the group is left alone.
    if (stat(path, &original) < 0)
        original.st_mode = 0600, original.st_gid = static_cast<gid_t>(-1);
    // The copy takes the mode and group of the file it replaces: the files
    // hold reversible passwords and must not become readable by more people.
    int fd = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, original.st_mode & 07777) < 0 ||
        (original.st_gid != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), original.st_gid) < 0)) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        // The lock and the copy are still there after a failure here or in the rename, so the
        // caller ends the update with qdb_rollback_file.
        return qdb_fail("Chmod", "Error %d chmod file '%s'.", e, copy.c_str());
    }
    close(fd);
    // rename() replaces the file in one step: a reader gets either the old or the new content,
    // never a mixture.
    if (rename(copy.c_str(), path) < 0)
        return qdb_fail("HAL_mv", "\nError %d HAL_mv file '%s'.\n", errno, copy.c_str());
    // The lock is given up last, so that no other tool can begin its update before the new file is
    // in place.
    return sql_lock_file(path, 0);
}

int qdb_rollback_file(const char *path)
{
    // Only the holder of the lock owns the copy: a tool whose prepare found
    // the file under maintenance would otherwise remove the other tool's
    // copy, whose commit then fails after its database change was made.
    if (!qdb_lock_held || qdb_lock_path != path)
        return sql_lock_file(path, 0);
    std::string copy = qdb_copy_path(path);
    if (unlink(copy.c_str()) < 0 && errno != ENOENT) {
        // Saved first, because releasing the lock can change errno. The lock is dropped even
        // though the copy could not be removed.
        int e = errno;
        sql_lock_file(path, 0);
        return qdb_fail("Unlink", "Error %d removing file '%s'.", e, copy.c_str());
    }
    return sql_lock_file(path, 0);
}

// ---------------------------------------------------------------- quoted names

namespace {
// With the quote character " the name a"b becomes "a""b". Without a quote character the name is
// returned unchanged; a null name counts as empty.
std::string qdb_quoted(const char *name)
{
    std::string out;
    char q = qdb_info_files.quote;
    if (q)
        out += q;
    for (const char *p = name ? name : ""; *p; ++p) {
        out += *p;
        if (q && *p == q)
            out += q;      // an embedded quote is doubled, so it cannot end the identifier
    }
    if (q)
        out += q;
    return out;
}
// Separate buffers let a table name and an owner be used together in one statement. A second call
// of the same function overwrites its previous result.
std::string qdb_tname_buffer, qdb_owner_buffer;
}  // namespace

const char *mk_db_tname(const char *name)
{
    qdb_tname_buffer = qdb_quoted(name);
    return qdb_tname_buffer.c_str();
}

const char *mk_db_owner(const char *name)
{
    qdb_owner_buffer = qdb_quoted(name);
    return qdb_owner_buffer.c_str();
}
