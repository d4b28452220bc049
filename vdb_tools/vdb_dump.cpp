// The sequential dump file: one open dump per process, text dumps (a
// timestamp line on every file, then lines) and binary dumps (records of a
// fixed length, optionally a validity byte per file), split into sequence
// files "<base>.<n>" at the size limit and read back across them.
//
// Invariants: a line or record is never split across files; a reader never
// continues into a sequence file of another dump (its timestamp line or
// validity byte must match); files are created 0600 and never through a
// symbolic link.
#include "vdb_tools/vdb_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/stream.h"

namespace {

// The one dump of a process.
struct SequentialDumpFile {
    // Null means no dump is open. A standard stream is borrowed here, so close_dump flushes it and
    // leaves it open.
    FILE *fp = nullptr;
    int DumpType = 0;                 // 0 standard input or output, 1 file
    std::string Dump_base_name;
    std::string mode;
    // The limit of one sequence file, not of the whole dump.
    int64_t Max_dump_size = DUMP_DEFAULT_SIZE;
    // Bytes in the current file, with its timestamp line or validity byte counted in.
    int64_t Cur_dump_size = 0;
    int Dumps_cur_seq_nr = 0;
    // Raised after a successful write, so mark_dump_oke knows the last file that holds data.
    int Dumps_highest_seq_nr = 0;
    // Bit 0 set means binary records, clear means text lines; bit 2 asks for the validity byte.
    // Kind 5 is thus binary with validity bytes, kind 1 binary without.
    int Dump_caller_type = 0;
    bool writing = false;
    // Set when the first line is no timestamp. Nothing could then prove that a sequence file
    // belongs to the dump, so reading stops at the end of the first file.
    bool Dump_compatmode = false;          // an old dump
    bool have_buffered = false;
    std::string Buffered_line;         // the held-back first line of an old dump from standard input
    // The validity byte of the current file is still owed; write_to_dump puts it in front of the
    // first record.
    bool validity_pending = false;
    char timestamp[32] = "";      // with its newline
    // Survives close_dump, so a caller can still ask for the reason after a failure has closed the
    // dump.
    int last_errno = 0;
    std::string cur_name;
};

SequentialDumpFile ds;

bool dump_open() { return ds.fp != nullptr; }
bool dump_text() { return (ds.Dump_caller_type & 1) == 0; }
bool dump_validity() { return (ds.Dump_caller_type & 4) != 0; }

std::string seq_name(int n) { return n == 0 ? ds.Dump_base_name : ds.Dump_base_name + "." + std::to_string(n); }

// Replaces an existing file's content. The descriptor is opened by hand because fopen can set
// neither the 0600 permissions nor O_NOFOLLOW.
FILE *dump_create(const std::string &path, const std::string &mode)
{
    int flags = O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | (mode.find('+') != std::string::npos ? O_RDWR : O_WRONLY);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode.find('+') != std::string::npos ? "w+" : "w");
    // A failed fdopen has not taken over the descriptor, so it is closed here.
    if (!f) ::close(fd);
    return f;
}

FILE *dump_open_file(const std::string &path, const std::string &mode)
{
    if (mode[0] == 'w') return dump_create(path, mode);
    int flags = O_CLOEXEC | O_NOFOLLOW | (mode.find('+') != std::string::npos ? O_RDWR : O_RDONLY);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode.find('+') != std::string::npos ? "r+" : "r");
    if (!f) ::close(fd);
    return f;
}

void make_timestamp(char *out)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        std::strcpy(out, "0000-00-00 00:00:00.000\n");
        return;
    }
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    // The remainders bound the width of each field, which keeps the line at exactly 24 characters
    // with its newline; readers compare it by that length.
    std::snprintf(out, 32, "%04u-%02u-%02u %02u:%02u:%02u.%03u\n", unsigned(tmv.tm_year + 1900) % 10000u,
                  unsigned(tmv.tm_mon + 1) % 100u, unsigned(tmv.tm_mday) % 100u, unsigned(tmv.tm_hour) % 100u,
                  unsigned(tmv.tm_min) % 100u, unsigned(tmv.tm_sec) % 100u, unsigned(ts.tv_nsec / 1000000) % 1000u);
}

// Tests the shape alone: a '0' in the form stands for a digit, other characters must match
// exactly. "9999-99-99 99:99:99.999" passes. The length n excludes the newline.
bool is_timestamp(const char *line, size_t n)
{
    static const char form[] = "0000-00-00 00:00:00.000";
    if (n != sizeof form - 1) return false;
    for (size_t i = 0; i < n; ++i) {
        if (form[i] == '0' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != form[i]) return false;
    }
    return true;
}

// One raw line of the current file: its bytes (without the newline) into
// out, at most cap - 1 of them. 1 a line, -1 end of file, 2 a line longer
// than cap - 1 (consumed whole, out empty).
int raw_line(char *out, int cap, int *length)
{
    // c is an int so that a byte of 255 stays distinct from EOF. The flag any tells an empty line
    // (a line of length 0) from the end of the file, and lets a last line without a newline count
    // as a line.
    int n = 0, c;
    bool any = false, overlong = false;
    FILE *f = ds.fp;
    while ((c = getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < cap - 1) out[n++] = char(c);
        else overlong = true;
    }
    // A read error also ends up here, so callers ask ferror before they take -1 for the end of the
    // file.
    if (!any) return -1;
    if (overlong) {
        out[0] = 0;
        *length = 0;
        return 2;
    }
    out[n] = 0;
    *length = n;
    return 1;
}

// Length of the last text read. A line may contain zero bytes, so strlen on the buffer can give
// less.
int dump_line_len = 0;
int dump_overlong = 0;

// Moves the reader to the next sequence file. 1 when one was opened and
// matches the dump, -1 at the end of the dump.
int next_read_file()
{
    // Standard input has no successor file, and an old dump has no timestamp to match one against.
    if (ds.DumpType == 0 || ds.Dump_compatmode) return -1;
    std::string name = seq_name(ds.Dumps_cur_seq_nr + 1);
    FILE *f = dump_open_file(name, ds.mode);
    if (!f) return -1;
    // The current file is closed once its successor is open; at the end of the dump it therefore
    // stays open until close_dump.
    std::fclose(ds.fp);
    ds.fp = f;
    ds.Dumps_cur_seq_nr++;
    ds.cur_name = name;
    if (dump_text()) {
        char line[64];
        int n = 0, c;
        // A matching line is consumed with its newline, which leaves the stream at the first line
        // of content. The bound of 40 stops the scan early in a file that is no text dump.
        while ((c = getc_unlocked(f)) != EOF && n < 40) {
            line[n++] = char(c);
            if (c == '\n') break;
        }
        if (n != int(std::strlen(ds.timestamp)) || std::memcmp(line, ds.timestamp, size_t(n)) != 0) {
            std::fprintf(stderr, "Timestamp incorrect for '%s' (end of dump assumed)\n", name.c_str());
            return -1;
        }
    } else if (dump_validity()) {
        // mark_dump_oke sets this byte to 255 and the writer starts it at 0, so a file that was
        // not marked ends the dump here, as does an empty one.
        if (getc_unlocked(f) != 255) return -1;
    }
    return 1;
}

}  // namespace

int dump_data_read = 0;
int Dump_fixed = 0;

int dump_is_old(void) { return ds.Dump_compatmode; }
int dump_last_errno(void) { return ds.last_errno; }
const char *dump_current_name(void) { return ds.cur_name.c_str(); }
int dump_last_line_length(void) { return dump_line_len; }
int dump_line_was_overlong(void) { return dump_overlong; }

// Resets the whole state except last_errno, the current name included. Harmless when no dump is
// open, since the stream is tested first.
void close_dump(void)
{
    if (ds.fp) {
        if (ds.DumpType == 1) std::fclose(ds.fp);
        else std::fflush(ds.fp);
    }
    int keep_errno = ds.last_errno;
    ds = SequentialDumpFile();
    ds.last_errno = keep_errno;
}

int open_dump(const char *name, const char *mode, int64_t max_size, int kind)
{
    // An already open dump makes the call fail and stays untouched. A max_size of 0 is accepted
    // and selects the default limit.
    if (!name || !mode || std::strlen(name) > 1024 || max_size < 0 || kind < 1 || kind > 5 || dump_open()) return 0;
    ds = SequentialDumpFile();
    ds.Dump_base_name = name;
    ds.mode = mode;
    ds.Max_dump_size = max_size > 0 ? max_size : DUMP_DEFAULT_SIZE;
    ds.Dump_caller_type = kind;
    ds.writing = mode[0] == 'w' || mode[0] == 'a';
    ds.cur_name = name;
    // These two names select the process's own streams and are not looked up as files.
    if (std::strcmp(name, "standard output") == 0) {
        ds.fp = stdout;
        ds.DumpType = 0;
    } else if (std::strcmp(name, "standard input") == 0) {
        ds.fp = stdin;
        ds.DumpType = 0;
    } else {
        ds.fp = dump_open_file(name, mode);
        ds.DumpType = 1;
    }
    if (!ds.fp) {
        // errno is taken before the reset, which could change it, and stored after it, because the
        // reset clears last_errno.
        int e = errno;
        ds = SequentialDumpFile();
        ds.last_errno = e;
        return 0;
    }
    // Binary dumps have no timestamp line. A writer only notes that the validity byte is due; a
    // reader skips the byte without judging it, which is left to check_dump.
    if (!dump_text()) {
        ds.validity_pending = ds.writing && dump_validity();
        if (!ds.writing && dump_validity() && ds.DumpType == 1) {
            if (getc_unlocked(ds.fp) == EOF) {
                close_dump();
                return 0;
            }
        }
        return 1;
    }
    if (ds.writing) {
        make_timestamp(ds.timestamp);
        size_t n = std::strlen(ds.timestamp);
        if (std::fwrite(ds.timestamp, 1, n, ds.fp) != n) {
            ds.last_errno = errno;
            close_dump();
            return 0;
        }
        // The timestamp line counts towards the size limit.
        ds.Cur_dump_size = int64_t(n);
        return 1;
    }
    char line[DUMP_LINE_BUFFER];
    int len = 0;
    int r = raw_line(line, sizeof line, &len);
    // A first line that is too long (2) cannot be a timestamp and is handled as an old dump below;
    // an empty or unreadable file fails.
    if (r != 1 && r != 2) {
        close_dump();
        return 0;
    }
    if (r == 1 && is_timestamp(line, size_t(len))) {
        // raw_line removed the newline. It is put back so that next_read_file can compare the full
        // 24 bytes with the first line of a sequence file.
        std::memcpy(ds.timestamp, line, 23);
        ds.timestamp[23] = '\n';
        ds.timestamp[24] = 0;
        return 1;
    }
    ds.Dump_compatmode = true;
    // The first line of an old dump is already data. A file is rewound to deliver it again;
    // standard input may be a pipe, so its line is kept for read_from_dump.
    if (ds.DumpType == 1) {
        std::rewind(ds.fp);
    } else {
        ds.have_buffered = r == 1;
        ds.Buffered_line.assign(line, size_t(len));
    }
    return 2;
}

int write_to_dump(const void *bytes, int length)
{
    if (!dump_open() || length <= 0) return 0;
    // A record that would pass the limit goes whole into the next file. With a limit of 100 and 90
    // bytes written, 10 more still fit, while 20 more open a new file.
    if (ds.DumpType == 1 && ds.Cur_dump_size + length > ds.Max_dump_size) {
        int64_t header = dump_text() ? int64_t(std::strlen(ds.timestamp)) : (dump_validity() ? 1 : 0);
        // A file holding nothing but its header takes the record even above the limit. Without
        // this test a record larger than the limit would leave a file without data behind it.
        if (ds.Cur_dump_size > header) {
            // fclose writes out the buffered rest, so its failure means lost data. fp is cleared
            // because the stream is gone even then, and close_dump must not close it again.
            if (std::fclose(ds.fp) != 0) {
                ds.last_errno = errno;
                ds.fp = nullptr;
                close_dump();
                return 0;
            }
            ds.fp = nullptr;
            std::string name = seq_name(ds.Dumps_cur_seq_nr + 1);
            ds.fp = dump_create(name, ds.mode);
            if (!ds.fp) {
                ds.last_errno = errno;
                close_dump();
                return 0;
            }
            ds.Dumps_cur_seq_nr++;
            ds.cur_name = name;
            ds.Cur_dump_size = 0;
            // The new file repeats the timestamp taken in open_dump; a fresh one would make
            // next_read_file reject the file.
            if (dump_text()) {
                size_t n = std::strlen(ds.timestamp);
                if (std::fwrite(ds.timestamp, 1, n, ds.fp) != n) {
                    ds.last_errno = errno;
                    close_dump();
                    return 0;
                }
                ds.Cur_dump_size = int64_t(n);
            } else if (dump_validity()) {
                ds.validity_pending = true;
            }
        }
    }
    // Zero marks the file as not yet complete; mark_dump_oke later overwrites it with 255.
    if (ds.validity_pending) {
        if (std::fputc(0, ds.fp) == EOF) {
            ds.last_errno = errno;
            close_dump();
            return 0;
        }
        ds.validity_pending = false;
        ds.Cur_dump_size += 1;
    }
    // A short write closes the dump, so later writes return 0 and nothing is appended behind a
    // broken record.
    if (std::fwrite(bytes, 1, size_t(length), ds.fp) != size_t(length)) {
        ds.last_errno = errno;
        close_dump();
        return 0;
    }
    ds.Cur_dump_size += length;
    if (ds.Dumps_cur_seq_nr > ds.Dumps_highest_seq_nr) ds.Dumps_highest_seq_nr = ds.Dumps_cur_seq_nr;
    return 1;
}

// Flushes what was written and, for a file, forces it to the disk: the
// rows are safe once this returns 1.
int sync_dump(void)
{
    if (!dump_open()) return 0;
    // fflush hands the stdio buffer to the system, and fsync then forces it to the disk, so the
    // order matters. A failure here leaves the dump open, unlike one in write_to_dump.
    if (std::fflush(ds.fp) != 0) {
        ds.last_errno = errno;
        return 0;
    }
    if (ds.DumpType == 1 && fsync(fileno(ds.fp)) != 0) {
        ds.last_errno = errno;
        return 0;
    }
    return 1;
}

// Closes a dump being written, reporting a failed flush or close.
int finish_dump(void)
{
    if (!dump_open()) return 0;
    int ok = 1;
    if (ds.DumpType == 1) {
        if (std::fclose(ds.fp) != 0) {
            ds.last_errno = errno;
            ok = 0;
        }
        // The stream is gone after fclose, even a failed one; with null here close_dump only
        // resets the state.
        ds.fp = nullptr;
    } else if (std::fflush(ds.fp) != 0) {
        ds.last_errno = errno;
        ok = 0;
    }
    close_dump();
    return ok;
}

// Marks the files of a finished dump as valid, base file first. Name and highest number are copied
// beforehand because close_dump clears them, and closing comes first so that the buffered records
// are written before a mark says they are there. Standard output cannot be patched and gives 0.
int mark_dump_oke(void)
{
    if (!dump_open() || !dump_validity()) return 0;
    std::string base = ds.Dump_base_name;
    int highest = ds.Dumps_highest_seq_nr;
    bool file = ds.DumpType == 1;
    close_dump();
    if (!file) return 0;
    for (int i = 0; i <= highest; ++i) {
        std::string name = i == 0 ? base : base + "." + std::to_string(i);
        int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return 0;
        unsigned char b = 255;
        // Overwrites the first byte in place, leaving the records behind it as they are, and
        // forces the mark to the disk.
        bool ok = pwrite(fd, &b, 1, 0) == 1 && fsync(fd) == 0;
        ::close(fd);
        if (!ok) return 0;
    }
    return 1;
}

// Checks the mark of the base file and of its successors up to the first that cannot be opened.
// One missing mark rejects the whole dump.
int check_dump(void)
{
    if (!dump_open() || !dump_validity() || ds.DumpType != 1) return 0;
    for (int i = 0;; ++i) {
        std::string name = seq_name(i);
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (i == 0) return 0;
            break;
        }
        unsigned char b = 0;
        bool ok = pread(fd, &b, 1, 0) == 1 && b == 255;
        ::close(fd);
        if (!ok) return 0;
    }
    // Returns to the first record, just behind the validity byte. The seek acts on the current
    // file, so call this before reading has moved on to a sequence file.
    std::fseek(ds.fp, 1, SEEK_SET);
    return 1;
}

// Deletes the base file and its successors until a name is missing. That missing name is the
// normal end, so a dump that does not exist also gives 1.
int remove_dump(const char *name)
{
    if (dump_open() || !name) return 0;
    for (int i = 0;; ++i) {
        std::string n = i == 0 ? std::string(name) : std::string(name) + "." + std::to_string(i);
        if (unlink(n.c_str()) != 0) return errno == ENOENT ? 1 : 0;
    }
}

// Returns 1 for data, -1 at the end of the dump and 0 on an error. A binary record fills exactly
// length bytes without a terminating zero; a text line includes one in length.
int read_from_dump(char *buffer, int length)
{
    dump_overlong = 0;
    if (!dump_open() || length <= 0) return 0;
    if (!dump_text()) {
        for (;;) {
            size_t got = std::fread(buffer, 1, size_t(length), ds.fp);
            if (got == size_t(length)) return 1;
            // Records are not split across files, so a partial record means a damaged file and is
            // not completed from the next one.
            if (got != 0 || std::ferror(ds.fp)) {
                close_dump();
                return 0;
            }
            if (next_read_file() != 1) return -1;
        }
    }
    // Delivers the line that open_dump had to consume from standard input, once, cut to the
    // buffer.
    if (ds.have_buffered) {
        ds.have_buffered = false;
        size_t n = std::min(ds.Buffered_line.size(), size_t(length - 1));
        std::memcpy(buffer, ds.Buffered_line.data(), n);
        buffer[n] = 0;
        dump_line_len = int(n);
        return 1;
    }
    for (;;) {
        int r = raw_line(buffer, length, &dump_line_len);
        if (r == 1) return 1;
        if (r == 2) {
            dump_overlong = 1;
            return 1;
        }
        if (std::ferror(ds.fp)) {
            close_dump();
            return 0;
        }
        if (next_read_file() != 1) return -1;
    }
}

// Reads up to length - 1 bytes regardless of line ends and adds a zero. A block may be shorter
// than asked, since it stops at a file's end; dump_line_len holds its size.
int read_from_dump_nbytes(char *buffer, int length)
{
    if (!dump_open() || length <= 1) return 0;
    for (;;) {
        size_t got = std::fread(buffer, 1, size_t(length - 1), ds.fp);
        if (got > 0) {
            buffer[got] = 0;
            dump_line_len = int(got);
            return 1;
        }
        if (std::ferror(ds.fp)) {
            close_dump();
            return 0;
        }
        if (next_read_file() != 1) return -1;
    }
}

// Size argument with an optional K, M or G: "2M" gives 2 * 1048576 = 2097152. Text without a
// number, zero, negative and too large values give the default.
int32_t handle_seq_size_arg(const char *text)
{
    if (!text) return DUMP_DEFAULT_SIZE;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || end == text) return DUMP_DEFAULT_SIZE;
    long long factor = 1;
    if (*end == 'K' || *end == 'k') factor = 1024;
    else if (*end == 'M') factor = 1048576;
    else if (*end == 'G') factor = 1073741824;
    // Dividing the limit avoids overflow in the product. For G the quotient is 1, so "1G" is
    // accepted and "2G" falls back to the default.
    if (v <= 0 || v > 2147483647LL / factor) return DUMP_DEFAULT_SIZE;
    return int32_t(v * factor);
}

// Version 3 with separator '|' in the variable form gives "#$!pre-dump!$#00037cv": 14 fixed
// characters, four digits, two hex digits and the form letter.
int write_pre_header(int version, int separator, int fixed)
{
    char line[40];
    int n = std::snprintf(line, sizeof line, "#$!pre-dump!$#%04d%02x%c\n", version, separator & 0xFF, fixed ? 'f' : 'v');
    return write_to_dump(line, n);
}

int read_pre_header(int *version, int *separator, int *fixed)
{
    char line[DUMP_LINE_BUFFER];
    if (read_from_dump(line, sizeof line) != 1 || dump_overlong) return 0;
    // 21 is the length without the newline; the results are left unset when the line does not
    // match.
    if (dump_line_len < 21 || std::memcmp(line, "#$!pre-dump!$#", 14) != 0) return 0;
    char digits[5] = {line[14], line[15], line[16], line[17], 0}, hex[3] = {line[18], line[19], 0};
    for (int i = 0; i < 4; ++i)
        if (digits[i] < '0' || digits[i] > '9') return 0;
    for (int i = 0; i < 2; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return 0;
    *version = std::atoi(digits);
    *separator = int(std::strtol(hex, nullptr, 16));
    *fixed = line[20] == 'f';
    return 1;
}

// Writes a "#$d" line with the table's name and then the dictionary file's content unchanged.
// Returns 0, or -1 after a message.
int dump_ddfl(const char *table)
{
    char name[64];
    std::snprintf(name, sizeof name, "F_BRDD:d%s", table);
    Stream *s = sopen(name, "r");
    if (!s) {
        std_err("Can't find datadefinition (%s) error %d\n", name, errno);
        return -1;
    }
    char head[32];
    int n = std::snprintf(head, sizeof head, "#$d%s\n", table);
    int rc = 0;
    if (!write_to_dump(head, n)) {
        vdb_mess(32, 1, "Write dump error %d", ds.last_errno);
        rc = -1;
    }
    static char block[DUMP_LINE_BUFFER];
    int got;
    // Starting with a newline keeps an empty dictionary file from getting an extra line.
    char last = '\n';
    while ((got = sread_blok(block, sizeof block, s)) > 0) {
        last = block[got - 1];
        if (!write_to_dump(block, got)) {
            vdb_mess(32, 1, "Write dump error %d", ds.last_errno);
            rc = -1;
            break;
        }
    }
    // A dictionary file without a final newline would run into the table line.
    if (rc == 0 && last != '\n' && !write_to_dump("\n", 1)) {
        vdb_mess(32, 1, "Write dump error %d", ds.last_errno);
        rc = -1;
    }
    sclose(s);
    return rc;
}

// Like read_from_dump, but also records in dump_data_read whether data arrived.
int read_dump_line(char *buffer, int size)
{
    int r = read_from_dump(buffer, size);
    dump_data_read = r == 1;
    return r;
}

int read_dump_nbytes(char *buffer, int size)
{
    int r = read_from_dump_nbytes(buffer, size);
    dump_data_read = r == 1;
    return r;
}

// Skips to the next line starting with "#$" and leaves it in buffer; -1 or 0 passes on the end or
// an error. Row text in the variable form cannot be mistaken for such a line, because
// escape_string writes '#' as "\#".
int skip_recs(char *buffer)
{
    for (;;) {
        int r = read_dump_line(buffer, DUMP_LINE_BUFFER);
        if (r != 1) return r;
        // The length is tested because a shorter line leaves old bytes in the buffer, which could
        // look like a marker.
        if (!dump_overlong && dump_line_len >= 2 && buffer[0] == '#' && buffer[1] == '$') return 1;
    }
}

// ---------------------------------------------------------------- progress

static int64_t prog_avg = 0, prog_last = 0;
static int prog_files = 0;
// Share of the whole dump held by one full file and by the last file; together they add up to 1.
static double prog_full_share = 0, prog_last_share = 1;

// Measures the sequence files so that dump_progress can work without further stat calls. Sizes
// 100, 200 and 60 give an average of 150 for the full files and 60 for the last.
int init_dump_progress(void)
{
    if (!dump_open() || ds.DumpType != 1) return 0;
    prog_files = 0;
    prog_avg = 0;
    prog_last = 0;
    for (int i = 0;; ++i) {
        struct stat st;
        if (::stat(seq_name(i).c_str(), &st) != 0) {
            if (errno != ENOENT) return 0;
            break;
        }
        if (i > 0) {
            // the previous "last" becomes one of the full files
            int k = i;
            // Running mean without a sum: the k-th full file enters with weight 1/k. For 100 and
            // then 200 that is 100 * 1/2 + 200 / 2 = 150.
            prog_avg = int64_t(double(prog_avg) * (k - 1) / k + double(prog_last) / k + 0.5);
        }
        prog_last = st.st_size;
        prog_files = i + 1;
    }
    if (prog_files <= 1) {
        prog_last_share = 1;
        prog_full_share = 0;
    } else {
        // Dividing the last size by the number of full files gives the same ratio as last / total:
        // 60 / 2 = 30, and 30 / (150 + 30) equals 60 / 360. The other 5/6 is split between the two
        // full files.
        double x = double(prog_last) / (prog_files - 1);
        prog_last_share = (prog_avg + x) > 0 ? x / (double(prog_avg) + x) : 0;
        prog_full_share = (1 - prog_last_share) / (prog_files - 1);
    }
    return 1;
}

// Estimated fraction read, from 0 to about 1: finished files at their full share plus the position
// in the current one. It is exact only where the full files have equal sizes. Without a prior
// init_dump_progress it gives 0.
double dump_progress(void)
{
    if (!dump_open() || prog_files == 0) return 0;
    double pos = double(std::ftell(ds.fp));
    double v = ds.Dumps_cur_seq_nr * prog_full_share;
    if (ds.Dumps_cur_seq_nr < prog_files - 1) v += prog_avg > 0 ? pos / double(prog_avg) * prog_full_share : 0;
    else v += prog_last > 0 ? pos / double(prog_last) * prog_last_share : 0;
    return v;
}
