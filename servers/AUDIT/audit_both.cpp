// Audit-trail packing layer (see audit_both.h): record packing, the file
// reads and writes of the info, sequence and transaction headers, and the
// positioning rules that find a record in a trail file.
#include "servers/AUDIT/audit_both.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"

namespace {

// One scratch buffer shared through audit_align_ptr by aud_read_u16, aud_read_u32 and
// aud_seek_info_seq. The next small read overwrites it, so a value has to be decoded before
// another read starts; the three users decode straight after their read.
uint8_t audit_scratch[4];

// Big-endian on disk whatever the host order. Just the low 16 bits are kept, so 70000 would be
// stored as 4464.
void aud_put16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void aud_put32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}



// A text field of `width` bytes: the text up to its zero or the width, the
// rest filled with `pad`.
void aud_put_text(uint8_t *out, const char *text, int width, char pad)
{
    // A null text leaves n at 0, so the whole field becomes padding. A text as long as the field
    // or longer is cut at the width and gets no terminating zero in the record.
    int n = 0;
    if (text) {
        while (n < width && text[n]) ++n;
        std::memcpy(out, text, static_cast<size_t>(n));
    }
    std::memset(out + n, pad, static_cast<size_t>(width - n));
}

// The field's bytes with a terminating zero after them.
void aud_get_text(const uint8_t *in, char *out, int width)
{
    // The destination needs width + 1 bytes. Padding blanks are part of what is copied, so a
    // blank-padded field comes back with its trailing blanks.
    std::memcpy(out, in, static_cast<size_t>(width));
    out[width] = 0;
}

// Failure of a system call: the system's error number (an input or output
// error when a short transfer left none) and one log line.
int aud_fail(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
int aud_fail(const char *function, const char *format, ...)
{
    // Saved before the formatting and logging calls, which may change errno. The result is 1, so
    // the header functions can end with a plain return of this call.
    int error = errno ? errno : EIO;
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dbs_errno = error;
    // The finished text goes through "%s", so a percent sign that came in with an argument is not
    // taken as a format.
    log_mesg(__FILE__, __LINE__, function, 0, "%s", text);
    return 1;
}

// A 2- or 4-byte big-endian value read at the current position.
bool aud_read_u16(int fd, uint16_t *value)
{
    uint8_t *b = audit_align_ptr();
    if (!audit_read_all(fd, b, 2)) return false;
    *value = audit_get16(b);
    return true;
}

bool aud_read_u32(int fd, uint32_t *value)
{
    uint8_t *b = audit_align_ptr();
    if (!audit_read_all(fd, b, 4)) return false;
    *value = audit_get32(b);
    return true;
}

// Returns the new absolute offset, or -1 with dbs_errno set and the failure logged. The
// positioning functions pass that -1 on, and their loops stop on a negative offset.
long aud_seek(int fd, off_t offset, int whence)
{
    errno = 0;
    off_t at = lseek(fd, offset, whence);
    if (at < 0) {
        dbs_errno = errno ? errno : EIO;
        log_mesg(__FILE__, __LINE__, "SEEK", 0, "seek on seq. file failed\n");
        return -1;
    }
    return static_cast<long>(at);
}

long aud_read_failed()
{
    // A file that ended early has left EIO through audit_transfer; an errno of 0 becomes EIO here
    // as well, so dbs_errno is not left at zero after a failure. The -1 lets a positioning
    // function return this call directly.
    dbs_errno = errno ? errno : EIO;
    log_mesg(__FILE__, __LINE__, "read", 0, "read on seq. file failed\n");
    return -1;
}

// Positions fd after the sequence header of a sequence file.
long aud_seek_after_seq_hdr(int fd)
{
    if (aud_seek(fd, AUDIT_SEQ_ID_SIZE, SEEK_SET) < 0) return -1;
    uint16_t length = 0;
    if (!aud_read_u16(fd, &length)) return aud_read_failed();
    // The stored length counts the bytes behind the length field itself, which is why put_seq_hdr
    // subtracts 2. After reading the field, skipping that many bytes ends at the first
    // transaction.
    return aud_seek(fd, length, SEEK_CUR);
}

// Positions fd at the header of transaction n (from 1) of a sequence file.
long aud_seek_tran(int fd, int transaction)
{
    long at = aud_seek_after_seq_hdr(fd);
    // Transaction 1 starts right behind the sequence header and needs no step; transaction 3 takes
    // two. There is no index, so the cost grows with the transaction number.
    for (int i = 1; at >= 0 && i < transaction; ++i) {
        // Jumps to the last four bytes of the transaction header, where put_tran_hdr stores the
        // size of the row data. Skipping that size from there lands on the next header.
        if (aud_seek(fd, AUDIT_TRAN_HDR_SIZE - 4, SEEK_CUR) < 0) return -1;
        uint32_t bytes = 0;
        if (!aud_read_u32(fd, &bytes)) return aud_read_failed();
        at = aud_seek(fd, static_cast<off_t>(bytes), SEEK_CUR);
    }
    return at;
}

// The info file's copy of a sequence header: its offset, 0 with the file at
// its end when there is none, -1 on failure or a broken order.
long aud_seek_info_seq(int fd, int wanted)
{
    // The copies follow the info header one after another, each beginning with its length and
    // sequence number. The walk depends on those lengths to find the next copy.
    if (aud_seek(fd, AUDIT_INFO_HDR_SIZE, SEEK_SET) < 0) return -1;
    int previous = -1;
    for (;;) {
        uint8_t *b = audit_align_ptr();
        errno = 0;
        ssize_t n;
        // Reads directly instead of through audit_read_all, which returns false for both a clean
        // end and a torn one. Here 0 bytes means that no further copy exists, while 1 byte is an
        // error.
        do n = read(fd, b, 2); while (n < 0 && errno == EINTR);
        // Zero cannot be mistaken for a found copy, since copies start behind the info header. The
        // file stays positioned at its end, so write_seq_hdr appends a new copy there.
        if (n == 0) return 0;                       // end of file
        if (n < 0) return aud_read_failed();
        if (n == 1) {
            // A torn length at the end: the copy is incomplete.
            errno = 0;
            return aud_read_failed();
        }
        uint16_t length = audit_get16(b);
        uint16_t raw = 0;
        if (!aud_read_u16(fd, &raw)) return aud_read_failed();
        int number = static_cast<int16_t>(raw);
        // Four bytes were consumed, the length and the number, so stepping back by 4 returns to
        // the start of the copy.
        if (number == wanted) return aud_seek(fd, -4, SEEK_CUR);
        // The first copy may have any number; after it the numbers must rise by one. With copies
        // 3, 4, 7 and 5 wanted, the walk stops at the start of 7, the place directly behind 4.
        // With 9 wanted, the same gap is reported as a corrupt file.
        if (previous >= 0 && number != previous + 1) {
            if (previous == wanted - 1) return aud_seek(fd, -4, SEEK_CUR);
            dbs_errno = AUDIT_ERR_INFO_CORRUPT;
            log_mesg(__FILE__, __LINE__, "INFO_FILE_CORRUPT", 0,
                     "Info. file is corrupted. Prev seq %d Curr Seq %d. Mapped to error %d !!!\n", previous, number,
                     AUDIT_ERR_INFO_CORRUPT);
            return -1;
        }
        previous = number;
        // The length has to cover at least the two-byte sequence number just read. A smaller value
        // would make the seek below go backwards.
        if (length < 2) {
            dbs_errno = AUDIT_ERR_INFO_CORRUPT;
            log_mesg(__FILE__, __LINE__, "INFO_FILE_CORRUPT", 0,
                     "Info. file is corrupted. Prev seq %d Curr Seq %d. Mapped to error %d !!!\n", previous, number,
                     AUDIT_ERR_INFO_CORRUPT);
            return -1;
        }
        // The number has already been read and is part of the length, hence the 2 less.
        if (aud_seek(fd, length - 2, SEEK_CUR) < 0) return -1;
    }
}

}  // namespace

uint16_t audit_get16(const uint8_t *in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

uint32_t audit_get32(const uint8_t *in)
{
    // The casts come before the shifts because a plain byte is promoted to int, where a first byte
    // of 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | in[3];
}

// The whole transfer or false, retried when a signal interrupts it; a
// transfer that ends early leaves EIO when the system gave no reason.
template <typename Step> static bool audit_transfer(size_t length, Step step)
{
    errno = 0;
    size_t done = 0;
    while (done < length) {
        // The step receives the number of bytes already done and continues from there, so a short
        // read or write is completed by further calls. A length of 0 succeeds without calling it.
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool audit_read_all(int fd, void *buffer, size_t length)
{
    auto *p = static_cast<uint8_t *>(buffer);
    return audit_transfer(length, [&](size_t done) { return read(fd, p + done, length - done); });
}

bool audit_write_all(int fd, const void *buffer, size_t length)
{
    auto *p = static_cast<const uint8_t *>(buffer);
    return audit_transfer(length, [&](size_t done) { return write(fd, p + done, length - done); });
}

// Works at the given offset and leaves the file position alone, unlike audit_read_all, which moves
// it. The offset advances with the bytes done, so a short transfer resumes at the right place.
bool audit_pread_all(int fd, void *buffer, size_t length, off_t offset)
{
    auto *p = static_cast<uint8_t *>(buffer);
    return audit_transfer(length, [&](size_t done) {
        return pread(fd, p + done, length - done, offset + static_cast<off_t>(done));
    });
}

bool audit_pwrite_all(int fd, const void *buffer, size_t length, off_t offset)
{
    auto *p = static_cast<const uint8_t *>(buffer);
    return audit_transfer(length, [&](size_t done) {
        return pwrite(fd, p + done, length - done, offset + static_cast<off_t>(done));
    });
}

std::string audit_info_path(const char *table, int compnr)
{
    char out[4096];
    errno = 0;
    if (!explode_aname(table, out, compnr)) return "";
    return out;
}

// The sequence file lies beside the info file with a three-digit number as its ending: "a.inf"
// with sequence 12 gives "a.012". The modulo makes 1000 come out as "a.000" again. A path without
// the ".inf" ending gives an empty string.
std::string audit_seq_path(const std::string &info_path, int seqnr)
{
    if (info_path.size() < 4 || info_path.compare(info_path.size() - 4, 4, ".inf") != 0) return "";
    char tail[8];
    std::snprintf(tail, sizeof tail, ".%03d", seqnr % 1000);
    return info_path.substr(0, info_path.size() - 4) + tail;
}

uint8_t *audit_align_ptr(void) { return audit_scratch; }

// ---------------------------------------------------------------- packing

int put_info_hdr(uint8_t *out, const AuditInfoFile *h)
{
    // An empty version is replaced by the current one, so a zeroed structure still yields a header
    // with a version.
    aud_put_text(out + 0, h->version[0] ? h->version : AUDIT_INFO_VERSION, 4, ' ');
    aud_put_text(out + 4, h->table, 8, 0);
    aud_put16(out + 12, static_cast<uint16_t>(h->compnr));
    out[14] = h->status;
    // The one-byte status before this field puts the numbers at odd offsets. They are written byte
    // by byte, with no alignment gaps, so the record cannot be laid over the C structure.
    aud_put16(out + 15, static_cast<uint16_t>(h->from_seq));
    aud_put16(out + 17, static_cast<uint16_t>(h->to_seq));
    aud_put16(out + 19, static_cast<uint16_t>(h->end_seq));
    aud_put32(out + 21, h->max_seq_size);
    aud_put16(out + 25, static_cast<uint16_t>(h->security));
    aud_put16(out + 27, static_cast<uint16_t>(h->curr_seq));
    aud_put32(out + 29, h->curr_offset);
    aud_put_text(out + 33, h->reserved, 8, ' ');
    return AUDIT_INFO_HDR_SIZE;
}

int get_info_hdr(const uint8_t *in, AuditInfoFile *h)
{
    aud_get_text(in + 0, h->version, 4);
    aud_get_text(in + 4, h->table, 8);
    // The cast to a signed 16-bit type restores negative values: -1 is stored as 0xFFFF and would
    // otherwise come back as 65535.
    h->compnr = static_cast<int16_t>(audit_get16(in + 12));
    h->status = in[14];
    h->from_seq = static_cast<int16_t>(audit_get16(in + 15));
    h->to_seq = static_cast<int16_t>(audit_get16(in + 17));
    h->end_seq = static_cast<int16_t>(audit_get16(in + 19));
    h->max_seq_size = audit_get32(in + 21);
    h->security = static_cast<int16_t>(audit_get16(in + 25));
    h->curr_seq = static_cast<int16_t>(audit_get16(in + 27));
    h->curr_offset = audit_get32(in + 29);
    aud_get_text(in + 33, h->reserved, 8);
    return AUDIT_INFO_HDR_SIZE;
}

int put_seq_hdr(uint8_t *out, const AuditSequenceFile *h)
{
    // Computed from the column count and not taken from h->length, so the stored length matches
    // the bytes written below even when the caller has not set that field.
    aud_put16(out + 0, static_cast<uint16_t>(AUDIT_SEQ_HDR_FIXED - 2 + AUDIT_COLUMN_DESC_SIZE * h->columns));
    aud_put16(out + 2, static_cast<uint16_t>(h->seqnr));
    aud_put_text(out + 4, h->start_dt, AUDIT_DATETIME_SIZE, ' ');
    aud_put_text(out + 18, h->end_dt, AUDIT_DATETIME_SIZE, ' ');
    aud_put16(out + 32, h->status);
    aud_put32(out + 34, h->transactions);
    for (int i = 0; i < 4; ++i) aud_put32(out + 38 + 4 * i, h->appl[i]);
    aud_put16(out + 54, h->columns);
    out[56] = h->primary_columns;
    // The status bit decides how the eight bytes at offset 57 are divided: a version and four
    // reserved bytes, or eight reserved bytes. get_seq_hdr tests the same bit, so status and
    // layout must change together.
    if (h->status & VERSION_INCLUDED) {
        aud_put_text(out + 57, h->version[0] ? h->version : AUDIT_SEQ_VERSION, 4, ' ');
        aud_put_text(out + 61, h->reserved, 4, ' ');
    } else {
        aud_put_text(out + 57, h->reserved, 8, ' ');
    }
    uint8_t *c = out + AUDIT_SEQ_HDR_FIXED;
    for (int i = 0; i < h->columns; ++i, c += AUDIT_COLUMN_DESC_SIZE) {
        const AuditColumnDesc &d = h->columns_desc[i];
        aud_put_text(c, d.name, 8, 0);
        c[8] = d.type;
        // A depth of 0 is stored as 1 and therefore reads back as 1.
        c[9] = d.depth ? d.depth : 1;
        aud_put16(c + 10, d.size);
    }
    return AUDIT_SEQ_HDR_FIXED + AUDIT_COLUMN_DESC_SIZE * h->columns;
}

int get_seq_hdr(const uint8_t *in, AuditSequenceFile *h)
{
    h->length = audit_get16(in + 0);
    h->seqnr = static_cast<int16_t>(audit_get16(in + 2));
    aud_get_text(in + 4, h->start_dt, AUDIT_DATETIME_SIZE);
    aud_get_text(in + 18, h->end_dt, AUDIT_DATETIME_SIZE);
    h->status = audit_get16(in + 32);
    h->transactions = audit_get32(in + 34);
    for (int i = 0; i < 4; ++i) h->appl[i] = audit_get32(in + 38 + 4 * i);
    h->columns = audit_get16(in + 54);
    h->primary_columns = in[56];
    if (h->status & VERSION_INCLUDED) {
        aud_get_text(in + 57, h->version, 4);
        aud_get_text(in + 61, h->reserved, 4);
    } else {
        h->version[0] = 0;
        aud_get_text(in + 57, h->reserved, 8);
    }
    // Just the fixed part is decoded, and columns_desc is not touched. The descriptors follow
    // through get_seq_dd, which needs the column count set here and an array with room for that
    // many entries.
    return AUDIT_SEQ_HDR_FIXED;
}

int get_seq_dd(const uint8_t *in, AuditSequenceFile *h)
{
    const uint8_t *c = in;
    for (int i = 0; i < h->columns; ++i, c += AUDIT_COLUMN_DESC_SIZE) {
        AuditColumnDesc &d = h->columns_desc[i];
        aud_get_text(c, d.name, 8);
        d.type = c[8];
        d.depth = c[9];
        d.size = audit_get16(c + 10);
    }
    return AUDIT_COLUMN_DESC_SIZE * h->columns;
}

int put_tran_hdr(uint8_t *out, const AuditTransactionHeader *h)
{
    aud_put32(out + 0, h->unix_id);
    aud_put_text(out + 4, h->user, 8, 0);
    aud_put_text(out + 12, h->datetime, AUDIT_DATETIME_SIZE, ' ');
    aud_put_text(out + 26, h->session, 15, 0);
    out[41] = h->status;
    aud_put16(out + 42, static_cast<uint16_t>(h->rows));
    // The status bit selects the form. Without it the row data size is at offset 44 and the header
    // ends at 48; with it, extra fields come in between and the size moves to offset 74. In both
    // forms the size is the last field.
    if (!(h->status & GATI_UTC_PRESENT)) {
        aud_put32(out + 44, h->bytes);
        return AUDIT_TRAN_HDR_OLD_SIZE;
    }
    aud_put32(out + 44, h->gati[0]);
    aud_put32(out + 48, h->gati[1]);
    aud_put_text(out + 52, h->commit_time, AUDIT_DATETIME_SIZE, ' ');
    aud_put_text(out + 66, h->reserved, 8, ' ');
    aud_put32(out + 74, h->bytes);
    return AUDIT_TRAN_HDR_SIZE;
}

int get_tran_hdr(const uint8_t *in, AuditTransactionHeader *h)
{
    h->unix_id = audit_get32(in + 0);
    aud_get_text(in + 4, h->user, 8);
    aud_get_text(in + 12, h->datetime, AUDIT_DATETIME_SIZE);
    aud_get_text(in + 26, h->session, 15);
    h->status = in[41];
    h->rows = static_cast<int16_t>(audit_get16(in + 42));
    if (!(h->status & GATI_UTC_PRESENT)) {
        // The fields missing from the short form are cleared, so values from a header read earlier
        // into the same structure do not remain.
        h->gati[0] = h->gati[1] = 0;
        h->commit_time[0] = 0;
        h->reserved[0] = 0;
        h->bytes = audit_get32(in + 44);
        return AUDIT_TRAN_HDR_OLD_SIZE;
    }
    h->gati[0] = audit_get32(in + 44);
    h->gati[1] = audit_get32(in + 48);
    aud_get_text(in + 52, h->commit_time, AUDIT_DATETIME_SIZE);
    aud_get_text(in + 66, h->reserved, 8);
    h->bytes = audit_get32(in + 74);
    return AUDIT_TRAN_HDR_SIZE;
}

int put_row_head(uint8_t *out, const AuditRowRecord *row)
{
    aud_put16(out + 0, row->length);
    aud_put32(out + 2, row->snat);
    aud_put32(out + 6, row->appl);
    out[10] = static_cast<uint8_t>(row->action);
    return AUDIT_ROW_HEAD_SIZE;
}

int get_row_head(const uint8_t *in, AuditRowRecord *row, int with_snat)
{
    row->length = audit_get16(in + 0);
    // Without the snat field the remaining fields move up by four bytes: appl starts at 2 and the
    // action is at 6. put_row_head writes the form with snat, so the caller has to know which form
    // it is reading.
    if (!with_snat) {
        row->snat = 0;
        row->appl = audit_get32(in + 2);
        row->action = static_cast<char>(in[6]);
        return AUDIT_ROW_HEAD_SIZE - 4;
    }
    row->snat = audit_get32(in + 2);
    row->appl = audit_get32(in + 6);
    row->action = static_cast<char>(in[10]);
    return AUDIT_ROW_HEAD_SIZE;
}

int put_2ph_hdr(uint8_t *out, const char *session, int status, const uint8_t *dump, int dump_length, int tables)
{
    if (dump_length < 0) dump_length = 0;
    aud_put_text(out, session, 15, 0);
    out[15] = static_cast<uint8_t>(status);
    aud_put16(out + 16, static_cast<uint16_t>(dump_length));
    if (dump_length) std::memcpy(out + 18, dump, static_cast<size_t>(dump_length));
    // The table count follows the dump, so its place depends on the dump length. A dump of 10
    // bytes puts it at offset 28 and makes the whole header 30 bytes; a negative length counts as
    // no dump.
    aud_put16(out + 18 + dump_length, static_cast<uint16_t>(tables));
    return 20 + dump_length;
}

int put_2ph_tbl(uint8_t *out, const AuditTwoPhaseTable *t)
{
    aud_put_text(out, t->table, 8, 0);
    aud_put16(out + 8, static_cast<uint16_t>(t->compnr));
    aud_put16(out + 10, static_cast<uint16_t>(t->seqnr));
    aud_put32(out + 12, t->offset);
    return AUDIT_2PH_TBL_SIZE;
}

int get_2ph_tbl(const uint8_t *in, AuditTwoPhaseTable *t)
{
    aud_get_text(in, t->table, 8);
    t->compnr = static_cast<int16_t>(audit_get16(in + 8));
    t->seqnr = static_cast<int16_t>(audit_get16(in + 10));
    t->offset = audit_get32(in + 12);
    return AUDIT_2PH_TBL_SIZE;
}

char get_aud_code(int code)
{
    static constexpr char letters[] = "IDUCRL";
    // Codes 0 to 5 map to the letters in order, so 2 gives 'U'. Other codes give 0, which is no
    // action letter.
    return code >= 0 && code < 6 ? letters[code] : 0;
}

int audit_action_code(char letter)
{
    // Searches through get_aud_code, so both directions share one letter table. An unknown letter,
    // including 0, gives -1.
    for (int code = 0; code < 6; ++code)
        if (get_aud_code(code) == letter) return code;
    return -1;
}

const char *audit_type_name(int type, int version)
{
    // Up to version 3, types 9 and 12 had other meanings than in the switch below, so they are
    // handled first; the other types share one table. An unknown type gives a null pointer, which
    // the caller must test before printing.
    if (version <= 3) {
        if (type == 9) return "MULTIBYTE";
        if (type == 12) return "TIME";
    }
    switch (type) {
    case 1: return "BYTE";
    case 2: return "SHORT";
    case 3: return "LONG";
    case 4: return "FLOAT";
    case 5: return "DOUBLE";
    case 6: return "STRING";
    case 7: return "DATE";
    case 8: return "TIME";
    case 9: return "TEXT";
    case 10: return "MAIL";
    case 11: return "ENUM";
    case 12: return "BITSET";
    case 14: return "MULTIBYTE";
    default: return nullptr;
    }
}

void audit_format_datetime(uint32_t seconds, char out[15])
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // Converted as UTC, so the text does not depend on the time zone of the host. A stamp of 0
    // gives "19700101000000".
    gmtime_r(&t, &tm);
    // Every field of a 32-bit stamp fits its width (years up to 2106).
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::memcpy(out, text, 14);
    out[14] = 0;
}

// ---------------------------------------------------------------- file access

int read_info_hdr(int fd, AuditInfoFile *header)
{
    errno = 0;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return aud_fail("READ_INFO_HDR", "lseek failed while reading info file header\n");
    uint8_t b[AUDIT_INFO_HDR_SIZE];
    if (!audit_read_all(fd, b, sizeof b)) return aud_fail("READ_INFO_HDR", "Error reading info file header\n");
    get_info_hdr(b, header);
    return 0;
}

// Overwrites the header at the start of the file and leaves the position right behind it. The
// sequence header copies further on are not touched.
int write_info_hdr(int fd, const AuditInfoFile *header)
{
    errno = 0;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return aud_fail("WRITE_INFO_HDR", "lseek failed while writing info. file header\n");
    uint8_t b[AUDIT_INFO_HDR_SIZE];
    put_info_hdr(b, header);
    if (!audit_write_all(fd, b, sizeof b)) return aud_fail("WRITE_INFO_HDR", "Error writing info file header\n");
    return 0;
}

int read_seq_hdr(int fd, int which, AuditSequenceFile *header)
{
    const char *file = which == 1 ? "info." : "sequence";
    // For the info file, header->seqnr is an input that picks the copy, so it must be set before
    // the call. For a sequence file it is ignored and filled from the file. If the info file has
    // no such copy, the position is at its end and the read below fails.
    long at = which == 1 ? audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, header->seqnr, 0, 0, fd)
                         : audit_seek_mgmt(AUDIT_SEEK_SEQ_HDR, 0, 0, 0, fd);
    if (at < 0) return aud_fail("READ_SEQ_HDR", "Lseek failed while reading seq. header in %s file\n", file);
    uint8_t fixed[AUDIT_SEQ_HDR_FIXED];
    if (!audit_read_all(fd, fixed, sizeof fixed))
        return aud_fail("READ_SEQ_HDR", "Read HEADER failed for seq. header in %s file\n", file);
    AuditColumnDesc *kept = header->columns_desc;
    get_seq_hdr(fixed, header);
    header->columns_desc = kept;
    // A header without columns is complete here, and columns_desc keeps the value the caller gave
    // it.
    if (header->columns == 0) return 0;
    size_t bytes = static_cast<size_t>(AUDIT_COLUMN_DESC_SIZE) * header->columns;
    auto *raw = static_cast<uint8_t *>(std::malloc(bytes));
    if (!raw) {
        dbs_errno = DBS_MEMORY;
        log_mesg(__FILE__, __LINE__, "READ_SEQ_HDR", 0, "malloc failed. Size %d\n", static_cast<int>(bytes));
        return 1;
    }
    if (!audit_read_all(fd, raw, bytes)) {
        std::free(raw);
        return aud_fail("READ_SEQ_HDR", "Read COLUMNS failed for seq. header in %s file\n", file);
    }
    // An array supplied by the caller is reused and must hold as many entries as the file's column
    // count. With a null pointer one is allocated here; it stays with the header after the call
    // and is the caller's to free.
    if (!header->columns_desc) {
        header->columns_desc = static_cast<AuditColumnDesc *>(std::calloc(header->columns, sizeof(AuditColumnDesc)));
        if (!header->columns_desc) {
            std::free(raw);
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "READ_SEQ_HDR", 0, "calloc failed. Columns %d\n", header->columns);
            return 1;
        }
    }
    get_seq_dd(raw, header);
    std::free(raw);
    return 0;
}

int write_seq_hdr(int fd, int which, AuditSequenceFile *header)
{
    const char *file = which == 1 ? "info." : "sequence";
    // Brings the length in memory in line with the one put_seq_hdr stores, because
    // audit_trail_transactions later uses it to find the first transaction.
    header->length = static_cast<uint16_t>(AUDIT_SEQ_HDR_FIXED - 2 + AUDIT_COLUMN_DESC_SIZE * header->columns);
    // In the info file an existing copy is overwritten in place and a missing one is appended at
    // the end. A replaced copy must keep its column count, or the copies behind it no longer begin
    // where its length says.
    long at = which == 1 ? audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, header->seqnr, 0, 0, fd)
                         : audit_seek_mgmt(AUDIT_SEEK_SEQ_HDR, 0, 0, 0, fd);
    if (at < 0) return aud_fail("WRITE_SEQ_HDR", "seek failed when writing seq. header to %s file\n", file);
    size_t bytes = static_cast<size_t>(AUDIT_SEQ_HDR_FIXED) + static_cast<size_t>(AUDIT_COLUMN_DESC_SIZE) * header->columns;
    auto *b = static_cast<uint8_t *>(std::malloc(bytes));
    if (!b) {
        dbs_errno = DBS_MEMORY;
        log_mesg(__FILE__, __LINE__, "WRITE_SEQ_HDR", 0, "malloc failed. Size %d\n", static_cast<int>(bytes));
        return 1;
    }
    put_seq_hdr(b, header);
    // The result is kept so that the buffer is released on success and on failure alike.
    bool ok = audit_write_all(fd, b, bytes);
    std::free(b);
    if (!ok) return aud_fail("WRITE_SEQ_HDR", "Error while writing seq. header to %s file\n", file);
    return 0;
}

int read_tran_hdr(int fd, int sequence, int transaction, AuditTransactionHeader *header)
{
    // The sequence number serves just the log text; the file behind fd decides which sequence is
    // read. Transactions count from 1.
    if (audit_seek_mgmt(AUDIT_SEEK_TRAN, sequence, transaction, 0, fd) < 0)
        return aud_fail("READ_TRAN_HDR", "seek failed when reading trans. hdr. Seq %d Tran %d\n", sequence,
                        transaction);
    uint8_t b[AUDIT_TRAN_HDR_SIZE];
    // The older 48-byte form is recognised by its status byte.
    if (!audit_read_all(fd, b, AUDIT_TRAN_HDR_OLD_SIZE) ||
        ((b[41] & GATI_UTC_PRESENT) &&
         !audit_read_all(fd, b + AUDIT_TRAN_HDR_OLD_SIZE, AUDIT_TRAN_HDR_SIZE - AUDIT_TRAN_HDR_OLD_SIZE)))
        return aud_fail("READ_TRAN_HDR", "read failed for transaction header. Seq. %d Tran %d\n", sequence,
                        transaction);
    get_tran_hdr(b, header);
    return 0;
}

int write_tran_hdr(int fd, const AuditTransactionHeader *header)
{
    uint8_t b[AUDIT_TRAN_HDR_SIZE];
    // The status bit in the header makes this 48 or 78 bytes. The write goes to the current file
    // position, so the caller has to seek first.
    int n = put_tran_hdr(b, header);
    if (!audit_write_all(fd, b, static_cast<size_t>(n)))
        return aud_fail("WRITE_TRAN_HDR", "Error while writing tran. header\n");
    return 0;
}

uint32_t audit_trail_transactions(int fd, const AuditSequenceFile *header, off_t end, off_t *next)
{
    // The same place aud_seek_after_seq_hdr reaches, computed from the length in memory; the
    // header must have been read or written before.
    off_t at = AUDIT_SEQ_ID_SIZE + 2 + header->length;
    uint32_t n = 0;
    for (; n < header->transactions; ++n) {
        // A negative end means no limit.
        if (end >= 0 && at >= end) break;
        uint8_t b[AUDIT_TRAN_HDR_SIZE] = {};
        ssize_t got;
        do
            got = pread(fd, b, sizeof b, at);
        while (got < 0 && errno == EINTR);
        // A short read is expected near the end of the file, so fewer bytes than the short header
        // end the count without an error. The full 78 bytes are requested first because the form
        // is not known until the status byte is seen.
        if (got < AUDIT_TRAN_HDR_OLD_SIZE) break;
        AuditTransactionHeader h{};
        int size = get_tran_hdr(b, &h);
        off_t behind = at + size + static_cast<off_t>(h.bytes);
        // Stops at a long header that is cut off or at row data that passes the limit. For a
        // 78-byte header at 200 with 100 bytes of rows, the end is 378; with a limit of 350 it is
        // not counted and next stays at 200.
        if (got < size || (end >= 0 && behind > end)) break;
        at = behind;
    }
    // The offset right behind the last transaction counted, or the end of the sequence header when
    // there is none. The reads use pread, so the file position is unchanged.
    if (next) *next = at;
    return n;
}

int chk_seq_hdr(const AuditSequenceFile *a, const AuditSequenceFile *b)
{
    // Returns 0 for equal headers and 1 for any difference found. Length, version and reserved
    // bytes are not compared, so headers that differ just there count as equal.
    if (a->seqnr != b->seqnr || std::strcmp(a->start_dt, b->start_dt) != 0 ||
        std::strcmp(a->end_dt, b->end_dt) != 0 || a->status != b->status || a->transactions != b->transactions ||
        a->columns != b->columns || a->primary_columns != b->primary_columns)
        return 1;
    for (int i = 0; i < 4; ++i)
        if (a->appl[i] != b->appl[i]) return 1;
    // With columns present, a missing descriptor array on either side counts as a difference,
    // which also keeps the loop below from using a null pointer.
    if (a->columns && (!a->columns_desc || !b->columns_desc)) return 1;
    for (int i = 0; i < a->columns; ++i) {
        const AuditColumnDesc &x = a->columns_desc[i];
        const AuditColumnDesc &y = b->columns_desc[i];
        if (std::strcmp(x.name, y.name) != 0 || x.type != y.type || x.depth != y.depth || x.size != y.size) return 1;
    }
    return 0;
}

long audit_seek_mgmt(int mode, int sequence, int transaction, int row, int fd)
{
    switch (mode) {
    case AUDIT_SEEK_INFO_HDR:
    case AUDIT_SEEK_SEQ_ID:
    case AUDIT_SEEK_START:
        return aud_seek(fd, 0, SEEK_SET);
    case AUDIT_SEEK_SEQ_HDR:
        return aud_seek(fd, AUDIT_SEQ_ID_SIZE, SEEK_SET);
    case AUDIT_SEEK_INFO_SEQ:
        return aud_seek_info_seq(fd, sequence);
    case AUDIT_SEEK_TRAN:
        return aud_seek_tran(fd, transaction);
    case AUDIT_SEEK_ROW: {
        long at = aud_seek_tran(fd, transaction);
        if (at < 0) return -1;
        // Skips the transaction header to reach row 1.
        at = aud_seek(fd, AUDIT_TRAN_HDR_SIZE, SEEK_CUR);
        // A row begins with a two-byte length that counts the bytes behind it. With rows of length
        // 20 and 30, row 3 starts 54 bytes after row 1.
        for (int i = 1; at >= 0 && i < row; ++i) {
            uint16_t length = 0;
            if (!aud_read_u16(fd, &length)) return aud_read_failed();
            at = aud_seek(fd, length, SEEK_CUR);
        }
        return at;
    }
    default:
        // An unknown mode gives -1 without a log line, and dbs_errno keeps its former value.
        return -1;
    }
}
