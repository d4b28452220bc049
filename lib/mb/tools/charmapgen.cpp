// charmapgen: builds the pair of Unicode mapping tables of one character set
// (<name>.N2U, native to Unicode, and <name>.U2N, Unicode to native) from a
// two-column mapping text file, optionally marking the lead bytes of a
// double-byte set.
//
// Every table file holds exactly 65535 entries of 16 bits, most significant
// byte first. Lines whose fields are not hexadecimal codes of 16 bits below
// 0xFFFF are reported with their line number and skipped; argument, open and
// write errors end the run with exit status 1.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/user.h"

namespace {

// Turns a two-column text mapping into two in-memory tables and writes each one out as a file.
// main settles the arguments first, opens the input and then both outputs, and takes the tables
// through fixed stages: lead-byte marks, mapping lines, identity fill and, with -e, a second
// marking. Later stages can replace what earlier ones stored, so their order decides which value
// wins. An entry of 0 counts as unmapped and 0xFFFF marks a lead byte, which is why main accepts
// neither code nor value 0xFFFF from a line.
constexpr int kEntries = 65535;
// main compares these limits with >=, so the longest accepted name has 39 characters, the longest
// path 3999 and the longest range list 127.
constexpr size_t kMaxName = 40;          // a table name without a slash
constexpr size_t kMaxPath = 4000;        // a table path with a slash
constexpr size_t kMaxRanges = 128;       // characters of the range list
constexpr size_t kMaxLine = 1023;

struct Options {
    // no_fill wins over fill_low, because main looks at fill_low only inside the step that no_fill
    // switches off.
    bool debug = false, euc = false, fill_low = false, print = false, no_fill = false;
};

const char *sProgram = "charmapgen";

[[noreturn]] void charmapgen_usage(void) {
    std::fprintf(stderr, "Usage: %s [-vdeow][mapping table file][-l locale][dbcs ranges,]\n\n", sProgram);
    std::fprintf(stderr, "%s",
                 "This program generates Unicode mapping tables based on the given mapping\ninformation file (in .txt "
                 "format from Microsoft Excell).  \nlocale is used as the name of mapping file in $VSE/lib/unicode  "
                 "\ndirectory.  Native to Unicode mapping file is locale.N2U and \nUnicode to Native mapping file is "
                 "locale.U2n.  Leading byte ranges \nDouble Byte Character Set can be specified as optional "
                 "parameteri.\nSome additional flags are:\n\n\t-v:\t\tshow the program's version\n\t-d:\t\tshow some "
                 "additional (debug) information\n\t-e:\t\tAdd 0x8080 to convert JIS0208 values to EUC.\n\t\t\tThis "
                 "converion is applied to native to unicode\n\t\t\tmapping file only.\n\t-f:\t\tPlace no zero value "
                 "at where no mapping value is\n\t\t\tspecified from 0x00 to 0x20 rather than 0x00 to 0xff\n\t-w:\t\tDON'T "
                 "accept any (conversion) warnings,\n\t\t\tbut exit(1) instead\n\t-o:\t\tPrint mapping tables in ASCII "
                 "hex format\n\t-z:\t\tPlace zero value at where no mapping value is specified\n");
    std::exit(1);
}

// A hexadecimal value with an optional 0x; false when it is not one.
bool charmapgen_hex(const std::string &text, uint32_t *value) {
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    // A bare "0x" keeps i at 0 and fails at the x; an empty field stops here. At most eight digits
    // pass, so the 32-bit value cannot overflow. On failure *value stays untouched.
    if (i >= text.size() || text.size() - i > 8) return false;
    uint32_t v = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + uint32_t(d);
    }
    *value = v;
    return true;
}

// JIS X 0208 codes become EUC-JP codes, half-width katakana get 0x8E.
uint32_t charmapgen_euc(uint32_t v) {
    // Setting the high bit of both bytes moves 0x3021 to 0xB0A1 and leaves a code already in that
    // form alone. The single byte 0xB1 becomes 0x8EB1, while 0x41 stays as it is.
    if (v > 0xFF) return v | 0x8080;
    if (v >= 0xA1) return v | 0x8E00;
    return v;
}

std::vector<std::string> charmapgen_words(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The two fields of a mapping line as the format lays them out.
void charmapgen_fields(const std::string &line, std::string *f1, std::string *f2) {
    // A line with one column leaves *f2 empty, which charmapgen_hex then rejects. Text after the
    // second field, such as a character name, is ignored.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    *f1 = line.substr(s, i - s);
    if (i < line.size()) i++;   // the separator
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') i++;
    *f2 = line.substr(s, i - s);
}

bool charmapgen_write(FILE *f, const std::vector<uint16_t> &table, const std::string &path) {
    std::vector<unsigned char> bytes(2 * kEntries);
    for (int i = 0; i < kEntries; i++) {
        // Splitting each entry by hand gives the same file on hosts of either byte order: 0x20AC
        // goes out as 0x20, 0xAC.
        bytes[2 * size_t(i)] = static_cast<unsigned char>(table[size_t(i)] >> 8);
        bytes[2 * size_t(i) + 1] = static_cast<unsigned char>(table[size_t(i)]);
    }
    // With an item size of 2 the returned count is in table entries. The flush forces buffered
    // data out here, while the path and errno are at hand for the message.
    size_t written = std::fwrite(bytes.data(), 2, kEntries, f);
    bool ok = written == size_t(kEntries) && std::fflush(f) == 0;
    if (!ok) {
        std::fprintf(stderr, "Unable to write to file %s\n", path.c_str());
        std::fprintf(stderr, "%d bytes were written. errno = %d\n", int(written), errno);
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    sProgram = al_basename(argv[0]);
    Options opt;
    int c;
    while ((c = getopt(argc, argv, "vVdefowzl:Ls:")) != -1) {
        switch (c) {
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        case 'd': opt.debug = true; break;
        case 'e': opt.euc = true; break;
        case 'f': opt.fill_low = true; break;
        case 'o': opt.print = true; break;
        case 'z': opt.no_fill = true; break;
        case 'w':
        case 'l':
        case 'L':
        case 's': break;
        default: charmapgen_usage();
        }
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    init_user();

    if (opt.debug) std::printf("copying the given parameters... ");
    if (argc <= 1) {
        std::fprintf(stderr, "No file name is given.\n");
        return 1;
    }
    if (optind >= argc) {
        std::fprintf(stderr, "No input file is given\n");
        return 1;
    }
    const std::string infile = argv[optind];
    if (optind + 1 >= argc) {
        std::fprintf(stderr, "No locale name is given\n");
        return 1;
    }
    const std::string name = argv[optind + 1];
    std::string base;
    // A name with a slash is used as a path as it stands; a plain one such as PLAIN becomes
    // lib/unicode/PLAIN.N2U and PLAIN.U2N below the installation root.
    if (name.find('/') != std::string::npos) {
        if (name.size() >= kMaxPath) {
            std::fprintf(stderr, "Table path too long: %s\n", name.c_str());
            return 1;
        }
        base = name;
    } else {
        if (name.size() >= kMaxName || name.empty()) {
            std::fprintf(stderr, "Table name too long: %s\n", name.c_str());
            return 1;
        }
        base = std::string(get_vse()) + "/lib/unicode/" + name;
    }
    const std::string n2u_path = base + ".N2U", u2n_path = base + ".U2N";

    uint32_t ranges[6] = {};
    int nranges = 0;
    if (optind + 2 < argc) {
        std::string list = argv[optind + 2];
        if (list.size() >= kMaxRanges) {
            std::fprintf(stderr, "Range list too long: %s\n", list.c_str());
            return 1;
        }
        size_t s = 0;
        // The <= gives a list that ends in a comma one more turn with an empty item. Empty items
        // hold no place, so "81,,9f" yields the same two values as "81,9f".
        while (s <= list.size()) {
            size_t e = list.find(',', s);
            if (e == std::string::npos) e = list.size();
            std::string item = list.substr(s, e - s);
            if (!item.empty()) {
                uint32_t v;
                if (nranges >= 6 || !charmapgen_hex(item, &v) || v > 0xFFFF) {
                    std::fprintf(stderr, "Bad lead-byte range list: %s\n", list.c_str());
                    return 1;
                }
                ranges[nranges++] = v;
            }
            s = e + 1;
        }
    }
    if (opt.debug) {
        std::printf("infile_name is %s \n", infile.c_str());
        std::printf("outfile_name1 is %s\n", n2u_path.c_str());
        std::printf("outfile_name2 is %s\n", u2n_path.c_str());
    }

    FILE *in = std::fopen(infile.c_str(), "r");
    if (!in) {
        std::fprintf(stderr, "Unable to open : %s\n", infile.c_str());
        return 1;
    }
    FILE *n2u_file = std::fopen(n2u_path.c_str(), "wb");
    // Opening with "wb" empties existing tables, so it comes after the argument checks and after
    // the input is known to open. The second open depends on the first, so a null n2u_file tells
    // the message below which path failed.
    FILE *u2n_file = n2u_file ? std::fopen(u2n_path.c_str(), "wb") : nullptr;
    if (!n2u_file || !u2n_file) {
        std::fclose(in);
        if (n2u_file) std::fclose(n2u_file);
        std::fprintf(stderr, "Unable to open : %s\n", (n2u_file ? u2n_path : n2u_path).c_str());
        return 1;
    }

    std::vector<uint16_t> n2u(kEntries, 0), u2n(kEntries, 0);
    // Lead-byte ranges: the first two pairs, a pair with a low value of 0 skipped.
    struct Range {
        uint32_t low, high;
    };
    std::vector<Range> leads;
    // A last value without a partner forms no pair; "81,9f,e0,fc" gives 0x81-0x9f and 0xe0-0xfc.
    for (int p = 0; p < 2 && 2 * p + 1 < nranges; p++)
        if (ranges[2 * p]) leads.push_back({ranges[2 * p], ranges[2 * p + 1]});
    // high may be 0xFFFF, one past the last entry, hence the second bound. The marks go in before
    // the lines are read, so that a line for a lead byte replaces its mark.
    for (const Range &r : leads)
        for (uint32_t code = r.low; code <= r.high && code < uint32_t(kEntries); code++) n2u[code] = 0xFFFF;

    int lines = 0;
    bool euc_first = false, euc_second = false;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t got;
    // getline reuses and grows buf, so it is freed once after the loop. Header, blank and comment
    // lines count too, which keeps the reported line numbers true to the file.
    while ((got = getline(&buf, &cap, in)) >= 0) {
        lines++;
        std::string line(buf, size_t(got));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (lines == 1) {
            std::vector<std::string> words = charmapgen_words(line);
            std::string w1 = words.size() > 0 ? words[0] : "", w2 = words.size() > 1 ? words[1] : "";
            // Only a header whose second word alone is EUC shifts the second column; every other
            // header, even an empty one, shifts the first.
            if (opt.euc) {
                if (w1 == "EUC" || w2 != "EUC") euc_first = true;
                else euc_second = true;
            }
            std::printf("%s to %s mapping file : %s\n", w1.c_str(), w2.c_str(), n2u_path.c_str());
            if (!leads.empty()) std::printf("DBCS range is applied to %s\n", n2u_path.c_str());
            std::printf("%s to %s mapping file : %s\n", w2.c_str(), w1.c_str(), u2n_path.c_str());
            continue;
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (line.size() > kMaxLine) {
            std::fprintf(stderr, "%s: line %d: line too long, skipped\n", sProgram, lines);
            continue;
        }
        std::string f1, f2;
        charmapgen_fields(line, &f1, &f2);
        uint32_t a, u;
        if (!charmapgen_hex(f1, &a) || !charmapgen_hex(f2, &u)) {
            std::fprintf(stderr, "%s: line %d: not a hexadecimal number: %s\n", sProgram, lines, line.c_str());
            continue;
        }
        // The shift comes before the range check because it can change the outcome: 0x7F7F turns
        // into 0xFFFF, which has no entry.
        if (euc_first) a = charmapgen_euc(a);
        if (euc_second) u = charmapgen_euc(u);
        if (a >= uint32_t(kEntries) || u >= uint32_t(kEntries)) {
            std::fprintf(stderr, "%s: line %d: code 0x%x has no entry, skipped\n", sProgram, lines,
                         a >= uint32_t(kEntries) ? a : u);
            continue;
        }
        // The last line wins for a repeated code. When two native codes share one Unicode value,
        // both stay in n2u, but u2n keeps the later one.
        n2u[a] = uint16_t(u);
        u2n[u] = uint16_t(a);
    }
    std::free(buf);
    std::fclose(in);

    if (!opt.no_fill) {
        const uint32_t top = opt.fill_low ? 0x20 : 0xFF;
        for (uint32_t code = 0; code <= top; code++) {
            // Only zero entries are filled, so marks and mapped codes survive.
            if (n2u[code] == 0) n2u[code] = uint16_t(code);
            if (u2n[code] == 0) u2n[code] = uint16_t(code);
        }
    }
    // With -e the first range is marked once more, over mapping lines and fill, so here the mark
    // wins.
    if (opt.euc && !leads.empty())
        for (uint32_t code = leads[0].low; code <= leads[0].high && code < uint32_t(kEntries); code++)
            n2u[code] = 0xFFFF;

    bool ok = charmapgen_write(n2u_file, n2u, n2u_path);
    // The call stands left of && so that the second table is written, and both files are closed,
    // even after an earlier failure. fclose can still report a late write error.
    ok = charmapgen_write(u2n_file, u2n, u2n_path) && ok;
    ok = (std::fclose(n2u_file) == 0) && ok;
    ok = (std::fclose(u2n_file) == 0) && ok;

    if (opt.print) {
        std::printf("\n\nNative to Unicode coonversion table:%s\n", n2u_path.c_str());
        std::printf("Address\t| Value\n");
        for (int i = 0; i < kEntries; i++) std::printf("%x\t| %x\n", i, n2u[size_t(i)]);
        std::printf("\n\nUnicode to native conversion table:%s\n", u2n_path.c_str());
        std::printf("Address\t| Value\n");
        for (int i = 0; i < kEntries; i++) std::printf("%x\t| %x\n", i, u2n[size_t(i)]);
    }
    if (opt.debug) {
        std::printf("Converted %d lines.\n", lines);
        std::fprintf(stderr, "Rend %d lines\n", lines);
    }
    if (std::fflush(stdout) != 0) ok = false;
    return ok ? 0 : 1;
}
