// Driver information files of the SQL drivers.
//
// Every SQL driver keeps five colon-separated text files below the
// installation root: which database user and group each application user
// logs on as (users, groups), and which storage clauses, index options and
// refresh times apply to tables and indexes (storage, storage parameters,
// driver parameters). This module reads them for the driver processes and,
// for the administration tools, rewrites one of them under an exclusive,
// non-waiting maintenance lock through a temporary copy beside it.
//
// Invariants:
//  - a file is read whole, on first use, and kept until released; the users
//    and groups buffers are released after the attach-time lookup and after
//    every rewrite, so that the next lookup reads the new state;
//  - a rewrite never touches the file itself: every change goes to the
//    copy (the path with "-" appended), which replaces the file only at
//    commit, with the mode and group of the file it replaces;
//  - clear passwords live only in the security records and are wiped when
//    the records are released; no message of this module shows one.
#pragma once

#include <cstdint>

struct DbsServer;
struct DbsTableDD;

// Bytes of an unscrambled password (at most 31 characters and a zero byte).
inline constexpr int QDB_PASSWORD_SIZE = 32;
// Characters of a stored (scrambled) password.
inline constexpr int QDB_SCRAMBLED_SIZE = 32;
// Bytes of the name buffer qdb_extract_name fills (longer names are cut).
inline constexpr int QDB_NAME_SIZE = 256;

struct UserSecurityInfo {
    char *dbms_user;                    // the database user to log on as
    char password[QDB_PASSWORD_SIZE];   // unscrambled
};

struct GroupSecurityInfo {
    char *name;                         // the database group (role), owner of the tables
    char password[QDB_PASSWORD_SIZE];   // unscrambled
    char *members;                      // comma-separated database users, quoted when the driver quotes
};

// The files and the identifier quote character of the driver, set by its
// DBMS layer among its fixed properties, and the security information read
// at attach-server. One per process: a driver process has one server.
struct DriverInfoFiles {
    char users[1024];
    char groups[1024];
    char storage[1024];          // obsolete layout, used when the parameter files are missing
    char storage_param[1024];
    char driver_param[1024];
    char quote;                  // identifier quote character, 0 = none
    UserSecurityInfo *user;
    GroupSecurityInfo *group;
};

// The driver's index and refresh settings of one table: the layout of the
// framework's storage record (word 1 the table's option word, words 2..65
// the option words of indexes 1..64, word 66 the refresh time).
struct StorageInfo {
    uint32_t words[67];
};

extern DriverInfoFiles qdb_info_files;

// Builds the five paths from the installation root and the driver's folder
// and file prefix ("informix", "inf" gives $VSE/lib/informix/inf_users ...).
void qdb_set_info_files(const char *folder, const char *prefix, char quote);

int qdb_get_security_info(DbsServer *server);
void qdb_remove_security_info(DbsServer *server);
int qdb_get_user_info(const char *users_path, const char *user, UserSecurityInfo *user_info,
                      GroupSecurityInfo *group_info);
int qdb_get_group_info(const char *groups_path, const char *users_path, const char *group,
                       GroupSecurityInfo *group_info, char quote);
// name holds QDB_NAME_SIZE bytes.
int qdb_extract_name(const char *path, int which, int first, char *name);

int qdb_get_storage_param(const char *table, int company, const char *object, const char **clause);
int qdb_get_driver_param(const char *table, int company, const char *object, uint32_t *index_option,
                         int32_t *refresh_time, const char **clause);
int get_storage_info(const char *table, int company, int index_count, StorageInfo *info);
// The get_dd_storage slot: (unused, the framework's dictionary request, the storage record).
int qdb_get_dd_storage(void *first, void *request, void *info);

int qdb_prepare_file(const char *path);
int qdb_manipulate_line(const char *path, int mode, const char *key, const char *line);
int qdb_commit_file(const char *path);
int qdb_rollback_file(const char *path);
int sql_lock_file(const char *path, int mode);

const char *mk_db_tname(const char *name);
const char *mk_db_owner(const char *name);

// Reads a whole file into *buffer (malloc'ed, zero-terminated, 2 bytes
// beyond its size); 0, or -1 with 514 when it cannot be opened (*buffer is
// then an empty text).
int sql_read_file(const char *path, char **buffer);
// Continued lines: a backslash before a newline and every tab become blanks.
void join_lines(char *text);

// Releases every cached file buffer and forgets the storage-file choice
// (for tests and for the administration tools between files).
void qdb_release_buffers(void);
