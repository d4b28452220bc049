// uniprobe: lists and tests the conversions between Unicode, UTF-8, the
// native encoding and ZSS of a locale.
//
// The listing shows one row per Unicode code (or the one character named by
// -u, -n, -t or -8) with its native, UTF-8 and ZSS bytes; every row is
// converted on its own, so that a code without counterpart leaves its row
// empty instead of shifting the rows behind it. A value that does not
// convert (malformed UTF-8 among them) is refused with exit status 1; the
// test mode ends with status 1 when a test reported an error.
#include <getopt.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"
#include "shm/shm.h"

namespace {

// Shown in the usage text; main replaces it with the base name of argv[0] before it reads the
// options.
const char *sProgram = "uniprobe";
// Set by -w: a message of class ZSS_WARNING then ends the program in probe_handler, as a fatal one
// does.
bool sStrict = false;
// Byte order of the Unicode units, handed to the conversions and used by probe_unit and
// probe_read_unit. 0 means the host's own order, taken from zss_host_order; -1 and -2 store the
// MSB or LSB constant here.
int sOrder = 0;
// Set by the checks in probe_test and turned into exit status 1 by main, so that a test can go on
// after a mismatch and report further ones.
bool sErrors = false;

// Handed to ZSSsetlocale as the message handler. The text goes to stderr, apart from the rows on
// stdout. A warning without -w just returns control to the caller.
void probe_handler(int error_class, const char *text) {
    std::fputs(text, stderr);
    if (error_class == ZSS_FATAL || (sStrict && error_class == ZSS_WARNING)) std::exit(1);
}

// Must not return: main has neither break nor return after its calls, and an option error would
// otherwise fall back into the option loop.
[[noreturn]] void probe_usage(void) {
    std::fprintf(stderr,
                 "Usage: %s [-vahsdow][-l locale][-u Unicode hex value][-n Native hex value][-t ZSS hex value][-8 "
                 "UTF-8 hex value]\n\n",
                 sProgram);
    std::fprintf(stderr, "%s",
                 "This program converts multibyte character strings into ZSS strings\nor vice versa. The input/output "
                 "characterset is determined by setting the\nlocale with the -l flag or will be read from the "
                 "userfile. The default\nmode is to convert to the characterset of the vshell and may be "
                 "reversed\nwith the -o flag. Some additional flags are:\n\n        -v:             show the "
                 "program's version\n        -d:             show some additional (debug) information\n \t-w:        "
                 "     DON'T accept any (conversion) warnings,\n                        but exit(1) instead\n        "
                 "-a:   \t\tshow all unicode from 0x0000 to 0xffff\n\t-h:\t\tshow Unicode from 0xE800 to "
                 "0xEA00\n\t-s:\t\tdoes not show when native character is zero\n\t-o:\t\tshow the indexed contents of "
                 "mapping tables\n\t-l:\t\tselect another locale\n\t-u:\t\tshows Native, UTF-8, and ZSS value for the "
                 "Unicode value\n\t-n:\t\tshows Unicode, UTF-8, and ZSS value for the native value\n\t-t:\t\tshows "
                 "Unicode, Native, and UTF-8 value for the ZSS value\n\t-8:\t\tshows Unicode, Native, and ZSS value for "
                 "the UTF-8 value\n\t-m:\t\tuse shared memory instead of local application memory\n\t-p:\t\tperformance "
                 "check (must use as -dp as option parameter)\n\t-0:\t\tDefault (Platform Dependent) byte order for "
                 "Unicode\n\t-1:\t\tMSB (Most Signeficant Byte) order for Unicode\n\t-2:\t\tLSB (Least Signeficant "
                 "Byte) order for Unicode\n");
    std::exit(1);
}

// Takes at most eight characters after an optional 0x prefix, which keeps hex digits within 32
// bits: "20AC" and "0x20AC" both give 0x20AC. An empty text or a bare "0x" gives false, and *value
// is written on success alone.
bool probe_hex(const char *text, uint32_t *value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (!*text || std::strlen(text) > 8) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 16);
    // strtoul stops at the first character that is no hex digit, so a text such as "12G4" leaves
    // something at end and is refused.
    if (*end) return false;
    *value = uint32_t(v);
    return true;
}

// One UCS-2 unit in the chosen byte order.
std::string probe_unit(uint16_t u) {
    unsigned char b[2];
    // Order 0 is resolved here against the host order. The result has to agree with what the
    // conversions do for the same sOrder, or the bytes would be taken in swapped order. U+20AC
    // gives 20 AC with the MSB first and AC 20 with the LSB first.
    bool msb = sOrder == ZSS_ORDER_MSB_FIRST || (sOrder == 0 && zss_host_order == ZSS_ORDER_MSB_FIRST);
    b[0] = static_cast<unsigned char>(msb ? u >> 8 : u);
    b[1] = static_cast<unsigned char>(msb ? u : u >> 8);
    return std::string(reinterpret_cast<char *>(b), 2);
}

// The inverse of probe_unit. Two bytes must be readable at p, which is why the callers check the
// converted length first. They are read as unsigned char, because a negative char would spoil the
// upper bits when widened.
uint16_t probe_read_unit(const char *p) {
    auto *b = reinterpret_cast<const unsigned char *>(p);
    bool msb = sOrder == ZSS_ORDER_MSB_FIRST || (sOrder == 0 && zss_host_order == ZSS_ORDER_MSB_FIRST);
    return msb ? uint16_t((b[0] << 8) | b[1]) : uint16_t((b[1] << 8) | b[0]);
}

// The converted bytes of one code. An empty string means that the conversion gave nothing, which
// is not the same as a string holding one zero byte.
struct Forms {
    std::string native, utf8, zss;
};

// Makes the three forms by separate calls, so that a code lacking one of them still shows the
// others. One buffer serves all three because each result is copied out before the next call.
Forms probe_forms(uint16_t u) {
    Forms f;
    std::string w = probe_unit(u);
    char buf[32];
    int n = ZSSunicode_n2extmbs_n(buf, w.data(), sizeof buf, 2, sOrder);
    // A result of zero or below leaves the string empty. Assigning with a length keeps zero bytes,
    // at which a plain C string would end.
    if (n > 0) f.native.assign(buf, size_t(n));
    n = ZSSunicode_n2utf8_n(buf, w.data(), sizeof buf, 2, 0, sOrder);
    if (n > 0) f.utf8.assign(buf, size_t(n));
    n = ZSSunicode_n2zssmbs_n(buf, w.data(), sizeof buf, 2, sOrder);
    if (n > 0) f.zss.assign(buf, size_t(n));
    return f;
}

// Writes hex without separators or leading zeros: E2 82 AC gives "e282ac", and the byte 0A gives
// "a". The loop variable is unsigned so that bytes from 80 up are not sign-extended when passed to
// snprintf.
std::string probe_bytes(const std::string &b) {
    std::string s;
    char h[8];
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%x", c);
        s += h;
    }
    return s;
}

// Pads to 14 characters to line the columns up. A longer text is not cut; it pushes the rest of
// its row to the right.
void probe_column(const std::string &bytes) {
    std::string text = probe_bytes(bytes);
    if (text.size() < 14) text.append(14 - text.size(), ' ');
    std::printf("%s| ", text.c_str());
}

void probe_row(uint16_t u, bool skip_zero) {
    Forms f = probe_forms(u);
    // With -s, a row is left out both when there is no native form and when that form is a single
    // zero byte.
    if (skip_zero && (f.native.empty() || f.native == std::string(1, '\0'))) return;
    std::printf("%x\t\t| ", u);
    probe_column(f.native);
    probe_column(f.utf8);
    probe_column(f.zss);
    std::printf("\n");
}

// The Unicode value of the single character asked for; false after a refusal.
bool probe_single(char which, uint32_t value, uint16_t *unit) {
    char buf[32];
    switch (which) {
    case 'u':
        *unit = uint16_t(value);
        // The assignment above drops the upper bits, so *unit counts only when the result is true.
        // A value over 0xFFFF does not fit one UCS-2 unit and is refused without a message.
        return value <= 0xFFFF;
    case 't': {
        std::string z;
        // A value below 256 is passed as one byte, a larger one as four with the highest first:
        // 0x9B010203 becomes 9B 01 02 03.
        if (value < 256) z = std::string(1, char(value));
        else z = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        int n = ZSSzssmbs_n2unicode_n(buf, z.data(), sizeof buf, int(z.size()), sOrder);
        // Fewer than two bytes is not a whole unit, and probe_read_unit would then read parts of
        // buf that were not filled.
        if (n < 2) {
            std::printf("Unable to convert the ZSS value.\n");
            return false;
        }
        *unit = probe_read_unit(buf);
        return true;
    }
    case 'n': {
        // A table entry of UNI_LEAD_MARK says that this byte begins a longer character and has no
        // value alone. The test stands before the conversion to give its own message. Without a
        // table the conversion below decides.
        if (value < 256 && pNat2Uni && pNat2Uni[value] == UNI_LEAD_MARK) {
            std::printf("This native character value is leading byte.\n");
            std::printf("Without trainling byte, given value is invalid.\n");
            return false;
        }
        std::string t;
        // Builds one or two bytes, the high one first: 0x41 becomes 41, and 0x8140 becomes 81 40.
        if (value > 0xFF) t += char(value >> 8);
        t += char(value);
        int n = ZSSextmbs_n2unicode_n(buf, t.data(), sizeof buf, int(t.size()), sOrder);
        // Bits above the lower 16 were lost when t was built, so a larger value has to be refused
        // even if the remaining bytes convert.
        if (n < 2 || value > 0xFFFF) {
            std::printf("Unable to convert the native value.\n");
            return false;
        }
        *unit = probe_read_unit(buf);
        return true;
    }
    default: {   // '8'
        // Zero is refused beforehand because the loop below would build an empty string from it.
        if (value == 0) {
            std::printf("Illigal UTF-8 value.\n");
            return false;
        }
        std::string u;
        // Skips leading zero bytes but keeps those after the first byte added: 0xE282AC gives E2
        // 82 AC, and 0x4100 gives 41 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            if ((value >> shift) || !u.empty()) u += char(value >> shift);
        int used = 0;
        int n = ZSSutf8_n2unicode_n_utf8count(buf, u.data(), sizeof buf, int(u.size()), 0, sOrder, &used);
        // One unit must come out and all bytes must be used up. This refuses a value holding two
        // characters, such as 0x4142, and one with bytes left over.
        if (n != 2 || used != int(u.size())) {
            std::printf("Unable convert UTF-8 value.\n");
            return false;
        }
        *unit = probe_read_unit(buf);
        return true;
    }
    }
}

void probe_tables(void) {
    std::printf("Index\t| N2U Value\t| U2N Value\n");
    // Prints both tables side by side by index. In pNat2Uni the index is a native value, so the
    // two entries of a row need not belong to the same character. A table that is not there shows
    // as zeros.
    for (int i = 0; i < UNI_TABLE_ENTRIES; i++)
        std::printf("%x\t| %x\t\t| %x\n", i, pNat2Uni ? pNat2Uni[i] : 0, pUni2Nat ? pUni2Nat[i] : 0);
}

// ------------------------------------------------------------- test mode

double probe_seconds(clock_t ticks) { return double(ticks) / double(sysconf(_SC_CLK_TCK)); }

// Converts 256 codes once into native, ZSS and UTF-8 text and then times eight conversions between
// these, 10000 runs each. The prepared texts are the input of later steps, so the timed calls
// write to the separate buffer back.
void probe_performance(void) {
    std::printf("Clock Tick of this system = %d\n", int(sysconf(_SC_CLK_TCK)));
    std::string w;
    // Codes 1 to 256 at two bytes each make 512 bytes of input.
    for (int u = 1; u <= 256; u++) w += probe_unit(uint16_t(u));
    std::vector<char> native(4096), zss(4096), utf8(4096), back(4096);
    int nn = ZSSunicode_n2extmbs_n(native.data(), w.data(), int(native.size()), int(w.size()), sOrder);
    int zn = ZSSunicode_n2zssmbs_n(zss.data(), w.data(), int(zss.size()), int(w.size()), sOrder);
    int un = ZSSunicode_n2utf8_n(utf8.data(), w.data(), int(utf8.size()), int(w.size()), 0, sOrder);
    struct Step {
        const char *label;
        int bytes;
        // All steps share this signature so that the table can hold plain function pointers. The
        // lambdas must therefore capture nothing; each leaves the arguments it does not need
        // unnamed.
        int (*run)(std::vector<char> &out, const std::string &w, const std::vector<char> &n, int nn,
                   const std::vector<char> &z, int zn, const std::vector<char> &u, int un);
    };
    const Step steps[] = {
        {"Unicode to Native ", int(w.size()), [](auto &o, auto &w, auto &, int, auto &, int, auto &, int) {
             return ZSSunicode_n2extmbs_n(o.data(), w.data(), int(o.size()), int(w.size()), sOrder); }},
        {"Native to Unicode ", nn, [](auto &o, auto &, auto &n, int nn, auto &, int, auto &, int) {
             return ZSSextmbs_n2unicode_n(o.data(), n.data(), int(o.size()), nn, sOrder); }},
        {"Unicode to ZSS ", int(w.size()), [](auto &o, auto &w, auto &, int, auto &, int, auto &, int) {
             return ZSSunicode_n2zssmbs_n(o.data(), w.data(), int(o.size()), int(w.size()), sOrder); }},
        {"ZSS to Unicode ", zn, [](auto &o, auto &, auto &, int, auto &z, int zn, auto &, int) {
             return ZSSzssmbs_n2unicode_n(o.data(), z.data(), int(o.size()), zn, sOrder); }},
        {"UTF-8 to ZSS ", un, [](auto &o, auto &, auto &, int, auto &, int, auto &u, int un) {
             return ZSSutf8_n2zssmbs_n(o.data(), u.data(), int(o.size()), un); }},
        {"ZSS to UTF-8 ", zn, [](auto &o, auto &, auto &, int, auto &z, int zn, auto &, int) {
             return ZSSzssmbs_n2utf8_n(o.data(), z.data(), int(o.size()), zn, 0); }},
        {"ZSS to Native  ", zn, [](auto &o, auto &, auto &, int, auto &z, int zn, auto &, int) {
             // This call and the Native to ZSS one pass the source length before the buffer size,
             // the other way round from the calls above. Both are int, so the compiler does not
             // notice a swap.
             return ZSSzssmbs_n2extmbs_n(o.data(), z.data(), zn, int(o.size())); }},
        {"Native to ZSS  ", nn, [](auto &o, auto &, auto &n, int nn, auto &, int, auto &, int) {
             return ZSSextmbs_n2zssmbs_n(o.data(), n.data(), nn, int(o.size()), 1); }},
    };
    for (const Step &s : steps) {
        struct tms start, end;
        times(&start);
        for (int i = 0; i < 10000; i++) s.run(back, w, native, nn, zss, zn, utf8, un);
        times(&end);
        // times() counts the processor ticks of this process, so time spent waiting is not in
        // these figures.
        double user = probe_seconds(end.tms_utime - start.tms_utime);
        double sys = probe_seconds(end.tms_stime - start.tms_stime);
        std::printf("\n----------------------------------------------\n");
        std::printf("%s\n", s.label);
        std::printf("%d bytes of conversion called 10000 times\n", s.bytes);
        std::printf("User Time\t\t:  %4.3f sec.\n", user);
        std::printf("System Time\t\t:  %4.3f sec.\n", sys);
        // Scales one run to 10000 bytes. With 512 bytes and 5.12 s of user time, one run took
        // 0.000512 s, per is about 19.53, and the line shows 0.01 s. A length of zero or below
        // gives 0 instead of a division by zero.
        double per = s.bytes > 0 ? 10000.0 / s.bytes : 0;
        std::printf("User Time   - Conversion per 10000 bytes: %4.5f sec.\n", user * per / 10000.0);
        std::printf("System Time - Conversion per 10000 bytes: %4.5f sec.\n", sys * per / 10000.0);
    }
}

// Pairs the lists by index, so to needs at least as many entries as from. A failed conversion must
// be present as an empty string.
void probe_pair_rows(const char *heading, const std::vector<std::string> &from, const std::vector<std::string> &to) {
    std::printf("%s\n", heading);
    for (size_t i = 0; i < from.size(); i++)
        std::printf("%s\t|%s\n", probe_bytes(from[i]).c_str(), probe_bytes(to[i]).c_str());
}

// The checks that can set sErrors come first, followed by listings in sets of 16 codes. first and
// last bound the listings alone; all widens the native round trip from the codes below 0x100 to
// those below 0xFFFF.
void probe_test(uint32_t first, uint32_t last, bool all, bool show_pairs) {
    char buf[16];
    // Holds a real character despite its name. The calls pass length 0, so a result other than 0
    // would mean that the length was not respected.
    std::string empty = probe_unit(0x41);
    if (ZSSunicode_n2extmbs_n(buf, empty.data(), sizeof buf, 0, sOrder) != 0) {
        std::printf("Error with zero length.\n");
        sErrors = true;
    }
    std::string all_units;
    // Codes 0 to 0xFFFE make 65535 units, or 131070 bytes. The native buffer gets that size and 16
    // more, which leaves room for two native bytes per code.
    for (uint32_t u = 0; u <= 0xFFFE; u++) all_units += probe_unit(uint16_t(u));
    std::vector<char> native(all_units.size() + 16);
    int nn = ZSSunicode_n2extmbs_n(native.data(), all_units.data(), int(native.size()), int(all_units.size()), sOrder);
    if (nn <= 0) {
        std::printf("Error at ZSSunicode_n2extmbs_n....\n");
        sErrors = true;
    } else {
        std::printf("From Unicode to Native %d bytes converted.\n", nn);
    }
    for (uint32_t u = 1; u < 0x100; u++) {
        Forms f = probe_forms(uint16_t(u));
        // Passes over codes whose native form is missing, zero or longer than one byte, because
        // pNat2Uni is indexed here by a single byte.
        if (f.native.size() != 1 || f.native[0] == 0 || !pNat2Uni) continue;
        uint16_t back = pNat2Uni[static_cast<unsigned char>(f.native[0])];
        // 0x7F is exempt: its native byte may map to another code without counting as an error.
        if (back != u && u != 0x7F) {
            std::printf("Error on Unicode %x\n", u);
            sErrors = true;
        }
    }
    // The native text of the one-byte codes converts back as one piece.
    std::string text;
    std::vector<std::string> pair_u, pair_n;
    for (uint32_t u = 1; u < (all ? 0xFFFFu : 0x100u); u++) {
        Forms f = probe_forms(uint16_t(u));
        // Codes without a native form, or with one that starts with a zero byte, stay out, so the
        // text converted back below holds no zero characters from them.
        if (f.native.empty() || f.native[0] == 0) continue;
        text += f.native;
        if (show_pairs) {
            pair_u.push_back(probe_unit(uint16_t(u)));
            pair_n.push_back(f.native);
        }
    }
    // Reckons with at most one two-byte unit for a native byte. The extra 16 keep the buffer from
    // being empty when text is.
    std::vector<char> units(2 * text.size() + 16);
    int un = ZSSextmbs_n2unicode_n(units.data(), text.data(), int(units.size()), int(text.size()), sOrder);
    if (un <= 0 && !text.empty()) {
        std::printf("Error at ZSSextmbs_n2unicode_n....1st set\n");
        sErrors = true;
    } else {
        std::printf("Native-Unicode Conversion  %d bytes converted\n", un);
        if (all) std::printf("ALL Data Converted %d bytes is diaplayed...\n", un);
    }
    if (show_pairs) {
        std::printf("Unicode | Native\n");
        for (size_t i = 0; i < pair_u.size(); i++)
            std::printf("%s   |   %s\n", probe_bytes(pair_u[i]).c_str(), probe_bytes(pair_n[i]).c_str());
    }

    std::printf("Zero Length Test:\n");
    std::printf("ZSSunicode_n2zssmbs_n returns %d\n", ZSSunicode_n2zssmbs_n(buf, empty.data(), sizeof buf, 0, sOrder));
    std::printf("ZSSunicode_n2utf8_n returns %d\n", ZSSunicode_n2utf8_n(buf, empty.data(), sizeof buf, 0, 0, sOrder));

    int set = 1;
    // Codes 0 to 0xFF give 16 sets; the last set is cut off at last. The counter has 32 bits, so
    // it can step past 0xFFFF and the loop ends there too.
    for (uint32_t start = first; start <= last; start += 16, set++) {
        uint32_t end = std::min(last, start + 15);
        // The lists are filled in step: index i means the same code in all of them, and a missing
        // form still takes its place as an empty string.
        std::vector<std::string> uni, nat, zss, utf;
        for (uint32_t u = start; u <= end; u++) {
            Forms f = probe_forms(uint16_t(u));
            uni.push_back(probe_unit(uint16_t(u)));
            nat.push_back(f.native);
            zss.push_back(f.zss);
            utf.push_back(f.utf8);
        }
        auto bytes_of = [](const std::vector<std::string> &v) {
            size_t n = 0;
            for (const auto &s : v) n += s.size();
            return int(n);
        };
        // Back from ZSS and from UTF-8, each character on its own.
        std::vector<std::string> zss_back, utf_back, utf_zss;
        for (size_t i = 0; i < uni.size(); i++) {
            char out[32];
            int n = ZSSzssmbs_n2unicode_n(out, zss[i].data(), sizeof out, int(zss[i].size()), sOrder);
            zss_back.push_back(n > 0 ? std::string(out, size_t(n)) : std::string());
            n = ZSSutf8_n2unicode_n(out, utf[i].data(), sizeof out, int(utf[i].size()), 0, sOrder);
            utf_back.push_back(n > 0 ? std::string(out, size_t(n)) : std::string());
            n = ZSSutf8_n2zssmbs_n(out, utf[i].data(), sizeof out, int(utf[i].size()));
            utf_zss.push_back(n > 0 ? std::string(out, size_t(n)) : std::string());
        }
        std::printf("Test Set %d  : Unicode from %x to %x\n", set, start, end);
        std::printf("Number of bytes converted from Unicode to Native: %d\n", bytes_of(nat));
        probe_pair_rows("Unicode\t|  Native", uni, nat);
        std::printf("Test Set %d\n", set);
        std::printf("Number of bytes converted from Unicode to ZSS: %d\n", bytes_of(zss));
        probe_pair_rows("Unicode\t|  ZSS", uni, zss);
        std::printf("Test Set %d\n", set);
        std::printf("Number of bytes converted from ZSS to Unicode: %d\n", bytes_of(zss_back));
        probe_pair_rows("ZSS\t|  Unicode", zss, zss_back);
        std::printf("Test Set %d\n", set);
        std::printf("Number of bytes converted from Unicode to UTF-8: %d\n", bytes_of(utf));
        probe_pair_rows("Unicode\t| UTF-8", uni, utf);
        std::printf("Number of bytes converted from UTF-8 to Unicode: %d\n", bytes_of(utf_back));
        probe_pair_rows("UTF-8\t| Unicode", utf, utf_back);
        std::printf("Test Set %d\n", set);
        std::printf("Number of bytes converted from UTF-8 to ZSS: %d \n", bytes_of(utf_zss));
        probe_pair_rows("UTF-8\t| ZSS", utf, utf_zss);
        std::printf("Number of bytes converted from ZSS to UTF-8: %d \n", bytes_of(utf));
        probe_pair_rows("ZSS\t| UTF-8", zss, utf);
    }
}

}  // namespace

int main(int argc, char **argv) {
    sProgram = al_basename(argv[0]);
    bool test = false, perf = false, all = false, high = false, skip_zero = false, tables = false, shared = false;
    const char *name = nullptr;
    // -u, -n, -t, -8: the first of them in this order that was given decides.
    const char *const kinds = "unt8";
    // Kept apart from values because 0 can be asked for as well, as in -u 0.
    bool given[4] = {};
    uint32_t values[4] = {};
    int c;
    while ((c = getopt(argc, argv, "vVdpahsou:n:t:8:mw012l:L")) != -1) {
        switch (c) {
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        case 'd': test = true; break;
        case 'p': perf = true; break;
        case 'a': all = true; break;
        case 'h': high = true; break;
        case 's': skip_zero = true; break;
        case 'o': tables = true; break;
        case 'u':
        case 'n':
        case 't':
        case '8': {
            // The case labels admit just the characters in kinds, so strchr finds c, and its
            // position is the index into both arrays.
            int k = int(std::strchr(kinds, c) - kinds);
            if (!probe_hex(optarg, &values[k])) probe_usage();
            given[k] = true;
            break;
        }
        case 'm': shared = true; break;
        case 'w': sStrict = true; break;
        case '0': sOrder = 0; break;
        case '1': sOrder = ZSS_ORDER_MSB_FIRST; break;
        case '2': sOrder = ZSS_ORDER_LSB_FIRST; break;
        case 'l': name = optarg; break;
        case 'L': break;
        default: probe_usage();
        }
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    // Must come before user_info.locale is read below as the default locale.
    init_user();
    // The segment is linked before the locale is set. With -m a failed link ends the program;
    // there is no fallback to local memory.
    if (shared && link_shm() != 0) return 1;
    if (!name) name = user_info.locale;
    if (ZSSsetlocale(name, probe_handler) != 0) return 1;

    uint32_t first = 0, last = 0xFF;
    // -h wins over -a for the range and covers the 512 codes from 0xE800 to 0xE9FF.
    if (high) {
        first = 0xE800;
        last = 0xE9FF;
    } else if (all) {
        last = 0xFFFF;
    }
    char single = 0;
    uint32_t single_value = 0;
    // Runs downwards so that the lowest index is assigned last and wins: with both -t and -n
    // given, n remains.
    for (int k = 3; k >= 0; k--)
        if (given[k]) {
            single = kinds[k];
            single_value = values[k];
        }
    int status = 0;
    if (test) {
        std::printf("Locale: %s\n", locale.name);
        // -p has an effect only together with -d. In test mode -s is passed as show_pairs and
        // prints the Unicode and native pairs instead of hiding rows.
        if (perf) probe_performance();
        else probe_test(first, last, all, skip_zero);
        status = sErrors ? 1 : 0;
    } else {
        std::printf("Locale : %s\n", locale.name);
        // With -o this heading is left out because probe_tables prints its own.
        if (!tables) std::printf("Unicode\t\t| Native\t| UTF-8\t\t| ZSS \t\t|\n");
        if (single) {
            uint16_t unit = 0;
            if (probe_single(single, single_value, &unit)) probe_row(unit, skip_zero);
            else status = 1;
        } else if (!tables) {
            // The counter is wider than the code: a 16-bit one would wrap from 0xFFFF to 0 and the
            // loop would not end with -a.
            for (uint32_t u = first; u <= last; u++) probe_row(uint16_t(u), skip_zero);
        }
        if (tables) probe_tables();
    }
    if (shared) unlink_shm();
    // Output is buffered, so a write error such as a full disk may not show until this flush; it
    // then turns the status into 1.
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
