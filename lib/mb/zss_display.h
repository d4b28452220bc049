// Display fields of ZSS text: copying text into a field of limited columns
// and bytes, the mapping between character positions and screen columns,
// the simple right-to-left handling (reversal of a field and of its
// left-to-right runs, mirrored brackets) and a debugging printer that shows
// the special codes readably.
//
// The right-to-left paths work on fixed areas of ZSS_DISPLAY_CHARS
// characters and bytes; longer text is cut to them before reordering. No
// operation writes more than the room it is given.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

enum : int {
    ZSS_DISPLAY_CHARS = 8192,       // work area of the reordering paths
    ZSS_FORMAT_CODES_MAX = 256,     // format codes kept in one reversal
};

// Flags of ZSSdisplay (and, 0x20-0x80, of ZSSmbsfilter).
enum ZssDisplayFlags : int {
    ZSS_DISPLAY_FILL = 0x01,         // fill the columns left with spaces
    ZSS_DISPLAY_RTL_LOCALE = 0x02,   // reorder when the locale is right-to-left
    ZSS_DISPLAY_REORDER = 0x04,      // reorder in any locale
    ZSS_DISPLAY_PLAIN = 0x08,        // reorder by plain reversal
    ZSS_DISPLAY_NO_ESCAPES = 0x20,
    ZSS_DISPLAY_NO_FORMAT = 0x40,
    ZSS_DISPLAY_NO_LINES = 0x80,
};

extern int bidi_ignore;          // 1: the position functions ignore right-to-left
extern const char *mirror_chars; // pairs separated by ':'

int ZSSmbsfilter(char *dst, const char *src, int n, int room, int flags);
int ZSSdisplay(char *dst, const char *src, int n, int room, int cols, char **endp, int mark, int flags);

int ZSSwcs_scrpos(const ZssWideChar *w, int pos, uint16_t *widths, int flags);
int ZSSmbs_scrpos(const char *s, int n, int pos);
int ZSSwcs_strpos(const ZssWideChar *w, int col);
int ZSSmbs_strpos(const char *s, int len, int col);

int ZSSreverse_zssmbs(char *dst, const char *src, int n);
void ZSSfield_reverse_zsswcs(ZssWideChar *dst, const ZssWideChar *src, int n, uint16_t *map);
int ZSSfield_reverse_zssmbs(char *dst, const char *src, int n);

int ZSSisBIDI(const char *s, int n);
int ZSSisBIDI_wcs(const ZssWideChar *w, int n);
int ZSSisBIDI_wc(ZssWideChar c);
int ZSSbidi_ignore_on(void);
int ZSSbidi_ignore_off(void);
int ZSSbidi_locale(void);

const char *ZSSset_mirror_characters(const char *list);
int ZSSmirror(char *s, int n);

int ZSSprintf(int mode, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
