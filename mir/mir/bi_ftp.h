// FTP built-ins: 4GL programs connect to FTP servers, log in, manage
// directories and files and transfer them, over the client of the IPC
// library. The VM keeps 25 control connections for all its processes; each
// 4GL process numbers its own five (0..4), and only it may use them.
//
// Invariants:
//  - a process slot holds 0 (free) or the index of its connection in
//    `ftpctrlnodes` plus 1, and that entry is in use exactly while a slot
//    names it; the slots live in the process's memory and go with it, after
//    `ftp_close_connections` has quit what they name;
//  - a password, clear or scrambled, is never logged or traced, and the
//    buffers that held it are wiped once the login is done;
//  - every call runs to its end while the whole VM waits (the client bounds
//    each wait).
#pragma once

#include <cstdint>

struct FtpConnection;
struct ProcessFtpConnections;

constexpr int FTP_VM_CONNECTIONS = 25;
constexpr int FTP_PROCESS_CONNECTIONS = 5;

extern FtpConnection *ftpctrlnodes[FTP_VM_CONNECTIONS];

int ftp_init(int argc);            // ftp.init
int ftp_connect(int argc);         // ftp.connect(host, connection out)
int ftp_login(int argc);           // ftp.login(user, password, connection [, flags])
int ftp_command(int argc);         // ftp.command(text, connection)
int ftp_site(int argc);            // ftp.site(parameters, connection)
int ftp_chmod(int argc);           // ftp.chmod(mode, path, connection)
int ftp_mkdir(int argc);           // ftp.mkdir(directory, connection)
int ftp_rmdir(int argc);           // ftp.rmdir(directory, connection)
int ftp_chdir(int argc);           // ftp.chdir(directory, connection)
int ftp_nlst(int argc);            // ftp.nlst(local file, path, connection)
int ftp_dir(int argc);             // ftp.dir(local file, path, connection)
int ftp_get(int argc);             // ftp.get(local file, remote file, type, connection)
int ftp_put(int argc);             // ftp.put(local file, remote file, type, connection)
int ftp_del(int argc);             // ftp.del(remote file, connection)
int ftp_rename(int argc);          // ftp.rename(old, new, connection)
int ftp_quit(int argc);            // ftp.quit(connection)
int ftp_last_response(int argc);   // ftp.last.response(connection, text out)
int ftp_close(int argc);           // ftp.close(...): does nothing

// Quits every connection of an ending process (the VM core calls it and
// does not look at a result).
void ftp_close_connections(ProcessFtpConnections *connections);
