// The audit-trail packing layer: golden bytes of every record, read back by
// the layer and by an independent decoder written from the record tables,
// and the positioning rules over real trail files.
#include "servers/AUDIT/audit_both.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/dbs/dbs.h"
#include <filesystem>

namespace {

using Bytes = std::vector<uint8_t>;

// An independent reader of big-endian fields, for checking the layer.
struct Decoder {
    // The bytes are borrowed and carry no length, so the caller must not read more fields than the
    // buffer holds; at moves on with each read, which makes the order of the calls the order of
    // the fields.
    const uint8_t *p;
    size_t at = 0;
    // Shifts each byte in below the ones before it, so 03 2c gives 3 x 256 + 44 = 812. Four bytes
    // fill the result; a wider field would lose its top bytes.
    uint32_t u(int width)
    {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = v << 8 | p[at++];
        return v;
    }
    // Takes exactly width bytes, padding zeros included, so an expected value with zeros in it
    // must be built with an explicit length.
    std::string text(int width)
    {
        std::string s(reinterpret_cast<const char *>(p + at), static_cast<size_t>(width));
        at += static_cast<size_t>(width);
        return s;
    }
};

// Two lowercase digits a byte, high half first, so that a golden string can be split at the field
// borders and still compare as one.
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Fields not set here stay zero from the braces. The current offset has the top bit set in each of
// its bytes, so a sign extended while packing or reading would change the value.
AuditInfoFile sample_info()
{
    AuditInfoFile h{};
    std::strcpy(h.version, "2   ");
    std::strcpy(h.table, "ttdsls");
    h.compnr = 812;
    h.from_seq = 0;
    h.to_seq = 999;
    h.end_seq = -1;
    h.max_seq_size = 2097152;
    h.security = 4;
    h.curr_seq = 7;
    h.curr_offset = 0x80818283u;
    return h;
}

TEST(AuditBoth, InfoHeaderGoldenBytes)
{
    AuditInfoFile h = sample_info();
    uint8_t b[AUDIT_INFO_HDR_SIZE];
    // The widths add up to 41: 4 + 8 + 2 + 1 + 2 + 2 + 2 + 4 + 2 + 2 + 4 + 8, with no alignment
    // gaps, so the record cannot be a plain copy of the struct.
    ASSERT_EQ(put_info_hdr(b, &h), 41);
    EXPECT_EQ(hex(b, 41),
              "32202020"            // "2   "
              "747464736c73" "0000" // table zero-padded to 8
              "032c"                // 812
              "00"                  // status
              "0000" "03e7" "ffff"  // from, to, end (-1)
              "00200000"            // 2 MiB
              "0004" "0007"         // security, current sequence
              "80818283"            // current offset
              "2020202020202020");  // reserved blanks
    Decoder d{b};
    EXPECT_EQ(d.text(4), "2   ");
    // The length 8 is given because a string built from the literal alone would stop at the first
    // zero.
    EXPECT_EQ(d.text(8), std::string("ttdsls\0\0", 8));
    EXPECT_EQ(d.u(2), 812u);
    AuditInfoFile back{};
    ASSERT_EQ(get_info_hdr(b, &back), 41);
    EXPECT_STREQ(back.table, "ttdsls");
    // The file holds ffff; the reader has to bring it back as a signed 16-bit number, not as
    // 65535.
    EXPECT_EQ(back.end_seq, -1);
    EXPECT_EQ(back.curr_offset, 0x80818283u);
    // The field was empty when written and comes back as eight blanks, so a header read from a
    // file need not equal the one in memory that it was made from.
    EXPECT_STREQ(back.reserved, "        ");
}

// Fills the caller's array of at least two columns and keeps a pointer to it, so cols must outlive
// the result, and a later change to cols shows through every header made from it.
AuditSequenceFile sample_seq(AuditColumnDesc *cols, int status = VERSION_INCLUDED)
{
    AuditSequenceFile s{};
    s.seqnr = 3;
    std::strcpy(s.start_dt, "20261227120000");
    s.status = static_cast<uint16_t>(status);
    // One more than a signed 16-bit number can hold, so a count that was narrowed on the way would
    // show.
    s.transactions = 32768;
    s.columns = 2;
    s.primary_columns = 1;
    std::strcpy(cols[0].name, "orno");
    cols[0].type = 3;
    cols[0].depth = 0;  // stored as 1
    cols[0].size = 4;
    std::strcpy(cols[1].name, "description");  // cut to 8 in the file
    cols[1].type = 6;
    cols[1].depth = 2;
    cols[1].size = 60;
    s.columns_desc = cols;
    return s;
}

TEST(AuditBoth, SequenceHeaderBothFormsAndColumnDescriptions)
{
    AuditColumnDesc cols[2]{};
    AuditSequenceFile s = sample_seq(cols);
    Bytes b(AUDIT_SEQ_HDR_FIXED + 24);
    // The fixed part is 65 bytes and each column description 12 (8 + 1 + 1 + 2), hence 65 + 24 =
    // 89. The length stored in front leaves out its own two bytes: 87.
    ASSERT_EQ(put_seq_hdr(b.data(), &s), 89);
    Decoder d{b.data()};
    EXPECT_EQ(d.u(2), 87u);                       // 63 + 12 x 2
    EXPECT_EQ(d.u(2), 3u);
    EXPECT_EQ(d.text(14), "20261227120000");
    EXPECT_EQ(d.text(14), std::string(14, ' '));  // end not set
    EXPECT_EQ(d.u(2), 0x40u);
    EXPECT_EQ(d.u(4), 32768u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.u(4), 0u);
    EXPECT_EQ(d.u(2), 2u);
    EXPECT_EQ(d.u(1), 1u);
    // The sample never sets a version; with VERSION_INCLUDED in the status the packer supplies "4
    // " itself, and four blanks fill up the eight bytes.
    EXPECT_EQ(d.text(4), "4   ");
    EXPECT_EQ(d.text(4), "    ");
    EXPECT_EQ(d.text(8), std::string("orno\0\0\0\0", 8));
    EXPECT_EQ(d.u(1), 3u);
    EXPECT_EQ(d.u(1), 1u);
    EXPECT_EQ(d.u(2), 4u);
    EXPECT_EQ(d.text(8), "descript");
    EXPECT_EQ(d.u(1), 6u);
    EXPECT_EQ(d.u(1), 2u);
    EXPECT_EQ(d.u(2), 60u);

    AuditColumnDesc back_cols[2]{};
    AuditSequenceFile back{};
    // The memory for the descriptions must be in place before get_seq_dd runs, and get_seq_hdr
    // must come first, since the column count reaches get_seq_dd only through the struct.
    back.columns_desc = back_cols;
    ASSERT_EQ(get_seq_hdr(b.data(), &back), 65);
    ASSERT_EQ(get_seq_dd(b.data() + 65, &back), 24);
    EXPECT_EQ(back.transactions, 32768u);
    EXPECT_STREQ(back.version, "4   ");
    EXPECT_STREQ(back.end_dt, "              ");
    EXPECT_STREQ(back_cols[1].name, "descript");
    EXPECT_EQ(back_cols[0].depth, 1);

    // An older sequence without the version: eight reserved bytes.
    AuditSequenceFile old = sample_seq(cols, 0);
    std::strcpy(old.reserved, "abcdefgh");
    // With status 0 the same eight bytes, at offset 57, carry the reserved text in place of the
    // version, so the status must be decoded before these bytes can be understood.
    put_seq_hdr(b.data(), &old);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data() + 57), 8), "abcdefgh");
    AuditSequenceFile old_back{};
    get_seq_hdr(b.data(), &old_back);
    EXPECT_STREQ(old_back.version, "");
    EXPECT_STREQ(old_back.reserved, "abcdefgh");
}

TEST(AuditBoth, TransactionHeaderNewAndOldForms)
{
    AuditTransactionHeader t{};
    t.unix_id = 1000;
    std::strcpy(t.user, "averylonguser");  // cut to 8
    std::strcpy(t.datetime, "20261227120001");
    std::strcpy(t.session, "tdsls4101m000");
    t.status = AUDIT_COMMIT_DONE | GATI_UTC_PRESENT;
    t.rows = 3;
    t.gati[0] = 0x67890abcu;
    t.gati[1] = 0x8001beefu;
    std::strcpy(t.commit_time, "20261227120002");
    t.bytes = 0xa0b0c0d0u;
    uint8_t b[AUDIT_TRAN_HDR_SIZE];
    // GATI_UTC_PRESENT selects the long form: 44 common bytes, two id words, the commit time,
    // eight blanks and the byte count, 44 + 8 + 14 + 8 + 4 = 78.
    ASSERT_EQ(put_tran_hdr(b, &t), 78);
    Decoder d{b};
    EXPECT_EQ(d.u(4), 1000u);
    EXPECT_EQ(d.text(8), "averylon");
    EXPECT_EQ(d.text(14), "20261227120001");
    EXPECT_EQ(d.text(15), std::string("tdsls4101m000\0\0", 15));
    EXPECT_EQ(d.u(1), 9u);
    EXPECT_EQ(d.u(2), 3u);
    EXPECT_EQ(d.u(4), 0x67890abcu);
    EXPECT_EQ(d.u(4), 0x8001beefu);
    EXPECT_EQ(d.text(14), "20261227120002");
    EXPECT_EQ(d.text(8), "        ");
    EXPECT_EQ(d.u(4), 0xa0b0c0d0u);
    AuditTransactionHeader back{};
    ASSERT_EQ(get_tran_hdr(b, &back), 78);
    EXPECT_STREQ(back.user, "averylon");
    EXPECT_EQ(back.gati[1], 0x8001beefu);
    EXPECT_EQ(back.bytes, 0xa0b0c0d0u);

    t.status = AUDIT_ABORT_DONE;
    t.bytes = 77;
    // Without the flag the byte count follows the 44 common bytes directly, giving 48; the id and
    // commit time still set in t are not written.
    ASSERT_EQ(put_tran_hdr(b, &t), 48);
    EXPECT_EQ(hex(b + 44, 4), "0000004d");
    ASSERT_EQ(get_tran_hdr(b, &back), 48);
    EXPECT_EQ(back.bytes, 77u);
    // The struct still held the id of the first read, so this shows that reading the short form
    // clears it and leaves no stale value behind.
    EXPECT_EQ(back.gati[0], 0u);
}

TEST(AuditBoth, RowHeadsActionsTypesAndTwoPhaseRecords)
{
    AuditRowRecord r{9, 0x01020304u, 0, 'C'};
    uint8_t b[64];
    // The head is 2 + 4 + 4 + 1 = 11 bytes. Its length field leaves out its own two bytes, so a
    // record without a body has 9 there.
    ASSERT_EQ(put_row_head(b, &r), 11);
    EXPECT_EQ(hex(b, 11), "0009" "01020304" "00000000" "43");
    AuditRowRecord back{};
    EXPECT_EQ(get_row_head(b, &back, 1), 11);
    EXPECT_EQ(back.snat, 0x01020304u);
    EXPECT_EQ(back.action, 'C');
    // Older records: the application information follows the length.
    const uint8_t old[] = {0, 5, 0, 0, 0, 7, 'D'};
    // The last argument tells the reader whether the record carries a SNAT. With 0 the head is
    // only 2 + 4 + 1 = 7 bytes, and the length 5 again leaves out its own two.
    EXPECT_EQ(get_row_head(old, &back, 0), 7);
    EXPECT_EQ(back.appl, 7u);
    EXPECT_EQ(back.action, 'D');

    const char letters[] = "IDUCRL";
    // A code is the letter's position in this string, and the two functions must undo each other.
    // Outside the range one returns 0 and the other -1, because 0 is itself a valid code.
    for (int code = 0; code < 6; ++code) {
        EXPECT_EQ(get_aud_code(code), letters[code]);
        EXPECT_EQ(audit_action_code(letters[code]), code);
    }
    EXPECT_EQ(get_aud_code(6), 0);
    EXPECT_EQ(audit_action_code('X'), -1);

    // The name depends on both arguments: types 9 and 12 are named differently when the second one
    // changes. An unknown type gives a null pointer, which a caller must test before printing.
    EXPECT_STREQ(audit_type_name(9, 4), "TEXT");
    EXPECT_STREQ(audit_type_name(9, 3), "MULTIBYTE");
    EXPECT_STREQ(audit_type_name(12, 4), "BITSET");
    EXPECT_STREQ(audit_type_name(12, 2), "TIME");
    EXPECT_STREQ(audit_type_name(14, 4), "MULTIBYTE");
    EXPECT_EQ(audit_type_name(13, 4), nullptr);

    const uint8_t dump[] = {0xaa, 0xbb};
    // The session name is zero-padded to 15 bytes, then come one byte, the dump's length, the dump
    // itself and a two-byte number: 15 + 1 + 2 + 2 + 2 = 22. The size thus varies with the dump.
    ASSERT_EQ(put_2ph_hdr(b, "sess", 1, dump, 2, 3), 22);
    EXPECT_EQ(hex(b, 22), "73657373" "0000000000000000000000" "01" "0002" "aabb" "0003");
    AuditTwoPhaseTable t{"tccom010", 100, 998, 0x00ffee00u};
    ASSERT_EQ(put_2ph_tbl(b, &t), 16);
    EXPECT_EQ(hex(b, 16), "7463636f6d303130" "0064" "03e6" "00ffee00");
    AuditTwoPhaseTable tb{};
    get_2ph_tbl(b, &tb);
    EXPECT_STREQ(tb.table, "tccom010");
    EXPECT_EQ(tb.seqnr, 998);

    // Fourteen digits and the terminating zero.
    char when[15];
    audit_format_datetime(0, when);
    EXPECT_STREQ(when, "19700101000000");
    audit_format_datetime(4294967295u, when);  // unsigned stamps reach 2106
    EXPECT_STREQ(when, "21060207062815");
}

// A trail file in a temporary directory of its own, removed afterwards.
struct TrailFile {
    std::string dir;
    std::string path;
    int fd = -1;
    explicit TrailFile(const char *name)
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char templ[] = "/tmp/audit_both.XXXXXX";
        dir = mkdtemp(templ) ? templ : "/tmp";
        path = dir + "/" + name;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }
    ~TrailFile()
    {
        close(fd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Moves the file offset to the end, so code that depends on the position must seek again after
    // asking for the size.
    off_t size() const { return lseek(fd, 0, SEEK_END); }
};

TEST(AuditBoth, InfoFileCopiesAreFoundAppendedAndReplacedInPlace)
{
    TrailFile f("attdsls812.inf");
    ASSERT_GE(f.fd, 0);
    AuditInfoFile info = sample_info();
    ASSERT_EQ(write_info_hdr(f.fd, &info), 0);

    // Only the header: any copy is "none", the file left at offset 41.
    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, 5, 0, 0, f.fd), 0);
    // A result of 0 means "not found", yet the seek has still moved the file to where the copy
    // belongs, which is what lets a write append it.
    EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 41);

    AuditColumnDesc cols[2]{};
    for (int n = 0; n < 3; ++n) {
        AuditSequenceFile s = sample_seq(cols);
        s.seqnr = static_cast<int16_t>(n);
        s.transactions = static_cast<uint32_t>(10 * n);
        ASSERT_EQ(write_seq_hdr(f.fd, 1, &s), 0);
    }
    EXPECT_EQ(f.size(), 41 + 3 * 89);
    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, 2, 0, 0, f.fd), 41 + 2 * 89);

    // Reusing number 1 overwrites its copy in place.
    AuditSequenceFile s1 = sample_seq(cols);
    s1.seqnr = 1;
    s1.transactions = 4711;
    // The new copy has the same two columns and so the same 89 bytes, which is why the copy of
    // number 2 behind it is not disturbed.
    ASSERT_EQ(write_seq_hdr(f.fd, 1, &s1), 0);
    EXPECT_EQ(f.size(), 41 + 3 * 89);
    AuditSequenceFile r{};
    // The number set beforehand selects the copy to read. The column array is allocated by the
    // read and is the caller's to free.
    r.seqnr = 1;
    ASSERT_EQ(read_seq_hdr(f.fd, 1, &r), 0);
    EXPECT_EQ(r.transactions, 4711u);
    ASSERT_NE(r.columns_desc, nullptr);
    EXPECT_STREQ(r.columns_desc[1].name, "descript");
    EXPECT_EQ(chk_seq_hdr(&r, &s1), 1);  // the memory form keeps the long name
    // In the file's form (name cut, end blank, depth 0 stored as 1) they agree.
    std::strcpy(cols[1].name, "descript");
    std::memset(s1.end_dt, ' ', 14);
    cols[0].depth = 1;
    EXPECT_EQ(chk_seq_hdr(&r, &s1), 0);
    r.columns_desc[0].size = 8;
    EXPECT_EQ(chk_seq_hdr(&r, &s1), 1);
    std::free(r.columns_desc);

    AuditInfoFile back{};
    ASSERT_EQ(read_info_hdr(f.fd, &back), 0);
    EXPECT_EQ(back.curr_offset, info.curr_offset);
}

TEST(AuditBoth, ABrokenOrderOfCopiesIsCorruptUnlessTheWantedNumberFitsThere)
{
    TrailFile f("attdsls001.inf");
    AuditInfoFile info = sample_info();
    write_info_hdr(f.fd, &info);
    AuditColumnDesc cols[2]{};
    for (int n : {0, 1, 5}) {
        AuditSequenceFile s = sample_seq(cols);
        s.seqnr = static_cast<int16_t>(n);
        // Appended at the end: 5 is not found and the file ends.
        lseek(f.fd, 0, SEEK_END);
        // Packed and written by hand, so that the gap between 1 and 5 gets into the file without
        // the layer choosing the place.
        uint8_t b[89];
        put_seq_hdr(b, &s);
        ASSERT_EQ(write(f.fd, b, sizeof b), 89);
    }
    // 2 goes where the run breaks (after 1).
    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, 2, 0, 0, f.fd), 41 + 2 * 89);
    // Cleared first, so that an error left from an earlier call cannot pass for this one.
    dbs_errno = 0;
    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, 3, 0, 0, f.fd), -1);
    EXPECT_EQ(dbs_errno, 252);
    AuditSequenceFile r{};
    r.seqnr = 3;
    EXPECT_EQ(read_seq_hdr(f.fd, 1, &r), 1);
    // A failed read leaves no array behind, so there is nothing to free.
    EXPECT_EQ(r.columns_desc, nullptr);
}

// A sequence file: identification, header, transactions with row records.
TEST(AuditBoth, TransactionsAndRowsArePositionedByTheirLengths)
{
    TrailFile f("attdsls812.003");
    AuditColumnDesc cols[2]{};
    AuditSequenceFile s = sample_seq(cols);
    // The identification is the table name padded to 8 and the company as two bytes, 032c = 812;
    // the sequence header starts behind it at 10.
    uint8_t id[10] = {'t', 't', 'd', 's', 'l', 's', 0, 0, 0x03, 0x2c};
    ASSERT_EQ(write(f.fd, id, 10), 10);
    ASSERT_EQ(write_seq_hdr(f.fd, 2, &s), 0);
    const long first = 10 + 89;
    std::vector<long> starts;
    for (int t = 0; t < 3; ++t) {
        starts.push_back(lseek(f.fd, 0, SEEK_END));
        // Rows of 9 + 4 * (t + 1) body bytes, t + 2 of them.
        Bytes rows;
        // Both the count and the size of the rows change, giving bodies of 30, 57 and 92 bytes, so
        // a seek that assumed one fixed size would miss the later starts.
        int nrows = t + 2;
        for (int r = 0; r < nrows; ++r) {
            uint8_t head[11];
            AuditRowRecord rr{static_cast<uint16_t>(9 + 4 * (t + 1)), static_cast<uint32_t>(r + 1), 0, 'I'};
            put_row_head(head, &rr);
            rows.insert(rows.end(), head, head + 11);
            rows.insert(rows.end(), static_cast<size_t>(4 * (t + 1)), static_cast<uint8_t>(r));
        }
        AuditTransactionHeader h{};
        h.status = AUDIT_COMMIT_DONE | GATI_UTC_PRESENT;
        h.rows = static_cast<int16_t>(nrows);
        h.gati[0] = static_cast<uint32_t>(100 + t);
        // The byte count is what leads from one transaction to the next: the starts are 99, 99 +
        // 78 + 30 = 207 and 207 + 78 + 57 = 342.
        h.bytes = static_cast<uint32_t>(rows.size());
        ASSERT_EQ(write_tran_hdr(f.fd, &h), 0);
        ASSERT_EQ(write(f.fd, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    }
    EXPECT_EQ(starts[0], first);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_TRAN, 3, t + 1, 0, f.fd), starts[static_cast<size_t>(t)]);
        AuditTransactionHeader h{};
        ASSERT_EQ(read_tran_hdr(f.fd, 3, t + 1, &h), 0);
        EXPECT_EQ(h.gati[0], static_cast<uint32_t>(100 + t));
    }
    // Row 3 of transaction 2: after the header and two rows of 9 + 8 + 2 bytes.
    long at = audit_seek_mgmt(AUDIT_SEEK_ROW, 3, 2, 3, f.fd);
    // 207 + 78 + 38 = 323. Transactions and rows are both counted from 1, so row 3 has two rows
    // before it.
    EXPECT_EQ(at, starts[1] + 78 + 2 * (2 + 9 + 8));
    uint8_t head[11];
    // Reads without another seek, so the call must have left the file at the offset it returned.
    ASSERT_EQ(read(f.fd, head, 11), 11);
    AuditRowRecord rr{};
    get_row_head(head, &rr, 1);
    EXPECT_EQ(rr.snat, 3u);

    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_SEQ_HDR, 0, 0, 0, f.fd), 10);
    EXPECT_EQ(audit_seek_mgmt(AUDIT_SEEK_START, 0, 0, 0, f.fd), 0);
    EXPECT_EQ(audit_seek_mgmt(128, 0, 0, 0, f.fd), -1);
    AuditSequenceFile back{};
    ASSERT_EQ(read_seq_hdr(f.fd, 2, &back), 0);
    EXPECT_EQ(back.columns, 2);
    std::free(back.columns_desc);

    // Past the last transaction: the read fails with a reason.
    AuditTransactionHeader h{};
    dbs_errno = 0;
    EXPECT_EQ(read_tran_hdr(f.fd, 3, 5, &h), 1);
    EXPECT_NE(dbs_errno, 0);
}

TEST(AuditBoth, FailedReadsAndWritesSetTheSystemError)
{
    AuditInfoFile h{};
    dbs_errno = 0;
    EXPECT_EQ(read_info_hdr(-1, &h), 1);
    EXPECT_EQ(dbs_errno, EBADF);
    TrailFile f("short.inf");
    ASSERT_EQ(write(f.fd, "2   ", 4), 4);
    dbs_errno = 0;
    EXPECT_EQ(read_info_hdr(f.fd, &h), 1);   // a torn header
    // A read that ends early sets no errno of its own, so the layer has to supply one; four bytes
    // of 41 give EIO.
    EXPECT_EQ(dbs_errno, EIO);
    int ro = open(f.path.c_str(), O_RDONLY);
    AuditInfoFile info = sample_info();
    EXPECT_EQ(write_info_hdr(ro, &info), 1);
    // Not cleared in between: the value was EIO, so EBADF can only come from this write.
    EXPECT_EQ(dbs_errno, EBADF);
    close(ro);
}

}  // namespace
