// Compression and decompression of files in the .Z format.
//
// The coder is LZW with an open-addressing hash table keyed by
// (byte << maximum width) + prefix code, codes from 9 bits up to the maximum
// width, and in block mode an adaptive reset (clear code 256) whenever the
// compression ratio drops after the table is full. Codes are packed least
// significant bit first in groups: a group holds eight codes of the current
// width (width bytes); whenever the width grows or a clear code was sent the
// rest of the current group is padded, so a reader that reads groups of
// `width` bytes stays in step.
//
// Owns: the code tables of one process_compress_filelist call (allocated at
// its start and freed at its end), the name of the output file in progress
// (empty between files) and the coder's counters.
//
// Invariants: the decoder never follows a code that is not yet defined, so a
// damaged stream ends with result 14 instead of garbage; the output file of a
// failed or unwanted run is removed before the result is returned.
#include "lib/al_1/compress.h"

#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define COMPRESS_SRC "lib/al_1/al_compress"

int32_t compress_iobuf_size = 0;

namespace {

// Hash table entries for large inputs. A full code table holds 65536 codes;
// at 131101 slots (a prime) about half the table stays free, so a probe for
// an absent string ends after about two steps. The hash is internal: the
// codes written do not depend on it.
constexpr int HSIZE = 131101;
constexpr int HSHIFT_LARGE = 9;        // (byte << 9) ^ code covers 2^17 slots
constexpr int CHAIN_LIMIT = 69001;     // a larger code on a decoder chain means damage
constexpr int INIT_BITS = 9;
constexpr int MAX_BITS = 16;
constexpr int CLEAR = 256;
constexpr int FIRST = 257;             // first free entry in block mode
constexpr long CHECK_GAP = 10000;      // ratio check interval
constexpr int SORT_TABLE_BYTES = 262144;
constexpr int IO_CHUNK = 65536;        // bytes per transfer of the coder and decoder
constexpr int MAX_STREAM_BUF = 32768;

// One entry of the coder's hash table: the key (byte << maximum width) +
// prefix code, -1 when free, next to the code it stands for, so that a probe
// touches one cache line.
struct CompressSlot {
    int32_t fcode;
    uint32_t code;
};

// The coder uses `slots`; the decoder reuses the same memory as its prefix
// table (65536 16-bit entries), suffix table (65536 bytes) and output stack.
struct CompressTables {
    CompressSlot *slots = nullptr;
    int32_t *sorttab = nullptr;   // debug: code -> hash index for the table dump
};

// Counters of the coder, kept for the statistics and the debug output.
struct CoderState {
    long in_count = 1;
    long bytes_out = 3;
    long out_count = 0;
    long checkpoint = CHECK_GAP;
    long ratio = 0;
    long free_ent = FIRST;
    int n_bits = INIT_BITS;
    long maxcode = (1L << INIT_BITS) - 1;
};

}  // namespace

static char compress_ofname[4096];
static CoderState compress_state;

const char *get_ofile(void) { return compress_ofname[0] ? compress_ofname : nullptr; }

// --- small helpers -----------------------------------------------------------

static void compress_prratio(FILE *f, long num, long den)
{
    long q;
    if (num < 214749 || den / 10000 == 0)
        q = den ? static_cast<long>(static_cast<long long>(num) * 10000 / den) : 0;
    else
        q = num / (den / 10000);
    if (q < 0) {
        putc('-', f);
        q = -q;
    }
    fprintf(f, "%d.%02d%%", static_cast<int>(q / 100), static_cast<int>(q % 100));
}

static void compress_remove_output(void)
{
    if (compress_ofname[0] && unlink(compress_ofname) != 0 && errno != ENOENT)
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Failed to remove file: %s\n",
                 compress_ofname);
}

static bool compress_ends_in_z(const char *name)
{
    size_t n = strlen(name);
    return n >= 2 && strcmp(name + n - 2, ".Z") == 0;
}

// Prints one string of the debug table dump with its escapes.
static void compress_print_string(FILE *f, const unsigned char *s, int len)
{
    for (int i = 0; i < len; i++) {
        int c = s[i];
        switch (c) {
        case '\b': fputs("\\b", f); break;
        case '\t': fputs("\\t", f); break;
        case '\n': fputs("\\n", f); break;
        case '\f': fputs("\\f", f); break;
        case '\r': fputs("\\r", f); break;
        case '\\': fputs("\\\\", f); break;
        default:
            if (c >= 0x20 && c < 0x7F) putc(c, f);
            else fprintf(f, "\\%03o", c);
        }
    }
}

// Writes a whole buffer; false on a short write.
static bool compress_write(Stream *out, const unsigned char *buf, long len)
{
    while (len > 0) {
        int n = static_cast<int>(len > IO_CHUNK ? IO_CHUNK : len);
        if (swrite_blok(buf, n, out) != n) return false;
        buf += n;
        len -= n;
    }
    return true;
}

// --- coder ---------------------------------------------------------------------

namespace {

// Code output: an accumulator of pending bits over a byte buffer. `group`
// counts the codes of the current group (eight codes of the current width).
struct CodeWriter {
    Stream *out;
    unsigned char *buf;
    long used = 0;
    uint64_t acc = 0;
    int nacc = 0;
    int group = 0;
    bool failed = false;
    bool debug = false;
    int col = 0;

    void drain()
    {
        while (nacc >= 8) {
            buf[used++] = static_cast<unsigned char>(acc);
            acc >>= 8;
            nacc -= 8;
        }
        if (used >= IO_CHUNK) flush_buffer();
    }
    void flush_buffer()
    {
        if (used && !failed && !compress_write(out, buf, used)) failed = true;
        used = 0;
    }
    void put(long code, int n_bits)
    {
        acc |= static_cast<uint64_t>(code) << nacc;
        nacc += n_bits;
        if (nacc >= 32) {
            uint32_t v = static_cast<uint32_t>(acc);
            memcpy(buf + used, &v, 4);   // little-endian host: bytes in stream order
            used += 4;
            acc >>= 32;
            nacc -= 32;
            if (used >= IO_CHUNK) flush_buffer();
        }
        if (++group == 8) group = 0;
    }
    // Pads the current group to its full `n_bits` bytes.
    void end_group(int n_bits)
    {
        if (group == 0) return;
        int pad = (8 - group) * n_bits;
        while (pad > 0) {
            int take = pad > 32 ? 32 : pad;
            nacc += take;
            pad -= take;
            drain();
        }
        group = 0;
    }
};

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the code packer assumes a little-endian host");

static void compress_debug_code(CodeWriter &w, long code)
{
    fprintf(stderr, "%5ld%c", code, (w.col += 6) >= 74 ? (w.col = 0, '\n') : ' ');
}

// The width grows (or returns to 9 after a clear code): the current group
// is padded first.
static void __attribute__((noinline)) compress_width_change(CodeWriter &w, CoderState &s,
                                                             bool &clear_flg, int maxbits,
                                                             long maxmaxcode)
{
    if (w.group != 0) {
        w.end_group(s.n_bits);
        s.bytes_out += s.n_bits;
    }
    if (clear_flg) {
        s.n_bits = INIT_BITS;
        s.maxcode = (1L << INIT_BITS) - 1;
        clear_flg = false;
    } else {
        s.n_bits++;
        s.maxcode = s.n_bits == maxbits ? maxmaxcode : (1L << s.n_bits) - 1;
    }
    if (w.debug) {
        fprintf(stderr, "\nChange to %d bits\n", s.n_bits);
        w.col = 0;
    }
}

// Emits one code; clear_flg: a clear code was just sent.
static inline void compress_output(CodeWriter &w, CoderState &s, long code, bool &clear_flg,
                                   int maxbits, long maxmaxcode)
{
    if (__builtin_expect(w.debug, 0)) compress_debug_code(w, code);
    w.put(code, s.n_bits);
    if (w.group == 0) s.bytes_out += s.n_bits;
    if (__builtin_expect(s.free_ent > s.maxcode || clear_flg, 0))
        compress_width_change(w, s, clear_flg, maxbits, maxmaxcode);
}

// The string of a code of the coder's table, built from the sort table.
static int compress_code_string(const CompressTables &t, long code, int maxbits,
                                unsigned char *out, int room)
{
    int len = 0;
    static unsigned char rev[65537];
    while (code >= 256 && len < room) {
        int i = t.sorttab[code];
        if (i < 0) break;
        long fcode = t.slots[i].fcode;
        rev[len++] = static_cast<unsigned char>(fcode >> maxbits);
        code = fcode & ((1L << maxbits) - 1);
    }
    if (len < room) rev[len++] = static_cast<unsigned char>(code);
    for (int i = 0; i < len; i++) out[i] = rev[len - 1 - i];
    return len;
}

static void compress_dump_tab(const CompressTables &t, const CoderState &s, int hsize, int maxbits,
                              bool block)
{
    if (!t.sorttab) return;
    for (int c = 0; c < SORT_TABLE_BYTES / 4; c++) t.sorttab[c] = -1;
    for (int i = 0; i < hsize; i++)
        if (t.slots[i].fcode >= 0) t.sorttab[t.slots[i].code] = i;
    static unsigned char str[65537];
    for (long code = block ? FIRST : 256; code < s.free_ent; code++) {
        int len = compress_code_string(t, code, maxbits, str, 65537);
        fprintf(stderr, "%5ld: \"", code);
        compress_print_string(stderr, str, len);
        fputs("\"\n", stderr);
    }
}

// Ratio check once the table is full: a rate that does not improve clears it.
static void compress_cl_block(CodeWriter &w, CoderState &s, CompressTables &t, int hsize,
                              int maxbits, long maxmaxcode, bool &clear_flg, bool block)
{
    s.checkpoint = s.in_count + CHECK_GAP;
    long rat;
    if (s.in_count > 0x007FFFFF) {
        rat = s.bytes_out >> 8;
        rat = rat == 0 ? 0x7FFFFFFF : s.in_count / rat;
    } else {
        rat = (s.in_count << 8) / s.bytes_out;
    }
    if (w.debug) {
        fprintf(stderr, "count: %ld, ratio: ", s.in_count);
        compress_prratio(stderr, s.in_count, s.bytes_out);
        fputc('\n', stderr);
    }
    if (rat > s.ratio) {
        s.ratio = rat;
        return;
    }
    s.ratio = 0;
    if (w.debug) compress_dump_tab(t, s, hsize, maxbits, block);
    for (int i = 0; i < hsize; i++) t.slots[i].fcode = -1;
    s.free_ent = FIRST;
    clear_flg = true;
    compress_output(w, s, CLEAR, clear_flg, maxbits, maxmaxcode);
    if (w.debug) fputs("clear\n", stderr);
}

// Compresses `in` to `out`: 0, 2 (not smaller, not forced), 7 (write error)
// or 8 (read error).
static int compress_stream(Stream *in, Stream *out, uint32_t flags, int hsize, CompressTables &t,
                           const char *name)
{
    const int maxbits = static_cast<int>(flags & COMPRESS_MAXBITS);
    const long maxmaxcode = 1L << maxbits;
    const bool block = flags & COMPRESS_BLOCK;
    const bool debug = flags & COMPRESS_DEBUG;
    CoderState &s = compress_state;
    s = CoderState{};
    s.free_ent = block ? FIRST : 256;

    if (!(flags & COMPRESS_NOHEADER)) {
        unsigned char header[3] = {0x1F, 0x9D,
                                   static_cast<unsigned char>(maxbits | (block ? 0x80 : 0))};
        if (swrite_blok(header, 3, out) != 3) {
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                     "An error occured when writing to output stream\n");
            return COMPRESS_OUTPUT;
        }
    }

    int hshift = 0;
    for (long f = hsize; f < 65536; f *= 2) hshift++;
    hshift = hsize >= HSIZE ? HSHIFT_LARGE : 8 - hshift;
    CompressSlot *const slots = t.slots;
    for (int i = 0; i < hsize; i++) slots[i].fcode = -1;

    unsigned char *inbuf = static_cast<unsigned char *>(mal_allocater(IO_CHUNK, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    unsigned char *outbuf = static_cast<unsigned char *>(mal_allocater(IO_CHUNK + 64, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    CodeWriter w{.out = out, .buf = outbuf};
    w.debug = debug;
    bool clear_flg = false;
    bool read_error = false;
    long ent = -1;
    long free_ent = s.free_ent;

    for (;;) {
        int got = sread_blok(inbuf, IO_CHUNK, in);
        if (got < 0) {
            read_error = true;
            break;
        }
        if (got == 0) break;
        const unsigned char *p = inbuf, *end = inbuf + got;
        if (ent < 0) ent = *p++;
        long in_count = s.in_count;
        while (p < end) {
            const long c = *p++;
            in_count++;
            const long fcode = (c << maxbits) + ent;
            long i = (c << hshift) ^ ent;
            if (i >= hsize) i %= hsize;   // small tables: keep the index inside
            if (slots[i].fcode == fcode) {
                ent = slots[i].code;
                continue;
            }
            if (slots[i].fcode >= 0) {
                const long disp = i == 0 ? 1 : hsize - i;
                bool found = false;
                do {
                    i -= disp;
                    if (i < 0) i += hsize;
                    if (slots[i].fcode == fcode) {
                        found = true;
                        break;
                    }
                } while (slots[i].fcode > 0);
                if (found) {
                    ent = slots[i].code;
                    continue;
                }
            }
            s.free_ent = free_ent;
            s.in_count = in_count;
            compress_output(w, s, ent, clear_flg, maxbits, maxmaxcode);
            s.out_count++;
            ent = c;
            if (free_ent < maxmaxcode) {
                slots[i].code = static_cast<uint32_t>(free_ent++);
                slots[i].fcode = static_cast<int32_t>(fcode);
            } else if (in_count >= s.checkpoint && block) {
                compress_cl_block(w, s, t, hsize, maxbits, maxmaxcode, clear_flg, block);
                free_ent = s.free_ent;
            }
        }
        s.in_count = in_count;
        if (w.failed) break;
    }
    s.free_ent = free_ent;
    if (!read_error && ent >= 0 && !w.failed) {
        compress_output(w, s, ent, clear_flg, maxbits, maxmaxcode);
        s.out_count++;
    }
    // Final flush: the remaining bits rounded up to whole bytes.
    if (w.group) s.bytes_out += (w.group * s.n_bits + 7) / 8;
    if (w.nacc > 0) {
        w.nacc = (w.nacc + 7) & ~7;
        w.drain();
    }
    w.flush_buffer();
    mal_free(inbuf);
    mal_free(outbuf);
    if (read_error) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Error in reading %s. errno = %d (%s)\n",
                 name, errno, errorstr());
        return COMPRESS_NOT_Z;
    }
    if (w.failed || sflush(out) != 0) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                 "An error occured when writing to output stream\n");
        return COMPRESS_OUTPUT;
    }
    if (debug) {
        fprintf(stderr, "%ld chars in, %ld codes (%ld bytes) out, compression factor: ",
                s.in_count, s.out_count, s.bytes_out);
        compress_prratio(stderr, s.in_count, s.bytes_out);
        fputc('\n', stderr);
        fputs("\tCompression as in compact: ", stderr);
        compress_prratio(stderr, s.in_count - s.bytes_out, s.in_count);
        fputc('\n', stderr);
        fprintf(stderr, "\tLargest code (of last block) was %ld (%d bits)\n", s.free_ent - 1,
                s.n_bits);
    } else if ((flags & COMPRESS_STATS) && !(flags & COMPRESS_STDOUT)) {
        fputs("Compression: ", stderr);
        compress_prratio(stderr, s.in_count - s.bytes_out, s.in_count);
    }
    if (s.bytes_out > s.in_count && !(flags & COMPRESS_FORCE)) return COMPRESS_NOT_SMALLER;
    return COMPRESS_OK;
}

// --- decoder -------------------------------------------------------------------

namespace {

// Code input in groups: a window of the input over an absolute bit position.
// A code is read only when all its bits are present; at a width change or
// after a clear code the rest of the current group is skipped.
struct CodeReader {
    Stream *in;
    unsigned char *buf;          // IO_CHUNK bytes plus 8 bytes of slack
    long len = 0;                // valid bytes in buf
    unsigned long win = 0;       // absolute byte offset of buf[0]
    unsigned long bit = 0;       // absolute bit position of the next code
    bool eof = false;
    bool error = false;
    int group = 0;
    int n_bits = INIT_BITS;
    long maxcode = (1L << INIT_BITS) - 1;
    bool clear_flg = false;

    bool fill(int need)
    {
        while (!eof && (win + static_cast<unsigned long>(len)) * 8 < bit + need) {
            unsigned long cur = bit >> 3;
            long keep_from = cur > win ? static_cast<long>(cur - win) : 0;
            if (keep_from > len) keep_from = len;
            memmove(buf, buf + keep_from, static_cast<size_t>(len - keep_from));
            len -= keep_from;
            win += static_cast<unsigned long>(keep_from);
            int got = sread_blok(buf + len, IO_CHUNK - static_cast<int>(len), in);
            if (got < 0) {
                error = true;
                eof = true;
            } else if (got == 0) {
                eof = true;
            } else {
                len += got;
            }
            memset(buf + len, 0, 8);
        }
        return (win + static_cast<unsigned long>(len)) * 8 >= bit + need;
    }

    // Next code, or -1 at the end of the input.
    long get(long free_ent, int maxbits, long maxmaxcode)
    {
        if (clear_flg || free_ent > maxcode) {
            if (group) bit += static_cast<unsigned long>((8 - group) * n_bits);
            group = 0;
            if (free_ent > maxcode) {
                n_bits++;
                maxcode = n_bits == maxbits ? maxmaxcode : (1L << n_bits) - 1;
            }
            if (clear_flg) {
                n_bits = INIT_BITS;
                maxcode = (1L << INIT_BITS) - 1;
                clear_flg = false;
            }
        }
        if ((win + static_cast<unsigned long>(len)) * 8 < bit + n_bits && !fill(n_bits)) return -1;
        unsigned long off = bit - win * 8;
        uint32_t v;
        memcpy(&v, buf + (off >> 3), 4);
        bit += static_cast<unsigned long>(n_bits);
        if (++group == 8) group = 0;
        return static_cast<long>((v >> (off & 7)) & ((1u << n_bits) - 1));
    }
};

}  // namespace

static void compress_header_maxbits(uint32_t flags, bool &block, int &maxbits)
{
    block = flags & COMPRESS_BLOCK;
    maxbits = static_cast<int>(flags & COMPRESS_MAXBITS);
}

// Decompresses `in` to `out`: 0, 7 (write error), 8 (read error) or 14.
static int compress_decompress(Stream *in, Stream *out, uint32_t flags, CompressTables &t,
                               const char *name)
{
    bool block;
    int maxbits;
    compress_header_maxbits(flags, block, maxbits);
    const long maxmaxcode = 1L << maxbits;
    uint16_t *const prefix = reinterpret_cast<uint16_t *>(t.slots);
    unsigned char *const suffix = reinterpret_cast<unsigned char *>(t.slots) + 2 * 65536;
    unsigned char *const stack = suffix + 65536;
    for (int c = 0; c < 256; c++) {
        prefix[c] = 0;
        suffix[c] = static_cast<unsigned char>(c);
    }
    unsigned char *inbuf = static_cast<unsigned char *>(mal_allocater(IO_CHUNK + 8, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    // Room for one chunk plus the longest string a code can stand for.
    const long out_cap = IO_CHUNK + 65536 + 64;
    unsigned char *outbuf = static_cast<unsigned char *>(mal_allocater(out_cap, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    long used = 0;
    bool write_failed = false;
    int result = COMPRESS_OK;

    CodeReader r{.in = in, .buf = inbuf};
    long free_ent = block ? FIRST : 256;
    long code = r.get(free_ent, maxbits, maxmaxcode);
    if (code >= 256) {
        result = COMPRESS_CORRUPT;
    } else if (code >= 0) {
        long oldcode = code;
        unsigned char finchar = static_cast<unsigned char>(code);
        outbuf[used++] = finchar;
        bool fresh = false;   // just after a clear code: no previous string
        while ((code = r.get(free_ent, maxbits, maxmaxcode)) >= 0) {
            if (code == CLEAR && block) {
                for (int c = 0; c < 256; c++) prefix[c] = 0;
                r.clear_flg = true;
                free_ent = FIRST - 1;
                fresh = true;
                if ((code = r.get(free_ent, maxbits, maxmaxcode)) < 0) break;
            }
            const long incode = code;
            unsigned char *sp = stack;
            if (code >= free_ent) {
                // Only the code about to be defined may appear: it is the
                // previous string plus its own first byte.
                if (code > free_ent || fresh) {
                    result = COMPRESS_CORRUPT;
                    break;
                }
                *sp++ = finchar;
                code = oldcode;
            }
            while (code >= 256) {
                if (code > CHAIN_LIMIT) {
                    result = COMPRESS_CORRUPT;
                    break;
                }
                *sp++ = suffix[code];
                code = prefix[code];
            }
            if (result) break;
            *sp++ = finchar = suffix[code];
            const long n = sp - stack;
            if (used + n > out_cap) {
                if (!write_failed && !compress_write(out, outbuf, used)) write_failed = true;
                used = 0;
            }
            unsigned char *o = outbuf + used;
            do *o++ = *--sp; while (sp > stack);
            used += n;
            if (used >= IO_CHUNK) {
                if (!write_failed && !compress_write(out, outbuf, used)) write_failed = true;
                used = 0;
                if (write_failed) break;
            }
            if (free_ent < maxmaxcode) {
                prefix[free_ent] = static_cast<uint16_t>(oldcode);
                suffix[free_ent] = finchar;
                free_ent++;
            }
            oldcode = incode;
            fresh = false;
        }
    }
    if (used && !write_failed && !compress_write(out, outbuf, used)) write_failed = true;
    mal_free(inbuf);
    mal_free(outbuf);
    if (r.error) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Error in reading %s. errno = %d (%s)\n",
                 name, errno, errorstr());
        return COMPRESS_NOT_Z;
    }
    if (result == COMPRESS_CORRUPT) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "%s: corrupt input\n", name);
        return COMPRESS_CORRUPT;
    }
    if (write_failed || sflush(out) != 0) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                 "An error occured when writing to output stream\n");
        return COMPRESS_OUTPUT;
    }
    return COMPRESS_OK;
}

// Debug mode of the decoder: lists the codes instead of decoding them.
static int compress_printcodes(Stream *in, uint32_t flags)
{
    bool block;
    int maxbits;
    compress_header_maxbits(flags, block, maxbits);
    const long maxmaxcode = 1L << maxbits;
    unsigned char *inbuf = static_cast<unsigned char *>(mal_allocater(IO_CHUNK + 8, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    CodeReader r{.in = in, .buf = inbuf};
    long free_ent = block ? FIRST : 256;
    int bits = r.n_bits, col = 0;
    long code;
    while ((code = r.get(free_ent, maxbits, maxmaxcode)) >= 0) {
        if (code == CLEAR && block) {
            free_ent = FIRST - 1;
            r.clear_flg = true;
        } else if (free_ent < maxmaxcode) {
            free_ent++;
        }
        if (bits != r.n_bits) {
            fprintf(stderr, "\nChange to %d bits\n", r.n_bits);
            bits = r.n_bits;
            col = 0;
        }
        fprintf(stderr, "%5ld%c", code, (col += 6) >= 74 ? (col = 0, '\n') : ' ');
    }
    putc('\n', stderr);
    mal_free(inbuf);
    return r.error ? COMPRESS_NOT_Z : COMPRESS_OK;
}

// Reads the three header bytes: block mode and maximum width go into flags.
static int compress_read_header(Stream *in, const char *name, uint32_t *flags)
{
    unsigned char h[3];
    errno = 0;
    int got = sread_blok(h, 3, in);
    if (got != 3 || h[0] != 0x1F || h[1] != 0x9D) {
        if (got < 0 && errno != 0)
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                     "Error in reading %s. errno = %d (%s)\n", name, errno, errorstr());
        else
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "%s: not in compressed format\n", name);
        return COMPRESS_NOT_Z;
    }
    int bits = h[2] & 0x1F;
    if (bits > MAX_BITS) {
        fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n", name, bits,
                MAX_BITS);
        return COMPRESS_TOO_WIDE;
    }
    // No coder writes fewer than 9 bits; such a header is not a .Z stream.
    if (bits < INIT_BITS) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "%s: not in compressed format\n", name);
        return COMPRESS_NOT_Z;
    }
    *flags = (*flags & ~(COMPRESS_MAXBITS | COMPRESS_BLOCK)) | static_cast<uint32_t>(bits) |
             (h[2] & 0x80 ? static_cast<uint32_t>(COMPRESS_BLOCK) : 0u);
    return COMPRESS_OK;
}

// --- files -----------------------------------------------------------------------

// Streams over standard input and output; closing them leaves the descriptor open.
static int compress_keep_fd(intptr_t) { return 0; }

static Stream *compress_std_stream(int fd, const char *mode)
{
    return screate_remote(fd, mode, 0, MAX_STREAM_BUF, fileDescriptorRead, fileDescriptorWrite,
                          fileDescriptorLseek, compress_keep_fd, nullptr);
}

static int compress_bufsize(const struct stat *st, bool have_stat)
{
    if (!have_stat) return MAX_STREAM_BUF;
    if (st->st_size < 1) return 1;
    return st->st_size > MAX_STREAM_BUF ? MAX_STREAM_BUF : static_cast<int>(st->st_size);
}

static Stream *compress_open_input(const char *name, long *size)
{
    struct stat st;
    bool have_stat = stat(name, &st) == 0;
    *size = have_stat ? static_cast<long>(st.st_size) : -1;
    int bufsize = compress_iobuf_size > 0 ? compress_iobuf_size : compress_bufsize(&st, have_stat);
    Stream *in = sopen_ex(name, "r", bufsize);
    if (!in) log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Could not open %s\n", name);
    return in;
}

// Output files that the status copy will give the input's permissions start
// private: a new local file is created with mode 0600 so that the data never
// show with wider permissions than the input's. Without a status copy (debug
// mode) the file is created like any other, 0666 under the umask.
static Stream *compress_open_output(const char *name, int bufsize, bool private_first)
{
    if (private_first && !strchr(name, '!')) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
    }
    return sopen_ex(name, "w", bufsize);
}

static int compress_copystat(const char *ifname, uint32_t flags)
{
    const bool stats = flags & COMPRESS_STATS;
    struct stat st;
    int result = COMPRESS_OK;
    if (stat(ifname, &st) != 0) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Cannot get file statistics on: %s\n",
                 ifname);
        result = COMPRESS_NOT_REGULAR;
    } else if (!S_ISREG(st.st_mode)) {
        if (stats) fprintf(stderr, "%s:  -- not a regular file: unchanged\n", ifname);
        result = COMPRESS_NOT_REGULAR;
    } else if (st.st_nlink > 1) {
        if (stats) fprintf(stderr, " -- has %d other links: unchanged\n", static_cast<int>(st.st_nlink - 1));
        result = COMPRESS_LINKS;
    } else {
        if (chmod(compress_ofname, st.st_mode & 07777) != 0)
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                     "Changing file permssions failed on: %s\n", compress_ofname);
        if (chown(compress_ofname, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the file keeps our ownership, like any new file.
        }
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, compress_ofname, times, 0);
        if (unlink(ifname) != 0)
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Failed to remove file: %s\n", ifname);
        if (stats) fprintf(stderr, " -- replaced with %s\n", compress_ofname);
        return COMPRESS_OK;
    }
    compress_remove_output();
    return result;
}

static int compress_hsize(long size)
{
    if (size < 0) return HSIZE;
    if (size < (1 << 12)) return 5003;
    if (size < (1 << 13)) return 9001;
    if (size < (1 << 14)) return 18013;
    if (size < (1 << 15)) return 35023;
    if (size < 47000) return 50021;
    return HSIZE;
}

static int compress_one_file(const char *arg, uint32_t flags, uint32_t actions,
                             CompressAskFunction ask, CompressTables &t)
{
    const bool decompress = actions & COMPRESS_ACTION_DECOMPRESS;
    const bool debug = flags & COMPRESS_DEBUG;
    const bool to_stdout = flags & COMPRESS_STDOUT;
    compress_ofname[0] = '\0';

    char raw[4096];
    snprintf(raw, sizeof raw, "%s", arg);
    size_t n = strlen(raw);
    char *name = raw;
    if (n && name[n - 1] == '"') name[--n] = '\0';
    if (name[0] == '"') name++;
    char ifname[4096];
    if (!expand_fname(name, ifname)) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Unable to expand %s\n", name);
        return COMPRESS_OPEN_INPUT;
    }

    long size = -1;
    Stream *in = nullptr;
    int hsize = HSIZE;
    char ofname[4096];
    if (!decompress) {
        if (compress_ends_in_z(ifname)) {
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "%s already has .Z suffix -- no change\n",
                     ifname);
            return COMPRESS_HAS_Z;
        }
        if (!(in = compress_open_input(ifname, &size))) return COMPRESS_OPEN_INPUT;
        struct stat st;
        if (!to_stdout && stat(ifname, &st) == 0 && !S_ISREG(st.st_mode)) {
            // Nothing to replace: say so before any output exists.
            sclose(in);
            if (flags & COMPRESS_STATS) fprintf(stderr, "%s:  -- not a regular file: unchanged\n", ifname);
            return COMPRESS_NOT_REGULAR;
        }
        hsize = compress_hsize(size);
        if (snprintf(ofname, sizeof ofname, "%s.Z", ifname) >= static_cast<int>(sizeof ofname)) {
            sclose(in);
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Unable to expand %s\n", name);
            return COMPRESS_OPEN_INPUT;
        }
    } else {
        if (!compress_ends_in_z(ifname)) {
            if (strlen(ifname) + 2 >= sizeof ifname) {
                log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Unable to expand %s\n", name);
                return COMPRESS_OPEN_INPUT;
            }
            strcat(ifname, ".Z");
        }
        if (!(in = compress_open_input(ifname, &size))) return COMPRESS_OPEN_INPUT;
        if (!(flags & COMPRESS_NOHEADER)) {
            int rc = compress_read_header(in, ifname, &flags);
            if (rc) {
                sclose(in);
                return rc;
            }
        }
        snprintf(ofname, sizeof ofname, "%s", ifname);
        ofname[strlen(ofname) - 2] = '\0';
    }

    if (!to_stdout && !(flags & COMPRESS_FORCE) && ask && !(decompress && debug)) {
        int answer = ask(ofname);
        if (answer == 'n' || answer == 'N') {
            sclose(in);
            if (flags & COMPRESS_STATS) fprintf(stderr, "%s: -- file not overwritten\n", ifname);
            return COMPRESS_DECLINED;
        }
    }

    Stream *out = nullptr;
    if (to_stdout) {
        if (!(out = compress_std_stream(1, "w"))) {
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Failed to open input stream stdout.\n");
            sclose(in);
            return COMPRESS_OPEN_INPUT;
        }
    } else if (!(decompress && debug)) {
        int bufsize = MAX_STREAM_BUF;
        if (!decompress) bufsize = size < 1 ? 1 : size > MAX_STREAM_BUF ? MAX_STREAM_BUF : static_cast<int>(size);
        snprintf(compress_ofname, sizeof compress_ofname, "%s", ofname);
        if (!(out = compress_open_output(compress_ofname, bufsize, !debug))) {
            log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Could not open %s. Skipping file\n",
                     compress_ofname);
            compress_ofname[0] = '\0';
            sclose(in);
            return COMPRESS_OUTPUT;
        }
    }
    if ((flags & COMPRESS_STATS) && !to_stdout) fprintf(stderr, "%s: ", ifname);

    int rc;
    if (!decompress) {
        rc = compress_stream(in, out, flags, hsize, t, ifname);
        if (debug && rc != COMPRESS_OUTPUT) compress_dump_tab(t, compress_state, hsize,
                                                               static_cast<int>(flags & COMPRESS_MAXBITS),
                                                               flags & COMPRESS_BLOCK);
    } else if (debug) {
        rc = compress_printcodes(in, flags);
    } else {
        rc = compress_decompress(in, out, flags, t, ifname);
    }
    sclose(in);
    if (out && sclose(out) != 0 && rc == COMPRESS_OK) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0,
                 "An error occured when writing to output stream\n");
        rc = COMPRESS_OUTPUT;
    }

    if (rc != COMPRESS_OK && rc != COMPRESS_NOT_SMALLER) {
        // A failed run leaves nothing behind.
        if ((flags & COMPRESS_STATS) && !to_stdout) fputc('\n', stderr);
        compress_remove_output();
    } else if (!to_stdout && !debug) {
        if (rc == COMPRESS_NOT_SMALLER) {
            if (flags & COMPRESS_STATS) fputs(" -- file unchanged\n", stderr);
            compress_remove_output();
        } else {
            rc = compress_copystat(ifname, flags);
        }
    }
    compress_ofname[0] = '\0';
    return rc;
}

static int compress_filter_stdio(uint32_t flags, uint32_t actions, CompressTables &t)
{
    Stream *in = compress_std_stream(0, "r");
    if (!in) {
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Failed to open input stream stdin.\n");
        return COMPRESS_OPEN_INPUT;
    }
    Stream *out = compress_std_stream(1, "w");
    if (!out) {
        sclose(in);
        log_mesg(COMPRESS_SRC, __LINE__, "compress", 0, "Failed to open input stream stdout.\n");
        return COMPRESS_OPEN_INPUT;
    }
    int rc;
    if (actions & COMPRESS_ACTION_DECOMPRESS) {
        rc = (flags & COMPRESS_NOHEADER) ? 0 : compress_read_header(in, "stdin", &flags);
        if (rc == 0)
            rc = (flags & COMPRESS_DEBUG) ? compress_printcodes(in, flags)
                                          : compress_decompress(in, out, flags, t, "stdin");
    } else {
        rc = compress_stream(in, out, flags, HSIZE, t, "stdin");
        // Without a file name nothing else follows the ratio on its line.
        if ((rc == COMPRESS_OK || rc == COMPRESS_NOT_SMALLER) && (flags & COMPRESS_STATS) &&
            !(flags & (COMPRESS_STDOUT | COMPRESS_DEBUG)))
            fputc('\n', stderr);
        if (flags & COMPRESS_DEBUG) compress_dump_tab(t, compress_state, HSIZE,
                                                      static_cast<int>(flags & COMPRESS_MAXBITS),
                                                      flags & COMPRESS_BLOCK);
    }
    sclose(in);
    if (sclose(out) != 0 && rc == COMPRESS_OK) rc = COMPRESS_OUTPUT;
    return rc;
}

int process_compress_filelist(char **file_list, uint32_t flags, uint32_t actions,
                              CompressAskFunction ask)
{
    CompressTables t;
    t.slots = static_cast<CompressSlot *>(mal_allocater(HSIZE * sizeof(CompressSlot), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    if (flags & COMPRESS_DEBUG)
        t.sorttab = static_cast<int32_t *>(mal_allocater(SORT_TABLE_BYTES, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    int rc = COMPRESS_OK;
    if (!file_list || !file_list[0]) {
        rc = compress_filter_stdio(flags, actions, t);
    } else {
        for (char **f = file_list; *f && rc == COMPRESS_OK; f++)
            rc = compress_one_file(*f, flags, actions, ask, t);
    }
    mal_free(t.slots);
    mal_free(t.sorttab);
    compress_ofname[0] = '\0';
    return rc;
}

// --- arguments -------------------------------------------------------------------

int parse_compress_arguments(int argc, char **argv, char **file_list, uint32_t *flags,
                             uint32_t *actions, char *message)
{
    int maxbits = MAX_BITS;
    int nfiles = 0;
    bool error = false, stop = false;
    *flags |= COMPRESS_BLOCK;
    if (message) message[0] = '\0';
    if (file_list) file_list[0] = nullptr;
    for (int i = 1; i < argc && !stop && !error; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            if (file_list) {
                file_list[nfiles++] = argv[i];
                file_list[nfiles] = nullptr;
            }
            continue;
        }
        for (const char *p = a + 1; *p; p++) {
            switch (*p) {
            case 'b':
                if (p[1]) {
                    maxbits = atoi(p + 1);
                } else if (i + 1 < argc) {
                    maxbits = atoi(argv[++i]);
                } else {
                    if (message) strcat(message, "Missing maxbits\n");
                    error = true;
                }
                p += strlen(p) - 1;   // the rest of the argument is the value
                break;
            case 'c': *flags |= COMPRESS_STDOUT; break;
            case 'C': *flags &= ~static_cast<uint32_t>(COMPRESS_BLOCK); break;
            case 'd': *actions |= COMPRESS_ACTION_DECOMPRESS; break;
            case 'D': *flags |= COMPRESS_DEBUG | COMPRESS_STATS; break;
            case 'f':
            case 'F': *flags |= COMPRESS_FORCE; break;
            case 'h': *actions |= COMPRESS_ACTION_USAGE; stop = true; break;
            case 'n': *flags |= COMPRESS_NOHEADER; break;
            case 'q': *flags &= ~static_cast<uint32_t>(COMPRESS_STATS); break;
            case 'u': *flags |= COMPRESS_STATS; break;
            case 'v':
            case 'V': *actions |= COMPRESS_ACTION_VERSION; stop = true; break;
            default:
                if (message) {
                    size_t len = strlen(message);
                    if (len + 24 < 256) snprintf(message + len, 256 - len, "Unknown flag: '%c'; ", *p);
                }
                error = true;
            }
        }
    }
    if (maxbits < INIT_BITS) maxbits = INIT_BITS;
    if (maxbits > MAX_BITS) maxbits = MAX_BITS;
    *flags = (*flags & ~static_cast<uint32_t>(COMPRESS_MAXBITS)) | static_cast<uint32_t>(maxbits);
    return error ? 1 : 0;
}
