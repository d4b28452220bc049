// Test data of the locale and conversion tests: an installation root with
// the compiled character sets of data/charsets.txt (ISO 8859-1, ISO 8859-7,
// EUC-JP), their Unicode mapping tables, a locale list over them and the
// set-information files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/charset_data.h"
#include "lib/mb/tests/unicode_data.h"
#include "lib/mb/zss_locale.h"
#include "tests/support/vse_root.h"

namespace locale_test {

// The locale list of the tests. Names are chosen so that each line shows one
// rule of the list.
inline const char *const kLocaleList =
    "# locales of the tests\n"
    "! another comment\n"
    "   \n"
    "no colon on this line\n"
    "de_DE: ISO88591, NULL\n"
    "de_DE: ISO88597, C\n"                       // the first definition wins
    "x: ISO88591\n"                              // too few fields
    "el_GR: ISO88597, C, 161, 254, 193, 249, 32, 126, 65, 122, 0, 1, 2\n"
    "he_IL: ISO88597; NULL; 0; 0; 0; 0; 0; 0; 0; 0; 1\n"
    "ja_JP: EUCJP, C.utf8, 41377, 65278, 41377, 42225\n"
    "ja_short: EUCJP, C\n"                       // its set information lacks font 3
    "bad: NOSUCHSET, C\n"
    "iso88591: ISO88591, NULL\n"
    "twelve: ISO88591, NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3\n"
    "../x: ISO88591, NULL\n"                     // not a file name
    "nolang: ISO88591, no_such_LOCALE\n";

inline std::string list_name() { return std::string("lib/zss_locale") + get_release(); }

// Writes the compiled sets, the list and the set-information files.
inline void make_installation(const vse_test::VseRoot &root, const char *list = kLocaleList) {
    charset_test::MemoryTable table(charset_test::read_descriptions());
    root.write("lib/.keep", "");
    EXPECT_TRUE(charset_test::write_table(table.table(), root.path(charset_test::compiled_name())));
    root.write(list_name(), list);
    const char *latin = "# fonts of an ISO 8859-1 locale\niso8859-1 1\n";
    const char *greek = "iso8859-1 1\n\n!greek\niso8859-7 1\n";
    for (const char *name : {"de_DE", "iso88591", "twelve", "nolang"}) root.write(std::string("lib/locale/") + name, latin);
    root.write("lib/locale/el_GR", greek);
    root.write("lib/locale/he_IL", "iso8859-1 1\niso8859-8 1\n");
    root.write("lib/locale/ja_JP", "ascii 1\njisx0201 1\njisx0208 2\n");
    root.write("lib/locale/ja_short", "ascii 1\njisx0201 1\n");
    // What "lib/locale/../x" would name, were the name taken as a path.
    root.write("lib/x", latin);
    unicode_test::write_unicode_tables(root);
}

// Reports of the text system, as the installed handler received them.
struct Reports {
    std::vector<std::string> texts;
    std::vector<int> classes;
    void clear() {
        texts.clear();
        classes.clear();
    }
    bool has(const std::string &part) const {
        for (const std::string &t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const std::string &t : texts) s += t;
        return s;
    }
};

inline Reports &reports() {
    static Reports r;
    return r;
}

inline void record(int error_class, const char *text) {
    reports().texts.push_back(text);
    reports().classes.push_back(error_class);
}

}  // namespace locale_test
