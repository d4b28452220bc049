// National character tables as the table editor writes them (see cu_nls.h).
//
// The escaped form is chosen so that the reader's decoder gives back every
// byte: numbers are only written for bytes whose decimal, octal and
// hexadecimal forms have the full digit count the decoder takes, or in
// numeric mode where the next byte starts with a backslash again.
#include "va/cu_4/cu_nls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/escape.h"

namespace {

// Gives every internal code a name and turns edited tables into file text and back. nls_names
// joins the arrays below into one table of 256 names on first use, and nls_char_name hands out
// pointers into it. For a file, nls_from_table fills the entries, nls_file_text writes them with
// nls_number and nls_escape, nls_first_lost_code checks that text against the reader's size limit,
// and nls_write_file puts it on disk. The arrays hold no codes of their own: an entry's position
// plus the first code of its range is the code, so entries must not be added, dropped or
// reordered.
const char *const nls_ascii_names[] = {
    "Space", "Exclamation Mark", "Quotation Mark", "Number Sign", "Dollar Sign", "Percent Sign",
    "Ampersand", "Apostrophe", "Left Parenthesis", "Right Parenthesis", "Asterisk", "Plus Sign",
    "Comma", "Hyphen-Minus", "Full Stop", "Solidus", "Digit Zero", "Digit One", "Digit Two",
    "Digit Three", "Digit Four", "Digit Five", "Digit Six", "Digit Seven", "Digit Eight",
    "Digit Nine", "Colon", "Semicolon", "Less-Than Sign", "Equals Sign", "Greater-Than Sign",
    "Question Mark", "Commercial At",
};
const char *const nls_punct2[] = {   // 91-96
    "Left Square Bracket", "Reverse Solidus", "Right Square Bracket", "Circumflex Accent",
    "Low Line", "Grave Accent",
};
const char *const nls_punct3[] = {   // 123-127
    "Left Curly Bracket", "Vertical Line", "Right Curly Bracket", "Tilde", "Del",
};
// The split inside this range matters elsewhere: "Special 1" is entry 27, so code 155, the first
// one after the gap of 128-154 that nls_file_text leaves out.
const char *const nls_special[] = {   // 128-159
    "Corner Top Left", "Corner Top Right", "Corner Bottom Left", "Corner Bottom Right", "Up Tick",
    "Right Tick", "Left Tick", "Down Tick", "Horizontal Bar", "Vertical Bar", "Cross",
    "Normal Representation", "Bold", "Blinking", "Bold Blinking", "Reverse", "Bold Reverse",
    "Blinking Reverse", "Bold Blinking Reverse", "Underscored", "Underscored Bold",
    "Underscored Blinking", "Underscored Dimmed Blinking", "Underscored Reverse",
    "Underscored Reverse Bold", "Underscored Reverse Blinking", "Underscored Reverse Bold Blinking",
    "Special 1", "Special 2", "Special 3", "Special 4", "Special 5",
};
const char *const nls_latin_signs[] = {   // 160-191
    "No-Break Space", "Inverted Exclamation Mark", "Cent Sign", "Pound Sign", "Currency Sign",
    "Yen Sign", "Broken Bar", "Section Sign", "Diaeresis", "Copyright Sign",
    "Feminine Ordinal Indicator", "Left-Pointing Double Angle Quotation Mark", "Not Sign",
    "Soft Hyphen", "Registered Sign", "Macron", "Degree Sign", "Plus-Minus Sign", "Superscript Two",
    "Superscript Three", "Acute Accent", "Micro Sign", "Pilcrow Sign", "Middle Dot", "Cedilla",
    "Superscript One", "Masculine Ordinal Indicator", "Right-Pointing Double Angle Quotation Mark",
    "Vulgar Fraction One Quarter", "Vulgar Fraction One Half", "Vulgar Fraction Three Quarters",
    "Inverted Question Mark",
};
// 192-223 and 224-255 name the same letters, capital and small; "%" is the case.
const char *const nls_latin_letters[] = {
    "% Letter A With Grave", "% Letter A With Acute", "% Letter A With Circumflex",
    "% Letter A With Tilde", "% Letter A With Diaeresis", "% Letter A With Ring Above",
    "% Letter Ae", "% Letter C With Cedilla", "% Letter E With Grave", "% Letter E With Acute",
    "% Letter E With Circumflex", "% Letter E With Diaeresis", "% Letter I With Grave",
    "% Letter I With Acute", "% Letter I With Circumflex", "% Letter I With Diaeresis",
    "% Letter Eth", "% Letter N With Tilde", "% Letter O With Grave", "% Letter O With Acute",
    "% Letter O With Circumflex", "% Letter O With Tilde", "% Letter O With Diaeresis", "",
    "% Letter O With Stroke", "% Letter U With Grave", "% Letter U With Acute",
    "% Letter U With Circumflex", "% Letter U With Diaeresis", "% Letter Y With Acute",
    "% Letter Thorn", "",
};

// The table is built once and lives until the program ends, so the c_str pointers that
// nls_char_name returns stay valid. Codes 0-31 are not assigned and keep their empty strings.
const std::array<std::string, 256> &nls_names()
{
    static const std::array<std::string, 256> names = [] {
        std::array<std::string, 256> n;
        for (int c = 32; c <= 64; c++) n[size_t(c)] = nls_ascii_names[c - 32];
        for (int c = 'A'; c <= 'Z'; c++) n[size_t(c)] = std::string("Capital Letter ") + char(c);
        for (int c = 91; c <= 96; c++) n[size_t(c)] = nls_punct2[c - 91];
        for (int c = 'a'; c <= 'z'; c++) n[size_t(c)] = std::string("Small Letter ") + char(c);
        for (int c = 123; c <= 127; c++) n[size_t(c)] = nls_punct3[c - 123];
        for (int c = 128; c <= 159; c++) n[size_t(c)] = nls_special[c - 128];
        for (int c = 160; c <= 191; c++) n[size_t(c)] = nls_latin_signs[c - 160];
        // One pattern gives two names 32 codes apart. Pattern 0 gives 192 "Capital Letter A With
        // Grave" and 224 "Small Letter a With Grave".
        for (int i = 0; i < 32; i++) {
            std::string pattern = nls_latin_letters[i];
            // Patterns 23 and 31 are empty because their codes are no capital and small pair; 215,
            // 223, 247 and 255 get their names after the loop.
            if (pattern.empty())
                continue;
            std::string rest = pattern.substr(1);
            n[size_t(192 + i)] = "Capital" + rest;
            // The small letters' names keep the letter in small case.
            std::string small = "Small" + rest;
            size_t at = small.find("Letter ") + 7;
            // Ae, Eth and Thorn are letter names of more than one character and keep their
            // capital; for the others only the single letter after "Letter " is lowered.
            if (small.compare(at, 2, "Ae") != 0 && small.compare(at, 3, "Eth") != 0 &&
                small.compare(at, 5, "Thorn") != 0)
                small[at] = char(small[at] - 'A' + 'a');
            n[size_t(224 + i)] = small;
        }
        n[215] = "Multiplication Sign";
        n[223] = "Small Letter Sharp S";
        n[247] = "Division Sign";
        n[255] = "Small Letter y With Diaeresis";
        return n;
    }();
    return names;
}

// Bytes the file writes as a letter escape.
const char *nls_letter_escape(unsigned char b)
{
    // nls_escape asks here before it tries the ^ form, so 0x0A comes out as \n and not as ^J.
    // Backslash and ^ are listed because both introduce an escape and could not stand for
    // themselves.
    switch (b) {
    case 0x08: return "\\b";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    case 0x1B: return "\\e";
    case 0x20: return "\\s";
    case '\\': return "\\\\";
    case '^': return "\\^";
    default: return nullptr;
    }
}

}  // namespace

const char *nls_char_name(int code)
{
    // Codes out of range get the same empty string as the control codes, so the result is never
    // null.
    if (code < 0 || code > 255)
        return "";
    return nls_names()[size_t(code)].c_str();
}

// Octal is tested before hexadecimal and decimal is the fallback; the NLS_NUMERIC bit has no
// effect here. The value 200 becomes \200, \0310 or \0xc8.
std::string nls_number(int value, int mode)
{
    // The longest form of a 32-bit value is octal with 13 characters, so 16 bytes hold each of
    // them with the terminator.
    char text[16];
    if (mode & NLS_OCTAL)
        std::snprintf(text, sizeof text, "\\0%o", unsigned(value));
    else if (mode & NLS_HEX)
        std::snprintf(text, sizeof text, "\\0x%x", unsigned(value));
    else
        std::snprintf(text, sizeof text, "\\%d", value);
    return text;
}

// Control bytes and the space never come out raw, so a tab or newline in a table line is always a
// separator written by nls_file_text. Outside numeric mode, byte 0x01 becomes ^A (0x01 + 0x40),
// and bytes from 0x7F up become numbers.
std::string nls_escape(const std::string &bytes, int mode)
{
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (mode & NLS_NUMERIC) {
            out += nls_number(b, mode);
        } else if (const char *e = nls_letter_escape(b)) {
            out += e;
        } else if (b < 0x20) {
            out += '^';
            out += char(b + 0x40);
        } else if (b >= 0x7F) {
            out += nls_number(b, mode);
        } else {
            out += char(b);
        }
    }
    return out;
}

std::string nls_unescape(const std::string &text)
{
    // One byte more than the text leaves room for a terminator behind a decoded form as long as
    // the text itself.
    std::vector<char> out(text.size() + 1);
    int n = make_string(text.c_str(), out.data());
    // The length comes from the decoder and not from a terminator, so decoded zero bytes are kept;
    // a count of zero or below gives an empty string.
    return std::string(out.data(), size_t(n > 0 ? n : 0));
}

bool nls_name_ok(const char *name)
{
    // Refusing a leading dot also rules out "." and ".." and keeps table names apart from the
    // temporary names of nls_write_file.
    return name && *name && *name != '.' && std::strchr(name, '/') == nullptr;
}

std::string nls_file_text(const NlsEntry table[256], const char *name, const char *date,
                          const char *user, int mode)
{
    std::string out = "#\n# File: ";
    out += name;
    out += "\n#\n# Date: ";
    out += date;
    // No newline goes before this # because the date already ends with one.
    out += "#\n# User: ";
    out += user;
    out += "\n#\n";
    for (int code = 32; code <= 255; code++) {
        if (code >= 128 && code <= 154)
            continue;   // line-drawing and attribute codes belong to the description
        const NlsEntry &e = table[code];
        // The cast to unsigned char is needed for codes from 128 up: with a signed char the byte
        // 0xE4 would compare as -28 and never equal 228.
        if (e.bytes.empty() || (e.bytes.size() == 1 && static_cast<unsigned char>(e.bytes[0]) == code))
            continue;
        // In decimal mode, code 228 mapped to "{" gives \228, a tab and {. A third field follows
        // only for a nonzero set.
        out += nls_number(code, mode);
        out += '\t';
        out += nls_escape(e.bytes, mode);
        if (e.set != 0) {
            out += '\t';
            out += nls_number(e.set, mode);
        }
        out += '\n';
    }
    return out;
}

int nls_first_lost_code(const std::string &text)
{
    // The reader takes KEYTAB_FILE_MAX bytes and appends a newline: a line
    // loads whole when its own newline is at most at that position.
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find('\n', start);
        // A last line without a newline is measured as if one followed, since the reader appends
        // it.
        if (eol == std::string::npos)
            eol = text.size();
        // Comment lines may be cut without losing a code. A table line cannot be taken for one, as
        // nls_number starts it with a backslash.
        if (eol > size_t(KEYTAB_FILE_MAX) && text[start] != '#') {
            // Without a tab, find gives npos and substr then runs to the end of the text, so the
            // code field is still decoded.
            std::string code = nls_unescape(text.substr(start, text.find('\t', start) - start));
            return code.empty() ? -1 : static_cast<unsigned char>(code[0]);
        }
        start = eol + 1;
    }
    return -1;
}

int nls_write_file(const std::string &path, const std::string &text)
{
    // The temporary file must lie in the target's folder, since rename cannot cross file systems.
    // For "a/b" it is "a/.b." with six characters filled in by mkstemp; a path without a slash
    // uses ".".
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A leading dot keeps the new file apart from every table name.
    std::string tmp = dir + "/." + base + ".XXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a writable, terminated copy.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    int err = 0;
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from the bytes already done; an
    // interrupted call is repeated.
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += size_t(w);
    }
    // mkstemp creates the file readable by its owner only; this opens it for reading by others
    // before it takes the table's name.
    if (err == 0 && fchmod(fd, 0644) < 0)
        err = errno;
    // The data is forced to disk before the rename, so the table's name does not come to point at
    // a file whose contents are still unwritten.
    if (err == 0 && fsync(fd) < 0)
        err = errno;
    // The descriptor is closed on the error path too, but an earlier error is the one reported.
    if (close(fd) < 0 && err == 0)
        err = errno;
    if (err == 0 && rename(name.data(), path.c_str()) < 0)
        err = errno;
    // After any failure, the rename included, only the temporary file is removed.
    if (err != 0)
        unlink(name.data());
    return err;
}

void nls_from_table(const KeyTable *table, NlsEntry out[256])
{
    for (int c = 0; c < 256; c++) {
        // Each entry is reset first, so nothing of an earlier table stays in the caller's array.
        out[c] = NlsEntry{};
        if (table == nullptr)
            continue;
        const KeyTableEntry &e = table->entries[c];
        // The bytes are copied by length, so zero bytes survive and the entries do not depend on
        // the table afterwards. The set number is taken over even when there are no bytes.
        if (e.length > 0 && e.bytes)
            out[c].bytes.assign(e.bytes, size_t(e.length));
        out[c].set = e.set;
    }
}
