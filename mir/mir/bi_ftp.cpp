// The FTP built-ins (see bi_ftp.h).
#include "mir/mir/bi_ftp.h"

#include <cstring>
#include <string>

#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/nw_1/ftp.h"
#include "lib/security/scramble.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

// Gives 4GL processes FTP connections under small numbers. Two tables work together: this one,
// shared by the whole VM, holds the library's connections, and each process has a few byte slots
// holding an index into it plus one, with 0 for free. ftp_init must succeed before ftp_connect,
// which fills both tables; the other calls turn the 4GL number back into a connection, and
// ftp_quit or ftp_close_connections clears both entries. Results are longs: 0 for success, -1 for
// a number without a connection, otherwise a code of the operation.
FtpConnection *ftpctrlnodes[FTP_VM_CONNECTIONS];

// Stays 0 until FtpInit succeeds, and ftp_connect gives 3 as long as it is 0.
static int ftp_lib_ready;

// Room for a command text, a path or a user name (the client refuses a
// command line beyond FTP_COMMAND_MAX anyway).
constexpr int FTP_TEXT_MAX = FTP_COMMAND_MAX;
constexpr int FTP_PASSWORD_MAX = 255;

static int ftp_result(int value)
{
    vm_result_long(value);
    return 1;
}

static std::string ftp_text(int k, int argc)
{
    // A missing argument reads as an empty text, not as an error.
    if (k > argc) return "";
    char buffer[FTP_TEXT_MAX + 1];
    _get_sval(vm_arg(k), buffer, sizeof buffer, 1 | 2);
    return buffer;
}

// The five slots of the running process, made on first need.
static uint8_t *ftp_slots(ProcessHeader *p, bool make)
{
    if (!p) return nullptr;
    // The block belongs to the process's memory id and starts zeroed, which makes every slot free.
    if (!p->ftp.first && make)
        p->ftp.first = mal_allocater(FTP_PROCESS_CONNECTIONS, MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id);
    return static_cast<uint8_t *>(p->ftp.first);
}

// The connection of a 4GL connection number of the running process, or null.
static FtpConnection *ftp_node(int number)
{
    if (number < 0 || number >= FTP_PROCESS_CONNECTIONS) return nullptr;
    uint8_t *slots = ftp_slots(proces_header, false);
    // Rejects a free slot and a value beyond the table, so the index below stays in range.
    if (!slots || slots[number] == 0 || slots[number] > FTP_VM_CONNECTIONS) return nullptr;
    // A slot value of 3 means entry 2. The entry itself may be null, which callers treat as no
    // connection.
    return ftpctrlnodes[slots[number] - 1];
}

static FtpConnection *ftp_node_arg(int k, int argc) { return argc >= k ? ftp_node(get_lval(vm_arg(k))) : nullptr; }

// The local name with its ${NAME} parts replaced; false when it is empty or
// cannot be expanded.
static bool ftp_local_name(int k, int argc, char *out)
{
    std::string name = ftp_text(k, argc);
    if (name.empty()) return false;
    // The output must have room for EXPLODE_PATH_MAX bytes, as both callers provide.
    return expand_fname(name.c_str(), out) == 1 && out[0] != '\0';
}

int ftp_init(int)
{
    // After a success the library is not initialized again; after a failure the next call tries
    // once more.
    if (!ftp_lib_ready) ftp_lib_ready = FtpInit() ? 1 : 0;
    return ftp_result(ftp_lib_ready ? 0 : 1);
}

// Both free places are looked for before the host is contacted, so a full table never leaves an
// open connection without an entry. Each refusal gives 3.
int ftp_connect(int argc)
{
    if (argc < 2 || !ftp_lib_ready || !proces_header) return ftp_result(3);
    int node = 0;
    while (node < FTP_VM_CONNECTIONS && ftpctrlnodes[node]) node++;
    // Only logs; the return comes after the slot search, so both limits can be reported by one
    // call.
    if (node == FTP_VM_CONNECTIONS)
        log_mesg(__FILE__, __LINE__, "findfree_ctrlnode", 0, "Maximum number (%d) of ftp connections exceeded",
                 FTP_VM_CONNECTIONS);
    uint8_t *slots = ftp_slots(proces_header, true);
    int slot = 0;
    while (slot < FTP_PROCESS_CONNECTIONS && slots[slot]) slot++;
    if (slot == FTP_PROCESS_CONNECTIONS)
        log_mesg(__FILE__, __LINE__, "findfree_ftpconnection", 0, "Maximum number (%d) of ftp connections per process",
                 FTP_PROCESS_CONNECTIONS);
    if (node == FTP_VM_CONNECTIONS || slot == FTP_PROCESS_CONNECTIONS) return ftp_result(3);
    std::string host = ftp_text(1, argc);
    FtpConnection *c = nullptr;
    if (!FtpConnect(host.c_str(), &c) || !c) return ftp_result(3);
    // Nothing is recorded until the library has connected, so a failed attempt needs no undoing.
    ftpctrlnodes[node] = c;
    // Stored plus one because 0 marks a free slot; the byte therefore limits the VM table to 255
    // entries.
    slots[slot] = uint8_t(node + 1);
    proces_header->ftp.count++;
    // The 4GL gets the slot, not the table index. With slot 0 taken and entry 7 free, slots[1]
    // becomes 8 and the program sees connection 1.
    put_lval(vm_arg(2), slot);
    return ftp_result(0);
}

int ftp_login(int argc)
{
    FtpConnection *c = ftp_node_arg(3, argc);
    if (!c) return ftp_result(-1);
    std::string user = ftp_text(1, argc);
    char given[FTP_PASSWORD_MAX + 1];
    char clear[FTP_PASSWORD_MAX + 1];
    _get_sval(vm_arg(2), given, sizeof given, 1 | 2);
    const char *password = given;
    // Bit 0 of the optional fourth argument says that the password is scrambled; other bits are
    // ignored.
    if (argc >= 4 && (get_lval(vm_arg(4)) & 1)) {
        // The scrambled form is a fixed length; anything longer is no
        // scrambled password and is not unscrambled past its buffer.
        if (std::strlen(given) > size_t(VORN_CRYPT_LENGTH)) given[VORN_CRYPT_LENGTH] = '\0';
        vorn_decrypt(given, clear);
        password = clear;
    }
    int ok = FtpLogin(user.c_str(), password, c);
    // Must follow FtpLogin, since password points into one of these buffers. explicit_bzero is
    // used because a plain memset of a dying buffer may be optimized away. Both are wiped whether
    // or not the login worked.
    explicit_bzero(given, sizeof given);
    explicit_bzero(clear, sizeof clear);
    return ftp_result(ok ? 0 : 2);
}

// One text and the connection after it: the library call, 0 or the code.
static int ftp_one_text(int argc, int (*call)(const char *, FtpConnection *), int code)
{
    FtpConnection *c = ftp_node_arg(2, argc);
    if (!c) return ftp_result(-1);
    std::string text = ftp_text(1, argc);
    // The library's true becomes 0 and its false the given code, so a failed ftp_mkdir gives 7.
    return ftp_result(call(text.c_str(), c) ? 0 : code);
}

int ftp_command(int argc) { return ftp_one_text(argc, FtpCommand, 4); }
int ftp_site(int argc) { return ftp_one_text(argc, FtpSite, 5); }
int ftp_mkdir(int argc) { return ftp_one_text(argc, FtpMkdir, 7); }
int ftp_rmdir(int argc) { return ftp_one_text(argc, FtpRmdir, 8); }
int ftp_chdir(int argc) { return ftp_one_text(argc, FtpChdir, 9); }
int ftp_del(int argc) { return ftp_one_text(argc, FtpDelete, 14); }

int ftp_chmod(int argc)
{
    FtpConnection *c = ftp_node_arg(3, argc);
    if (!c) return ftp_result(-1);
    // Here the mode comes first and the path second.
    int mode = get_lval(vm_arg(1));
    std::string path = ftp_text(2, argc);
    return ftp_result(FtpChmod(mode, path.c_str(), c) ? 0 : 6);
}

int ftp_rename(int argc)
{
    FtpConnection *c = ftp_node_arg(3, argc);
    if (!c) return ftp_result(-1);
    std::string from = ftp_text(1, argc), to = ftp_text(2, argc);
    return ftp_result(FtpRename(from.c_str(), to.c_str(), c) ? 0 : 15);
}

// The listings: local file, remote path, connection.
static int ftp_listing(int argc, int (*call)(const char *, const char *, FtpConnection *), int code)
{
    FtpConnection *c = ftp_node_arg(3, argc);
    if (!c) return ftp_result(-1);
    char local[EXPLODE_PATH_MAX];
    // The connection is checked first, so -3 means a valid connection but an empty or unexpandable
    // local name.
    if (!ftp_local_name(1, argc, local)) return ftp_result(-3);
    std::string path = ftp_text(2, argc);
    return ftp_result(call(local, path.c_str(), c) ? 0 : code);
}

int ftp_nlst(int argc) { return ftp_listing(argc, FtpNlst, 10); }
int ftp_dir(int argc) { return ftp_listing(argc, FtpDir, 11); }

// The transfers: local file, remote file, type (65 ASCII, 73 image), connection.
static int ftp_transfer(int argc, int (*call)(const char *, const char *, int, FtpConnection *), int code)
{
    FtpConnection *c = ftp_node_arg(4, argc);
    if (!c) return ftp_result(-1);
    char local[EXPLODE_PATH_MAX];
    if (!ftp_local_name(1, argc, local)) return ftp_result(-3);
    std::string remote = ftp_text(2, argc);
    int type = get_lval(vm_arg(3));
    return ftp_result(call(local, remote.c_str(), type, c) ? 0 : code);
}

int ftp_get(int argc) { return ftp_transfer(argc, FtpGet, 12); }
int ftp_put(int argc) { return ftp_transfer(argc, FtpPut, 13); }

int ftp_last_response(int argc)
{
    FtpConnection *c = ftp_node_arg(1, argc);
    if (!c) return ftp_result(-1);
    char text[FTP_RESPONSE_SIZE];
    if (!FtpLastResponse(c, text)) {
        // Without a response the caller's variable is emptied, so it cannot keep the text of an
        // earlier call.
        if (argc >= 2) put_sval(vm_arg(2), "", 0);
        return ftp_result(-2);
    }
    if (argc >= 2) put_sval(vm_arg(2), text, -1);
    return ftp_result(0);
}

// Closes nothing and frees no slot; a connection ends with ftp_quit.
int ftp_close(int) { return ftp_result(0); }

// Quits connection `number` of the slots; 0, 17 refused, 18 slots and table disagree.
static int release_connection(uint8_t *slots, int number, int32_t *count)
{
    // A free slot gives -1 here, which the next test catches before the table is indexed.
    const int node = slots[number] - 1;
    if (slots[number] == 0 || node >= FTP_VM_CONNECTIONS) {
        log_mesg(__FILE__, __LINE__, "release_connection", 0,
                 "Corrupt administration in vshell. Ftp connection (connection=%d) not in use, which is not expected.",
                 number);
        return 18;
    }
    if (!ftpctrlnodes[node]) {
        log_mesg(__FILE__, __LINE__, "release_connection", 0,
                 "Corrupt administration in vshell. Ftp node (node=%d) not in use, which is not expected.", node);
        return 18;
    }
    // When the library refuses, both entries stay, so the number remains usable and quitting can
    // be tried again.
    if (!FtpQuit(ftpctrlnodes[node])) return 17;
    ftpctrlnodes[node] = nullptr;
    slots[number] = 0;
    if (count && *count > 0) (*count)--;
    return 0;
}

int ftp_quit(int argc)
{
    int number = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    uint8_t *slots = ftp_slots(proces_header, false);
    // Free slots are answered here with -1, which leaves 18 for entries that do not match the
    // table. Slots exist only with a running process, so the count below can be reached.
    if (number < 0 || number >= FTP_PROCESS_CONNECTIONS || !slots || slots[number] == 0) return ftp_result(-1);
    return ftp_result(release_connection(slots, number, &proces_header->ftp.count));
}

// Works on the given administration, not on the running process. Results are ignored, so one
// refused quit does not keep the remaining connections open, and the slot block itself is not
// freed here.
void ftp_close_connections(ProcessFtpConnections *connections)
{
    if (!connections || !connections->first) return;
    auto *slots = static_cast<uint8_t *>(connections->first);
    for (int i = 0; i < FTP_PROCESS_CONNECTIONS; i++)
        if (slots[i]) release_connection(slots, i, &connections->count);
}
