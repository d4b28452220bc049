// Helpers of the driver request protocol shared by the client and the driver:
// missing-dictionary entries and reading blocks that may be longer than the
// room kept for them.
#include "headers/dbs_commu.h"

#include <cstring>

#include "lib/al_1/stream.h"

// Entries and blocks travel over a Stream as separate fields, so struct layout has no part in the
// wire format. A list is a count followed by entries of eight raw name bytes and a 16-bit company.
// Reading a block keeps what fits and hands the surplus to the skipping loop, which leaves the
// stream at the next field.
void db_missing_set(MissingDictionaryEntry *entry, const char *table, uint16_t company)
{
    std::memset(entry->table, 0, sizeof entry->table);
    // The name is padded with zero bytes, but one of eight or more characters fills the field with
    // no terminator, so it must be read by size.
    size_t n = std::strlen(table);
    std::memcpy(entry->table, table, n < sizeof entry->table ? n : sizeof entry->table);
    entry->company = company;
}

int db_write_missing_entry(Stream *out, const MissingDictionaryEntry *entry)
{
    if (swrite_blok(entry->table, 8, out) != 8)
        return -1;
    return w_short(out, entry->company);
}

int db_write_missing(Stream *out, const MissingDictionaryEntry *entries, int count)
{
    if (w_long(out, count) < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        if (db_write_missing_entry(out, &entries[i]) < 0)
            return -1;
    return 0;
}

int db_read_missing_entry(Stream *in, MissingDictionaryEntry *entry)
{
    if (sread_blok(entry->table, 8, in) != 8)
        return -1;
    entry->company = static_cast<uint16_t>(r_short(in));
    return 0;
}

int db_skip_bytes(Stream *in, uint64_t count)
{
    unsigned char sink[1024];
    while (count > 0) {
        int want = count < sizeof sink ? static_cast<int>(count) : static_cast<int>(sizeof sink);
        int n = sread_blok(sink, want, in);
        if (n <= 0)
            return -1;
        count -= static_cast<uint64_t>(n);
    }
    return 0;
}

int db_read_block(Stream *in, unsigned char *buffer, uint64_t claimed, int limit)
{
    // With claimed 5000 and limit 4096, 4096 bytes are kept and 904 skipped. Comparing in 64 bits
    // means a claim is narrowed to int only once it is below the limit.
    int keep = claimed < static_cast<uint64_t>(limit) ? static_cast<int>(claimed) : limit;
    if (keep > 0 && sread_blok(buffer, keep, in) != keep)
        return -1;
    if (claimed > static_cast<uint64_t>(keep) && db_skip_bytes(in, claimed - keep) < 0)
        return -1;
    return keep;
}
