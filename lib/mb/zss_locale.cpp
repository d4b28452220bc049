// ZSS locales: process state of the current locale.
//
// Owns `locale`, `is_iso88591` and the warnings switch. Until a locale is
// selected the record is zero: no name, multibyte rules, the built-in set.
#include "lib/mb/zss_locale.h"

ZssLocale locale = {};
int is_iso88591 = 0;
int zss_keep_warnings = 0;

int ZSSenablewarnings(int v) {
    zss_keep_warnings = v;
    return v;
}
