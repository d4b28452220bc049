// The scanner: input levels, character classes, tokens, and the two raw
// readers (embedded SQL text and description blocks).
//
// Reading model: `vic.read_pos` points into the text of the top input level.
// `vic_input` never passes the zero byte that ends a level; only the main
// loop (and the preprocessor's skipping) pops a used-up level through
// `vicyacc_wrap`. A name, number or string therefore never runs across the
// end of a level, and a macro expanded at the very end of its caller's text
// is pushed above the used-up caller, so endless self-expansion runs into the
// stack limit instead of looping.
#include "vic/scanner.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/preproc.h"

// Scrambled sources are unscrambled with the security library's scrambler.
#include "lib/security/scramble.h"

// Turns source text into tokens for the parser, and hands out raw text for embedded SQL and
// description blocks. A file or macro text is pushed as a level, vic_lex_token reads characters
// from the top one, gathers words and numbers in vic.token_text and leaves the resulting symbol in
// vic.current_token. A helper that reads one character too many returns it, and its caller puts it
// back with vic_unput before anything else reads. Macros and directives yield no token of their
// own in most cases: they change the input, and the loop reads on.
InputLevel in_st[VIC_INPUT_LEVELS];
// Points one past the top level, so it equals in_st when nothing is pushed and in_st +
// VIC_INPUT_LEVELS when the stack is full.
InputLevel *in_st_ptr = in_st;

// ------------------------------------------------------- character classes

static inline bool vic_is_digit(int c) { return c >= '0' && c <= '9'; }

// The characters a word's fast copy takes, one look-up each: the word
// characters but the multibyte lead byte, whose tail bytes go the
// one-character way; 0, the end of a level, is none of them.
static constexpr std::array<unsigned char, 256> vic_word_fast_chars = [] {
    std::array<unsigned char, 256> t = vic_ident_lower_chars;
    // With the lead byte zeroed, the fast loop in nextw stops in front of it, and the slower loop
    // then copies the byte together with its three tail bytes.
    t[0x9B] = 0;
    return t;
}();
// The fast loop has no separate test for the end of a level; it ends there only because this entry
// is zero.
static_assert(vic_word_fast_chars[0] == 0);

// ------------------------------------------------------------ input levels

int vic_input()
{
    if (!vic.read_pos)
        return 0;
    int c = static_cast<unsigned char>(*vic.read_pos);
    if (c)
        vic.read_pos++;
    return c;
}

// Steps back over the character just read; c is not written back, it only tells whether there was
// one. A 0 never moved the position, so putting it back must not move it either, and callers can
// pass on whatever they read without testing it.
void vic_unput(int c)
{
    if (c && vic.read_pos)
        vic.read_pos--;
}

// The character after the current one, without reading it (0 at level end).
int vic_peek_char()
{
    return vic.read_pos ? static_cast<unsigned char>(*vic.read_pos) : 0;
}

void vic_text_reset()
{
    vic.text_write = vic.token_text;
    vic.token_text[0] = 0;
}

// Appends one character and keeps the text terminated after every step, so token_text can be used
// as a C string at any time. The array needs room for VIC_TEXT_LIMIT characters and the zero. A
// newline only selects the wording of the overflow message.
void vic_store(int c)
{
    if (vic.text_write - vic.token_text >= VIC_TEXT_LIMIT)
        fatal_error(c == '\n' ? "Line buffer overflow while scanning source"
                              : "Text buffer overflow while scanning source");
    *vic.text_write++ = static_cast<char>(c);
    *vic.text_write = 0;
}

static int vic_text_len() { return static_cast<int>(vic.text_write - vic.token_text); }

// Takes ownership of buffer, which vic_pop_level frees, or this method itself when the stack is
// full. A non-null file_name makes a file level, which also saves and restarts the line, file and
// debug state; a macro level keeps counting in the file it is used in.
void push_in_stack(char *buffer, const char *file_name, const char *macro_name)
{
    if (in_st_ptr >= in_st + VIC_INPUT_LEVELS) {
        mal_free(buffer);
        fatal_error("Macro recursion / Preprocessor stack overflow");
    }
    InputLevel *l = in_st_ptr++;
    // The position in the caller's text, where reading goes on once this level is popped.
    l->saved_read_pos = vic.read_pos;
    l->buffer = buffer;
    snprintf(l->saved_macro_name, sizeof l->saved_macro_name, "%s", vic.macro_name);
    l->is_file = file_name != nullptr;
    l->saved_std_include = vic.std_include;
    if (file_name) {
        l->saved_continuation = vic.continuation;
        l->saved_line = vic.line;
        l->saved_debug = vic.debug_switch;
        l->saved_file_symbol = vic.file_symbol;
        snprintf(l->saved_file_name, sizeof l->saved_file_name, "%s", vic.file_name);
        vic.file_symbol = constant(file_name, TOK_STRING_CONST);
        snprintf(vic.file_name, sizeof vic.file_name, "%s", file_name);
        // The text from read_file begins with an added newline, so counting starts at 0 and that
        // newline makes the first real line number 1.
        vic.line = 0;
        vic.continuation = 0;
        vic.debug_switch = 1;
        vic.macro_name[0] = 0;
    } else {
        l->saved_file_symbol = nullptr;
        // With neither a file nor a macro name, as for the empty level, the current macro name
        // stays as it is.
        if (macro_name)
            snprintf(vic.macro_name, sizeof vic.macro_name, "%s", macro_name);
    }
    vic.read_pos = buffer;
}

// Pops the top level and restores what it saved.
static void vic_pop_level()
{
    // The stack must not be empty here; both callers test in_st_ptr > in_st first.
    InputLevel *l = --in_st_ptr;
    mal_free(l->buffer);
    l->buffer = nullptr;
    vic.read_pos = l->saved_read_pos;
    snprintf(vic.macro_name, sizeof vic.macro_name, "%s", l->saved_macro_name);
    vic.std_include = l->saved_std_include;
    // Only file levels saved these fields, so restoring them for a macro level would bring back
    // values left over from an earlier use of the slot.
    if (l->is_file) {
        vic.continuation = l->saved_continuation;
        vic.line = l->saved_line;
        vic.debug_switch = l->saved_debug;
        vic.file_symbol = l->saved_file_symbol;
        snprintf(vic.file_name, sizeof vic.file_name, "%s", l->saved_file_name);
    }
}

// Pops used-up levels until one still has text, and returns that level's next character already
// read, so the caller must use it and not read again. Several levels can go in one call, for
// instance when a macro ended its caller's text. 0 means that no input is left.
int vicyacc_wrap()
{
    while (in_st_ptr > in_st) {
        vic_pop_level();
        int c = vic_input();
        if (c)
            return c;
    }
    // From here vic_input and vic_peek_char return 0 through their null test.
    vic.read_pos = nullptr;
    return 0;
}

// Drops all levels without reading from them. Popping one by one, instead of resetting the
// pointer, frees the buffers and restores the file and line state saved at the bottom.
void vic_reset_input()
{
    while (in_st_ptr > in_st)
        vic_pop_level();
    vic.read_pos = nullptr;
}

// ---------------------------------------------------------------- files

void stripchars(char *text, const char *set)
{
    // Most texts hold none of the characters: find the first before copying.
    char *w = text + strcspn(text, set);
    if (!*w)
        return;
    // One table entry per byte value lets a single pass test each character against the whole set;
    // the text is then closed up in place, which works because w never gets ahead of r.
    bool drop[256] = {};
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(set); *c; c++)
        drop[*c] = true;
    for (char *r = w; *r; r++)
        if (!drop[static_cast<unsigned char>(*r)])
            *w++ = *r;
    *w = 0;
}

// Ends the program when writing the output would destroy the source. It applies only when a
// listing or object is asked for and the output has a name.
void check_overwrite(const char *output, const char *source)
{
    if (!(vic.options & (VIC_OPT_LISTING | VIC_OPT_OBJECT)) || !output || !output[0])
        return;
    struct stat a, b;
    bool refused;
    // When both files exist they are compared by device, inode, size and time, which also
    // recognises one file under two paths. If either cannot be examined, the names decide, and for
    // a listing a source base name of 14 or more characters is refused too.
    if (stat(output, &a) == 0 && stat(source, &b) == 0)
        refused = a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
                  a.st_mtime == b.st_mtime;
    else
        refused = strcmp(output, source) == 0 ||
                  ((vic.options & VIC_OPT_LISTING) && strlen(al_basename(source)) >= 14);
    if (refused) {
        fprintf(stderr, "Object '%s' would overwrite source '%s'\n", output, source);
        exit(1);
    }
}

// The stream of a standard include its search opened, and its path.
static Stream *vic_held_stream = nullptr;
static char vic_held_path[1024];
static char vic_held_resolved[STREAM_FNAME_SIZE];

// Takes over an open stream so that read_file need not search again; a stream still held from
// before is closed. A null s just empties the slot, and path is not looked at then.
void vic_hold_include(Stream *s, const char *path)
{
    if (vic_held_stream)
        sclose(vic_held_stream);
    vic_held_stream = s;
    if (!s)
        return;
    snprintf(vic_held_path, sizeof vic_held_path, "%s", path);
    // The call names no stream, so the resolved path is stored now, before another open can take
    // its place.
    get_last_exploded_fname(vic_held_resolved, sizeof vic_held_resolved);
}

// Returns the whole text of a source in a buffer the caller owns, with a newline added in front
// and a zero behind. Failures to open or read end in fatal_error, so callers do not test for null.
// variant_out may be null; otherwise it needs two bytes and is set only when a numbered variant
// was opened.
char *read_file(const char *name, char *variant_out)
{
    Stream *s = nullptr;
    char logical[512];
    char resolved[STREAM_FNAME_SIZE];
    bool held = false;
    if (vic_held_stream && strcmp(name, vic_held_path) == 0) {
        s = vic_held_stream;
        // Ownership moves to s, which is closed below; clearing the slot keeps vic_hold_include
        // from closing the stream a second time.
        vic_held_stream = nullptr;
        snprintf(resolved, sizeof resolved, "%s", vic_held_resolved);
        held = true;
    } else {
        // A held stream for some other name is closed here, so it cannot outlive the next read.
        vic_hold_include(nullptr, nullptr);
    }
    if (!s && !strchr(name, '/')) {
        if (name[0] != 'i') {
            snprintf(logical, sizeof logical, "{nofdlog}F_SRC:%s", name);
            s = sopen(logical, "r");
        } else {
            // Names beginning with 'i' are tried with a digit added, from the variant's own down
            // to 0. With variant 3, "iabc" is tried as iabc3, iabc2, iabc1 and iabc0, and the
            // first that opens wins. A variant that does not start with a digit counts as 0.
            char first = vic.variant[0] >= '0' && vic.variant[0] <= '9' ? vic.variant[0] : '0';
            for (char d = first; d >= '0' && !s; d--) {
                snprintf(logical, sizeof logical, "{nofdlog}F_SRC:%s%c", name, d);
                s = sopen(logical, "r");
                if (s && variant_out) {
                    variant_out[0] = d;
                    variant_out[1] = 0;
                }
            }
        }
    }
    // The plain name is the last resort for names without a slash and the first attempt for paths.
    if (!s)
        s = sopen(name, "r");
    if (!s) {
        fprintf(stderr, "%s: %s\n", name, strerror(errno));
        fatal_error("Can't open input file '%s'", name);
    }
    if (!held)
        get_last_exploded_fname(resolved, sizeof resolved);
    if (vic.source_name[0] && strcmp(name, vic.source_name) == 0)
        snprintf(vic.main_source_path, sizeof vic.main_source_path, "%s", resolved);
    // The check needs the resolved path, and it runs before any text is read or output written.
    check_overwrite(vic.output_name, resolved);

    // The text goes straight into its buffer, sized from the file when the
    // stream is one (one byte more, so that the end is seen without growing);
    // the buffer grows when more arrives.
    long room = 8192;
    struct stat st;
    int fd = sfileno(s);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < INT_MAX)
        room = long(st.st_size) + 1;
    // The two extra bytes hold the newline in front and the zero behind. A file of 100 bytes gets
    // room 101 and 103 bytes in all: the first read can bring 100, and the next asks for one byte
    // and sees the end without doubling the buffer.
    auto *buf = static_cast<char *>(mal_allocater(room + 2, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    long len = 0;
    int n;
    for (;;) {
        if (len == room) {
            room *= 2;
            buf = static_cast<char *>(mal_realloc(buf, room + 2));
        }
        long want = room - len;
        // The offset of 1 leaves the first byte free for the newline. A read may bring fewer bytes
        // than asked, so only a result of 0 or less ends the loop.
        n = sread_blok(buf + 1 + len, want > INT_MAX ? INT_MAX : int(want), s);
        if (n <= 0)
            break;
        len += n;
    }
    // The error flag has to be read before sclose, since s must not be used afterwards.
    bool failed = n < 0 || (s->flags & STREAM_ERROR);
    sclose(s);
    if (failed) {
        int err = errno;
        mal_free(buf);
        fprintf(stderr, "%s: %s\n", name, strerror(err));
        fatal_error("Can't read input file '%s'", name);
    }
    // A zero byte inside a file would end its level early; it cannot be source text.
    buf[0] = '\n';
    buf[len + 1] = 0;
    // The scrambler works on the file's own bytes only, so body leaves out the newline put in
    // front.
    auto *body = reinterpret_cast<unsigned char *>(buf + 1);
    if (scrptd(body, len)) {
        scrpt(body, len, al_basename(resolved), 2);
    } else {
        stripchars(buf, "\r");
    }
    return buf;
}

// An empty level above a new file, so that reading starts with the first pop.
static void vic_push_empty_level()
{
    // The block holds just its zero byte, so the first read returns 0 at once.
    auto *empty = static_cast<char *>(mal_allocater(1, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    push_in_stack(empty, nullptr, nullptr);
}

// Queues a file for reading without reading any of it. The first vic_input finds the empty level,
// vicyacc_wrap pops it, and the newline in front of the file's text comes out as the first
// character.
void start_file(const char *name)
{
    char variant[2] = {0, 0};
    char *text = read_file(name, variant);
    char shown[300];
    // The digit of the variant that was opened becomes part of the name used in messages; when
    // none was, variant is still empty and the name is unchanged.
    snprintf(shown, sizeof shown, "%s%s", name, variant);
    push_in_stack(text, shown, nullptr);
    vic_push_empty_level();
}

// --------------------------------------------------------------- pieces

int skip_space()
{
    for (;;) {
        int c = vic_input();
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        if (c == '\n' && vic_peek_char() == '^') {
            vic_input();
            // The line number is not raised yet; the main loop adds the joined lines after the
            // statement's last line.
            vic.continuation++;
            continue;
        }
        return c;
    }
}

// Copies the three tail bytes of a multibyte character.
static bool vic_copy_mb_tail()
{
    for (int i = 0; i < 3; i++) {
        int c = vic_input();
        if (!c)
            return false;
        vic_store(c);
    }
    return true;
}

// Reads the rest of a word whose first character the caller has stored, and returns the character
// after it, which the caller must put back. What is stored is the table's value for each
// character, not the character itself. multibyte_first says that the stored one was a lead byte
// whose tail is still unread.
int nextw(int multibyte_first)
{
    if (multibyte_first && !vic_copy_mb_tail())
        fatal_error("Corrupted multibyte character detected");
    int c;
    // The word's characters are copied with the read and write positions in
    // registers; a multibyte character, the end of the level and a text
    // that would overflow go the one-character way.
    if (vic.read_pos) {
        const unsigned char *r = reinterpret_cast<const unsigned char *>(vic.read_pos);
        char *w = vic.text_write;
        char *const limit = vic.token_text + VIC_TEXT_LIMIT;
        unsigned char v;
        // Stopping at limit leaves space for the zero; if the word goes on, vic_store in the loop
        // below raises the overflow error.
        while ((v = vic_word_fast_chars[*r]) != 0 && w < limit) {
            *w++ = static_cast<char>(v);
            r++;
        }
        *w = 0;
        vic.text_write = w;
        vic.read_pos = reinterpret_cast<char *>(const_cast<unsigned char *>(r));
    }
    for (;;) {
        c = vic_input();
        unsigned char v = vic_ident_lower_chars[c];
        if (!c || !v)
            break;
        vic_store(v);
        if (c == 0x9B && !vic_copy_mb_tail())
            fatal_error("Corrupted multibyte character detected");
    }
    // One '$' may close a word and belongs to it; the character after it ends the word whatever it
    // is.
    if (c == '$') {
        vic_store('$');
        c = vic_input();
    }
    vic.text_length = vic_text_len();
    return c;
}

// Appends digits to the text already there and keeps leading zeros, which matter here because it
// reads the part after the decimal point.
int nextd()
{
    int c;
    while (vic_is_digit(c = vic_input()))
        vic_store(c);
    vic.text_length = vic_text_len();
    return c;
}

// Set by nextl when the number it read was hexadecimal.
static bool vic_nextl_hex = false;

// Reads the digits of a number whose first character is `first`, dropping
// leading zeros; a hexadecimal constant is stored as its decimal text.
int nextl(int first)
{
    vic_nextl_hex = false;
    int c = first;
    bool zero = false;
    while (c == '0') {
        zero = true;
        c = vic_input();
    }
    if (zero && (c == 'x' || c == 'X')) {
        char digits[VIC_TEXT_LIMIT + 1];
        int n = 0;
        unsigned long long value = 0;
        bool big = false;
        for (c = vic_input(); isxdigit(c); c = vic_input()) {
            if (n >= VIC_TEXT_LIMIT)
                fatal_error("Text buffer overflow while scanning source");
            digits[n++] = static_cast<char>(c);
            value = value * 16 + (vic_is_digit(c) ? c - '0' : (tolower(c) - 'a' + 10));
            // Holding the value at 2147483648 once it is too large keeps a long run of digits from
            // overflowing 64 bits: the next step multiplies that by 16 and is cut back again.
            if (value > 2147483647ull)
                big = true, value = 2147483648ull;
        }
        digits[n] = 0;
        if (big) {
            error("Hexadecimal constant: '%s' cannot be converted to long.", digits);
            // After the error the constant stands as 0, so the parser still gets a token.
            value = 0;
        }
        vic_text_reset();
        char text[16];
        snprintf(text, sizeof text, "%llu", value);
        for (char *p = text; *p; p++)
            vic_store(*p);
        vic.text_length = vic_text_len();
        vic_nextl_hex = true;
        return c;
    }
    // The zeros were dropped in the loop above; if no digit follows, one has to be put back, so
    // that "0" and the start of "0.5" are not empty.
    if (zero && !vic_is_digit(c))
        vic_store('0');
    while (vic_is_digit(c)) {
        vic_store(c);
        c = vic_input();
    }
    vic.text_length = vic_text_len();
    return c;
}

// Appends text up to stop, a newline or the end of the level, and returns which of them ended it.
// That character is consumed but not stored. A newline followed by cont is joined instead of
// ending the text, and a cont of 0 turns joining off. The text is not reset here, so the caller
// does that.
int read_to_char_ext(int stop, int cont)
{
    for (;;) {
        int c = vic_input();
        if (c == 0 || c == stop)
            return c;
        if (c == '\n') {
            if (cont && vic_peek_char() == cont) {
                vic_input();
                vic.continuation++;
                if (vic_text_len() >= VIC_TEXT_LIMIT)
                    fatal_error("Line buffer overflow while scanning source");
                // A joined line leaves one space between its parts, except inside a quoted string,
                // where the parts meet directly.
                if (stop != '"')
                    vic_store(' ');
                continue;
            }
            return c;
        }
        vic_store(c);
    }
}

int read_to_char(int stop) { return read_to_char_ext(stop, '^'); }
// Returns the newline it consumed, or 0. Callers put the newline back so that it is still counted,
// and so that a '^' after it continues the statement even when the line ended in a comment.
int skip_comment()
{
    int c;
    while ((c = vic_input()) && c != '\n') {
    }
    return c;
}

// ----------------------------------------------------------------- names

static CompilerSymbol *vic_set_token(CompilerSymbol *s)
{
    vic.current_token = s;
    return s;
}

// Resolves the word in token_text. 1 means vic.current_token is set; 0 means the word was a macro
// whose text is now the input, so the caller must scan on. A name that is not found is created, so
// a word always gives one of these two results.
int test_word()
{
    const char *name = vic.token_text;
    CompilerSymbol *first = vic_hash_first(name);
    CompilerSymbol *global = first ? lookflags_pd(nullptr, first, vic.lookup_class) : nullptr;
    vic.last_found = global;
    // These global symbols are settled before the current scope is searched, so a local name
    // cannot hide them.
    if (global && (global->flags & (KEYWORD | FUNCTION | MACRO | DOMA))) {
        if (global->flags & MACRO) {
            expand_macro(global);
            return 0;
        }
        vic_set_token(global);
        return 1;
    }
    CompilerSymbol *s = vic.current_scope ? lookflags_pd(vic.current_scope, first, vic.lookup_class)
                                          : global;
    if (s) {
        vic_set_token(s);
        return 1;
    }
    if (vic.lookup_class == VIC_LOOKUP_LABELS) {
        s = addsymbol_pd(vic.current_scope, name, LABEL_NAME, TOK_LABEL, first);
    } else if (global && global->token == TOK_ENUM_CONST) {
        // An enumeration constant resolved once is a global constant: every
        // later use is that symbol, which alone carries the constant's value.
        s = global;
    } else if (global) {
        // A global variable found from inside a scope gets a copy there. USED and DECLARED are
        // cleared so that they record what happens in this scope, not elsewhere.
        s = copy_symbol(vic.current_scope, global);
        s->flags &= ~(USED | DECLARED);
    } else {
        s = addsymbol_pd(vic.current_scope, name, IDENT, TOK_NAME, first);
        // The test is an optional hook. A name it accepts becomes a function without an owner, so
        // it does not stay bound to the scope where it was first seen.
        if (vic_function_name_test && vic_function_name_test(name)) {
            s->token = TOK_FUNCTION;
            s->flags = FUNCTION;
            vic_set_owner(s, nullptr);
        }
        size_t n = strlen(name);
        // A name ending in '$' is a string variable, unless the hook above has just made it a
        // function.
        if (n && name[n - 1] == '$' && !(s->flags & FUNCTION))
            s->flags |= STRING;
    }
    vic_set_token(s);
    return 1;
}

// Looks the text up as a label; the scanner's lookup class is restored.
static int vic_label_word()
{
    // test_word reads the lookup class from vic, so the class is switched around the call instead
    // of being passed.
    uint32_t saved = vic.lookup_class;
    vic.lookup_class = VIC_LOOKUP_LABELS;
    int r = test_word();
    vic.lookup_class = saved;
    return r;
}

// --------------------------------------------------------------- numbers

// Scans a number starting with c. Returns 1 with the token set, 0 when the
// number was dropped after an error (scanning goes on).
static int vic_number(int c, bool first_of_line)
{
    vic_text_reset();
    if (c == '.') {
        // The text after a leading dot decides: "..." is the ellipsis token, ".5" a double
        // constant, and two dots with anything else an error that still yields a token.
        int d = vic_input();
        if (d == '.') {
            int e = vic_input();
            if (e == '.') {
                vic_set_token(&p_ellips);
                return 1;
            }
            error("Illegal char ASCII: %c (%d)", isprint(e) ? e : ' ', e);
            vic_set_token(&p_any);
            return 1;
        }
        if (!vic_is_digit(d)) {
            vic_unput(d);
            error("Digit(s) expected after '.'");
            return 0;
        }
        vic_store('.');
        vic_store(d);
        c = nextd();
    } else {
        c = nextl(c);
        if (vic_nextl_hex) {   // stands as a long constant of its decimal text
            vic_unput(c);
            vic_set_token(constant(vic.token_text, TOK_LONG_CONST));
            return 1;
        }
        int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (lower != '.' && lower != 'e') {
            // A whole number is a label when a colon follows it at the start of a line, or when
            // the parser is looking up labels; it then goes through the symbol table like a name.
            if ((c == ':' && first_of_line) || vic.lookup_class == VIC_LOOKUP_LABELS) {
                vic_unput(c);
                return vic_label_word();
            }
            vic_unput(c);
            int n = vic_text_len();
            // Leading zeros are gone, so up to 9 digits always fit and more than 10 never do; only
            // 10 digits depend on the value. After a minus token the limit is one higher, so
            // 2147483648 passes there and is reported elsewhere. The constant is made even after
            // the error.
            if (n > 8) {
                bool negative = vic.current_token == &p_sub;
                unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
                if (n > 10 || strtoull(vic.token_text, nullptr, 10) > limit) {
                    if (negative)
                        error("Long constant '-%s' too large (MAX %d).", vic.token_text, int(-2147483647 - 1));
                    else
                        error("Long constant '%s' too large (MAX %d).", vic.token_text, 2147483647);
                }
            }
            vic_set_token(constant(vic.token_text, TOK_LONG_CONST));
            return 1;
        }
        if (c == '.') {
            int d = vic_input();
            if (!vic_is_digit(d)) {
                vic_unput(d);
                error("Digit(s) expected after '.'");
                return 0;
            }
            vic_store('.');
            vic_store(d);
            c = nextd();
        }
    }
    if (c == 'e' || c == 'E') {
        // The exponent sign is stored in lower case, so 1E5 and 1e5 give the same text.
        vic_store('e');
        c = vic_input();
        if (c == '+' || c == '-') {
            vic_store(c);
            c = vic_input();
        }
        if (!vic_is_digit(c)) {
            vic_unput(c);
            error("Digit(s) expected in exponent");
            return 0;
        }
        int exponent = 0, digits = 0;
        // At most three digits are taken, so the exponent stays below 1000. The check below
        // ignores the sign: 1e-308 is reported like 1e308, and the constant is still made.
        while (vic_is_digit(c) && digits < 3) {
            vic_store(c);
            exponent = exponent * 10 + (c - '0');
            digits++;
            c = vic_input();
        }
        if (digits == 3 && exponent > 307)
            error("Exponent too large (Max. 307).");
    }
    vic_unput(c);
    vic_set_token(constant(vic.token_text, TOK_DOUBLE_CONST));
    return 1;
}

// --------------------------------------------------------------- strings

// Reads a string after its opening quote. 1 with the token set; 0 after the
// unclosed-string error (the rest of the line is scanned on).
static int vic_string()
{
    vic_text_reset();
    for (;;) {
        int c = vic_input();
        if (c == '"') {
            // A doubled quote stands for one, so "a""b" gives a"b. Any other character after the
            // quote is put back and the string ends.
            int d = vic_input();
            if (d == '"') {
                vic_store('"');
                continue;
            }
            vic_unput(d);
            break;
        }
        // The lines are joined with nothing between them, unlike the space that read_to_char and
        // vicyacc_scan leave.
        if (c == '\n' && vic_peek_char() == '^') {
            vic_input();
            vic.continuation++;
            if (vic_text_len() >= VIC_TEXT_LIMIT)
                fatal_error("Line buffer overflow while scanning source");
            continue;
        }
        if (c == '\n' || c == 0) {
            // The newline stays unread so that the main loop counts the line and sees the start of
            // the next one.
            vic_unput(c);
            error("'\"' expected at end of string.");
            return 0;
        }
        vic_store(c);
        // The tail bytes are copied without being examined, so one that equals a quote or a
        // newline does not end the string.
        if (c == 0x9B && !vic_copy_mb_tail())
            error("Corrupted multibyte character detected");
    }
    vic_set_token(constant(vic.token_text, TOK_STRING_CONST));
    return 1;
}

// ------------------------------------------------------------ directives

// Reads the argument of a conditional directive: the rest of the line up
// to a '|' comment, '^' lines joined, into cond_argument.
void vic_read_cond_argument()
{
    vic_text_reset();
    // A '|' between quotes is part of the argument and must not start a comment.
    bool in_string = false;
    for (;;) {
        int c = vic_input();
        if (c == 0)
            break;
        if (c == '\n') {
            if (vic_peek_char() == '^') {
                vic_input();
                vic.continuation++;
                vic_store(' ');
                continue;
            }
            // The line end is left for the main loop, which counts it and marks the start of the
            // next line.
            vic_unput(c);
            break;
        }
        if (c == '"')
            in_string = !in_string;
        if (c == '|' && !in_string) {
            vic_unput(skip_comment());
            break;
        }
        vic_store(c);
    }
    const char *b = vic.token_text;
    while (*b == ' ' || *b == '\t')
        b++;
    // token_text is only a work area here, and the next word overwrites it, so the trimmed
    // argument is copied out.
    snprintf(cond_argument, VIC_TOKEN_TEXT_SIZE, "%s", b);
    size_t n = strlen(cond_argument);
    while (n && (cond_argument[n - 1] == ' ' || cond_argument[n - 1] == '\t'))
        cond_argument[--n] = 0;
    vic_text_reset();
}

// Conditional kinds share one number range with the others, so the COND_ values must stay within 1
// to 16: 3 + COND_ must not reach down to 3 or up to 20.
struct VicDirective {
    const char *word;
    int kind;   // 0 define, 1 undef, 2 include, 3 pragma, 4+ conditional (kind - 3), 20+ token
};
static const VicDirective vic_directives[] = {
    {"define", 0}, {"undef", 1}, {"include", 2}, {"pragma", 3},
    {"if", 3 + COND_IF}, {"ifdef", 3 + COND_IFDEF}, {"ifndef", 3 + COND_IFNDEF},
    {"elif", 3 + COND_ELIF}, {"else", 3 + COND_ELSE}, {"endif", 3 + COND_ENDIF},
    {"ident", 20}, {"context_on", 21}, {"context_off", 22},
};

// The comparison is exact. vic_directive passes a word already mapped through the character
// tables; an unknown word gives -1.
int vic_directive_kind(const char *word)
{
    for (const VicDirective &d : vic_directives)
        if (strcmp(d.word, word) == 0)
            return d.kind;
    return -1;
}

// Handles a directive after '#'; returns 1 with a token set, 0 to scan on.
static int vic_directive()
{
    // Kept so that the word after '#' can be read again as ordinary tokens when it names no
    // directive.
    char *word_start = vic.read_pos;
    int c = vic_input();
    // The word must follow '#' directly; a space, for example, makes '#' a token by itself.
    if (!vic_alpha_lower_chars[c] || c == 0x9B) {
        vic_unput(c);
        vic_set_token(&p_line);
        return 1;
    }
    vic_text_reset();
    vic_store(vic_alpha_lower_chars[c]);
    c = nextw(0);
    // The handlers below read on from the current position, so the character after the word has to
    // be back in place first.
    vic_unput(c);
    int kind = vic_directive_kind(vic.token_text);
    vic_text_reset();
    switch (kind) {
    case 0: vic_unput(define_macro()); return 0;
    case 1: vic_unput(undef_macro()); return 0;
    // Nothing is put back here, unlike with the neighbours, which return the last character they
    // read.
    case 2: include_file(); return 0;
    case 3: vic_unput(read_pragma()); return 0;
    case 20: vic_set_token(&p_ident); return 1;
    case 21: vic_set_token(&p_conton); return 1;
    case 22: vic_set_token(&p_contoff); return 1;
    case -1:
        vic.read_pos = word_start;
        vic_set_token(&p_line);
        return 1;
    default:
        if (kind - 3 != COND_ELSE && kind - 3 != COND_ENDIF)
            vic_read_cond_argument();
        else
            cond_argument[0] = 0;
        preprocess(kind - 3);
        return 0;
    }
}

// ------------------------------------------------------------- main loop

// The characters that are a token by themselves, and their operator records.
static constexpr std::array<CompilerSymbol *, 256> vic_single_char_tokens = [] {
    std::array<CompilerSymbol *, 256> t{};
    t['&'] = &p_cat;
    t['('] = &p_lp;
    t[')'] = &p_rp;
    t['*'] = &p_mul;
    t['+'] = &p_add;
    t[','] = &p_comma;
    t['-'] = &p_sub;
    t['/'] = &p_div;
    t[':'] = &p_colon;
    t[';'] = &p_semcol;
    t['?'] = &p_quest;
    t['['] = &p_ls;
    t['\\'] = &p_mod;
    t[']'] = &p_rs;
    t['{'] = &p_lb;
    t['}'] = &p_rb;
    return t;
}();

// vic.lex_debug is needed in either mode. The second mode also leaves out standard includes and
// anything read while vic.output_on is off.
bool vic_pre_output_on()
{
    return vic.lex_debug && ((vic.options & VIC_OPT_PREPROC) ||
                             ((vic.options & VIC_OPT_PREPROC_NOSTD) && vic.output_on && !vic.std_include));
}

static void vic_apply_pending_lines()
{
    while (vic.continuation < 0) {
        vic.line++;
        vic.continuation++;
    }
}

// Reads until something forms a token and returns its number, or 0 at the end of all input. The
// symbol itself is in vic.current_token. Helpers that return 0 have changed the input or dropped a
// faulty piece, and the loop just goes round again.
static int32_t vic_lex_token()
{
    for (;;) {
        vic_apply_pending_lines();
        int c = vic_input();
        if (c == 0) {
            c = vicyacc_wrap();
            if (c == 0) {
                vic_set_token(&p_eof);
                return 0;
            }
        }
        vic.current_char = c;
        // Whether the preprocessor output echoes the character is asked only
        // where a character can be echoed: most are not.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (vic_pre_output_on()) {
                putchar(c);
                continue;
            }
            // Indentation comes in runs: the rest of the run is passed over
            // here instead of once round the loop per character.
            for (int d; (d = vic_peek_char()) == ' ' || d == '\t' || d == '\r';) {
                vic.read_pos++;
                vic.current_char = d;
            }
            continue;
        }
        if (c == '\n') {
            bool echo = vic_pre_output_on();
            if (echo)
                putchar(c);
            if (vic_peek_char() == '^') {
                vic_input();
                vic.continuation++;
                if (echo)
                    putchar('^');
                continue;
            }
            vic.line++;
            // The next non-blank character lowers this to 1 and counts as first in the line; the
            // one that starts the following token lowers it to 0. Blanks are handled earlier and
            // do not use it up, so an indented '#' is still a directive.
            vic.line_start = 2;
            // The negative sign tells vic_apply_pending_lines that the statement is over and its
            // joined lines may be counted.
            if (vic.continuation > 0)
                vic.continuation = -vic.continuation;
            continue;
        }
        if (vic.line_start > 0)
            vic.line_start--;
        bool first = vic.line_start != 0;
        if (c == '|') {
            if (vic_pre_output_on() && (vic.options & VIC_OPT_PREPROC_NOSTD)) {
                putchar('|');
                int d;
                while ((d = vic_input()) && d != '\n')
                    putchar(d);
                vic_unput(d);
                continue;
            }
            vic_unput(skip_comment());
            continue;
        }
        if (vic_alpha_lower_chars[c]) {
            vic_text_reset();
            vic_store(vic_alpha_lower_chars[c]);
            int d = nextw(c == 0x9B);
            // A first word followed by a colon is a label, except right after '?', where the colon
            // belongs to the conditional expression. The colon is put back and comes out as a
            // token of its own.
            if (d == ':' && first && vic.current_token != &p_quest) {
                vic_unput(d);
                if (vic_label_word())
                    return vic.current_token->token;
                continue;   // a macro: its text is read first
            }
            vic_unput(d);
            if (test_word())
                return vic.current_token->token;
            continue;
        }
        if (vic_digit_dot_chars[c]) {
            if (vic_number(c, first))
                return vic.current_token->token;
            continue;
        }
        if (c == '"') {
            if (vic_string())
                return vic.current_token->token;
            continue;
        }
        // A character that is a token by itself is found in its table, not
        // through a jump that depends on the character.
        if (CompilerSymbol *single = vic_single_char_tokens[static_cast<unsigned char>(c)]) {
            vic_set_token(single);
            return single->token;
        }
        CompilerSymbol *t = nullptr;
        switch (c) {
        case '<': {
            int d = vic_input();
            if (d == '=') t = &p_le;
            else if (d == '>') t = &p_ne;
            else { vic_unput(d); t = &p_lt; }
            break;
        }
        case '>': {
            int d = vic_input();
            if (d == '=') t = &p_ge;
            else if (d == '<') t = &p_ne;
            else { vic_unput(d); t = &p_gt; }
            break;
        }
        // Both orders of the two-character operators are accepted: => and =< mean the same as >=
        // and <=, and >< the same as <>.
        case '=': {
            int d = vic_input();
            if (d == '>') t = &p_ge;
            else if (d == '<') t = &p_le;
            else { vic_unput(d); t = &p_eq; }
            break;
        }
        case '#':
            if (first) {
                if (vic_directive())
                    return vic.current_token->token;
                continue;
            }
            t = &p_line;
            break;
        default:
            error("Illegal char ASCII: %c (%d)", isprint(c) ? c : ' ', c);
            // The character is reported but still yields a token, so the parser decides how to go
            // on.
            t = &p_any;
            break;
        }
        vic_set_token(t);
        return t->token;
    }
}

int32_t vicyacc_lex()
{
    int32_t token = vic_lex_token();
    if (vic.lex_debug)
        print_token();
    return token;
}

// ------------------------------------------------------- raw SQL text

int32_t vicyacc_scan(char *buffer, int size, int low, int high)
{
    int n = 0;
    auto put = [&](int c) -> bool {
        if (n >= size)
            return false;
        buffer[n++] = static_cast<char>(c);
        return true;
    };
    for (;;) {
        vic_apply_pending_lines();
        int c = vic_input();
        if (c == 0) {
            c = vicyacc_wrap();
            if (c == 0) {
                vic_set_token(&p_eof);
                if (n < size) buffer[n] = 0;
                return 0;
            }
        }
        if (c == '\n') {
            if (vic_peek_char() == '^') {
                vic_input();
                vic.continuation++;
                if (!put(' ')) return -1;
                continue;
            }
            vic.line++;
            vic.line_start = 2;
            if (vic.continuation > 0)
                vic.continuation = -vic.continuation;
            if (!put('\n')) return -1;
            continue;
        }
        if (c == '|') {
            // Comments are left out of the copied text, but their newline is put back and copied.
            vic_unput(skip_comment());
            continue;
        }
        if (vic_alpha_lower_chars[c]) {
            vic_text_reset();
            vic_store(vic_alpha_lower_chars[c]);
            vic_unput(nextw(c == 0x9B));
            // Only global symbols are looked up and none is created, so SQL names do not enter the
            // symbol table. Macros are still expanded, and their text is copied in turn.
            CompilerSymbol *first = vic_hash_first(vic.token_text);
            CompilerSymbol *g = first ? lookflags_pd(nullptr, first, VIC_LOOKUP_NAMES) : nullptr;
            if (g && (g->flags & MACRO)) {
                expand_macro(g);
                continue;
            }
            if (g && (g->flags & KEYWORD) && g->token >= low && g->token <= high) {
                vic_set_token(g);
                if (n < size) buffer[n] = 0;
                return g->token;
            }
            // The word is copied as token_text holds it, so it has been through the lower-case
            // table.
            for (const char *p = vic.token_text; *p; p++)
                if (!put(*p)) return -1;
            continue;
        }
        if (c == '"') {
            if (!put('"')) return -1;
            // Strings are copied with their quotes and doubled quotes intact; words, macros and
            // '|' inside them are not acted on. A newline ends an unclosed string and goes back to
            // the outer loop to be counted.
            for (;;) {
                int d = vic_input();
                if (d == 0 || d == '\n') {
                    vic_unput(d);
                    break;
                }
                if (!put(d)) return -1;
                if (d == '"') {
                    if (vic_peek_char() == '"') {
                        vic_input();
                        if (!put('"')) return -1;
                        continue;
                    }
                    break;
                }
            }
            continue;
        }
        if (!put(c)) return -1;
    }
}

// --------------------------------------------------------- description blocks

char *read_description(int kind)
{
    const char *closing = kind == 0 ? "enddllusage" : "endfunctionusage";
    const char *opening = kind == 0 ? "dllusage" : "functionusage";
    int start_line = vic.line;
    std::string text;
    for (;;) {
        char *line_start = vic.read_pos;
        // A block must end in the level where it began; the end of that level is an error, not a
        // reason to pop it.
        if (!line_start || !*line_start) {
            error("Missing '%s' for '%s' at line %d.", closing, opening, start_line);
            return nullptr;
        }
        char *end = strchr(line_start, '\n');
        size_t len = end ? size_t(end - line_start) : strlen(line_start);
        std::string line(line_start, len);
        size_t b = line.find_first_not_of(" \t");
        std::string word;
        if (b != std::string::npos) {
            size_t e = b;
            while (e < line.size() && vic_ident_lower_chars[static_cast<unsigned char>(line[e])])
                e++;
            for (size_t i = b; i < e; i++)
                word += static_cast<char>(vic_ident_lower_chars[static_cast<unsigned char>(line[i])]);
        }
        if (word == closing) {
            // The position stops at that line's newline, which the main loop then reads and
            // counts.
            vic.read_pos = line_start + len;   // the closing word's line is skipped
            char *out = mal_strsave(text.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
            return out;
        }
        // Another opening word shows that the closing one was forgotten. The position still stands
        // at the start of that line, so the new block is scanned normally.
        if (word == "dllusage" || word == "functionusage") {
            error("Missing '%s' for '%s' at line %d.", closing, opening, start_line);
            return nullptr;
        }
        text.append(line_start, len);
        text += '\n';
        vic.read_pos = line_start + len;
        if (*vic.read_pos == '\n') {
            vic.read_pos++;
            // These newlines never reach the main loop, so they have to be counted here.
            vic.line++;
        }
    }
}

// ------------------------------------------------ token trace (vic_pre)

static const char *vic_shown_text(const CompilerSymbol *t)
{
    return t && t->name ? t->name : "";
}

void token_do_header()
{
    printf("\n----------- %s(%d) ---------\n", vic.file_name, vic.line);
    vic.last_line_shown = vic.line;
    // Remembered so that print_token writes a new heading only when the line or file has changed.
    vic.last_file_shown = vic.file_symbol ? vic.file_symbol->name : nullptr;
}

void print_token()
{
    const CompilerSymbol *t = vic.current_token;
    const char *file = vic.file_symbol ? vic.file_symbol->name : nullptr;
    if (vic.options & VIC_OPT_TOKENS) {
        if (vic.line != vic.last_line_shown || file != vic.last_file_shown)
            token_do_header();
        // Symbols are shown by the low 32 bits of their address, enough to see in the trace
        // whether two entries are the same one.
        auto id = [](const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); };
        printf("%3d -- %-20.20s %11u %11u %11u %11u %s\n", t ? t->token : 0, vic_shown_text(t),
               id(vic.last_found), id(t), id(vic.global_scope), id(vic.current_scope),
               vic_shown_text(t));
    }
    // The end token has number 0 and is not written to the preprocessor output.
    if (vic_pre_output_on() && t && t->token) {
        // The names are compared as pointers. Going back to an including file restores its symbol
        // and so changes the pointer, which gives a new line marker.
        if (file != vic.last_output_file) {
            printf("\n# %d \"%s\"\n", vic.line, vic.file_name);
            vic.last_output_file = file;
        }
        // The constant's text was stored without its quotes, so they are added again.
        if (t->token == TOK_STRING_CONST)
            printf("\"%s\"", t->name);
        else
            printf("%s", t->name);
    }
}
