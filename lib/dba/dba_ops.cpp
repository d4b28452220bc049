// The six operations that keep the users and groups files in step with the
// database: each checks the files, prepares the changed file, calls the
// DBMS operation and commits the file only when the DBMS step succeeded.
//
// Invariant: between qdb_prepare_file and the end of an operation the file
// is either committed or rolled back; a DBMS failure always rolls back.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/dba/dba.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"

namespace {

// With this flag set, the operations below skip their lookups, name checks and file changes and go
// straight to the DBMS operation, so dba_finish must test it too before it commits or rolls back.
bool dba_no_files(const DbaRequest *r) { return r->flags & DBA_FLAG_NO_FILES; }

// The DBMS-failure line of a slot result (kind 3: status -2).
void dba_slot_failed(DbaRequest *r, int rc)
{
    // The caller's text is empty because the explanation is the request's DBMS error text, which
    // put_mesg prints in brackets for these two kinds.
    put_mesg(r, rc == DBA_DBMS_KIND3 ? DBA_MSG_DBMS_KIND3 : DBA_MSG_DBMS, "%s", "");
}

// A tool without an operation for some slot still gets its information file changed: the 0
// returned here lets dba_finish go on to the commit.
int dba_slot(DbaRequest *r, DbaOperation op) { return op ? op(r) : 0; }

// A name written into a colon-separated line must not carry a separator
// or a line end: it would add fields or lines to the file.
bool dba_bad_name(DbaRequest *r, const char *name)
{
    // An empty name passes, since only the three listed characters are looked for. As an example,
    // a group called "a:b" would turn the groups line into "a:b:" plus the password, which reads
    // back as group "a".
    if (!std::strpbrk(name, ":\n\r")) return false;
    put_mesg(r, DBA_MSG_REQUEST, "ERROR : Name '%s' contains ':' or a line break", name);
    return true;
}

// Scrambles a password into out (VORN_CRYPT_LENGTH + 1 bytes); false with
// the request error when the scrambler refuses it.
bool dba_scramble(DbaRequest *r, const char *clear, const char *who, char *out)
{
    // Callers scramble before dba_change_file, so a refused password leaves no prepared file to
    // roll back.
    if (vorn_encrypt(clear, out) == 0) return true;
    put_mesg(r, DBA_MSG_REQUEST, "Password specified for '%s' contains trailing spaces", who);
    return false;
}

// The user and group records of a users-file lookup, released on scope exit.
struct DbaUserLookup {
    // Zeroed at the start so that the destructor can free the pointers even when find fails or is
    // not reached.
    UserSecurityInfo user = {};
    GroupSecurityInfo group = {};
    ~DbaUserLookup()
    {
        std::free(user.dbms_user);
        std::free(group.name);
        std::free(group.members);
        // Wiping comes after the frees because it also clears the pointers that the frees need.
        dba_wipe(&user, sizeof user);
        dba_wipe(&group, sizeof group);
    }
    int find(const DbaRequest *r, const char *vorn_user)
    {
        // The callers read the result as 1 for a user that exists, 2 for one that is absent and a
        // negative value for an error. The strings found belong to this object, so anything needed
        // after its scope must be copied out.
        return qdb_get_user_info(dba_users_file(r), vorn_user, &user, &group);
    }
};

// Unlike the user lookup, finding a group takes both files. The callers here pass 0 as the quote
// character, and they take 1 as found and a negative value as an error.
struct DbaGroupLookup {
    GroupSecurityInfo group = {};
    ~DbaGroupLookup()
    {
        std::free(group.name);
        std::free(group.members);
        dba_wipe(&group, sizeof group);
    }
    int find(const DbaRequest *r, const char *name, char quote)
    {
        return qdb_get_group_info(dba_groups_file(r), dba_users_file(r), name, &group, quote);
    }
};

// Adds, drops or replaces one line of a prepared file (the line without its
// newline, which the layer writes); false after a system-error line.
bool dba_change_file(DbaRequest *r, const char *path, int mode, const std::string &key, const std::string &line,
                     const char *format)
{
    // Callers pass mode 1 to add, 2 to drop and 3 to replace. On success the file stays prepared
    // and the caller must go on to dba_finish; on failure everything is already undone here and
    // the caller just returns. The format gets one int, the error number, so it may hold no
    // conversion other than a single %d.
    int rc = qdb_prepare_file(path);
    if (rc < 0) {
        // Only the lock handle is ours: the copy beside the file may be
        // another tool's that holds the lock, and is left alone.
        int e = errno;
        sql_lock_file(path, 0);
        // The unlock may change errno, so the saved value is put back: put_mesg uses errno for the
        // status number of a system error, while e fills the text.
        errno = e;
        put_mesg(r, DBA_MSG_SYSTEM, format, e);
        return false;
    }
    rc = qdb_manipulate_line(path, mode, key.c_str(), line.c_str());
    // Zero counts as a failure here, whereas qdb_prepare_file above fails only with a negative
    // result.
    if (rc > 0) return true;
    int e = errno;
    qdb_rollback_file(path);
    errno = e;
    put_mesg(r, DBA_MSG_SYSTEM, format, e);
    return false;
}

// The DBMS step and the commit of the prepared file; 0 or 1.
int dba_finish(DbaRequest *r, DbaOperation op, const char *path, const char *commit_format)
{
    // The DBMS step runs while the file change is still pending, because a prepared file can be
    // rolled back but a committed one can not.
    int rc = dba_slot(r, op);
    if (rc != 0) {
        // Without information files nothing was prepared, so there is nothing to roll back.
        if (!dba_no_files(r)) qdb_rollback_file(path);
        dba_slot_failed(r, rc);
        return 1;
    }
    // The file is committed last, after the database has accepted the change. If the commit fails,
    // the prepared copy is dropped and the operation reports a system error instead of success.
    if (!dba_no_files(r) && qdb_commit_file(path) < 0) {
        int e = errno;
        qdb_rollback_file(path);
        errno = e;
        put_mesg(r, DBA_MSG_SYSTEM, commit_format, e);
        return 1;
    }
    return 0;
}

}  // namespace

// Scans the users file line by line, comparing the second colon-separated field. For
// "anna:ora1:XYZ:dev" and the DBMS user "ora1", c1 is 4, rest is "ora1:XYZ:dev", its part before
// the next colon matches, and out becomes "anna".
int dbms_to_vorn_user(DbaRequest *r, const char *dbms_user, char *out)
{
    out[0] = 0;
    char *text = nullptr;
    if (sql_read_file(dba_users_file(r), &text) < 0) {
        std::free(text);
        return 0;
    }
    int found = 0;
    std::string_view all = text ? text : "";
    while (!all.empty() && !found) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        // A last line without a newline is still examined; the remaining text then becomes empty,
        // which ends the loop.
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        if (line.empty() || line[0] == '#') continue;
        size_t c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        std::string_view rest = line.substr(c1 + 1);
        // When there is no second colon, find gives npos and the whole rest is compared. The match
        // is exact, so "ora1" does not match "ora10".
        if (rest.substr(0, rest.find(':')) != dbms_user) continue;
        std::string_view user = line.substr(0, c1);
        // A user name of 255 characters still fits with its terminator; a longer one is passed
        // over rather than cut, and the search goes on.
        if (user.size() >= static_cast<size_t>(DBA_TEXT_SIZE)) continue;
        std::memcpy(out, user.data(), user.size());
        out[user.size()] = 0;
        found = 1;
    }
    std::free(text);
    return found;
}

// Requires an unused Vorn user, an existing group, and a DBMS user name that is neither a group
// nor already assigned in the users file. The checks come before the file is prepared, so a
// refusal leaves nothing to undo.
int dba_add_user(DbaRequest *r)
{
    dba_debug(r, "ADD User Vorn '%s' DBMS '%s' Group '%s'\n", r->vorn_user, r->dbms_user, r->group);
    const char *users = dba_users_file(r);
    if (!dba_no_files(r)) {
        if (std::strlen(r->vorn_user) > static_cast<size_t>(DBA_VORN_USER_MAX)) {
            put_mesg(r, DBA_MSG_REQUEST, "Vorn user name length can not exceed %d characters", DBA_VORN_USER_MAX);
            return 1;
        }
        if (dba_bad_name(r, r->vorn_user) || dba_bad_name(r, r->dbms_user) || dba_bad_name(r, r->group)) return 1;
        DbaUserLookup u;
        DbaGroupLookup g;
        // Cleared so that the error number reported below cannot be left over from an earlier,
        // unrelated failure.
        errno = 0;
        int user_rc = u.find(r, r->vorn_user);
        // The group is looked up only for an absent user; otherwise the 0 sends control into the
        // failure branch, where user_rc picks the message.
        int group_rc = user_rc == 2 ? g.find(r, r->group, 0) : 0;
        if (user_rc != 2 || group_rc != 1) {
            if (user_rc == 2 || user_rc < 0) put_mesg(r, DBA_MSG_SYSTEM, "Error %d while getting user information", errno);
            else put_mesg(r, DBA_MSG_REQUEST, "Vorn user '%s' already exists", r->vorn_user);
            return 1;
        }
        // DBMS users and groups share one set of names. dba_add_group makes the opposite check, so
        // both must be kept for the rule to hold.
        DbaGroupLookup same;
        if (same.find(r, r->dbms_user, 0) == 1) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : DBMS user '%s' exists as a group", r->dbms_user);
            return 1;
        }
        char other[DBA_TEXT_SIZE];
        if (dbms_to_vorn_user(r, r->dbms_user, other) == 1) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : DBMS user '%s' is already being used by Vorn user '%s'", r->dbms_user,
                     other);
            return 1;
        }
        char scrambled[VORN_CRYPT_LENGTH + 1];
        if (!dba_scramble(r, r->user_password, r->dbms_user, scrambled)) return 1;
        // The key is the start of the line up to the password. With user "anna", DBMS user "ora1"
        // and group "dev", the key is "anna:ora1:" and the line is the key, the scrambled password
        // and ":dev".
        std::string key = std::string(r->vorn_user) + ":" + r->dbms_user + ":";
        std::string line = key + scrambled + ":" + r->group;
        bool ok = dba_change_file(r, users, 1, key, line, "ERROR : Could not add user to user file");
        // Both buffers are wiped before ok is tested, so the failure path clears them as well.
        dba_wipe(scrambled, sizeof scrambled);
        dba_wipe(line.data(), line.size());
        if (!ok) return 1;
    }
    if (dba_finish(r, r->operations.add_user, users, "ERROR : Error %d during commit changes to user file") != 0) return 1;
    // Without information files the Vorn user is not checked or stored, so the message names the
    // DBMS user instead.
    put_mesg(r, DBA_MSG_SUCCESS, "User '%s' is added to group '%s'", dba_no_files(r) ? r->dbms_user : r->vorn_user,
             r->group);
    dba_debug(r, "dba_add_user done.\n\n");
    return 0;
}

int dba_drop_user(DbaRequest *r)
{
    dba_debug(r, "DROP User Vorn '%s' DBMS '%s' Group %s\n", r->vorn_user, r->dbms_user[0] ? r->dbms_user : "null",
              r->group);
    const char *users = dba_users_file(r);
    if (dba_no_files(r)) {
        // With no users file to map the name, the Vorn user name itself serves as the DBMS user.
        if (dba_set_text(r->dbms_user, r->vorn_user) < 0) return 1;
    } else {
        DbaUserLookup u;
        if (u.find(r, r->vorn_user) != 1) {
            put_mesg(r, DBA_MSG_REQUEST, "Vorn user '%s' does not exist", r->vorn_user);
            return 1;
        }
        const char *in_group = u.group.name ? u.group.name : "";
        // The group in the request must equal the one in the file. A user without a group has an
        // empty name here, which matches only an empty group in the request.
        if (std::strcmp(in_group, r->group) != 0) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : User '%s' is in group '%s', not in '%s'", r->vorn_user, in_group,
                     r->group);
            return 1;
        }
        // The name is copied into the request because the lookup frees its own string at the end
        // of this block, before the DBMS operation runs. It replaces whatever DBMS user the
        // request held.
        if (dba_set_text(r->dbms_user, u.user.dbms_user ? u.user.dbms_user : "") < 0) return 1;
        std::string key = std::string(r->vorn_user) + ":" + r->dbms_user + ":";
        if (!dba_change_file(r, users, 2, key, "", "ERROR : Error %d during drop user from user file")) return 1;
    }
    if (dba_finish(r, r->operations.drop_user, users, "ERROR : Error %d while commiting changes to user file") != 0)
        return 1;
    put_mesg(r, DBA_MSG_SUCCESS, "User '%s' is dropped from group '%s'", r->vorn_user, r->group);
    dba_debug(r, "dba_drop_user done.\n\n");
    return 0;
}

// Replaces the password field of the user's line and leaves the other fields as they are in the
// file.
int dba_change_user_password(DbaRequest *r)
{
    dba_debug(r, "Change Password for User Vorn '%s' DBMS '%s'\n", r->vorn_user, r->dbms_user);
    const char *users = dba_users_file(r);
    if (!dba_no_files(r)) {
        DbaUserLookup u;
        if (u.find(r, r->vorn_user) != 1) {
            put_mesg(r, DBA_MSG_REQUEST, "Vorn user '%s' does not exist", r->vorn_user);
            return 1;
        }
        const char *file_group = u.group.name ? u.group.name : "";
        // A missing group is filled in from the file, while one given in the request is kept
        // without being compared.
        if (!r->group[0] && dba_set_text(r->group, file_group) < 0) return 1;
        const char *file_dbms = u.user.dbms_user ? u.user.dbms_user : "";
        // The DBMS user must be the one on record, since the key built below has to describe the
        // existing line.
        if (std::strcmp(file_dbms, r->dbms_user) != 0) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : Vorn user %s uses DBMS user %s, not %s", r->vorn_user, file_dbms,
                     r->dbms_user);
            return 1;
        }
        char scrambled[VORN_CRYPT_LENGTH + 1];
        if (!dba_scramble(r, r->user_password, r->dbms_user, scrambled)) return 1;
        std::string key = std::string(r->vorn_user) + ":" + r->dbms_user + ":";
        // The group written back is the file's, not the request's, so a password change cannot
        // move the user to another group.
        std::string line = key + scrambled + ":" + file_group;
        bool ok = dba_change_file(r, users, 3, key, line, "ERROR : Error %d while updating user file");
        dba_wipe(scrambled, sizeof scrambled);
        dba_wipe(line.data(), line.size());
        if (!ok) return 1;
    }
    if (dba_finish(r, r->operations.change_user_password, users,
                   "ERROR : Error %d while commiting changes to user file") != 0)
        return 1;
    put_mesg(r, DBA_MSG_SUCCESS, "Password changed for Vorn user '%s'", r->vorn_user);
    dba_debug(r, "dba_change_user_password done.\n\n");
    return 0;
}

// Refuses a name already used by a group or by a DBMS user in the users file, then adds a line of
// two fields, the name and the scrambled password.
int dba_add_group(DbaRequest *r)
{
    dba_debug(r, "ADD Group '%s'\n", r->group);
    const char *groups = dba_groups_file(r);
    if (!dba_no_files(r)) {
        if (dba_bad_name(r, r->group)) return 1;
        DbaGroupLookup g;
        errno = 0;
        int rc = g.find(r, r->group, 0);
        if (rc == 1) {
            put_mesg(r, DBA_MSG_REQUEST, "Group '%s' already exists", r->group);
            return 1;
        }
        // A result that is neither 1 nor negative means the group is absent, which is the case
        // wanted here.
        if (rc < 0) {
            put_mesg(r, DBA_MSG_SYSTEM, "Error %d while getting user information", errno);
            return 1;
        }
        char other[DBA_TEXT_SIZE];
        if (dbms_to_vorn_user(r, r->group, other) == 1) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : There is already an DBMS user with name '%s'", r->group);
            return 1;
        }
        char scrambled[VORN_CRYPT_LENGTH + 1];
        if (!dba_scramble(r, r->group_password, r->group, scrambled)) return 1;
        std::string key = std::string(r->group) + ":";
        std::string line = key + scrambled;
        bool ok = dba_change_file(r, groups, 1, key, line, "ERROR : Error %d while adding group to group file");
        dba_wipe(scrambled, sizeof scrambled);
        dba_wipe(line.data(), line.size());
        if (!ok) return 1;
    }
    if (dba_finish(r, r->operations.add_group, groups, "ERROR : Error %d while commiting changes to group file") != 0)
        return 1;
    put_mesg(r, DBA_MSG_SUCCESS, "Group '%s' is added", r->group);
    dba_debug(r, "dba_add_group done.\n\n");
    return 0;
}

int dba_drop_group(DbaRequest *r)
{
    dba_debug(r, "DROP Group '%s'\n", r->group);
    const char *groups = dba_groups_file(r);
    if (!dba_no_files(r)) {
        DbaGroupLookup g;
        if (g.find(r, r->group, 0) != 1) {
            put_mesg(r, DBA_MSG_REQUEST, "Group '%s' does not exist", r->group);
            return 1;
        }
        // A group can go only when no user belongs to it; otherwise lines of the users file would
        // still name a group that no longer exists.
        if (g.group.members && g.group.members[0]) {
            put_mesg(r, DBA_MSG_REQUEST, "ERROR : Group '%s' is not empty. Users in the group: %s", r->group,
                     g.group.members);
            return 1;
        }
        // The closing colon keeps similar names apart: "dev:" is not the start of a line for group
        // "dev2".
        std::string key = std::string(r->group) + ":";
        if (!dba_change_file(r, groups, 2, key, "", "ERROR : Error %d while dropping group from group file")) return 1;
    }
    if (dba_finish(r, r->operations.drop_group, groups, "ERROR : Error %d while commiting changes to group file") != 0)
        return 1;
    put_mesg(r, DBA_MSG_SUCCESS, "Group '%s' is dropped", r->group);
    dba_debug(r, "dba_drop_group done.\n\n");
    return 0;
}

// The group must exist already. Its line holds just the name and the password, so the replacement
// is built from the request alone, with no other field to carry over.
int dba_change_group_password(DbaRequest *r)
{
    dba_debug(r, "Change Password for Group '%s'", r->group);
    const char *groups = dba_groups_file(r);
    if (!dba_no_files(r)) {
        DbaGroupLookup g;
        if (g.find(r, r->group, 0) != 1) {
            put_mesg(r, DBA_MSG_REQUEST, "Group '%s' does not exist", r->group);
            return 1;
        }
        char scrambled[VORN_CRYPT_LENGTH + 1];
        if (!dba_scramble(r, r->group_password, r->group, scrambled)) return 1;
        std::string key = std::string(r->group) + ":";
        std::string line = key + scrambled;
        bool ok = dba_change_file(r, groups, 3, key, line, "ERROR : Error %d while updating group file");
        dba_wipe(scrambled, sizeof scrambled);
        dba_wipe(line.data(), line.size());
        if (!ok) return 1;
    }
    // The lookup and the scrambled copy are out of scope by now; the DBMS operation gets what it
    // needs from the request, which still holds the clear password.
    if (dba_finish(r, r->operations.change_group_password, groups,
                   "ERROR : Error %d while commiting changes to group file") != 0)
        return 1;
    put_mesg(r, DBA_MSG_SUCCESS, "Password changed for group '%s'", r->group);
    dba_debug(r, "dba_change_group_password done.\n\n");
    return 0;
}
