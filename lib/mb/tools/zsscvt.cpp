// zsscvt: converts a text file between a native encoding and ZSS, by the
// locale's character set or a named one.
//
// The input is read in blocks and converted line by line as the lines come
// complete, so the memory held is a block (or the longest line), not the
// input. Lines of any length are converted whole, with an output area sized
// for the largest growth (four bytes per input byte), so no line is cut
// inside a character and no tail is lost; ZSS text is split into lines only
// between characters (a four-byte character may hold the byte 0x0A). A character
// that does not convert is reported and left out, the rest of its line is
// still converted, and the run ends with exit status 1. Line feeds are never
// part of a conversion, so that no bad byte takes a line end with it.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

namespace {

const char *sProgram = "zsscvt";
bool sStrict = false;      // -w
int sWarnings = 0;

void cvt_handler(int error_class, const char *text) {
    std::fputs(text, stderr);
    if (error_class == ZSS_FATAL || (sStrict && error_class == ZSS_WARNING)) std::exit(1);
    if (error_class == ZSS_WARNING) sWarnings++;
}

[[noreturn]] void cvt_usage(void) {
    std::fprintf(stderr, "Usage: %s [-vdow][-l locale]\n\n", sProgram);
    std::fprintf(stderr, "%s",
                 "This program converts multibyte character strings into ZSS strings\nor vice versa. The input/output "
                 "characterset is determined by setting the\nlocale with the -l flag or will be read from the "
                 "userfile. The default\nmode is to convert to the characterset of the vshell and may be "
                 "reversed\nwith the -o flag. Some additional flags are:\n\n\t-v:\t\tshow the program's "
                 "version\n\t-d:\t\tshow some additional (debug) information\n\t-w:\t\tDON'T accept any (conversion) "
                 "warnings,\n\t\t\tbut exit(1) instead\n\t-s <charset>:\tUse <charset> for input/output "
                 "conversion\n\t\t\tThis may be used to import from <charset> to ZSS\n\t\t\tor to export from ZSS to "
                 "<charset> (this may be\n\t\t\tused when different charactersets have been unified\n\t\t\tin ZSS, like "
                 "KANJI-EUC and SJIS)\n\t-L:\t\tShow the available charactersets\n\t-I <filename>:\tuse <filename> for "
                 "input instead of 'stdin'\n\t-O <filename>:  use <filename> for output instead of 'stdout'\n");
    std::exit(1);
}

std::vector<char> sOut;
ZssConversion *sConv;   // the set's lookups, kept for the whole file

// Converts one piece without zero bytes; false after a conversion error.
bool cvt_piece(const char *p, int len, bool to_native, int set, std::string &out) {
    if (len <= 0) return true;
    size_t room = size_t(len) * 4 + 8;
    if (sOut.size() < room) sOut.resize(room);
    int before = sWarnings;
    int n = to_native ? ZSSconv_zssmbs_n2extmbs_n(sConv, sOut.data(), p, len, int(room))
                      : ZSSconv_extmbs_n2zssmbs_n(sConv, sOut.data(), p, len, int(room), 1);
    if (n >= 0) {
        out.append(sOut.data(), size_t(n));
        return sWarnings == before;
    }
    if (!to_native) {
        out.append(sOut.data(), std::strlen(sOut.data()));
        return false;
    }
    // Character by character, so that the rest of the piece is kept.
    for (int i = 0; i < len;) {
        int k = static_cast<unsigned char>(p[i]) == 0x9B ? 4 : 1;
        if (i + k > len) k = len - i;
        char buf[16];
        int m = ZSSconv_zssmbs_n2extmbs_n(sConv, buf, p + i, k, sizeof buf);
        if (m > 0) out.append(buf, size_t(m));
        i += k;
    }
    return false;
}

// Converts one line, zero bytes passed through as they are.
bool cvt_line(const char *p, size_t len, bool to_native, int set, std::string &out) {
    bool ok = true;
    size_t start = 0;
    for (;;) {
        const void *z = std::memchr(p + start, 0, len - start);
        size_t i = z ? size_t(static_cast<const char *>(z) - p) : len;
        ok = cvt_piece(p + start, int(i - start), to_native, set, out) && ok;
        if (i == len) return ok;
        out += '\0';
        start = i + 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    sProgram = al_basename(argv[0]);
    bool debug = false, to_native = false, list = false;
    const char *name = nullptr, *set_name = nullptr, *in_path = nullptr, *out_path = nullptr;
    int c;
    while ((c = getopt(argc, argv, "vVdowl:s:LI:O:")) != -1) {
        switch (c) {
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        case 'd': debug = true; break;
        case 'o': to_native = true; break;
        case 'w': sStrict = true; break;
        case 'l': name = optarg; break;
        case 's': set_name = optarg; break;
        case 'L': list = true; break;
        case 'I': in_path = optarg; break;
        case 'O': out_path = optarg; break;
        default: cvt_usage();
        }
    }
    FILE *in = stdin, *out = stdout;
    if (in_path && !(in = std::fopen(in_path, "rb"))) {
        std::fprintf(stderr, "cannot open input file %s, errno %d\n", in_path, errno);
        return 2;
    }
    if (out_path && !(out = std::fopen(out_path, "wb"))) {
        std::fprintf(stderr, "cannot open input file %s, errno %d\n", out_path, errno);
        return 2;
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    init_user();
    if (!name) name = user_info.locale;
    if (ZSSsetlocale(name, cvt_handler) != 0) return 1;

    if (list) {
        for (int n = 0; n < ZSSget_nsets(); n++)
            if (ZssCharacterSet *s = ZSSget_setinfo(n)) std::printf("%s\n", s->name ? s->name : "");
        return 0;
    }
    int set = locale.charset_number;
    if (set_name) {
        set = zss_find_set(set_name);
        if (set < 0) {
            std::fprintf(stderr, "Unknown characterset: %s\n", set_name);
            return 1;
        }
    }
    if (debug) {
        ZssCharacterSet *s = ZSSget_setinfo(set);
        std::fprintf(stderr, "Locale = %s\n", locale.name);
        std::fprintf(stderr, "Set    = %s\n", s && s->name ? s->name : "");
    }

    sConv = ZSSconversion_open(set);
    bool ok = true;
    int lines = 0;
    std::string result;
    // buf[0, held) is input not yet converted: the start of a line.
    std::vector<char> buf(size_t(1) << 20);
    size_t held = 0;
    bool eof = false;
    for (;;) {
        while (!eof && held < buf.size()) {
            size_t got = std::fread(buf.data() + held, 1, buf.size() - held, in);
            if (got == 0) {
                if (std::ferror(in)) {
                    std::fprintf(stderr, "%s: read error, errno %d\n", sProgram, errno);
                    return 1;
                }
                eof = true;
            }
            held += got;
        }
        const char *data = buf.data();
        size_t start = 0;
        while (start < held) {
            // The end of the line: after its newline, found between characters.
            const void *lf = std::memchr(data + start, '\n', held - start);
            size_t i = lf ? size_t(static_cast<const char *>(lf) - data) : held;
            if (to_native && std::memchr(data + start, 0x9B, i - start)) {
                i = start;
                while (i < held && data[i] != '\n') {
                    if (static_cast<unsigned char>(data[i]) == 0x9B) i += 4;
                    else i++;
                }
            }
            if (i >= held && !eof) break;   // the rest comes with the next block
            if (i > held) i = held;         // a four-byte character cut off by the end
            // The line feed is no part of the conversion: a lone lead byte at the
            // end of a line is reported and dropped alone, the line end kept.
            ok = cvt_line(data + start, i - start, to_native, set, result) && ok;
            if (i < held) result += '\n';
            lines++;
            start = i < held ? i + 1 : held;
            if (result.size() >= (1u << 20)) {
                if (std::fwrite(result.data(), 1, result.size(), out) != result.size()) ok = false;
                result.clear();
            }
        }
        if (eof) break;
        std::memmove(buf.data(), buf.data() + start, held - start);
        held -= start;
        if (held == buf.size()) buf.resize(buf.size() * 2);   // a line longer than the block
    }
    ZSSconversion_close(sConv);
    if (std::fwrite(result.data(), 1, result.size(), out) != result.size()) ok = false;
    if (std::fflush(out) != 0) ok = false;
    if (out != stdout) ok = std::fclose(out) == 0 && ok;
    if (debug) std::fprintf(stderr, "Converted %d lines\n", lines);
    return ok ? 0 : 1;
}
