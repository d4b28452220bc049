// The administration tools' run: options, validation, dispatch, batch
// mode, result lines and the debug log.
//
// Invariant: every failure of a request is exactly one result line; the
// run's exit code is 0 only when every request succeeded.
#include "lib/dba/dba.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"

namespace {

// The leading colon makes getopt return ':' for a missing value and '?' for an unknown letter, so
// the two get different result lines. A letter followed by a colon takes a value; F, h, n and U
// stand alone. The masking functions read this same string, so a new option needs no second list
// of who takes a value.
constexpr char dba_optstring[] = ":a:A:b:c:d:D:G:i:m:o:O:p:P:q:r:R:FhnU";

// Whether the run's result lines go to a -q file (one per run).
bool dba_output_given;

// The options whose values are passwords.
bool dba_is_password_option(int c) { return c == 'p' || c == 'P' || c == 'i' || c == 'o'; }

// Whether option c takes a value, by the option string.
bool dba_takes_value(int c)
{
    // The search starts after the leading colon. For 'a' the next character is ':' and the answer
    // is yes; for 'F' it is 'h' and the answer is no. ':' itself is excluded because it would
    // match the separators.
    const char *p = std::strchr(dba_optstring + 1, c);
    return c != ':' && p && p[1] == ':';
}

// The first column of a result line: the first name that is filled in, or question marks when the
// request failed before it had one.
const char *dba_name_field(const DbaRequest *r)
{
    if (r->vorn_user[0]) return r->vorn_user;
    if (r->dbms_user[0]) return r->dbms_user;
    if (r->group[0]) return r->group;
    return "????";
}

// Repeats short writes until the text is out and retries after a signal. Other errors drop the
// rest silently, since a failing debug log must not fail the request.
void dba_write_log(DbaRequest *r, const char *text, size_t n)
{
    while (n > 0) {
        ssize_t w = write(r->debug_log, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void dba_vdebug(DbaRequest *r, const char *format, va_list ap)
{
    if (r->debug_log < 0) return;
    char text[DBA_ERROR_TEXT_SIZE + 512];
    int n = std::vsnprintf(text, sizeof text, format, ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so a cut text is limited to what
    // the buffer holds without its terminator.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    // Locking and writing may change errno, and callers still report it after a debug line.
    int saved = errno;
    dba_lock_log(r, 1);
    dba_write_log(r, text, len);
    dba_lock_log(r, 2);
    errno = saved;
}

// A value field of the request for option c, or null.
char *dba_field(DbaRequest *r, int c)
{
    // Several letters share a field because the letter also selects the operation: -a, -d and -r
    // all name the user. The last one given wins. get_options fills these fields with dba_set_text
    // and dba_reset_request wipes them, both counting on DBA_TEXT_SIZE bytes.
    switch (c) {
    case 'a': case 'd': case 'r': return r->vorn_user;
    case 'm': return r->dbms_user;
    case 'G': case 'A': case 'D': case 'R': return r->group;
    case 'c': return r->admin_user;
    case 'o': return r->current_password;
    case 'p': return r->user_password;
    case 'P': return r->group_password;
    case 'i': return r->admin_password;
    default: return nullptr;
    }
}

// Gives -1 for letters that only supply a value, which get_options uses to leave the chosen
// operation alone.
int dba_operation_of(int c)
{
    switch (c) {
    case 'a': return DBA_OP_ADD_USER;
    case 'd': return DBA_OP_DROP_USER;
    case 'r': return DBA_OP_CHANGE_USER_PASSWORD;
    case 'A': return DBA_OP_ADD_GROUP;
    case 'D': return DBA_OP_DROP_GROUP;
    case 'R': return DBA_OP_CHANGE_GROUP_PASSWORD;
    case 'h': return DBA_OP_VERIFY_LOGIN;
    case 'O': return DBA_OP_EXPORT_ENV;
    case 'U': return DBA_OP_USAGE;
    default: return -1;
    }
}

// Opens a file of -b or -q; null with a line on standard error.
FILE *dba_open_file(const char *name, const char *mode)
{
    // The stream is marked close-on-exec so that a program started later does not inherit the
    // file.
    FILE *f = std::fopen(name, mode);
    if (!f) std::fprintf(stderr, "Error %d when opening file %s\n", errno, name);
    else fcntl(fileno(f), F_SETFD, FD_CLOEXEC);
    return f;
}

// Calls one slot; an empty slot succeeds.
int dba_call(DbaRequest *r, DbaOperation op) { return op ? op(r) : 0; }

// The DBMS-failure line of a failed slot (kind 3 gives status -2).
void dba_dbms_failure(DbaRequest *r, int rc, const char *message)
{
    put_mesg(r, rc == DBA_DBMS_KIND3 ? DBA_MSG_DBMS_KIND3 : DBA_MSG_DBMS, "%s", message);
}

// The option of a batch line's password that is not a scrambled text, or 0.
char dba_clear_batch_password(const DbaRequest *r)
{
    const struct { char option; const char *value; } passwords[] = {
        {'i', r->admin_password}, {'P', r->group_password}, {'p', r->user_password}, {'o', r->current_password},
    };
    // Only the length is compared. An empty field means the option was not given and passes;
    // validate_input decides later whether it was needed. The order of the table decides which
    // option is named when several are wrong.
    for (const auto &p : passwords)
        if (p.value[0] && std::strlen(p.value) != static_cast<size_t>(VORN_CRYPT_LENGTH)) return p.option;
    return 0;
}

// Unscrambles a batch line's password (a scrambled text) in place.
void dba_unscramble(char *field)
{
    // An absent password must stay empty, or validate_input would take it as given.
    if (!field[0]) return;
    // The buffer starts zeroed and is copied back in full, so nothing of the longer scrambled text
    // remains behind the clear one. The temporary copy is wiped as well.
    char clear[DBA_TEXT_SIZE] = {};
    vorn_decrypt(field, clear);
    dba_wipe(field, DBA_TEXT_SIZE);
    std::memcpy(field, clear, sizeof clear);
    dba_wipe(clear, sizeof clear);
}

}  // namespace

// ---------------------------------------------------------------- helpers

void dba_wipe(void *buffer, size_t length)
{
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
    // again, such as a block about to be freed.
    if (buffer) explicit_bzero(buffer, length);
}

// Refuses a text that does not fit with its terminator and leaves the field empty instead of
// cutting it: a shortened password or name would be a different one. The longest text accepted has
// DBA_TEXT_SIZE - 1 characters.
int dba_set_text(char *field, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(DBA_TEXT_SIZE)) {
        field[0] = 0;
        return -1;
    }
    std::memcpy(field, text, n + 1);
    return 0;
}

// Replaces the detail text that put_mesg prints in brackets for DBMS failures. Text that does not
// fit is cut.
void dba_set_error_text(DbaRequest *r, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->dbms_error_text, sizeof r->dbms_error_text, format, ap);
    va_end(ap);
}

// Appends to the detail text already there, cutting at the end of the buffer. Once the buffer is
// full, further text is dropped.
void dba_add_error_text(DbaRequest *r, const char *format, ...)
{
    size_t used = std::strlen(r->dbms_error_text);
    if (used + 1 >= sizeof r->dbms_error_text) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->dbms_error_text + used, sizeof r->dbms_error_text - used, format, ap);
    va_end(ap);
}

// Prepares the request for the next batch line and clears it at the end of the run. The streams,
// the debug log, the driver slots and the init state are left alone, because they belong to the
// run and not to one request.
void dba_reset_request(DbaRequest *r)
{
    // -F and -n hold for one batch line and must be repeated on the next. The batch flag stays
    // set, which is how get_options refuses a -b inside a batch file.
    r->flags &= static_cast<uint8_t>(~(DBA_FLAG_ADMIN | DBA_FLAG_NO_FILES));
    r->operation = DBA_OP_NONE;
    r->status = 0;
    r->dbms_error_code = 0;
    r->dbms_error_text[0] = 0;
    char *fields[] = {r->vorn_user, r->dbms_user, r->group, r->admin_user,
                      r->current_password, r->user_password, r->group_password, r->admin_password};
    for (char *f : fields) dba_wipe(f, DBA_TEXT_SIZE);
    // Variables already exported are not affected: dba_export_env_var gave putenv separate copies.
    std::free(r->env_list);
    r->env_list = nullptr;
}

const char *dba_users_file(const DbaRequest *) { return qdb_info_files.users; }
const char *dba_groups_file(const DbaRequest *) { return qdb_info_files.groups; }

// Rebuilds a line for the debug log with its blanks kept and password values replaced by a fixed
// run of stars, which hides their length too. "-a joe -p secret" becomes "-a joe -p ********", and
// "-psecret" becomes "-p********".
void dba_mask_passwords(const char *line, char *out, size_t size)
{
    if (size == 0) return;
    std::string text;
    const char *p = line;
    // Set when a password option ends its word, so that the following word is its value whatever
    // it looks like.
    bool mask_next = false;
    while (*p) {
        if (*p == ' ' || *p == '\t') {
            text += *p++;
            continue;
        }
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        std::string word(start, p);
        if (mask_next) {
            text += "********";
            mask_next = false;
            continue;
        }
        if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            // Walk a cluster of options the way the option scanner does.
            std::string kept = "-";
            // In "-Fpabc" F takes no value and the walk goes on; p does, so the rest of the word
            // is its value and the result is "-Fp********".
            for (size_t i = 1; i < word.size(); i++) {
                int c = static_cast<unsigned char>(word[i]);
                kept += word[i];
                if (dba_takes_value(c)) {
                    if (i + 1 < word.size()) {
                        kept += dba_is_password_option(c) ? std::string("********") : word.substr(i + 1);
                    } else {
                        // Set only for a password option. The value of any other option is copied
                        // as it stands.
                        mask_next = dba_is_password_option(c);
                    }
                    break;
                }
            }
            text += kept;
        } else {
            text += word;
        }
    }
    std::snprintf(out, size, "%s", text.c_str());
    // The working text is wiped because it holds whatever was not recognised as a password.
    dba_wipe(text.data(), text.size());
}

// Overwrites password values in the process's own argument memory with x, keeping their length.
// dba_main must copy the arguments first, since the values cannot be recovered afterwards.
void dba_hide_passwords(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        char *a = argv[i];
        if (!a || a[0] != '-' || a[1] == '-' || !a[1]) continue;
        for (size_t k = 1; a[k]; k++) {
            int c = static_cast<unsigned char>(a[k]);
            if (!dba_takes_value(c)) continue;
            // The value is the rest of the word or, if that is empty, the next argument. Advancing
            // i past that argument keeps a value from being scanned as an option.
            char *value = a[k + 1] ? a + k + 1 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value && dba_is_password_option(c))
                for (char *v = value; *v; v++) *v = 'x';
            break;
        }
    }
}

// Cuts b->line at blanks into b->args and points argv at the pieces, so that get_options can read
// a batch line like a command line. "-a joe" gives argc 3: the empty program name, "-a" and "joe".
// Quotes have no special meaning, so a value cannot contain blanks. On -1 the message holds the
// reason and the pieces must not be used.
int dba_split_batch_line(DbaBatchFile *b, char *message, size_t size)
{
    b->argc = 0;
    b->argv[b->argc++] = b->args;   // the program-name position, empty
    size_t at = 0;
    b->args[at++] = 0;
    const char *p = b->line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
        size_t n = static_cast<size_t>(p - start);
        // Position 0 is taken by the program name, so argc is already the number of the argument
        // being read, counted from 1.
        if (n > static_cast<size_t>(DBA_BATCH_ARG_MAX)) {
            std::snprintf(message, size, "Argument %d of the batch line is longer than %d characters", b->argc,
                          DBA_BATCH_ARG_MAX);
            return -1;
        }
        // One is subtracted for the program name, so exactly DBA_BATCH_ARGS_MAX real arguments
        // fit.
        if (b->argc - 1 >= DBA_BATCH_ARGS_MAX) {
            std::snprintf(message, size, "Batch line has more than %d arguments", DBA_BATCH_ARGS_MAX);
            return -1;
        }
        std::memcpy(b->args + at, start, n);
        b->args[at + n] = 0;
        b->argv[b->argc++] = b->args + at;
        at += n + 1;
    }
    // A null pointer ends the vector, as in the arguments of main.
    b->argv[b->argc] = nullptr;
    return 0;
}

// ---------------------------------------------------------------- result lines

void put_mesg(DbaRequest *r, int kind, const char *format, ...)
{
    // Saved before any call that could change it: a system failure reports it as the second
    // status, and the caller gets it back on return.
    int saved_errno = errno;
    char text[DBA_ERROR_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    int status1 = 0, status2 = 0;
    bool brackets = false;
    // The kind decides both status columns and whether the DBMS text follows in brackets. A kind-3
    // failure for joe with DBMS code 12 prints joe, -2, 12 and the message, separated by tabs. A
    // code or errno of 0 is shown as -1, so a failure line never carries a zero status.
    switch (kind) {
    case DBA_MSG_SUCCESS: break;
    case DBA_MSG_REQUEST: status1 = status2 = -1; break;
    case DBA_MSG_SYSTEM: status1 = -1; status2 = saved_errno ? saved_errno : -1; break;
    case DBA_MSG_DBMS_KIND3:
        status1 = -2;
        status2 = r->dbms_error_code ? r->dbms_error_code : -1;
        brackets = true;
        break;
    default:
        status1 = -1;
        status2 = r->dbms_error_code ? r->dbms_error_code : -1;
        brackets = true;
        break;
    }
    // Option errors can be reported before dba_main has opened a result stream; they go to stdout,
    // which finish leaves open.
    if (!r->output) r->output = stdout;
    std::string line = std::string(dba_name_field(r)) + "\t" + std::to_string(status1) + "\t" +
                       std::to_string(status2) + "\t" + text;
    if (brackets) line += std::string("[") + r->dbms_error_text + "]";
    line += "\n";
    std::fputs(line.c_str(), r->output);
    // Flushed after each line, so results of a long batch appear as they happen and are not lost
    // if the run is cut short.
    std::fflush(r->output);
    dba_debug(r, "%s", line.c_str());
    errno = saved_errno;
}

void dba_debug(DbaRequest *r, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    dba_vdebug(r, format, ap);
    va_end(ap);
}

// ---------------------------------------------------------------- debug log

int dba_init_logging(DbaRequest *r)
{
    // Set before anything can fail, because a negative descriptor is what the other log functions
    // take as "logging is off".
    r->debug_log = -1;
    r->debug_lock_depth = 0;
    // DBALOG only has to exist; its value is not looked at. An empty DBALOG_NAME counts as not
    // set.
    if (!std::getenv("DBALOG")) return 0;
    const char *name = std::getenv("DBALOG_NAME");
    if (!name || !*name) name = "dba.log";
    // The log copies batch lines: it is the administrator's alone, and a
    // planted link never redirects it.
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        log_mesg(__FILE__, __LINE__, "DBA_LOG", LOG_DEST_FILE, "Error %d while setting fd on %s\n", errno, name);
        close(fd);
        return -1;
    }
    r->debug_log = fd;
    return 0;
}

void dba_exit_logging(DbaRequest *r)
{
    // Closing the descriptor also releases any lock this process holds on the file, so the depth
    // goes back to zero with it.
    if (r->debug_log >= 0) close(r->debug_log);
    r->debug_log = -1;
    r->debug_lock_depth = 0;
}

// Mode 1 locks and mode 2 unlocks the debug log against other processes. Calls may nest and only
// the outermost pair reaches fcntl: for lock, lock, unlock, unlock the depth runs 1, 2, 1, 0, and
// the file is released at the last step. Without a log it does nothing and returns 0.
int dba_lock_log(DbaRequest *r, int mode)
{
    if (r->debug_log < 0) return 0;
    if (mode == 1 && r->debug_lock_depth++ > 0) return 0;
    // An unlock without a matching lock is ignored, so the depth cannot fall below zero.
    if (mode == 2 && (r->debug_lock_depth == 0 || --r->debug_lock_depth > 0)) return 0;
    // The zeroed start and length cover the whole file, including what is appended later. F_SETLKW
    // waits until another process lets go.
    struct flock fl = {};
    fl.l_type = mode == 1 ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    // The log is written unbuffered: there is nothing to flush before the unlock.
    if (fcntl(r->debug_log, F_SETLKW, &fl) < 0) {
        log_mesg(__FILE__, __LINE__, "fcntl error", LOG_DEST_FILE, "DBA debug file can not be locked/unlocked errno %d",
                 errno);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- work records

int dba_alloc_dbs_structs(DbaRequest *)
{
    // The records hang on the shared qdb_info_files, not on the request, and an existing one is
    // kept. calloc leaves their pointers null, so dba_free_dbs_structs can free a record that was
    // never filled.
    if (!qdb_info_files.user)
        qdb_info_files.user = static_cast<UserSecurityInfo *>(std::calloc(1, sizeof(UserSecurityInfo)));
    if (!qdb_info_files.group)
        qdb_info_files.group = static_cast<GroupSecurityInfo *>(std::calloc(1, sizeof(GroupSecurityInfo)));
    // One record may exist while the other failed. The caller then calls dba_free_dbs_structs,
    // which copes with either being null.
    if (!qdb_info_files.user || !qdb_info_files.group) {
        if (!errno) errno = ENOMEM;
        return -1;
    }
    return 0;
}

void dba_free_dbs_structs(DbaRequest *)
{
    // The inner pointers are freed before the record is wiped, since wiping clears them and the
    // memory they own could no longer be released.
    if (UserSecurityInfo *u = qdb_info_files.user) {
        std::free(u->dbms_user);
        dba_wipe(u, sizeof *u);
        std::free(u);
    }
    if (GroupSecurityInfo *g = qdb_info_files.group) {
        std::free(g->name);
        std::free(g->members);
        dba_wipe(g, sizeof *g);
        std::free(g);
    }
    // Cleared so that a later allocation starts anew and a second call frees nothing twice.
    qdb_info_files.user = nullptr;
    qdb_info_files.group = nullptr;
    qdb_release_buffers();
}

// ---------------------------------------------------------------- options

int get_options(int argc, char **argv, DbaRequest *r)
{
    optind = 0;   // a full reset of the scanner: every batch line starts afresh
    // getopt's own messages are switched off: errors go out as result lines instead.
    opterr = 0;
    int c;
    // The function returns 0 when all options were taken, 1 after an error already reported as a
    // result line, and 2 when a file could not be opened, which dba_open_file reports on standard
    // error.
    while ((c = getopt(argc, argv, dba_optstring)) != -1) {
        if (c == '?') {
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Illegal option: %c", optopt);
            return 1;
        }
        if (c == ':') {
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Missing argument for option: %c", optopt);
            return 1;
        }
        // A value beginning with "-" is the next option, unless it has the
        // length of a scrambled password.
        if (dba_takes_value(c) && optarg[0] == '-' && std::strlen(optarg) != static_cast<size_t>(DBA_SCRAMBLED_LENGTH)) {
            // For "-a -m joe" getopt hands over "-m" as the value of a; this names a as the option
            // without a value.
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Missing argument for option: %c", c);
            return 1;
        }
        switch (c) {
        case 'F': r->flags |= DBA_FLAG_ADMIN; continue;
        case 'n': r->flags |= DBA_FLAG_NO_FILES; continue;
        case 'h': case 'U': r->operation = dba_operation_of(c); continue;
        case 'O':
            // A repeated -O replaces the earlier list. The request needs its own copy because the
            // argument text is wiped after parsing.
            std::free(r->env_list);
            r->env_list = strdup(optarg);
            if (!r->env_list) {
                put_mesg(r, DBA_MSG_SYSTEM, "Memory Allocation Error %d", errno);
                return 1;
            }
            r->operation = DBA_OP_EXPORT_ENV;
            continue;
        case 'b':
            // The flag survives dba_reset_request, so this catches a second -b on the command line
            // as well as one inside the batch file.
            if (r->flags & DBA_FLAG_BATCH) {
                r->status = -1;
                put_mesg(r, DBA_MSG_REQUEST, "Recursive batch file not allowed");
                return 1;
            }
            if (!(r->batch = dba_open_file(optarg, "r"))) return 2;
            r->flags |= DBA_FLAG_BATCH;
            continue;
        case 'q':
            // r->output cannot serve as the test, because dba_main also sets it when no -q was
            // given.
            if (dba_output_given) {
                r->status = -1;
                put_mesg(r, DBA_MSG_REQUEST, "Recursive output file not allowed");
                return 1;
            }
            // Opened for appending, so the lines of earlier runs are kept.
            if (!(r->output = dba_open_file(optarg, "a"))) return 2;
            dba_output_given = true;
            continue;
        default: break;
        }
        char *field = dba_field(r, c);
        if (!field) continue;
        if (dba_set_text(field, optarg) < 0) {
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Argument of option %c is too long", c);
            return 1;
        }
        // Options such as -m and -p give -1 here and only fill their field, so their position
        // relative to the operation's own letter does not matter.
        int op = dba_operation_of(c);
        if (op > 0) r->operation = op;
    }
    return 0;
}

// ---------------------------------------------------------------- validation

int validate_input(DbaRequest *r)
{
    // One bit for each value an operation may require. The switch collects the bits and the table
    // below turns the first missing one into a message.
    enum Need : unsigned { USER = 1, DBMS = 2, UPW = 4, GROUP = 8, GPW = 16, ADMIN = 32, APW = 64, CUR = 128 };
    bool admin = r->flags & DBA_FLAG_ADMIN;
    unsigned need = 0;
    switch (r->operation) {
    // Without -F the group password authorises the request; with -F the administrator's name and
    // password take its place.
    case DBA_OP_ADD_USER: need = USER | DBMS | UPW | GROUP | (admin ? ADMIN | APW : GPW); break;
    case DBA_OP_DROP_USER: need = USER | GROUP | (admin ? ADMIN | APW : GPW); break;
    case DBA_OP_CHANGE_USER_PASSWORD:
        need = USER | DBMS | UPW;
        // With -F a password change is authorised by the administrator if -c was given, otherwise
        // by the current password.
        if (admin) need |= r->admin_user[0] ? ADMIN | APW : CUR;
        break;
    case DBA_OP_ADD_GROUP: need = GROUP | GPW | (admin ? ADMIN | APW : 0); break;
    case DBA_OP_DROP_GROUP: need = GROUP | (admin ? ADMIN | APW : GPW); break;
    case DBA_OP_CHANGE_GROUP_PASSWORD:
        need = GROUP | GPW;
        if (admin) need |= r->admin_user[0] ? ADMIN | APW : CUR;
        break;
    case DBA_OP_VERIFY_LOGIN: need = DBMS | UPW | GROUP; break;
    // Exporting variables requires no field here, and a request without an operation is answered
    // by process_cmdline.
    default: return 0;
    }
    // The order fixes which message appears when several values are missing: without user and
    // group, only the user is reported. A new required value needs a bit, a row here and its place
    // in the switch.
    static const struct { unsigned bit; size_t offset; const char *text; } checks[] = {
        {USER, offsetof(DbaRequest, vorn_user), "Vorn user not specified"},
        {DBMS, offsetof(DbaRequest, dbms_user), "DBMS user not specified"},
        {UPW, offsetof(DbaRequest, user_password), "User password not specified"},
        {GROUP, offsetof(DbaRequest, group), "Group not specified"},
        {GPW, offsetof(DbaRequest, group_password), "Group password not specified"},
        {ADMIN, offsetof(DbaRequest, admin_user), "Administrator user not specified"},
        {APW, offsetof(DbaRequest, admin_password), "Administrator password not specified"},
        {CUR, offsetof(DbaRequest, current_password), "Current password not specified"},
    };
    for (const auto &k : checks) {
        const char *value = reinterpret_cast<const char *>(r) + k.offset;
        if ((need & k.bit) && !value[0]) {
            // Returning at the first missing value keeps to one result line for the request.
            put_mesg(r, DBA_MSG_REQUEST, "%s", k.text);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- dispatch

int process_cmdline(DbaRequest *r)
{
    // The driver is initialised at the first request that needs it and stays so for the rest of a
    // batch. Exporting variables does not trigger it, so a batch can set the environment in its
    // first lines before the driver starts.
    if (!(r->state & DBA_STATE_INIT_DONE) && r->operation != DBA_OP_EXPORT_ENV) {
        int rc = dba_call(r, r->operations.init);
        if (rc != 0) {
            // The done flag stays unset after a failure, so the next batch line tries again and
            // dba_main does not call the exit slot.
            dba_dbms_failure(r, rc, "");
            return 1;
        }
        r->state |= DBA_STATE_INIT_DONE;
    }
    switch (r->operation) {
    case DBA_OP_ADD_USER: return dba_add_user(r);
    case DBA_OP_DROP_USER: return dba_drop_user(r);
    case DBA_OP_CHANGE_USER_PASSWORD: return dba_change_user_password(r);
    case DBA_OP_ADD_GROUP: return dba_add_group(r);
    case DBA_OP_DROP_GROUP: return dba_drop_group(r);
    case DBA_OP_CHANGE_GROUP_PASSWORD: return dba_change_group_password(r);
    case DBA_OP_VERIFY_LOGIN: {
        int rc = dba_call(r, r->operations.verify_login);
        if (rc != 0) {
            dba_dbms_failure(r, rc, "");
            return 1;
        }
        put_mesg(r, DBA_MSG_SUCCESS, "Database login successful");
        return 0;
    }
    case DBA_OP_EXPORT_ENV: return dba_export_env_var(r);
    // Reached when no operation letter was given. Usage requests do not come this far: both
    // callers deal with them first.
    default:
        r->status = -1;
        put_mesg(r, DBA_MSG_REQUEST, "ERROR : No option a, A, d, D, r, R, h or U specified");
        return 1;
    }
}

int process_batch(DbaRequest *r)
{
    // Each line runs as a request of its own through get_options, validate_input and
    // process_cmdline. A failing line sets the result to 1 but does not stop the lines after it.
    dba_debug(r, "process_batch:\n");
    int result = 0;
    DbaBatchFile b = {};
    b.stream = r->batch;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, b.stream)) >= 0) {
        b.line_number++;
        size_t n = static_cast<size_t>(got);
        // The last line may lack its newline, and a carriage return before it is dropped too. For
        // "-a x" with both, n is 6 and body ends as 4.
        bool ended = n > 0 && line[n - 1] == '\n';
        size_t body = ended ? n - 1 : n;
        if (body > 0 && line[body - 1] == '\r') body--;
        // Only a # in the first column makes a comment. The line has already been counted, so
        // numbers in messages match the file.
        if (line[0] == '#') continue;
        // The reset comes before the length check, so an error line does not carry the name from
        // the previous request.
        dba_reset_request(r);
        if (body > static_cast<size_t>(DBA_BATCH_LINE_MAX)) {
            // Never cut: a cut password would be stored.
            dba_debug(r, "\n(line %ld of %zu bytes)\n", b.line_number, body);
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Batch line %ld is longer than %d bytes", b.line_number, DBA_BATCH_LINE_MAX);
            result = 1;
            continue;
        }
        // The length check above is what keeps this copy within b.line.
        std::memcpy(b.line, line, body);
        b.line[body] = 0;
        // The getline buffer is reused and in the end freed, so the passwords in it are wiped as
        // soon as the line is copied.
        dba_wipe(line, n);
        {
            // Masking can lengthen a line, as "-pa" becomes "-p********", hence the larger buffer.
            // dba_mask_passwords cuts what still does not fit.
            char masked[DBA_BATCH_LINE_MAX * 2 + 16];
            dba_mask_passwords(b.line, masked, sizeof masked);
            dba_debug(r, "\n%s\n", masked);
        }
        char message[160];
        if (dba_split_batch_line(&b, message, sizeof message) < 0) {
            dba_wipe(b.line, sizeof b.line);
            dba_wipe(b.args, sizeof b.args);
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "%s", message);
            result = 1;
            continue;
        }
        // An argc of 1 means that only the empty program name is there, so there is nothing to
        // parse.
        int rc = b.argc > 1 ? get_options(b.argc, b.argv, r) : 0;
        // The request has its own copies by now, so the line and its pieces are wiped before any
        // of the exits below.
        dba_wipe(b.line, sizeof b.line);
        dba_wipe(b.args, sizeof b.args);
        if (b.argc <= 1) continue;   // a blank line
        // dba_open_file has already told standard error why; the line is counted as failed and
        // skipped.
        if (rc == 2) {
            result = 1;
            continue;
        }
        if (r->operation == DBA_OP_USAGE) {
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Invalid arguments");
            result = 1;
            continue;
        }
        // Must run before the unscrambling below, since the length of a clear password says
        // nothing about how it was stored.
        if (const char option = dba_clear_batch_password(r)) {
            // Batch files keep scrambled passwords only.
            r->status = -1;
            put_mesg(r, DBA_MSG_REQUEST, "Password of option %c is not scrambled", option);
            result = 1;
            continue;
        }
        dba_unscramble(r->admin_password);
        dba_unscramble(r->group_password);
        dba_unscramble(r->user_password);
        dba_unscramble(r->current_password);
        if (rc != 0) result = 1;
        if (validate_input(r) != 0) {
            result = 1;
            continue;
        }
        if (process_cmdline(r) != 0) result = 1;
    }
    // getline kept one growing buffer for all lines, so it is freed once, here. The reset then
    // wipes the passwords of the last request.
    std::free(line);
    dba_reset_request(r);
    dba_debug(r, "process_batch done ret = %d\n", result);
    return result;
}

// ---------------------------------------------------------------- environment

int dba_export_env_var(DbaRequest *r)
{
    // A missing list is handled as an empty one: nothing is set and the call succeeds.
    const char *list = r->env_list ? r->env_list : "";
    dba_debug(r, "\nenv_list is %s\n", list);
    const char *p = list;
    while (true) {
        // "A=1,B=2" is handled as two pieces. The comma separates, so a value cannot contain one.
        const char *end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // An empty piece ends the scan, so an empty list or a trailing comma is no error.
        if (n == 0) break;
        // putenv keeps the text: each piece stays allocated for the run.
        char *piece = strndup(p, n);
        if (!piece) {
            put_mesg(r, DBA_MSG_SYSTEM, "Memory Allocation Error %d", errno);
            return 1;
        }
        // A piece without '=' is refused here, because glibc's putenv would take it as a request
        // to remove the variable.
        int rc = std::strchr(piece, '=') ? putenv(piece) : -1;
        if (rc != 0) {
            dba_debug(r, "\nputenv failed for (%s) ret = %d\n", piece, rc);
            put_mesg(r, DBA_MSG_REQUEST, "putenv failed for (%s)", piece);
            // This piece did not become part of the environment, so it can be freed. Pieces set
            // before it stay in force.
            std::free(piece);
            return 1;
        }
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

// ---------------------------------------------------------------- usage

void dba_print_usage(DbaRequest *)
{
    // Descriptions and option lines alternate and the loop prints them in pairs, so entries must
    // be added two at a time.
    static const char *const lines[] = {
        "Add an user.",
        "[ -n ] -a Vorn User -m DBMS User -p User Password -G group { -F -c DBMS Admin -i DBMS Admin Password |  -P Group "
        "Password }\n",
        "Change user password.",
        "[ -n ] -r Vorn User -m DBMS User -p New Password -G group { -o Current Password | -F -c DBMS Admin -i DBMS Admin "
        "Password }\n",
        "Drop an user.",
        "[ -n ] -d Vorn/DBMS User -G Group { -F -c DBMS Admin -i DBMS Admin Password | -P Group Password }\n",
        "Add a group.",
        "[ -n ] -A group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password }\n",
        "Change group password.",
        "[ -n ] -R group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password | -o Current Group Password }\n",
        "Drop a group.",
        "[ -n ] -D group { -P Group password | -F -c DBMS Admin -i DBMS Admin Password }\n",
        "Check password:",
        "-h -m DBMS user -p password -G group\n",
        "Batch mode:",
        "-b batchFile\n",
        "Redirect errors to errorFile:",
        "-q errorFile\n",
        "Set environment variables:",
        "-O environmentList\n",
        "Print Usage.",
        "-U\n",
        "Print Version Information.",
        "-v or -V\n",
    };
    // Each description on a line of its own, then its option line.
    std::fputs("\nUsage:\n", stdout);
    for (size_t i = 0; i + 1 < std::size(lines); i += 2) std::printf("%s\n%s", lines[i], lines[i + 1]);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- run

int dba_main(int argc, char **argv)
{
    // Private copies of the arguments first, then the passwords are
    // overwritten where the process list shows them.
    std::vector<std::string> copies(argv, argv + argc);
    // Must follow the copying above: from here on only the copies hold the real values.
    dba_hide_passwords(argc, argv);
    // These pointers lead into the copied strings, so copies must not grow or be reassigned while
    // args is in use. getopt may reorder the pointers without touching the caller's argv.
    std::vector<char *> args;
    for (std::string &s : copies) args.push_back(s.data());
    args.push_back(nullptr);

    // Accepted only as the sole argument. Neither letter is in the option string, so in any other
    // place it is an illegal option.
    if (argc == 2 && (std::strcmp(args[1], "-v") == 0 || std::strcmp(args[1], "-V") == 0)) {
        print_version(0);
        return 0;
    }
    log_set_progname(args[0], 1);
    init_user();

    static DbaRequest request;
    DbaRequest *r = &request;
    *r = DbaRequest{};
    // The flag lives outside the request, so resetting the request does not clear it.
    dba_output_given = false;
    // The result is not checked: if the log cannot be opened the descriptor stays negative and the
    // run goes on without one.
    dba_init_logging(r);
    // The server is chosen before dba_db_set_drivers is called with the request.
    r->server = dbs_server ? dbs_server : &static_server;
    dba_db_set_drivers(r);

    int rc = get_options(argc, args.data(), r);
    // The request now holds its own copies of all values, so these are wiped whether or not
    // parsing succeeded.
    for (std::string &s : copies) dba_wipe(s.data(), s.size());
    // The common way out once parsing is done: passwords are wiped, files are closed, and the log
    // goes last. stdout itself is not closed, as it may have been used only as a fallback.
    auto finish = [&](int code) {
        dba_reset_request(r);
        if (r->batch) std::fclose(r->batch);
        if (r->output && r->output != stdout) std::fclose(r->output);
        r->batch = r->output = nullptr;
        dba_exit_logging(r);
        return code;
    };
    if (rc != 0) return finish(rc);
    if (!r->output) {
        // The result lines get a stream of their own on standard output.
        int fd = dup(STDOUT_FILENO);
        FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!out) {
            std::fprintf(stderr, "Error %d when re-opening stdout\n", errno);
            if (fd >= 0) close(fd);
            return finish(2);
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        r->output = out;
    }
    // Usage is answered before records are allocated or the driver is initialised, so it works
    // without a database.
    if (r->operation == DBA_OP_USAGE) {
        dba_print_usage(r);
        dba_call(r, r->operations.print_usage);
        return finish(0);
    }
    if (dba_alloc_dbs_structs(r) < 0) {
        put_mesg(r, DBA_MSG_SYSTEM, "Memory Allocation Error %d", errno);
        dba_free_dbs_structs(r);
        return finish(1);
    }
    int result;
    if (r->flags & DBA_FLAG_BATCH) result = process_batch(r);
    else result = validate_input(r) == 0 ? process_cmdline(r) : 1;
    // The exit slot runs only if initialisation succeeded, and while the work records still exist.
    // If it fails, the run fails too, even when each request succeeded.
    if (r->state & DBA_STATE_INIT_DONE) {
        int ex = dba_call(r, r->operations.exit);
        if (ex != 0) {
            dba_dbms_failure(r, ex, "");
            result = 1;
        }
        r->state &= ~DBA_STATE_INIT_DONE;
    }
    dba_free_dbs_structs(r);
    return finish(result);
}
