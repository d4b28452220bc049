// The multibyte text built-ins of the 4GL (mb., uni. and utf8.): ZSS text
// to and from the locale's native encoding, UTF-16 and UTF-8, positions and
// widths, reversal for right-to-left display, locale and character-set
// information and casts between plain and ZSS strings.
#pragma once

int zss_mb_import(int argc);
int zss_mb_export(int argc);
int zss_mb_import_raw(int argc);
int zss_mb_export_raw(int argc);
int zss_unicode_import(int argc);
int zss_unicode_export(int argc);
int zss_utf8_import(int argc);
int zss_utf8_export(int argc);
int zss_mb_strpos(int argc);
int zss_mb_scrpos(int argc);
int zss_mb_char(int argc);
int zss_mb_width(int argc);
int zss_mb_rev(int argc);
int zss_mb_display(int argc);
int zss_mb_zss_clean(int argc);
int zss_mb_ext_clean(int argc);
int zss_mb_type(int argc);
int zss_mb_cast(int argc);
int zss_mb_cast_to_str(int argc);
int zss_mb_long_to_str(int argc);
int zss_isbidi(int argc);
int zss_mb_hasbidi(int argc);
int zss_localename(int argc);
int zss_locale_info(int argc);
int zss_locale_enumerate(int argc);   // mb.locale.enumerate([locale name])
int zss_mb_kb_lang(int argc);         // mb.kb.lang(language number)
int zss_nsets(int argc);
int zss_setinfo(int argc);
int zss_charinfo(int argc);
