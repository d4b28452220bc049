// A small client of the File Transfer Protocol for the virtual machine's FTP
// built-ins: a control connection that logs in and sends commands, checking
// the first digit of each reply, and passive-mode data connections that move
// files in ASCII (local newline <-> CR LF), image or EBCDIC form (image on
// the wire, bytes mapped between ISO 8859-1 and code page 1047).
//
// Invariants:
//  - a command line (text and CR LF) is at most FTP_COMMAND_MAX bytes and
//    never holds a CR or LF of the caller's: such a text is refused before
//    anything is sent, so no argument can smuggle in a second command;
//  - the data connection always goes to the control connection's peer, at
//    the port the PASV reply names, whatever address that reply gives;
//  - every connect, reply and transfer waits at most FtpTimeout seconds;
//  - a download is written to a temporary file beside the target and takes
//    its name only when the server's final reply is 2xx, so a failed
//    transfer leaves the old file as it was.
// Results are 1 for success and 0 for failure unless stated otherwise; the
// last reply or the local error text is kept in the control connection's
// response field.
#pragma once

inline constexpr int FTP_BUFFER_SIZE = 8192;
inline constexpr int FTP_RESPONSE_SIZE = 512;
inline constexpr int FTP_COMMAND_MAX = 512;
// Bytes per read and write of an image or EBCDIC file transfer.
inline constexpr int FTP_XFER_BLOCK = 65536;
// Seconds any single wait of the client may take unless FtpSetTimeout says otherwise.
inline constexpr int FTP_DEFAULT_TIMEOUT = 60;

enum FtpDirection : int { FTP_CONTROL = 0, FTP_DATA_READ = 1, FTP_DATA_WRITE = 2 };
enum FtpAccessType : int { FTP_NLST = 1, FTP_LIST = 2, FTP_RETR = 3, FTP_STOR = 4 };

struct FtpConnection {
    int write_pos;                  // where the next bytes from the socket go in buffer
    int read_pos;                   // next unread byte of buffer
    int socket;
    int avail;                      // bytes in buffer not yet taken
    int room;                       // free bytes of buffer behind write_pos
    char *buffer;                   // FTP_BUFFER_SIZE bytes; null for image data connections
    int direction;                  // FtpDirection
    char response[FTP_RESPONSE_SIZE];
    char mode;                      // data connections: 'A' or 'I'
    int last_was_cr;                // ASCII writes: the caller's previous byte was a CR
    int failed;                     // data reads: a receive failed or timed out (not the end of data)
};

// Set by FtpInit; FtpConnect, FtpLogin and FtpAccess do nothing while it is 0.
extern int FtpLibInitialized;

// The mapping between ISO 8859-1 and EBCDIC code page 1047, each the inverse of the other.
extern const unsigned char ATOEMAP[256];
extern const unsigned char ETOAMAP[256];

int FtpInit(void);
// Seconds of every later wait (connect, reply, data); 0 or less restores the default.
void FtpSetTimeout(int seconds);
int FtpGetTimeout(void);

int FtpConnect(const char *host, FtpConnection **control);
int FtpLogin(const char *user, const char *password, FtpConnection *control);
int FtpSite(const char *text, FtpConnection *control);
int FtpCommand(const char *text, FtpConnection *control);
int FtpChmod(int mode, const char *path, FtpConnection *control);
int FtpMkdir(const char *path, FtpConnection *control);
int FtpChdir(const char *path, FtpConnection *control);
int FtpRmdir(const char *path, FtpConnection *control);
int FtpDelete(const char *path, FtpConnection *control);
int FtpRename(const char *from, const char *to, FtpConnection *control);
int FtpQuit(FtpConnection *control);

int FtpAccess(const char *path, int type, int mode, FtpConnection *control, FtpConnection **data);
int FtpOpenPort(FtpConnection *control, FtpConnection **data, int mode, int direction);
// Bytes read (ASCII: one line); 0 for anything but a read data connection,
// -1 on failure or at the end of data.
int FtpRead(void *buffer, int max, FtpConnection *data);
// Bytes taken; 0 for anything but a write data connection, -1 on failure.
int FtpWrite(const void *buffer, int count, FtpConnection *data);
int FtpClose(FtpConnection *data);

int FtpNlst(const char *local_file, const char *path, FtpConnection *control);
int FtpDir(const char *local_file, const char *path, FtpConnection *control);
int FtpGet(const char *local_file, const char *remote_path, int mode, FtpConnection *control);
int FtpPut(const char *local_file, const char *remote_path, int mode, FtpConnection *control);

// The response text, or null for a data connection or none; copied into
// buffer (FTP_RESPONSE_SIZE bytes) when one is given.
const char *FtpLastResponse(FtpConnection *control, char *buffer);
