// Bidirectional reordering of ZSS text (reduced phases of UAX #9 with a
// right-to-left paragraph) and its category table.
//
// Owns the category table in use (the default table or one built for a
// right-to-left locale's one-byte codes). One work area of
// the runtime allocator per reordering holds codes, levels and categories.
#include "lib/mb/zss_bidi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"

namespace {

// Ranges must stay ascending and disjoint, because bidi_lookup halves this array. Codes in a gap,
// such as 0x21 or the parentheses 0x28 and 0x29, come out as ZSS_BIDI_ON. No range here is B or
// AN, so those two categories appear only when ZSSbidi_init takes them from a locale's set.
constexpr ZssBidiRange kDefaultTable[] = {
    {0x09, 0x09, ZSS_BIDI_SS}, {0x20, 0x20, ZSS_BIDI_WS}, {0x23, 0x25, ZSS_BIDI_ET},
    {0x26, 0x26, ZSS_BIDI_L},  {0x2B, 0x2B, ZSS_BIDI_ET}, {0x2C, 0x2C, ZSS_BIDI_CS},
    {0x2D, 0x2D, ZSS_BIDI_ET}, {0x2E, 0x2F, ZSS_BIDI_ES}, {0x30, 0x39, ZSS_BIDI_EN},
    {0x3A, 0x3A, ZSS_BIDI_CS}, {0x40, 0x5A, ZSS_BIDI_L},  {0x61, 0x7A, ZSS_BIDI_L},
    {0x80, 0x9F, ZSS_BIDI_SS}, {0xA0, 0xA0, ZSS_BIDI_WS}, {0xA2, 0xA5, ZSS_BIDI_ET},
    {0xB0, 0xB1, ZSS_BIDI_EN}, {0xB9, 0xB9, ZSS_BIDI_EN}, {0xC0, 0xD6, ZSS_BIDI_L},
    {0xD8, 0xF6, ZSS_BIDI_L},  {0xF8, 0xFF, ZSS_BIDI_L},
    {0x9B212121, 0x9B217E7E, ZSS_BIDI_L}, {0x9B2321A1, 0x9B2321DF, ZSS_BIDI_L},
    {0x9B25A1A1, 0x9B25FEFE, ZSS_BIDI_L}, {0x9B27A140, 0x9B27F9D5, ZSS_BIDI_L},
    {0x9B3021E0, 0x9B3021FA, ZSS_BIDI_R},
};
constexpr int kDefaultCount = int(sizeof kDefaultTable / sizeof kDefaultTable[0]);
static_assert(kDefaultCount == 25);

// ZSSbidi_init makes at most one range for each code from 1 to 255, so 256 entries are enough.
// sTable and sCount must change together, since the lookups and the dump use them as a pair.
ZssBidiRange sBuilt[256];
const ZssBidiRange *sTable = kDefaultTable;
int sCount = kDefaultCount;

// Indexed by category value, so the order must follow ZssBidiCategory from L (0) to ON (10).
// ZSS_BIDI_NONE is -1 and has no entry.
const char *const kTraceNames[11] = {"L ", "R ", "EN", "ES", "ET", "AN", "CS", "B ", "SS", "WS", "ON"};
const char *const kCharTraceNames[11] = {"L ", "R ", "En", "Es", "Et", "An", "Cs", "B ", "Ss", "Ws", "On"};

bool bidi_trace(void) { return (DEBUG_LEVEL & DBG_MULTIBYTE) != 0; }

// Binary search over inclusive ranges. For 0x41 in the default table the probes are entries 12
// (0x80), 5 (0x2C), 8 (0x30 to 0x39) and 10 (0x40 to 0x5A), which gives L. An empty table skips
// the loop and gives ON.
int8_t bidi_lookup(const ZssBidiRange *table, int count, ZssWideChar c) {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (c < table[mid].first) hi = mid - 1;
        else if (c > table[mid].last) lo = mid + 1;
        else return table[mid].category;
    }
    return ZSS_BIDI_ON;
}

void bidi_dump_table(const char *title) {
    std::fprintf(stderr, "Bidicategory for %s\n", title);
    for (int i = 0; i < sCount; i++)
        std::fprintf(stderr, "From: %08x to: %08x cat=%2s\n", sTable[i].first, sTable[i].last,
                     kTraceNames[sTable[i].category]);
}

// Parallel arrays: index i of code, level and cat describes the same character, and only the first
// count entries are in use. The extra code element leaves room for the terminating zero after
// ZSS_BIDI_MAX_CHARS characters.
struct BidiWork {
    ZssWideChar code[ZSS_BIDI_MAX_CHARS + 1];
    uint8_t level[ZSS_BIDI_MAX_CHARS];
    int8_t cat[ZSS_BIDI_MAX_CHARS];
    int count;
};

// The block comes from mal_allocater, so it has to go back through mal_free and not through
// delete.
struct WorkFree {
    void operator()(BidiWork *w) const { mal_free(w); }
};

std::unique_ptr<BidiWork, WorkFree> bidi_new_work(void) {
    // Not zero-filled: every phase writes what it reads, for the characters in use.
    void *p = mal_allocater(long(sizeof(BidiWork)), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    return std::unique_ptr<BidiWork, WorkFree>(static_cast<BidiWork *>(p));
}

void bidi_trace_phase(const BidiWork &w, const char *label) {
    if (!bidi_trace()) return;
    std::fprintf(stderr, " %s\n ", label);
    for (int i = 0; i < w.count; i++) {
        ZssWideChar c = w.code[i];
        std::fprintf(stderr, "%c ", c >= 0x20 && c < 0x7F ? int(c) : '.');
    }
    std::fprintf(stderr, "\n ");
    for (int i = 0; i < w.count; i++) {
        // A neutral run may have been set to ZSS_BIDI_NONE (-1), which must not index the name
        // array and prints as "--".
        int8_t k = w.cat[i];
        std::fprintf(stderr, "%2s", k >= 0 && k <= 10 ? kCharTraceNames[k] : "--");
    }
    std::fprintf(stderr, "\n ");
    for (int i = 0; i < w.count; i++) std::fprintf(stderr, "%d ", w.level[i]);
    std::fprintf(stderr, "\n");
}

// The direction of the first R (1), or of L, B or the end (0), after i.
int bidi_following_direction(const BidiWork &w, int i) {
    // Numbers, neutrals and separators other than B are passed over, so only a strong letter or
    // the next B decides.
    for (int k = i + 1; k < w.count; k++) {
        if (w.cat[k] == ZSS_BIDI_R) return 1;
        if (w.cat[k] == ZSS_BIDI_L || w.cat[k] == ZSS_BIDI_B) return 0;
    }
    return 0;
}

// Looks up each character's category and gives it a starting level. Ordinary text begins at level
// 1, the right-to-left paragraph level; later phases only raise levels, and bidi_reorder uses them
// up.
void bidi_explicit_levels(BidiWork &w) {
    int current = 1, state = 0, count = 0;
    for (int i = 0; i < w.count; i++) {
        ZssWideChar c = w.code[i];
        w.cat[i] = bidi_lookup(sTable, sCount, c);
        // state and count carry the escape parser from one character to the next, so each
        // character must be passed once and in order. Codes above 0xFF are passed as the letter A,
        // because the parser is given byte-sized values here.
        if (esc_seq(c <= 0xFF ? int(c) : 0x41, &state, &count)) {
            w.level[i] = 0;
            // SS keeps an escape sequence out of the later phases: it is no neutral, and the
            // implicit phase raises only L, R, EN and AN. Its level stays 0, so in bidi_reorder it
            // ends any run being reversed and keeps its place.
            w.cat[i] = ZSS_BIDI_SS;
        } else if (c >= ZSS_FORMAT_FIRST && c <= ZSS_FORMAT_LAST) {
            w.level[i] = 0;
        } else if (w.cat[i] == ZSS_BIDI_B) {
            int dir = bidi_following_direction(w, i);
            w.level[i] = uint8_t(dir);
            current = dir == 1 ? 2 : 1;
        } else {
            w.level[i] = uint8_t(current);
        }
    }
}

bool bidi_in(int8_t c, std::initializer_list<int8_t> set) {
    for (int8_t s : set)
        if (c == s) return true;
    return false;
}

void bidi_weak_types(BidiWork &w) {
    bidi_trace_phase(w, "resolve_weak_type: after change_euro_numbers");
    int8_t *cat = w.cat;
    const int n = w.count;
    // A single separator between two numbers of the same kind joins them. "1,2" is EN CS EN and
    // becomes EN EN EN, while in "1,,2" each comma has another comma beside it and stays CS. The
    // first and last characters lack a neighbour and are left out.
    for (int i = 1; i + 1 < n; i++) {
        int8_t p = cat[i - 1], c = cat[i], a = cat[i + 1];
        if (c == ZSS_BIDI_ES && p == ZSS_BIDI_EN && a == ZSS_BIDI_EN) cat[i] = ZSS_BIDI_EN;
        else if (c == ZSS_BIDI_CS && p == ZSS_BIDI_EN && a == ZSS_BIDI_EN) cat[i] = ZSS_BIDI_EN;
        else if (c == ZSS_BIDI_CS && p == ZSS_BIDI_AN && a == ZSS_BIDI_AN) cat[i] = ZSS_BIDI_AN;
    }
    bidi_trace_phase(w, "resolve_weak_type: after change_seperators");
    const std::initializer_list<int8_t> others = {ZSS_BIDI_WS, ZSS_BIDI_CS, ZSS_BIDI_ES,
                                                  ZSS_BIDI_L,  ZSS_BIDI_R,  ZSS_BIDI_ON};
    for (int s = 0; s < n;) {
        if (cat[s] != ZSS_BIDI_ET) {
            s++;
            continue;
        }
        int e = s;
        while (e + 1 < n && cat[e + 1] == ZSS_BIDI_ET) e++;
        // A run of terminators is decided as a whole by the characters on both sides. "5%5"
        // becomes EN throughout, but in " $5" the blank is one of `others`, so the sign becomes
        // ON. With a number on one side and AN, SS or B on the other, the run becomes EN. A run
        // touching either end of the text stays ET here and becomes ON in the last step.
        if (s > 0 && e + 1 < n) {
            int8_t p = cat[s - 1], c = cat[e + 1], to = ZSS_BIDI_ET;
            if (bidi_in(p, others) && c == ZSS_BIDI_EN) to = ZSS_BIDI_ON;
            else if (p == ZSS_BIDI_EN && bidi_in(c, others)) to = ZSS_BIDI_ON;
            else if (s > 1 && p == ZSS_BIDI_EN && c == ZSS_BIDI_EN) to = ZSS_BIDI_EN;
            else if (p == ZSS_BIDI_EN || c == ZSS_BIDI_EN) to = ZSS_BIDI_EN;
            for (int k = s; k <= e; k++) cat[k] = to;
        }
        // The character at e + 1 is known not to be ET, so the search can go on after it.
        s = e + 2;
    }
    bidi_trace_phase(w, "resolve_weak_type: after change_terminators");
    // Separators and terminators that joined no number become ON, so that bidi_neutrals, which
    // looks only for WS and ON, resolves them too.
    for (int i = 0; i < n; i++)
        if (cat[i] == ZSS_BIDI_ES || cat[i] == ZSS_BIDI_ET || cat[i] == ZSS_BIDI_CS) cat[i] = ZSS_BIDI_ON;
    bidi_trace_phase(w, "after resolve_weak_type");
}

// Gives each run of WS and ON one direction from its two sides. If the sides agree, the run takes
// their direction; if they differ, it takes the parity of its level. At level 1, a blank between L
// and R therefore becomes R.
void bidi_neutrals(BidiWork &w) {
    int8_t *cat = w.cat;
    const int n = w.count;
    int last_strong = -1;   // direction of the last L or R before the run
    for (int i = 0; i < n;) {
        if (cat[i] != ZSS_BIDI_WS && cat[i] != ZSS_BIDI_ON) {
            if (cat[i] == ZSS_BIDI_L) last_strong = 0;
            else if (cat[i] == ZSS_BIDI_R) last_strong = 1;
            i++;
            continue;
        }
        int s = i, e = i;
        while (e + 1 < n && (cat[e + 1] == ZSS_BIDI_WS || cat[e + 1] == ZSS_BIDI_ON)) e++;
        const int embedding = w.level[s] % 2;
        // Returns 0 for left-to-right, 1 for right-to-left and -1 for a category without
        // direction, such as SS or B. Beyond either end of the text the embedding direction
        // counts. A number takes the direction of the last strong letter before the run, so the
        // blank in L WS EN has 0 on both sides and becomes L.
        auto side = [&](int k) {
            if (k < 0 || k >= n) return embedding;
            switch (cat[k]) {
            case ZSS_BIDI_L: return 0;
            case ZSS_BIDI_R:
            case ZSS_BIDI_AN: return 1;
            case ZSS_BIDI_EN: return last_strong >= 0 ? last_strong : embedding;
            default: return -1;
            }
        };
        int before = side(s - 1), after = side(e + 1);
        int8_t to;
        // Directions 0 and 1 are also the values of ZSS_BIDI_L and ZSS_BIDI_R, so the direction is
        // stored directly as a category. NONE, for two sides without direction, leaves the level
        // unchanged in the next phase.
        if (before == after) to = before < 0 ? int8_t(ZSS_BIDI_NONE) : int8_t(before);
        else to = int8_t(embedding);
        for (int k = s; k <= e; k++) cat[k] = to;
        i = e + 1;
    }
    bidi_trace_phase(w, "after resolve_neutrals");
}

uint8_t bidi_raise(uint8_t level, int by) {
    int v = level + by;
    return uint8_t(v > ZSS_BIDI_MAX_LEVEL ? ZSS_BIDI_MAX_LEVEL : v);
}

// Raises levels until their parity matches the text direction: even for L and numbers, odd for R.
// At level 1, R R EN EN becomes 1 1 2 2. Numbers at an even level wait in `run`, because the
// character before the run decides whether they are raised.
void bidi_implicit_levels(BidiWork &w) {
    int8_t *cat = w.cat;
    uint8_t *lev = w.level;
    const int n = w.count;
    int run = -1;   // first EN of a run at an even level
    // `end` is exclusive. A run directly after L keeps its level and so stays with the
    // left-to-right text; otherwise it goes up by 2, for example from 2 to 4, which keeps the
    // level even.
    auto close_run = [&](int end) {
        if (run < 0) return;
        if (!(run > 0 && cat[run - 1] == ZSS_BIDI_L))
            for (int k = run; k < end; k++)
                if (lev[k] <= 13) lev[k] = uint8_t(lev[k] + 2);
        run = -1;
    };
    for (int i = 0; i < n; i++) {
        if (run >= 0 && cat[i] != ZSS_BIDI_EN) close_run(i);
        if (lev[i] % 2) {
            if (cat[i] == ZSS_BIDI_L || cat[i] == ZSS_BIDI_EN || cat[i] == ZSS_BIDI_AN) lev[i] = bidi_raise(lev[i], 1);
        } else if (cat[i] == ZSS_BIDI_R) {
            lev[i] = bidi_raise(lev[i], 1);
        } else if (cat[i] == ZSS_BIDI_AN) {
            lev[i] = bidi_raise(lev[i], 2);
        } else if (cat[i] == ZSS_BIDI_EN && run < 0 && lev[i] != 0) {
            run = i;
        }
    }
    // A run that reaches the end of the text has no following character to close it.
    close_run(n);
    bidi_trace_phase(w, "after resolve_implicit_levels");
}

ZssWideChar bidi_mirror(ZssWideChar c) {
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
    }
}

// Reverses runs from the highest level down to the lowest odd one. With A and B as right-to-left
// letters, A B 1 2 at levels 1 1 2 2 first becomes A B 2 1, then 1 2 B A, so the digits read
// forwards again.
void bidi_reorder(BidiWork &w) {
    const int n = w.count;
    for (int i = 0; i < n; i++)
        if (w.cat[i] == ZSS_BIDI_B) w.level[i] = uint8_t(bidi_following_direction(w, i));
    // lowest_odd starts above every possible level, so text without an odd level skips the loop
    // and keeps its order.
    int highest = 0, lowest_odd = ZSS_BIDI_MAX_LEVEL + 2;
    for (int i = 0; i < n; i++) {
        if (w.level[i] > highest) highest = w.level[i];
        if ((w.level[i] % 2) && w.level[i] < lowest_odd) lowest_odd = w.level[i];
    }
    for (int level = highest; level >= lowest_odd; level--) {
        for (int i = 0; i < n;) {
            if (w.level[i] < level) {
                i++;
                continue;
            }
            int e = i;
            while (e + 1 < n && w.level[e + 1] >= level) e++;
            for (int a = i, b = e; a <= b; a++, b--) {
                // Each reversal mirrors the brackets, so one at level 2 is turned twice and ends
                // as it began, while one at level 1 is turned once. In a run of odd length a and b
                // meet on the middle character, which is mirrored but not moved.
                ZssWideChar x = bidi_mirror(w.code[a]), y = bidi_mirror(w.code[b]);
                w.code[a] = y;
                w.code[b] = x;
                uint8_t la = w.level[a];
                w.level[a] = w.level[b];
                w.level[b] = la;
                int8_t ca = w.cat[a];
                w.cat[a] = w.cat[b];
                w.cat[b] = ca;
            }
            // Lowering the run by one joins it to its neighbours at the next level, so the next
            // pass reverses them together.
            for (int k = i; k <= e; k++) w.level[k]--;
            i = e + 1;
        }
    }
    bidi_trace_phase(w, "after reorder_resolved_levels");
}

// The order matters, since each phase rewrites the categories the next one reads: weak types leave
// ON for the neutral phase, which leaves L and R for the implicit levels. zss_bidi_levels stops
// after this, while ZSSbidi_reverse_zssmbs goes on to bidi_reorder.
void bidi_resolve(BidiWork &w) {
    bidi_explicit_levels(w);
    bidi_trace_phase(w, "after resolve_explicit_levels");
    bidi_weak_types(w);
    bidi_neutrals(w);
    bidi_implicit_levels(w);
}

}  // namespace

int ZSSbidi_category(ZssWideChar c) { return bidi_lookup(sTable, sCount, c); }

int ZSSbidi_init(void) {
    // Going back to the default first means that a table built for an earlier locale does not
    // remain when this call returns early.
    sTable = kDefaultTable;
    sCount = kDefaultCount;
    if (bidi_trace()) bidi_dump_table("Default");
    int rtl = ZSSbidi_locale();
    if (!rtl || locale.internal_factor == 4) return rtl;

    // Codes the set does not hold simply keep their default category.
    ZSSsilent(1);
    int count = 0;
    int8_t run_cat = ZSS_BIDI_ON;
    ZssWideChar run_first = 1;
    // ON ranges are not stored, because bidi_lookup already gives ON for a code in no range.
    auto close_run = [&](ZssWideChar last) {
        if (run_cat != ZSS_BIDI_ON && count < 256) sBuilt[count++] = {run_first, last, run_cat};
    };
    // Merges neighbouring codes of equal category, so sBuilt comes out sorted and disjoint. With
    // the default categories, 0x3A (CS) ends the digits and stores 0x30 to 0x39 as EN. setno
    // counts from 1, and a set whose bidi is -1 leaves the default category in place.
    for (ZssWideChar j = 1; j <= 255; j++) {
        int8_t cat = bidi_lookup(kDefaultTable, kDefaultCount, j);
        ZssCharInfo info{};
        if (ZSSextwc_charinfo(&info, j) >= 0 && info.setno >= 1 && info.setno <= locale.set_info_count &&
            locale.set_infos && locale.set_infos[info.setno - 1].bidi != -1)
            cat = int8_t(locale.set_infos[info.setno - 1].bidi);
        if (j == 1) {
            run_cat = cat;
        } else if (cat != run_cat) {
            close_run(j - 1);
            run_cat = cat;
            run_first = j;
        }
    }
    // The last run is still open, as no change of category follows code 255.
    close_run(255);
    ZSSsilent(0);
    sTable = sBuilt;
    sCount = count;
    if (bidi_trace()) bidi_dump_table("Constructed table for BIDI");
    return count;
}

int zss_bidi_levels(const ZssWideChar *codes, int n, uint8_t *levels) {
    auto w = bidi_new_work();
    if (!w) return 0;
    int count = 0;
    // Stops at the first zero code, so the result can be less than n, and `levels` needs room only
    // for the characters counted. A result of 0 means empty input or no work area.
    while (count < n && count < ZSS_BIDI_MAX_CHARS && codes[count]) {
        w->code[count] = codes[count];
        count++;
    }
    w->count = count;
    bidi_resolve(*w);
    std::memcpy(levels, w->level, size_t(count));
    return count;
}

void ZSSbidi_reverse_zssmbs(char *dst, const char *src, int len) {
    if (!dst) return;
    // dst is emptied before src is read, so the two must not be the same buffer; each later early
    // return leaves an empty string.
    dst[0] = 0;
    if (!src || len <= 0) return;
    auto w = bidi_new_work();
    if (!w) return;
    const bool trace = bidi_trace();
    std::string input;
    if (trace) {
        std::fprintf(stderr, "\nbefore ZSSbidi_reverse_zssmbs\n");
        input.assign(src, strnlen(src, size_t(len)));
    }
    // A negative result is treated as empty text. The scan below stops at ZSS_BIDI_MAX_CHARS, so
    // the zero written at code[k] stays inside the array, and any text beyond that length is
    // dropped.
    int count = ZSSmbs_n2wcs_n(w->code, src, len, ZSS_BIDI_MAX_CHARS + 1);
    if (count < 0) count = 0;
    int k = 0;
    while (k < count && k < ZSS_BIDI_MAX_CHARS && w->code[k]) k++;
    w->code[k] = 0;
    w->count = k;
    bidi_resolve(*w);
    bidi_reorder(*w);
    ZSSwcs2mbs(dst, w->code);
    if (trace) {
        std::fprintf(stderr, "Input : %s\n", input.c_str());
        std::fprintf(stderr, "Output: %s\n", dst);
        std::fprintf(stderr, "after ZSSbidi_reverse_zssmbs\n");
    }
}
