// The field editor (see ds_fieldedit.h).
#include "lib/ds_1/ds_fieldedit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/escape.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_width.h"

namespace {

// Event types and key codes the editor reads.
enum : int {
    // These values are compared with word 0 of the event that the next_event callback fills in; a
    // type not listed here falls to the default branch of ds_di_getch and is dropped.
    EV_BUTTON_PRESS = 1,
    EV_KEY_PRESS = 4,
    EV_RESIZE = 6,
    EV_MENU_SELECT = 7,
    EV_DOUBLE_PRESS = 14,
    EV_BUTTON_SELECT = 17,
    EV_BUCKET = 18,
    EV_CHANNEL = 37,
};
// When the field ends on this key, perform_special_key hands back the typed text with
// DS_FIELD_DEBUGGER instead of turning the key into a one-byte answer.
constexpr int KEY_DEBUGGER = 856;

// The yes/no keys entry is not a message: check reads it as the list of accepted characters. The
// "not allowed" text carries one %s, which key_in replaces by searching for it.
const char *default_text(DsFieldText which)
{
    switch (which) {
    case FT_NOT_ALLOWED: return "'%s' is not allowed";
    case FT_EMPTY: return "You have to enter something";
    case FT_YES_NO: return "Please enter Y or N";
    case FT_YES_NO_KEYS: return "yYnN";
    case FT_INTEGER: return "Integer expected";
    case FT_DIGIT: return "Digit expected";
    case FT_TOO_SHORT: return "Too short";
    }
    // A value outside the list gets an empty text, so callers can use the result without a null
    // test.
    return "";
}

// The display's own text wins; a missing callback or a null answer falls back to the built-in
// English text.
const char *fe_text(DsFieldInput *f, DsFieldText which)
{
    const char *t = f->functions->text ? f->functions->text(f, which) : nullptr;
    return t ? t : default_text(which);
}

// ZSS multibyte text to wide characters; an incomplete four-byte
// character at the end is dropped.
std::vector<ZssWideChar> fe_wide(const char *s, size_t n)
{
    std::vector<ZssWideChar> out;
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    // The scan ends at n or at a zero byte, whichever comes first.
    for (size_t i = 0; i < n && u[i];) {
        if (u[i] == ZSS_LEAD) {
            if (i + 3 >= n || !u[i + 1] || !u[i + 2] || !u[i + 3]) break;
            // The lead byte lands in the top eight bits, so a four-byte character is greater than
            // 0xFF. fe_append, fe_bytes and fe_width rely on that to tell it from a single byte.
            out.push_back((ZssWideChar(u[i]) << 24) | (ZssWideChar(u[i + 1]) << 16) | (ZssWideChar(u[i + 2]) << 8) |
                          u[i + 3]);
            i += 4;
        } else {
            out.push_back(u[i++]);
        }
    }
    return out;
}

// A null pointer counts as an empty text.
std::vector<ZssWideChar> fe_wide(const char *s) { return s ? fe_wide(s, std::strlen(s)) : std::vector<ZssWideChar>{}; }

// The inverse of fe_wide: a value up to 0xFF is written as one byte, a larger one as four bytes
// with the highest first.
void fe_append(std::string &out, ZssWideChar c)
{
    if (c <= 0xFF) {
        out.push_back(char(c));
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((c >> shift) & 0xFF));
}

// Converts the characters from up to but not including to; a bound past the end is clipped, so the
// defaults give the whole text.
std::string fe_mbs(const std::vector<ZssWideChar> &w, size_t from = 0, size_t to = SIZE_MAX)
{
    std::string out;
    for (size_t i = from; i < w.size() && i < to; i++) fe_append(out, w[i]);
    return out;
}

int fe_bytes(ZssWideChar c) { return c > 0xFF ? 4 : 1; }
int fe_width(ZssWideChar c)
{
    if (c <= 0xFF) return 1;
    int w = ZSSwc_width(c);
    // A width of zero or less counts as one column, so each character takes up room and the column
    // sums keep growing with the position.
    return w > 0 ? w : 1;
}

int fe_text_bytes(const std::vector<ZssWideChar> &w)
{
    int n = 0;
    for (ZssWideChar c : w) n += fe_bytes(c);
    return n;
}

// Screen columns of the half-open range [from, to). This differs from both the character count and
// the byte count, and the editor limits all three separately.
int fe_text_width(const std::vector<ZssWideChar> &w, size_t from = 0, size_t to = SIZE_MAX)
{
    int n = 0;
    for (size_t i = from; i < w.size() && i < to; i++) n += fe_width(w[i]);
    return n;
}

bool fe_contains(const std::vector<ZssWideChar> &list, ZssWideChar c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

// Only ASCII letters change case; the test also keeps the argument within the range toupper
// accepts.
ZssWideChar fe_upper(ZssWideChar c) { return c < 0x80 ? ZssWideChar(std::toupper(int(c))) : c; }
ZssWideChar fe_lower(ZssWideChar c) { return c < 0x80 ? ZssWideChar(std::tolower(int(c))) : c; }

// The case the options ask for.
ZssWideChar fe_case(const DsFieldInput *f, ZssWideChar c)
{
    // Upper case wins when both options are set.
    if (f->flags & FI_UPPER) return fe_upper(c);
    if (f->flags & FI_LOWER) return fe_lower(c);
    return c;
}

// The two list tests: a character of the forbidden list, and a character
// a non-empty allowed list holds (every character when it is empty).
bool verboden_wc(const DsFieldInput *f, ZssWideChar c) { return fe_contains(f->forbidden, c); }
bool toegestaan_wc(const DsFieldInput *f, ZssWideChar c) { return f->allowed.empty() || fe_contains(f->allowed, c); }

// The forbidden list is the stronger one: a character that stands in both lists is refused.
bool fe_refused(const DsFieldInput *f, ZssWideChar c) { return verboden_wc(f, c) || !toegestaan_wc(f, c); }

// The attribute lets the compiler check the arguments against the format, which is parameter 2
// with its values from parameter 3 on.
void fe_trace(DsFieldInput *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fe_trace(DsFieldInput *f, const char *format, ...)
{
    if (!f->functions->trace) return;
    // fe_shown cuts texts to 1000 bytes, which leaves room for the label around them; vsnprintf
    // cuts longer lines to fit.
    char line[1200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    f->functions->trace(f, line);
}

// A text for the trace: a hidden field's text as one asterisk a character,
// long texts cut.
std::string fe_shown(const DsFieldInput *f, const std::vector<ZssWideChar> &w)
{
    if (f->flags & FI_HIDDEN) return std::string(std::min<size_t>(w.size(), 1000), '*');
    std::string s = fe_mbs(w);
    if (s.size() > 1000) s.resize(1000);
    return s;
}

void fe_beep(DsFieldInput *f)
{
    if (f->functions->beep) f->functions->beep(f);
}

void fe_refresh(DsFieldInput *f)
{
    if (f->functions->refresh) f->functions->refresh(f);
}

void fe_cursor(DsFieldInput *f, int on)
{
    if (f->functions->cursor) f->functions->cursor(f, on);
    // The flag is kept even when there is no cursor callback, because reprint and key_in decide
    // from it whether the cursor has to be switched.
    if (on) f->flags |= FI_CURSOR_SHOWN;
    else f->flags &= ~FI_CURSOR_SHOWN;
}

// Tells the display the keyboard language bit of the field's flags.
void fe_keyboard_language(DsFieldInput *f)
{
    f->kb_lang = (f->flags & FI_KB_LANG) ? 1 : 0;
    if (f->functions->keyboard_language) f->functions->keyboard_language(f, f->kb_lang);
}

void fe_shape(DsFieldInput *f, int shape)
{
    if (f->functions->cursor_shape) f->functions->cursor_shape(f, shape);
}

void fe_message(DsFieldInput *f, const char *text)
{
    if (f->functions->message) f->functions->message(f, text);
}

void fe_warning(DsFieldInput *f, const char *text)
{
    if (f->functions->warning) f->functions->warning(f, text);
}

// Case-insensitive "word" at p.
bool fe_word(const char *p, const char *word)
{
    // Only the text is folded, so the word must be given in upper case. The text's end byte
    // matches no letter, so the comparison stops there and does not read on.
    for (; *word; word++, p++)
        if (std::toupper(static_cast<unsigned char>(*p)) != *word) return false;
    return true;
}

// Clamps to 0..32767: "-5" gives 0, "70000" gives 32767, and a text without digits gives 0.
int fe_number(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v < 0) v = 0;
    if (v > 32767) v = 32767;
    return int(v);
}

}  // namespace

// ------------------------------------------------------------------ options

const char *get_point(char *out, int size, const char *at)
{
    // Set first, so that a missing quote leaves the caller with an empty text rather than the
    // previous value.
    if (size > 0) out[0] = '\0';
    const char *open = std::strchr(at, '\'');
    // Without an opening quote the rest of the options is skipped: the returned end of string
    // stops the caller's loop.
    if (!open) return at + std::strlen(at);
    std::string raw;
    const char *p = open + 1;
    // Counts the unbroken run of backslashes before the current character. A quote after an even
    // number closes the text and one after an odd number belongs to it: 'a\'b' goes on past the
    // second quote, while 'a\\' ends at it.
    int backslashes = 0;
    for (; *p; p++) {
        auto u = static_cast<unsigned char>(*p);
        if (*p == '\'' && backslashes % 2 == 0) break;
        backslashes = *p == '\\' ? backslashes + 1 : 0;
        // A four-byte character is copied whole, so that a later byte of it that equals a quote or
        // a backslash is not read as one.
        if (u == ZSS_LEAD && p[1] && p[2] && p[3]) {
            raw.append(p, 4);
            p += 3;
            continue;
        }
        raw.push_back(*p);
    }
    // An unclosed text ends at the end of the options; the pointer then stays on the end byte and
    // does not step over it.
    const char *next = *p ? p + 1 : p;
    if (size <= 0) return next;
    // The buffer has the raw length plus an end byte, which relies on make_string not writing a
    // longer text than it reads.
    std::string decoded(raw.size() + 1, '\0');
    make_string(raw.c_str(), decoded.data());
    size_t n = std::strlen(decoded.c_str());
    if (n > size_t(size - 1)) {
        n = size_t(size - 1);
        // A four-byte character is never cut in two.
        size_t k = 0;
        // Walks whole characters up to the limit. With size 6 the limit is 5: one single byte and
        // two four-byte characters step k from 0 to 1 to 5, the next step would reach 9, and 5
        // bytes are kept.
        while (k < n) {
            size_t step = static_cast<unsigned char>(decoded[k]) == ZSS_LEAD ? 4 : 1;
            if (k + step > n) break;
            k += step;
        }
        n = k;
    }
    std::memcpy(out, decoded.data(), n);
    out[n] = '\0';
    return next;
}

void init_var_en_lees_tekens(DsFieldInput *f, const char *options)
{
    // Letters that do no more than set one flag. Letters with a value, or that begin a longer
    // word, are handled in the switch below.
    static const struct { char letter; uint32_t flag; } simple[] = {
        {'<', FI_LEFT}, {'>', FI_RIGHT}, {'B', FI_NOT_EMPTY}, {'C', FI_KEEP}, {'E', FI_EXPONENT},
        {'K', FI_LOWER}, {'P', FI_HIDDEN}, {'R', FI_AUTO_END}, {'S', FI_CENTRE}, {'U', FI_UPPER},
        {'X', FI_DISPLAY_ONLY}, {'Y', FI_YES_NO}, {'G', FI_NUMERIC}, {'N', FI_INTEGER},
    };
    char value[1024];
    const char *p = options ? options : "";
    while (*p) {
        // Option letters may be in either case, but the characters inside quotes are taken as they
        // are.
        char c = char(std::toupper(static_cast<unsigned char>(*p)));
        const char *next = p + 1;
        bool done = false;
        for (const auto &s : simple) {
            if (s.letter == c) {
                f->flags |= s.flag;
                done = true;
                break;
            }
        }
        if (!done) {
            switch (c) {
            case '+':
                // "+ABIDI" only permits right-to-left input, and ds_winput_start decides whether
                // to begin that way; "+BIDI" turns it on at once. After any other word just the
                // plus sign is skipped, and its letters are read as options.
                if (fe_word(next, "ABIDI")) {
                    f->flags |= FI_ABIDI;
                    next += 5;
                } else if (fe_word(next, "BIDI")) {
                    f->flags |= FI_KB_LANG | FI_RTL;
                    next += 4;
                }
                break;
            case 'F':
                if (fe_word(next, "ILL")) {
                    // The first character after the next quote becomes the fill, as in FILL'_'.
                    // Without one only the word is skipped, and the fill set by ds_winput_start
                    // stays.
                    const char *quote = std::strchr(next, '\'');
                    if (quote && quote[1]) {
                        f->fill = static_cast<unsigned char>(quote[1]);
                        next = quote + 2;
                        if (*next == '\'') next++;
                    } else {
                        next += 3;
                    }
                } else if (fe_word(next, "ORMAT")) {
                    fe_warning(f, "Warning: old option ignored: FORMAT\n");
                    next += 5;
                } else {
                    // A plain F keeps the point off the list of lead characters, to which it is
                    // otherwise added at the end of this function.
                    f->flags |= FI_NO_POINT;
                }
                break;
            case 'D':
                if (fe_word(next, "FORMAT")) {
                    fe_warning(f, "Warning: old option ignored: DFORMAT\n");
                    next += 6;
                } else {
                    fe_warning(f, "Warning: old option ignored: D\n");
                }
                break;
            case 'L':
                if (fe_word(next, "EN")) {
                    next = get_point(value, int(sizeof value), next + 2);
                    // The number of columns shown; a zero or unreadable value is replaced by the
                    // maximum length after the loop.
                    f->size = fe_number(value);
                } else if (fe_word(next, "IB")) {
                    next = get_point(value, int(sizeof value), next + 2);
                    f->max_bytes = fe_number(value);
                } else {
                    // Repeated options add to the list. A lead character typed at the first
                    // position ends the field, see ds_di_getch.
                    next = get_point(value, int(sizeof value), next);
                    auto w = fe_wide(value);
                    f->lead.insert(f->lead.end(), w.begin(), w.end());
                }
                break;
            case 'M':
                if (fe_word(next, "B")) {
                    f->flags |= FI_MULTIBYTE;
                    next += 1;
                } else if (fe_word(next, "IN")) {
                    fe_warning(f, "Warning: old option ignored: MIN\n");
                    next += 2;
                } else if (fe_word(next, "AX")) {
                    fe_warning(f, "Warning: old option ignored: MAX\n");
                    next += 2;
                }
                break;
            case 'Z':
                if (fe_word(next, "SS")) {
                    f->flags |= FI_MULTIBYTE;
                    next += 2;
                }
                break;
            case 'T':
            case 'V': {
                next = get_point(value, int(sizeof value), next);
                auto w = fe_wide(value);
                // T adds to the allowed characters and V to the forbidden ones; giving either
                // option more than once extends its list.
                auto &list = c == 'T' ? f->allowed : f->forbidden;
                list.insert(list.end(), w.begin(), w.end());
                break;
            }
            default:
                break;   // not an option
            }
        }
        p = next;
    }
    // Done after the loop so that the result does not depend on the order of the options: a number
    // field drops the multibyte and right-to-left flags wherever they were given.
    if (f->flags & (FI_NUMERIC | FI_INTEGER)) f->flags &= ~(FI_MULTIBYTE | FI_KB_LANG | FI_RTL);
    // The visible part is at most as wide as the field: LEN'50' with a maximum length of 20 gives
    // 20.
    if (f->size == 0 || f->size > f->max_length) f->size = f->max_length;
    // The exponent letter has to be added only to a non-empty list, because an empty one already
    // allows everything.
    if ((f->flags & FI_EXPONENT) && !f->allowed.empty()) {
        f->allowed.push_back('e');
        f->allowed.push_back('E');
    }
    if (!(f->flags & FI_NO_POINT)) f->lead.push_back('.');
}

// ------------------------------------------------------------------ starting and ending

void fill_default(DsFieldInput *f)
{
    f->text.clear();
    size_t i = 0;
    // A number may come in padded with blanks on the left, and check would refuse them as
    // non-digits.
    if (f->flags & (FI_NUMERIC | FI_INTEGER))
        while (i < f->initial.size() && f->initial[i] == ' ') i++;
    int bytes = 0;
    for (; i < f->initial.size(); i++) {
        ZssWideChar c = fe_case(f, f->initial[i]);
        // The first refused character ends the default; the characters behind it are dropped too,
        // not closed up over the gap.
        if (fe_refused(f, c)) break;
        // A character is taken whole or not at all: with 6 bytes allowed, a second four-byte
        // character would make 8, so the text stops after the first.
        if (int(f->text.size()) >= f->max_bytes || bytes + fe_bytes(c) > f->max_bytes) break;
        bytes += fe_bytes(c);
        f->text.push_back(c);
    }
    while (int(f->text.size()) > f->min_length && !f->text.empty() && f->text.back() == ' ') f->text.pop_back();
    // The flag stands until update_viewport has worked out the visible part anew and clears it.
    f->flags |= FI_EDITED;
}

// Chooses the answer from end_key. It is 0 when Return ended the field through key_in, and the
// text itself is then the answer; for a lead character such as '.', the answer is that one
// character.
int perform_special_key(DsFieldInput *f, std::string *out)
{
    if (f->end_key == KEY_DEBUGGER) {
        *out = fe_mbs(f->text);
        return DS_FIELD_DEBUGGER;
    }
    if (f->end_key != 0) {
        // The key that ended the field is the answer: its low byte as a
        // one-byte text, so that a key above 255 (a function key) is never
        // taken for the text typed (its byte is 0: the empty text).
        char low = char(f->end_key & 0xFF);
        *out = low ? std::string(1, low) : std::string();
    } else {
        *out = fe_mbs(f->text);
    }
    return DS_FIELD_ENDED;
}

void ds_winput_start(DsFieldInput *f, const DsFieldStart &s)
{
    // These three are the caller's to set before the start; they are saved because the assignment
    // below resets everything else, including text, flags and cursor.
    const DsFieldFunctions *functions = f->functions;
    void *context = f->context;
    int under_debugger = f->under_debugger;
    *f = DsFieldInput{};
    f->functions = functions;
    f->context = context;
    f->under_debugger = under_debugger;
    f->pid = s.pid;
    f->group = s.group;
    f->window = s.window;
    f->main_window = s.main_window;
    f->row = s.row;
    f->column = s.column;
    f->min_length = std::max(0, s.min_length);
    f->max_length = s.max_length;
    f->max_bytes = s.max_bytes;
    // A field with a length shows its extent with a fill character. One without any length gets
    // blanks and room for 132 characters.
    if (s.min_length > 0 || s.max_length > 0) {
        f->fill = s.user_fill ? s.user_fill : '.';
    } else {
        f->fill = ' ';
        f->max_length = 132;
        if (f->max_bytes <= 0) f->max_bytes = 132;
    }
    // Each missing limit is taken from the other, and 132 stands in when both are missing: a
    // minimum of 3 alone gives 132 characters and 132 bytes.
    if (f->max_length <= 0) f->max_length = f->max_bytes > 0 ? f->max_bytes : 132;
    if (f->max_bytes <= 0) f->max_bytes = f->max_length;
    f->insert_mode = s.insert_mode;
    // Holds back the automatic end until add_char has filled the last position, so a default that
    // already fills the field does not end it.
    f->first_key = 1;
    // Must follow the limits and the fill: the options may replace the fill and the byte limit,
    // and the visible size is capped by the maximum length.
    init_var_en_lees_tekens(f, s.options);
    // LIB'0' can bring the byte limit down to 0; one byte keeps the limit below from going
    // negative.
    if (f->max_bytes <= 0) f->max_bytes = 1;
    // The highest position the cursor may take: 10 bytes allow positions 0 to 9, so in a full
    // single-byte text the cursor rests on the last character and not behind it.
    f->limit = f->max_bytes - 1;

    const char *initial = s.initial ? s.initial : "";
    if ((f->flags & (FI_LEFT | FI_RIGHT | FI_CENTRE)) && !(f->flags & FI_DISPLAY_ONLY))
        while (*initial == ' ') initial++;
    f->initial = fe_wide(initial);
    // This cut counts characters; fill_default then applies the byte limit when it copies them to
    // the text.
    if (int(f->initial.size()) > f->max_bytes) f->initial.resize(size_t(f->max_bytes));
    fill_default(f);

    f->ghost_start = s.ghost_start ? s.ghost_start : 171;
    f->ghost_end = s.ghost_end ? s.ghost_end : 187;
    if (s.insert_mode) f->flags |= FI_INSERT;
    // Shape 1 goes with insert mode and shape 2 with overwriting; key_in uses the same pair when
    // the mode is switched.
    fe_shape(f, (f->flags & FI_INSERT) ? 1 : 2);
    if (s.append_mode) f->cursor = std::min(int(f->text.size()), f->limit);
    // A field that may take right-to-left input starts that way when its
    // value is not plain ASCII, or when it is empty and the user writes
    // right to left.
    if ((f->flags & FI_ABIDI) && ZSSbidi_locale()) {
        // For an empty value this test is true, which is why the empty case is asked separately in
        // the condition below.
        bool ascii = std::all_of(f->initial.begin(), f->initial.end(), [](ZssWideChar c) { return c < 0x80; });
        if (!ascii || (f->initial.empty() && s.right_to_left)) f->flags |= FI_KB_LANG | FI_RTL;
    }
    fe_keyboard_language(f);
    // reprint draws from the counts worked out here, so the two calls must keep this order.
    update_viewport(f);
    reprint(f, 0);

    fe_trace(f, "** data.input (pid %d, gid %d, wid %d, line %d, col %d):\n", f->pid, f->group, f->window, f->row,
             f->column);
    fe_trace(f, "\toptions  '%s'\n", s.options ? s.options : "");
    fe_trace(f, "\toinp     '%s'\n", fe_shown(f, f->initial).c_str());
    fe_trace(f, "\tminl     %d\n", f->min_length);
    fe_trace(f, "\tmaxl     %d\n", f->max_length);
    fe_trace(f, "\tmaxbytes %d\n", f->max_bytes);
    fe_trace(f, "\tbytes    %d\n", fe_text_bytes(f->text));
    fe_trace(f, "\tsiz      %d\n", f->size);
    fe_trace(f, "\tflags    %o (octal)\n", unsigned(f->flags));
    if (f->functions->field_object) f->functions->field_object(f, 1);
}

int ds_winput_end(DsFieldInput *f, std::string *out, int step)
{
    // Pairs with the call with 1 at the end of ds_winput_start.
    if (f->functions->field_object) f->functions->field_object(f, 0);
    fe_cursor(f, 0);
    // Goes back to the start of the text, so that the field is left showing its beginning, however
    // far it had been scrolled.
    f->first = 0;
    f->cursor = 0;
    f->flags |= FI_EDITED;
    update_viewport(f);
    // The final print puts blanks where the fill characters stood.
    reprint(f, 1);
    if (f->functions->move) f->functions->move(f, f->row, f->column);
    int result = step;
    // When something other than a key ended the field, the answer is the initial text: what was
    // typed is discarded, and the caller gets the step back unchanged.
    if (step == DS_FIELD_CLICK || step == DS_FIELD_WINDOW_EVENT || step == DS_FIELD_SELECTION ||
        step == DS_FIELD_MESSAGE) {
        *out = fe_mbs(f->initial);
    } else {
        result = perform_special_key(f, out);
    }
    fe_shape(f, 2);
    if (f->functions->keyboard_language) f->functions->keyboard_language(f, 0);
    f->kb_lang = 0;
    // The row of asterisks is a temporary string that lives until the call is over, so its pointer
    // stays valid while the line is formatted.
    fe_trace(f, "\tdinp     '%s'\n", (f->flags & FI_HIDDEN) ? std::string(fe_wide(out->c_str()).size(), '*').c_str()
                                                               : out->c_str());
    // Counts characters, while the next line counts bytes: one four-byte character gives 1 and 4.
    fe_trace(f, "\tnchars   %d\n", int(fe_wide(out->c_str()).size()));
    fe_trace(f, "\toutlen   %d\n", int(out->size()));
    fe_trace(f, "\tghost    %s\n", f->ghost == 1 ? "at end of string" : f->ghost == 2 ? "at start of string" : "not present");
    return result;
}

// ------------------------------------------------------------------ display

void update_viewport(DsFieldInput *f)
{
    // Has to run after each change of text or cursor and before reprint. It settles the cursor
    // first, then the first visible character, then what fits from there.
    f->flags &= ~FI_EDITED;
    int n = int(f->text.size());
    // Position n, just behind the last character, is a valid cursor position.
    if (f->cursor > n) f->cursor = n;
    if (f->cursor < 0) f->cursor = 0;
    if (f->first > f->cursor) f->first = f->cursor;
    if (f->first < 0) f->first = 0;
    // The cursor's own column: its character, or one column behind the text.
    auto upto_cursor = [&](int from) {
        // Example for the loop below: size 5, eight single-column characters, cursor 7. From 0 the
        // need is 7 + 1 = 8 columns; first moves up to 3, where 4 + 1 = 5 fits.
        return fe_text_width(f->text, size_t(from), size_t(f->cursor)) +
               (f->cursor < n ? fe_width(f->text[size_t(f->cursor)]) : 1);
    };
    while (f->first < f->cursor && upto_cursor(f->first) > f->size) f->first++;
    // Free columns at the right, as after a deletion, are filled by scrolling back. With size 5,
    // six characters, cursor 6 and first 4, it moves to 2, which needs 4 + 1 columns; from 1 it
    // would need 6.
    if (fe_text_width(f->text, size_t(f->first)) < f->size) {
        while (f->first > 0) {
            int need = fe_text_width(f->text, size_t(f->first - 1));
            // A cursor behind the text needs a column of its own.
            if (f->cursor >= n) need += 1;
            if (need > f->size) break;
            f->first--;
        }
    }
    f->shown_count = 0;
    f->shown_width = 0;
    f->ghost = 0;
    for (int i = f->first; i < n; i++) {
        int w = fe_width(f->text[size_t(i)]);
        if (f->shown_width + w > f->size) {
            // A two-column character does not fit into one remaining column. It is left out, and
            // the ghost mark tells reprint to fill that column.
            if (f->shown_width < f->size) f->ghost = 1;
            break;
        }
        f->shown_width += w;
        f->shown_count++;
    }
    f->cursor_column = fe_text_width(f->text, size_t(f->first), size_t(f->cursor));
}

void set_cursor_position(DsFieldInput *f)
{
    // Right to left, the position is counted from the right edge: at column 10 with size 20,
    // cursor column 0 stands in column 29. Left to right it stands in column 10.
    int column = (f->flags & FI_RTL) ? f->column + f->size - f->cursor_column - 1 : f->column + f->cursor_column;
    if (f->functions->move) f->functions->move(f, f->row, column);
}

void reprint(DsFieldInput *f, int final)
{
    // A hidden field prints nothing at all, so neither its text nor its length shows.
    if (f->flags & FI_HIDDEN) return;
    // The cursor is off while the line is drawn and comes back on only if it was on before.
    bool shown = f->flags & FI_CURSOR_SHOWN;
    if (shown) fe_cursor(f, 0);
    if (f->functions->move) f->functions->move(f, f->row, f->column);
    // Once the field has ended, blanks replace the fill. This is why key_in clears end_key before
    // it redraws a field that goes on.
    int fill = (final || f->end_key) ? ' ' : f->fill;
    int attribute = 0;
    // The fill characters 'r' and 'u' are not printed: they select a display attribute that is
    // switched on around the print, with blanks as fill.
    if (fill == 'r' || fill == 'u') {
        attribute = fill == 'r' ? 1024 : 2048;
        fill = ' ';
    }
    // Both bounds are clipped to the text, so the iterators stay in range even if the text has
    // become shorter since the counts were made.
    const size_t from = std::min(size_t(std::max(f->first, 0)), f->text.size());
    const size_t to = std::min(from + size_t(std::max(f->shown_count, 0)), f->text.size());
    std::vector<ZssWideChar> visible(f->text.begin() + std::ptrdiff_t(from), f->text.begin() + std::ptrdiff_t(to));
    int width = f->shown_width;
    if (f->ghost == 1 && width < f->size) {
        // The cast keeps the mark within one byte; a negative char would otherwise widen to a
        // large value and be written as four bytes.
        visible.push_back(ZssWideChar(static_cast<unsigned char>(f->ghost_end)));
        width++;
    }
    // The fill reaches the size, but no further than the bytes the field
    // may hold; blanks cover the rest.
    int fill_to = std::min(f->size, std::max(width, f->max_bytes));
    std::string line;
    if (f->flags & FI_RTL) {
        // Right to left the text stands at the right end, read from the
        // right: the left-to-right runs keep their reading order.
        std::vector<ZssWideChar> source = visible, runs(visible.size() + 1, 0);
        // The reversal gets a text closed by a zero; the spare element of the output that goes
        // with it is cut off again below.
        source.push_back(0);
        ZSSfield_reverse_zsswcs(runs.data(), source.data(), int(visible.size()), nullptr);
        runs.resize(visible.size());
        std::reverse(runs.begin(), runs.end());
        // The fill goes before the text here, which pushes the text to the right.
        if (width < fill_to) line.append(size_t(fill_to - width), char(fill));
        line += fe_mbs(runs);
    } else {
        line = fe_mbs(visible);
        if (width < fill_to) line.append(size_t(fill_to - width), char(fill));
    }
    if (attribute && f->functions->attribute) f->functions->attribute(f, attribute, 1);
    if (f->functions->print) f->functions->print(f, line.data(), int(line.size()));
    if (attribute && f->functions->attribute) f->functions->attribute(f, attribute, 0);
    // With size 20, a byte limit of 5 and three columns of text, two fill characters are printed
    // above and 15 blanks follow here.
    int rest = f->size - std::max(width, fill_to);
    if (rest > 0 && f->functions->pad) f->functions->pad(f, ' ', rest);
    // Printing has moved the display's position, so the cursor is put back on its character.
    set_cursor_position(f);
    if (shown) fe_cursor(f, 1);
    if (!(f->flags & FI_DISPLAY_ONLY)) fe_refresh(f);
}

// ------------------------------------------------------------------ editing

int check_push_mode(DsFieldInput *)
{
    // Push mode needs right-to-left input, which this editor does not offer.
    return 0;
}

int add_char(DsFieldInput *f, ZssWideChar c)
{
    check_push_mode(f);
    // The change is made on a copy, so a character that breaks a limit leaves the text as it was.
    std::vector<ZssWideChar> next = f->text;
    bool insert = f->flags & FI_INSERT;
    // Overwriting at the first position replaces the whole default, not just its first character,
    // unless FI_KEEP is set or insert mode is on.
    if (f->cursor == 0 && !(f->flags & FI_KEEP) && !insert) next.clear();
    int n = int(next.size());
    int cursor = f->cursor;
    if (cursor > n) cursor = n;
    if (cursor == n || (!insert && cursor == n - 1)) {
        if (cursor == n) next.push_back(c);
        else next[size_t(cursor)] = c;
    } else if (!insert) {
        next[size_t(cursor)] = c;
    } else {
        // limit is one below the byte limit, so inserting is refused once the text has as many
        // characters as the field has bytes.
        if (n > f->limit) {
            fe_beep(f);
            return 0;
        }
        next.insert(next.begin() + cursor, c);
    }
    // Characters, bytes and columns are each limited. With 6 bytes allowed, adding a four-byte
    // character to "abc" gives 7 bytes and is refused.
    if (int(next.size()) > f->max_bytes || fe_text_bytes(next) > f->max_bytes ||
        fe_text_width(next) > f->max_length) {
        fe_beep(f);
        return 0;
    }
    f->text = std::move(next);
    // At the last position the cursor stays and the automatic end is released. With 3 bytes, "a"
    // and "b" bring the cursor to 2; "c" is stored there, the cursor stays at 2 and first_key
    // becomes 0.
    if (cursor < f->limit) cursor++;
    else f->first_key = 0;
    f->cursor = cursor;
    f->flags |= FI_EDITED;
    return 1;
}

int ds_field_auto_end(const DsFieldInput *f)
{
    // True when the cursor stands on a filled last position. A failed check blocks it until a
    // later check passes, so a refused text is not submitted again by itself.
    return (f->flags & FI_AUTO_END) && !f->first_key && f->cursor == f->limit && f->cursor < int(f->text.size()) &&
           !(f->flags & FI_FAILED);
}

namespace {

// The position in the text of a column inside the field.
int fe_char_at_column(const DsFieldInput *f, int column)
{
    // Counts from the first visible character, so the result takes scrolling into account; either
    // column of a wide character gives that character.
    int at = f->first, used = 0;
    while (at < int(f->text.size())) {
        int w = fe_width(f->text[size_t(at)]);
        if (used + w > column) return at;
        used += w;
        at++;
    }
    // A column behind the text gives its end, but no position beyond the cursor's limit.
    return std::min(int(f->text.size()), f->limit);
}

// The single-byte keys a field takes: 8, 9, 10, 12, 13, 24, 25 and 32 to 255.
constexpr bool key_tab_entry(int c) { return c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 24 || c == 25 || (c >= 32 && c <= 255); }
// Filled at compile time. The index must be 0 to 255, which ds_di_getch ensures by sorting out all
// other codes first.
struct KeyTab {
    bool accepted[256];
    constexpr KeyTab() : accepted{}
    {
        for (int c = 0; c < 256; c++) accepted[c] = key_tab_entry(c);
    }
};
constexpr KeyTab key_tab;

// A press at (x, y), counted from 1 in the field's window, on the field.
bool check_mouse_input(const DsFieldInput *f, int x, int y)
{
    // Row and column count from 0 and the press from 1: column 10 with size 5 accepts x from 11 to
    // 15.
    return y == f->row + 1 && x >= f->column + 1 && x <= f->column + f->size;
}

// Reads the next event (keeps it as the field's last event): GOT_KEY with
// the key in *key, or a step result.
constexpr int GOT_KEY = 0;

int ds_di_getch(DsFieldInput *f, int *key, bool debugger)
{
    int32_t event[12];
    for (;;) {
        // Words that the callback does not fill read as 0 and not as left-overs of the event
        // before.
        std::memset(event, 0, sizeof event);
        // No event yet is a normal result: the state stays in the field, and the caller can call
        // key_in again later.
        if (!f->functions->next_event || !f->functions->next_event(f, event)) return DS_FIELD_WAITING;
        // Kept before the event is judged, so last_event may also hold one that is then skipped.
        std::memcpy(f->last_event, event, sizeof event);
        switch (event[0]) {
        case EV_BUTTON_PRESS:
        case EV_DOUBLE_PRESS: {
            // Presses in other windows are ignored, except under the debugger, where they end the
            // field like a press beside it.
            if (event[2] != f->window && !debugger) continue;
            int x = event[3], y = event[4];
            if (event[0] == EV_BUTTON_PRESS && check_mouse_input(f, x, y)) {
                f->cursor = fe_char_at_column(f, x - f->column - 1);
                update_viewport(f);
                return DS_FIELD_POINTER;
            }
            // A press beside the field, or any double press, counts as Return: key_in checks the
            // text before it lets the field end.
            f->end_key = 13;
            return DS_FIELD_CLICK;
        }
        case EV_KEY_PRESS: {
            int code = event[3];
            bool rtl = f->flags & FI_RTL;
            switch (code) {
            case 512: code = 10; break;
            case 513: code = 11; break;
            // Codes 8 and 12 step back and forward in the text. Right to left, forward is to the
            // left on the screen, so the two keys change places.
            case 514: code = rtl ? 12 : 8; break;
            case 515: code = rtl ? 8 : 12; break;
            // With this bit set in word 4 the key becomes one of the codes that key_in uses for
            // right-to-left handling.
            case 516: if (event[4] & 0x1000) code = 811; break;
            case 554: if (event[4] & 0x1000) code = 810; break;
            case 556: code = 21; break;
            case 557: code = 4; break;
            default: break;
            }
            // Multibyte characters are negative as signed numbers, so they are compared unsigned,
            // and before the range test below, which would take them for keys that end the field.
            if (uint32_t(code) > 0x9AFFFFFFu) {
                if (!(f->flags & FI_MULTIBYTE)) {
                    fe_beep(f);
                    continue;
                }
                *key = code;
                return GOT_KEY;
            }
            // These keys above 255 edit the field in key_in and must be picked out before the next
            // test.
            if (code == 516 || code == 517 || code == 554 || (code >= 810 && code <= 812)) {
                *key = code;
                return GOT_KEY;
            }
            // Any other code outside one byte ends the field and is remembered as the key that did
            // it.
            if (code > 255 || code < 0) {
                f->end_key = code;
                *key = code;
                return DS_FIELD_ENDED;
            }
            // The case is changed before the lists are consulted, so lead, allowed and forbidden
            // characters are compared with the converted one.
            code = int(fe_case(f, ZssWideChar(code)));
            // A lead character ends the field only at the first position, and not when insert mode
            // was switched on during editing in a field set up without it.
            if (f->cursor == 0 && fe_contains(f->lead, ZssWideChar(code)) &&
                !(!f->insert_mode && (f->flags & FI_INSERT))) {
                f->end_key = code;
                *key = code;
                return DS_FIELD_ENDED;
            }
            if (!key_tab.accepted[code]) {
                fe_beep(f);
                fe_refresh(f);
                continue;
            }
            *key = code;
            return GOT_KEY;
        }
        case EV_RESIZE: return DS_FIELD_WINDOW_EVENT;
        case EV_MENU_SELECT: return DS_FIELD_SELECTION;
        case EV_BUTTON_SELECT:
            // Only under the debugger do these buttons leave a key code behind; the step result is
            // the same in both cases.
            if (debugger) {
                int button = event[3];
                if (button == 6 || button == 14) f->end_key = 1027;
                else if (button == 15) f->end_key = 65434;
                else if (button == 16) f->end_key = 65435;
            }
            return DS_FIELD_SELECTION;
        case EV_BUCKET:
        case EV_CHANNEL: return DS_FIELD_MESSAGE;
        default: continue;
        }
    }
}

}  // namespace

int check(DsFieldInput *f, int *position)
{
    // The cursor goes to the fault so that the user can correct it there, and the flag holds back
    // the automatic end.
    auto fail = [&](const char *text, int at) {
        f->flags |= FI_FAILED;
        f->cursor = at;
        if (position) *position = at;
        fe_message(f, text);
        return 0;
    };
    f->cursor = 0;
    f->first = 0;
    f->flags |= FI_EDITED;
    if (position) *position = 0;
    std::vector<ZssWideChar> &t = f->text;
    if (t.empty() && (f->flags & FI_NOT_EMPTY)) return fail(fe_text(f, FT_EMPTY), 0);
    f->flags &= ~FI_FAILED;
    // A single comma passes here, ahead of the number and length tests.
    if (t.size() == 1 && t[0] == ',') return 1;
    if ((f->flags & FI_EXPONENT) && t.size() == 1 && (t[0] == 'e' || t[0] == 'E')) {
        t[0] = 'E';
        return 1;
    }
    if (f->flags & FI_YES_NO) {
        // The keys come from the display's texts, so another language can accept other letters;
        // the answer is stored in upper case, "y" as "Y".
        auto keys = fe_wide(fe_text(f, FT_YES_NO_KEYS));
        if (t.size() != 1 || !fe_contains(keys, t[0])) return fail(fe_text(f, FT_YES_NO), 0);
        t[0] = fe_upper(t[0]);
        return 1;
    }
    // A single character named in the allowed list passes even in a number field or below the
    // minimum length. An empty list names none.
    if (t.size() == 1 && fe_contains(f->allowed, t[0])) return 1;
    int min_length = f->min_length;
    if (f->flags & (FI_NUMERIC | FI_INTEGER)) {
        size_t i = 0;
        if (i < t.size() && t[i] == '-') {
            // The sign does not count towards the minimum: with a minimum of 3, "-12" is too short
            // and "-123" passes.
            min_length++;
            i++;
        }
        bool separator = false;
        for (; i < t.size(); i++) {
            ZssWideChar c = t[i];
            if (c >= '0' && c <= '9') continue;
            if ((c == '.' || c == ',') && (f->flags & FI_INTEGER)) return fail(fe_text(f, FT_INTEGER), int(i));
            // One point or comma is accepted; in "1.2.3" the second one fails at position 3.
            if ((c == '.' || c == ',') && !separator) {
                separator = true;
                continue;
            }
            return fail(fe_text(f, FT_DIGIT), int(i));
        }
    }
    if (f->flags & (FI_LEFT | FI_RIGHT | FI_CENTRE)) {
        size_t from = 0, to = t.size();
        while (from < to && t[from] == ' ') from++;
        while (to > from && t[to - 1] == ' ') to--;
        std::vector<ZssWideChar> core(t.begin() + long(from), t.begin() + long(to));
        int width = fe_text_width(core);
        if (width < f->size) {
            // The padding is limited by the bytes left as well as by the size. With size 10, 8
            // bytes and "abc", room is 8 and pad is 5: all 5 go before the text for right, 2
            // before and 3 after for centre.
            int room = std::min(f->size, f->max_bytes - fe_text_bytes(core) + width);
            int pad = std::max(0, room - width);
            int before = (f->flags & FI_RIGHT) ? pad : (f->flags & FI_CENTRE) ? pad / 2 : 0;
            std::vector<ZssWideChar> out(size_t(before), ' ');
            out.insert(out.end(), core.begin(), core.end());
            out.insert(out.end(), size_t(pad - before), ' ');
            t = std::move(out);
        }
    }
    // Tested after the alignment, so the blanks it added count towards the minimum.
    if (int(t.size()) < min_length) return fail(fe_text(f, FT_TOO_SHORT), 0);
    return 1;
}

// Handles one key or event per call. DS_FIELD_KEY_HANDLED means the field goes on; most other
// results leave it to the caller to wait or to call ds_winput_end.
int key_in(DsFieldInput *f)
{
    if (!(f->flags & FI_CURSOR_SHOWN)) {
        fe_cursor(f, 1);
        fe_refresh(f);
    }
    bool debugger = f->under_debugger;
    int key = 0;
    // A field that is full acts as if Return had been pressed, without reading an event.
    if (ds_field_auto_end(f)) {
        key = 13;
    } else {
        int r = ds_di_getch(f, &key, debugger);
        if (r == DS_FIELD_ENDED) return DS_FIELD_ENDED;
        if (r == DS_FIELD_CLICK) {
            // Cleared while the text is checked, since a field that fails is redrawn and goes on;
            // 13 is set again only when the check passes.
            f->end_key = 0;
            int at = 0;
            if (check(f, &at)) {
                f->end_key = 13;
                return DS_FIELD_CLICK;
            }
            update_viewport(f);
            reprint(f, 0);
            return DS_FIELD_KEY_HANDLED;
        }
        // Waiting, pointer and window results go back without a redraw here.
        if (r != GOT_KEY) return r;
    }
    int n = int(f->text.size());
    switch (key) {
    case 8:
        if (f->cursor > 0) f->cursor--;
        else fe_beep(f);
        break;
    case 12:
        if (f->cursor < n && f->cursor < f->limit) f->cursor++;
        else fe_beep(f);
        break;
    case 10:
    case 13: {
        int at = 0;
        // end_key is still 0 here, so perform_special_key returns the text and not the key.
        if (check(f, &at)) return DS_FIELD_ENDED;
        break;
    }
    case 24:
        // Clearing the field is cutting from the cursor with the cursor at the start, so this
        // falls into the next case.
        f->cursor = 0;
        f->first = 0;
        [[fallthrough]];
    case 9:
        f->text.resize(size_t(std::min(f->cursor, n)));
        f->flags |= FI_EDITED;
        break;
    case 25:
    case 554:
        f->flags ^= FI_INSERT;
        fe_shape(f, (f->flags & FI_INSERT) ? 1 : 2);
        break;
    case 127:
        // Deletes at the cursor; behind the text it takes the last character and steps back; in an
        // empty field it brings the initial text back.
        if (f->cursor < n) {
            f->text.erase(f->text.begin() + f->cursor);
        } else if (n > 0) {
            f->text.pop_back();
            if (f->cursor > 0) f->cursor--;
        } else {
            f->text = f->initial;
            if (int(f->text.size()) > f->max_bytes) f->text.resize(size_t(f->max_bytes));
        }
        f->flags |= FI_EDITED;
        break;
    case 516:
        f->cursor = 0;
        break;
    case 517:
        f->cursor = std::min(n, f->limit);
        break;
    case 810:
        // The keyboard language switches only in a right-to-left field
        // that may take right-to-left input, in a bidirectional locale.
        if (ZSSbidi_locale() && (f->flags & FI_ABIDI) && (f->flags & FI_RTL)) {
            f->flags ^= FI_KB_LANG;
            fe_keyboard_language(f);
        } else {
            fe_beep(f);
        }
        break;
    case 811:
        if (!(f->flags & FI_RTL)) fe_beep(f);
        break;
    case 812:
        // Turning the display round would scramble right-to-left text
        // already typed; the keyboard language follows the direction.
        if (std::none_of(f->text.begin(), f->text.end(), [](ZssWideChar c) { return ZSSisBIDI_wc(c) != 0; })) {
            f->flags ^= FI_RTL;
            if (f->flags & FI_RTL) f->flags |= FI_KB_LANG;
            else f->flags &= ~FI_KB_LANG;
            fe_keyboard_language(f);
            f->flags |= FI_EDITED;
        } else {
            fe_beep(f);
        }
        break;
    default: {
        auto c = ZssWideChar(key);
        // The user gets a message, and the text and cursor stay as they were.
        if (fe_refused(f, c)) {
            std::string one;
            fe_append(one, c);
            // The character is put in by replacement, not by formatting, so a display text without
            // %s is shown unchanged.
            std::string text = fe_text(f, FT_NOT_ALLOWED);
            size_t at = text.find("%s");
            if (at != std::string::npos) text.replace(at, 2, one);
            fe_message(f, text.c_str());
            break;
        }
        // The result is not needed: add_char has already beeped if it refused the character.
        add_char(f, c);
        break;
    }
    }
    // Reached after every handled key, including a Return whose check failed, because that check
    // has moved the cursor to the fault.
    update_viewport(f);
    reprint(f, 0);
    return DS_FIELD_KEY_HANDLED;
}

std::string ds_field_text(const DsFieldInput *f) { return fe_mbs(f->text); }
