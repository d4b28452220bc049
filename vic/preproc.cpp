// The preprocessor: includes, macros, conditionals and pragmas.
//
// Directive handlers are called by the scanner with the read position right
// after the directive word; each reads what belongs to its directive and
// gives back the character that ended it, which the scanner reads on.
// Macro records are made unlinked (new_macro_symbol) and enter the symbol
// table only through install_macro, which also settles redefinitions.
#include "vic/preproc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/scanner.h"

// Entries below cond_count are the open conditionals, innermost last. pp_conditional alone pushes
// and pops them, and pp_active looks only at the last one.
ConditionalLevel cond_stack[VIC_COND_LEVELS];
int cond_count = 0;
// Text after #if, #ifdef, #ifndef or #elif, which pp_evaluate reads. It has to be filled before
// pp_conditional runs for one of these kinds; an empty text is reported as a missing argument.
char cond_argument[VIC_TOKEN_TEXT_SIZE];
// Optional listener for names the source uses. It is tested before each call, receives kind 1 for
// a quoted include and otherwise the number from pp_used_kinds.
void (*vic_where_used_hook)(int kind, const char *name) = nullptr;

// Shared by the macro records, their body texts and the expansion texts, so destroy_macro and
// pp_free_parts can release what they own with mal_free.
static constexpr int PP_ALLOC = MAL_FLAG_OWN | MAL_FLAG_HEADER;

// Returns a terminated copy that belongs to the caller. The length comes from the string object,
// so an empty text still yields a one-byte allocation holding the terminator.
static char *pp_strsave(const std::string &text)
{
    auto *p = static_cast<char *>(mal_allocater(long(text.size()) + 1, PP_ALLOC, 0));
    memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    return p;
}

// ------------------------------------------------------------- include

void build_include_search_list(const char *dash_i_texts)
{
    // The -I text comes first, so its directories are searched before the standard ones. It is
    // joined to the first standard directory without a separator, so a non-empty text must bring
    // its own closing ':'. The two standard entries have to stay last: explode_system_include
    // recognises them by position.
    const char *release = get_release();
    std::string all = std::string(dash_i_texts ? dash_i_texts : "") + "${VSE}/include" + release +
                      ":${VSE_REM}!${VSE}/include" + release;
    ArgList list = fill_arglist(vic.include_list, VIC_MAX_INCLUDE_DIRS, vic.include_text,
                                sizeof vic.include_text, const_cast<char *>(all.c_str()), ":", "", 1);
    if (!list) {
        // Too many or too long -I texts: keep the standard directories at least.
        std::string std_dirs = "${VSE}/include" + std::string(release) + ":${VSE_REM}!${VSE}/include" + release;
        // Fills the same list and text buffer again, so whatever the failed first attempt left
        // there is replaced.
        fill_arglist(vic.include_list, VIC_MAX_INCLUDE_DIRS, vic.include_text,
                     sizeof vic.include_text, const_cast<char *>(std_dirs.c_str()), ":", "", 1);
    }
    // The list ends with a null pointer; the count is taken from it afterwards and so fits
    // whichever of the two attempts filled it.
    vic.include_count = 0;
    while (vic.include_list[vic.include_count])
        vic.include_count++;
}

// Tries the directories in list order and stops at the first file that opens. The result points to
// a static buffer that the next call overwrites. Null comes back only for vic_stdlib while the
// library switch is off; a name found nowhere still yields a path, the last one tried.
char *explode_system_include(char **list, const char *name, int *found_in_standard)
{
    static char path[1024];
    if (found_in_standard)
        *found_in_standard = 0;
    if (strcmp(name, "vic_stdlib") == 0 && !vic.library_switch) {
        warning(13, "System library <vic_stdlib> NOT included !.");
        return nullptr;
    }
    int n = 0;
    while (list && list[n])
        n++;
    // An empty path after the loop means that the list had no directories, since each round of the
    // loop writes at least the '/'.
    path[0] = 0;
    for (int i = 0; i < n; i++) {
        snprintf(path, sizeof path, "%s/%s", list[i], name);
        Stream *s = sopen(path, "r");
        if (s) {
            // The stream found is kept for read_file, which reads this path
            // next, so that the include is not opened a second time.
            vic_hold_include(s, path);
            // The last two directories are the standard ones: with n = 4, a hit at i = 2 or 3
            // counts as standard, a hit at 0 or 1 came from -I.
            if (found_in_standard)
                *found_in_standard = i >= n - 2;
            return path;
        }
    }
    // With no directory to search, the bare name is used as the path.
    if (!path[0])
        snprintf(path, sizeof path, "%s", name);
    return path;
}

// The character returned is already consumed and may be a newline or 0, so a caller that cannot
// use it has to put it back.
static int pp_skip_blanks()
{
    int c;
    do
        c = vic_input();
    while (c == ' ' || c == '\t');
    return c;
}

// Parses the file name, resolves the <...> form through the search list and pushes the file's text
// as the next input. Returns 0 when the include is done or deliberately left out, 1 for the
// unsupported parenthesis form and -1 when the name is missing or not closed.
int include_file()
{
    int c = pp_skip_blanks();
    int close;
    bool standard = false;
    if (c == '"') {
        close = '"';
    } else if (c == '<') {
        close = '>';
        standard = true;
    } else if (c == '(') {
        error("#include (file) not expected, use \"file\" or <file>");
        // Skips to the ')' but not past the end of the line; a newline goes back so that the
        // scanner still meets it.
        while ((c = vic_input()) && c != ')' && c != '\n') {
        }
        if (c == '\n')
            vic_unput(c);
        return 1;
    } else {
        vic_unput(c);
        error("#include: Filename not specified");
        return -1;
    }
    std::string name;
    for (;;) {
        c = vic_input();
        if (c == close)
            break;
        if (c == 0 || c == '\n') {
            vic_unput(c);
            error("#include: Missing '%c'", close);
            return -1;
        }
        // Bounds the name to 1000 characters, below the 1024-byte path buffer of
        // explode_system_include; a longer one is reported like a missing closing mark.
        if (name.size() >= 1000) {
            error("#include: Missing '%c'", close);
            return -1;
        }
        name += static_cast<char>(c);
    }
    std::string path = name;
    int in_standard = 0;
    if (standard) {
        char *p = explode_system_include(vic.include_list, name.c_str(), &in_standard);
        // Null means that vic_stdlib is switched off. The warning is already out, so the directive
        // counts as done.
        if (!p)
            return 0;
        path = p;
    } else if (vic_where_used_hook) {
        // Only the quoted form is passed to the hook, and this happens before the duplicate test,
        // so a repeated include is passed on again.
        vic_where_used_hook(1, name.c_str());
    }
    // The key is the name as written, not the resolved path, so "x" and <x> count as the same
    // include.
    if (looktoken(nullptr, name.c_str(), TOK_INCLUDE)) {
        // read_file is not reached on this path, so the stream the search has just held for it
        // must not stay behind for a later include.
        vic_hold_include(nullptr, nullptr);
        return 0;   // every include is read once per compilation
    }
    // Registered before the text is pushed: an include that names itself, directly or through
    // another, finds its own entry and stops there.
    addsymbol(nullptr, name.c_str(), 0, TOK_INCLUDE);
    // Room for one character and its terminator. What read_file leaves here is appended to the
    // path to form the name shown for the file; when it stays empty, the plain path is shown.
    char variant[2] = {0, 0};
    char *text = read_file(path.c_str(), variant);
    std::string shown = path + variant;
    // std_include still has the value of the including text here, so a standard include nested in
    // another one is not echoed.
    if (vic.lex_debug && standard && (vic.options & VIC_OPT_PREPROC_NOSTD) && vic.output_on &&
        !vic.std_include)
        printf("#include <%s>\n", name.c_str());
    push_in_stack(text, shown.c_str(), nullptr);
    // Has to follow the echo test above, which needs the old value.
    if (standard && vic.lex_debug)
        vic.std_include = 1;
    return 0;
}

// --------------------------------------------------------------- macros

CompilerSymbol *new_macro_symbol(const char *name, uint32_t flags)
{
    // Zeroed memory gives the record no owner, no body and zero dimensions, which pp_is_macro and
    // the error paths of the definition readers rely on.
    auto *s = static_cast<CompilerSymbol *>(
        mal_allocater(sizeof(CompilerSymbol), PP_ALLOC | MAL_FLAG_ZERO, 0));
    CompilerSymbol *first = vic_hash_first(name);
    // Symbols of the same name share one name string. That is why destroy_macro leaves the name
    // alone when it frees a record.
    s->name = first ? first->name : mal_strsave(name, PP_ALLOC, 0);
    s->token = TOK_MACRO;
    s->flags = flags;
    s->file = vic.file_symbol ? vic.file_symbol->name : "";
    s->line = vic.line;
    // Remembered per macro, so that expand_macro can later tell a macro of the standard includes
    // from one of the user's.
    s->std_include = vic.std_include;
    return s;
}

static void pp_free_parts(MacroBodyPart *p)
{
    while (p) {
        // The link is read before the part that holds it is freed.
        MacroBodyPart *next = p->next;
        mal_free(p->text);
        mal_free(p);
        p = next;
    }
}

// Pass unlink = 1 for a macro that is in the symbol table and 0 for one that install_macro has not
// linked yet.
void destroy_macro(CompilerSymbol *symbol, int unlink)
{
    if (!symbol)
        return;
    if (unlink)
        vic_unlink_symbol(symbol);
    // CONSTANT decides what body points to: one text, or a list of MacroBodyPart. The flag must
    // therefore match the body from creation to destruction.
    if (symbol->flags & CONSTANT)
        mal_free(symbol->body);
    else
        pp_free_parts(static_cast<MacroBodyPart *>(symbol->body));
    // last_found remembers a symbol between lookups; left as it is, it would point into freed
    // memory.
    if (vic.last_found == symbol)
        vic.last_found = nullptr;
    mal_free(symbol);
}

// Returns 0 for equal macros, as strcmp does. Parameter names play no part because the body keeps
// indexes: F(a) with body a+1 equals F(b) with body b+1. File and line are ignored too.
int macro_cmp(CompilerSymbol *a, CompilerSymbol *b)
{
    // Equal flags also guarantee that both bodies have the same form, which the casts below depend
    // on.
    if (a->dim[0] != b->dim[0] || a->dim[1] != b->dim[1] || a->flags != b->flags)
        return 1;
    if (a->flags & CONSTANT)
        return strcmp(static_cast<const char *>(a->body), static_cast<const char *>(b->body)) != 0;
    auto *p = static_cast<MacroBodyPart *>(a->body);
    auto *q = static_cast<MacroBodyPart *>(b->body);
    for (; p && q; p = p->next, q = q->next) {
        if (p->kind != q->kind)
            return 1;
        // Text parts are compared by content, parameter and ellipsis parts by argument index.
        if (p->kind == 'c' ? strcmp(p->text, q->text) != 0 : p->index != q->index)
            return 1;
    }
    // One list may be a prefix of the other; whatever is left over makes them different.
    return p || q;
}

// Symbols with an owner are excluded, so macros are looked for among the global names only.
static bool pp_is_macro(const CompilerSymbol *s)
{
    return s->token == TOK_MACRO && (s->flags & MACRO) && !s->owner;
}

// Takes over the record and may free it, so callers must not touch it afterwards. A name can carry
// several macros at once: one constant, and one with arguments per value of dim[1]. F(a) and
// F(a,b) live side by side, while two variadic forms share the same dim[1] and replace each other.
void install_macro(CompilerSymbol *symbol)
{
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(symbol->name), nullptr); s; s = vic_owner_next(s)) {
        if (!pp_is_macro(s) || (s->flags & CONSTANT) != (symbol->flags & CONSTANT) ||
            s->dim[1] != symbol->dim[1])
            continue;
        // An identical definition is dropped without a warning and the installed one stays, along
        // with its original file and line.
        if (macro_cmp(s, symbol) == 0) {
            destroy_macro(symbol, 0);
            return;
        }
        warning(18, "Macro '%s' redefined.", symbol->name);
        destroy_macro(s, 1);
        // s has just been freed, so the loop cannot step on from it. One match is enough, since
        // this function keeps at most one macro per kind and dim[1].
        break;
    }
    vic_hash_link(symbol);
}

// After a newline inside a definition: when the next line starts with '^'
// (possibly after '|' comment lines), consumes up to and including the '^'
// and returns true; otherwise leaves the input alone.
static bool pp_definition_continues()
{
    // Looks ahead directly in the current text buffer, so nothing has to be put back when the
    // definition ends here.
    char *p = vic.read_pos;
    if (!p)
        return false;
    int skipped = 0;
    while (*p == '|') {
        // A comment line without a newline is the end of the text, so no '^' line can follow it.
        char *e = strchr(p, '\n');
        if (!e)
            return false;
        p = e + 1;
        skipped++;
    }
    if (*p != '^')
        return false;
    vic.read_pos = p + 1;
    // Counts the newline already read plus the comment lines passed over: two '|' lines before the
    // '^' add 3. The count waits in vic.continuation to be added to vic.line later.
    vic.continuation += skipped + 1;
    return true;
}

static void pp_rstrip(std::string &s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
}

// Reads the body of a macro without parameters. c is the first character after the name, and the
// character that ended the definition is returned. The record is handed to install_macro, or
// destroyed when the body is too large.
int read_constant_macro(CompilerSymbol *symbol, int c)
{
    while (c == ' ' || c == '\t')
        c = vic_input();
    std::string body;
    bool in_string = false, too_large = false;
    for (;; c = vic_input()) {
        if (c == 0)
            break;
        if (c == '\n') {
            if (!pp_definition_continues())
                break;
            // Joined lines are separated by a blank so that their words do not run together;
            // inside a string the texts are joined directly.
            if (!in_string)
                body += ' ';
            continue;
        }
        // A '|' outside a string starts a comment, so "1 | note" leaves the body "1" once trailing
        // blanks are removed. The definition can still go on after the comment if the next line
        // starts with '^'.
        if (c == '|' && !in_string) {
            c = skip_comment();
            if (c == '\n' && pp_definition_continues()) {
                body += ' ';
                continue;
            }
            break;
        }
        if (c == '"')
            in_string = !in_string;
        // Reading goes on after the limit, so that the input stands at the end of the definition
        // when the error is reported.
        if (body.size() >= VIC_MACRO_PART_MAX)
            too_large = true;
        else
            body += static_cast<char>(c);
    }
    pp_rstrip(body);
    if (too_large) {
        error("Macro '%s': too large.", symbol->name);
        destroy_macro(symbol, 0);
        return c;
    }
    symbol->body = pp_strsave(body);
    // Printed before install_macro, which may free the symbol.
    if (vic.lex_debug && (vic.options & VIC_OPT_PREPROC_NOSTD) && vic.output_on && !vic.std_include)
        printf("#define %s\t%s\n", symbol->name, body.c_str());
    install_macro(symbol);
    return c;
}

// Exact comparison against a null-terminated array; a null array counts as having no parameters.
// If a name occurs twice, its first position wins.
int search_arg(char **parameters, const char *name)
{
    for (int i = 0; parameters && parameters[i]; i++)
        if (strcmp(parameters[i], name) == 0)
            return i;
    return -1;
}

// Reads from just after the '(' to its matching ')'. The texts lie one behind the other in buffer,
// each with its terminator, and array points to them, so the array is valid only as long as the
// buffer. It needs VIC_MACRO_ARGS_MAX + 1 entries for the closing null. "( a , (b,c) )" gives two
// arguments: "a" and "(b,c)".
int read_macro_args(const char *name, char **array, char *buffer, int mode)
{
    int count = 0, depth = 0, total = 0;
    bool in_string = false;
    std::string arg;
    auto finish = [&](bool last) {
        size_t b = arg.find_first_not_of(" \t");
        size_t e = arg.find_last_not_of(" \t");
        std::string t = b == std::string::npos ? "" : arg.substr(b, e - b + 1);
        arg.clear();
        // Separates "()" with no arguments from "(,)" with two empty ones: in the second case the
        // comma has already stored one, so count is 1 at the ')'.
        if (last && count == 0 && t.empty())
            return;   // "()" : no arguments
        if (count >= VIC_MACRO_ARGS_MAX)
            fatal_error("Maximum number of macro arguments (%d) exceeded", VIC_MACRO_ARGS_MAX);
        // The extra byte is for the terminator.
        if (total + int(t.size()) + 1 > VIC_MACRO_ARGTEXT_MAX)
            fatal_error("Macro '%s': Argument %d too large", name, count + 1);
        array[count] = buffer + total;
        memcpy(buffer + total, t.c_str(), t.size() + 1);
        total += int(t.size()) + 1;
        count++;
    };
    for (;;) {
        int c = vic_input();
        if (c == 0)
            fatal_error("Macro '%s': Illegal number of arguments.", name);
        if (c == '\n') {
            if (in_string)
                fatal_error("Macro '%s': New-line in string argument %d", name, count + 1);
            if (vic_peek_char() == '^')
                vic_input();
            // The call spans lines, but its newlines do not reach the scanner; counting them here
            // keeps later line numbers right.
            vic.continuation++;
            arg += ' ';
            continue;
        }
        if (c == '"') {
            in_string = !in_string;
        } else if (!in_string) {
            if (c == '|') {
                // The character that ended the comment goes back, so that a newline passes through
                // the branch above and is counted.
                vic_unput(skip_comment());
                continue;
            }
            // Commas inside nested parentheses belong to the argument, and only a ')' at depth 0
            // ends the list.
            if (c == '(') {
                depth++;
            } else if (c == ')') {
                if (depth == 0) {
                    finish(true);
                    break;
                }
                depth--;
            } else if (c == ',' && depth == 0) {
                finish(false);
                continue;
            }
        }
        // The three bytes after 0x9B are taken over unexamined, so one that equals a comma, quote
        // or parenthesis does not split the argument. The end of the line or of the input cuts the
        // character short and is put back.
        if (c == 0x9B) {
            arg += static_cast<char>(c);
            bool cut = false;
            for (int i = 0; i < 3; i++) {
                int d = vic_input();
                if (d == 0 || d == '\n') {
                    vic_unput(d);
                    cut = true;
                    break;
                }
                arg += static_cast<char>(d);
            }
            if (cut)
                error("Corrupted multibyte character detected in macro argument");
            continue;
        }
        if (total + int(arg.size()) >= VIC_MACRO_ARGTEXT_MAX)
            fatal_error("Macro '%s': Argument %d too large", name, count + 1);
        arg += static_cast<char>(c);
    }
    (void)mode;
    // The closing null is what search_arg stops at.
    array[count] = nullptr;
    return count;
}

// State of the body reader between calls of read_next_part.
static int pp_part_char = -1;

// Collects text up to the next parameter and returns that parameter's index, -2 at the end of the
// body or -3 when the text is too large. With the parameter a, the body "x + a * 2" gives index 0
// with "x + " in buffer, then -2 with " * 2". At -2 the ending character waits in pp_part_char.
int read_next_part(char *buffer, char **parameters, int *in_string)
{
    int n = 0;
    buffer[0] = 0;
    auto put = [&](int c) -> bool {
        // One byte beyond the limit is needed for the terminator, so buffer must hold
        // VIC_MACRO_PART_MAX + 1 bytes.
        if (n >= VIC_MACRO_PART_MAX)
            return false;
        buffer[n++] = static_cast<char>(c);
        buffer[n] = 0;
        return true;
    };
    for (;;) {
        // A waiting character is used before the input. -1 stands for none, because 0 is itself a
        // valid character here: the end of input.
        int c = pp_part_char >= 0 ? pp_part_char : vic_input();
        pp_part_char = -1;
        if (c == 0) {
            pp_part_char = 0;
            return -2;
        }
        if (c == '\n') {
            if (!pp_definition_continues()) {
                pp_part_char = '\n';
                return -2;
            }
            if (!*in_string && !put(' '))
                return -3;
            continue;
        }
        if (c == '|' && !*in_string) {
            c = skip_comment();
            if (c == '\n' && pp_definition_continues()) {
                if (!put(' '))
                    return -3;
                continue;
            }
            pp_part_char = c;
            return -2;
        }
        // The quote state belongs to the caller because a string can extend over several calls:
        // parameters are replaced inside strings too.
        if (c == '"') {
            *in_string = !*in_string;
            if (!put(c))
                return -3;
            continue;
        }
        // With the parameters a and b, "a##b" gives two parameters with no text between them.
        // Blanks around "##" are kept, and a single '#' is ordinary text.
        if (c == '#') {
            int d = vic_input();
            if (d == '#')
                continue;   // "##" joins the texts on both sides
            vic_unput(d);
            if (!put(c))
                return -3;
            continue;
        }
        if (vic_ident_lower_chars[c]) {
            std::string word(1, static_cast<char>(c));
            int d;
            // The whole word is read before the lookup, so a parameter a is not replaced inside a
            // longer word such as max.
            while ((d = vic_input()) && vic_ident_lower_chars[d])
                word += static_cast<char>(d);
            vic_unput(d);
            // Words of 30 characters or more are not looked up and stay plain text.
            if (word.size() < 30) {
                int index = search_arg(parameters, word.c_str());
                if (index >= 0)
                    return index;
            }
            for (char w : word)
                if (!put(static_cast<unsigned char>(w)))
                    return -3;
            continue;
        }
        if (!put(c))
            return -3;
    }
}

// Kind 'c' carries text, 'v' the index of one argument, and 'e' the index of the first argument
// that the ellipsis stands for.
static MacroBodyPart *pp_new_part(uint8_t kind, const char *text, int index)
{
    auto *p = static_cast<MacroBodyPart *>(mal_allocater(sizeof(MacroBodyPart), PP_ALLOC | MAL_FLAG_ZERO, 0));
    p->kind = kind;
    p->text = text ? mal_strsave(text, PP_ALLOC, 0) : nullptr;
    p->index = index;
    return p;
}

// Starts after the '(' of the parameter list and turns the body into a list of text and parameter
// parts. Returns the character that ended the definition. The symbol is given to install_macro or
// destroyed, so the caller no longer owns it.
int define_macro_with_args(CompilerSymbol *symbol)
{
    char *params[VIC_MACRO_ARGS_MAX + 1];
    char param_text[VIC_MACRO_ARGTEXT_MAX + 2];
    int n = read_macro_args(symbol->name, params, param_text, 1);
    bool variadic = false;
    for (int i = 0; i < n; i++) {
        if (strcmp(params[i], "...") != 0)
            continue;
        if (i != n - 1)
            error("Marco '%s': ellipsis '...' should be the last argument.", symbol->name);
        else
            variadic = true;
    }
    // dim[0] is the smallest number of arguments and dim[1] the largest: F(a,b) gets 2 and 2,
    // F(a,...) gets 1 and VIC_MACRO_ARGS_MAX.
    symbol->dim[0] = variadic ? n - 1 : n;
    symbol->dim[1] = variadic ? VIC_MACRO_ARGS_MAX : n;
    int c = vic_input();
    while (c == ' ' || c == '\t')
        c = vic_input();
    // The first non-blank character has already been read; read_next_part picks it up from here.
    pp_part_char = c;
    static char part[VIC_MACRO_PART_MAX + 1];
    MacroBodyPart *head = nullptr, **tail = &head;
    int in_string = 0;
    for (;;) {
        int r = read_next_part(part, params, &in_string);
        if (r == -3) {
            error("Macro '%s': too large.", symbol->name);
            // The parts are not attached to the symbol yet, so they are freed separately. Then the
            // rest of the line is skipped, so that the unread body is not taken for source.
            pp_free_parts(head);
            symbol->body = nullptr;
            destroy_macro(symbol, 0);
            int d;
            while ((d = vic_input()) && d != '\n') {
            }
            pp_part_char = -1;
            return d;
        }
        if (part[0] || r == -2) {
            // Blanks are trimmed only at the end of the body; those before a parameter matter. An
            // empty last text is dropped unless it is the only part, so even an empty body has one
            // part.
            std::string text = part;
            if (r == -2)
                pp_rstrip(text);
            if (!text.empty() || !head) {
                *tail = pp_new_part('c', text.c_str(), 0);
                tail = &(*tail)->next;
            }
        }
        if (r == -2)
            break;
        // In a variadic macro the last parameter stands for the remaining arguments, not for a
        // single one.
        bool ellipsis = variadic && r == n - 1;
        *tail = pp_new_part(ellipsis ? 'e' : 'v', nullptr, r);
        tail = &(*tail)->next;
    }
    // Fetched before the reset, which keeps this character from leaking into the next definition.
    int end = pp_part_char;
    pp_part_char = -1;
    symbol->body = head;
    if (vic.lex_debug && (vic.options & VIC_OPT_PREPROC_NOSTD) && vic.output_on && !vic.std_include) {
        printf("#define %s(", symbol->name);
        for (int i = 0; i < n; i++)
            printf("%s%s", i ? ", " : "", params[i]);
        printf(")\t");
        for (MacroBodyPart *p = head; p; p = p->next)
            printf("%s", p->kind == 'c' ? p->text : params[p->index]);
        printf("\n");
    }
    install_macro(symbol);
    return end;
}

// Reads the name and picks the reader by the character where nextw stopped: '(' opens a parameter
// list, anything else begins a constant macro. Returns the character that ended the directive.
int define_macro()
{
    int c = pp_skip_blanks();
    if (!vic_alpha_lower_chars[c]) {
        error("#define: Missing macro name.");
        vic_unput(c);
        return skip_comment();
    }
    vic_text_reset();
    vic_store(vic_alpha_lower_chars[c]);
    int d = nextw(c == 0x9B);
    // Copied because token_text is cleared on the next line, before the name is used.
    std::string name = vic.token_text;
    vic_text_reset();
    if (d == '(')
        return define_macro_with_args(new_macro_symbol(name.c_str(), MACRO));
    return read_constant_macro(new_macro_symbol(name.c_str(), MACRO | CONSTANT), d);
}

// Removes one form of a macro: "#undef F" the constant one, "#undef F(a,b)" the one with exactly
// two arguments. Only the number of parameters and a trailing "..." count, not their names.
int undef_macro()
{
    int c = pp_skip_blanks();
    if (!vic_alpha_lower_chars[c]) {
        error("#undef: Missing macro name.");
        return c;
    }
    vic_text_reset();
    vic_store(vic_alpha_lower_chars[c]);
    int d = nextw(c == 0x9B);
    std::string name = vic.token_text;
    vic_text_reset();
    bool list = d == '(';
    int n = 0, min = 0, max = 0;
    std::string shown;
    if (list) {
        char *params[VIC_MACRO_ARGS_MAX + 1];
        char text[VIC_MACRO_ARGTEXT_MAX + 2];
        n = read_macro_args(name.c_str(), params, text, 1);
        bool variadic = n > 0 && strcmp(params[n - 1], "...") == 0;
        // Has to follow the same rule as define_macro_with_args, or the pair would not match what
        // was stored in dim.
        min = variadic ? n - 1 : n;
        max = variadic ? VIC_MACRO_ARGS_MAX : n;
        shown = "(";
        for (int i = 0; i < n; i++)
            shown += std::string(i ? "," : "") + params[i];
        shown += ")";
        d = vic_input();
    }
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name.c_str()), nullptr); s; s = vic_owner_next(s)) {
        if (!pp_is_macro(s))
            continue;
        bool constant_kind = (s->flags & CONSTANT) != 0;
        if (list ? (!constant_kind && s->dim[0] == min && s->dim[1] == max) : constant_kind) {
            // Returns at once because s no longer exists and cannot lead to the next symbol.
            destroy_macro(s, 1);
            return d;
        }
    }
    error("#undef: Macro '%s%s' not defined.", name.c_str(), shown.c_str());
    return d;
}

// Chooses among the macros of this name, builds the replacement text and pushes it as input
// instead of returning it. A call that fits none of the forms is fatal.
int expand_macro(CompilerSymbol *symbol)
{
    const char *name = symbol->name;
    CompilerSymbol *constant_macro = nullptr;
    int count = 0;
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name), nullptr); s; s = vic_owner_next(s)) {
        if (!pp_is_macro(s))
            continue;
        count++;
        if (s->flags & CONSTANT)
            constant_macro = s;
    }
    std::string text;
    CompilerSymbol *chosen = nullptr;
    char *args[VIC_MACRO_ARGS_MAX + 1];
    static char arg_text[VIC_MACRO_ARGTEXT_MAX + 2];
    int nargs = 0;
    // When only a constant macro exists, the input is not looked at, so a '(' after the name stays
    // part of the source.
    if (count == 1 && constant_macro) {
        chosen = constant_macro;
    } else {
        int c = pp_skip_blanks();
        bool parens = c == '(';
        if (parens) {
            nargs = read_macro_args(name, args, arg_text, 0);
        } else {
            vic_unput(c);
        }
        if (!parens) {
            // Without parentheses only the constant form fits; if there is none, chosen stays null
            // and the call is rejected below.
            chosen = constant_macro;
        } else {
            CompilerSymbol *variadic = nullptr;
            for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name), nullptr); s; s = vic_owner_next(s)) {
                if (!pp_is_macro(s) || (s->flags & CONSTANT))
                    continue;
                // An exact count wins over the ellipsis: with F(a) and F(a,...) defined, F(1)
                // takes the first and F(1,2) the second.
                if (s->dim[1] == nargs)
                    chosen = s;
                if (s->dim[1] == VIC_MACRO_ARGS_MAX)
                    variadic = s;
            }
            if (!chosen && variadic) {
                if (nargs < variadic->dim[0])
                    fatal_error("Macro '%s': Illegal number of arguments before ellipsis ( ,...).", name);
                chosen = variadic;
            }
        }
        if (!chosen)
            fatal_error("Macro '%s': Illegal number of arguments.", name);
    }
    if (chosen->flags & CONSTANT) {
        text = static_cast<const char *>(chosen->body);
    } else {
        for (auto *p = static_cast<MacroBodyPart *>(chosen->body); p; p = p->next) {
            if (p->kind == 'c') {
                text += p->text;
            } else if (p->kind == 'v') {
                if (p->index < nargs)
                    text += args[p->index];
            } else {
                // The remaining arguments are joined with commas: for F(a,...) called as F(1,2,3)
                // the index is 1 and the text becomes "2,3". With none left, nothing is added.
                for (int i = p->index; i < nargs; i++)
                    text += std::string(i > p->index ? "," : "") + args[i];
            }
            // Checked after each part, so the text cannot grow far past the limit; the check after
            // the loop covers constant macros.
            if (text.size() > VIC_MACRO_EXPANSION_MAX)
                fatal_error("Macro '%s': too large.", name);
        }
    }
    if (text.size() > VIC_MACRO_EXPANSION_MAX)
        fatal_error("Macro '%s': too large.", name);
    // vic_pre -E1: a macro of the standard includes shows as its call, not its text.
    bool as_call = vic_pre_output_on() && (vic.options & VIC_OPT_PREPROC_NOSTD) && chosen->std_include;
    if (as_call) {
        if (chosen->flags & CONSTANT) {
            printf("%s", name);
        } else {
            printf("%s( ", name);
            for (int i = 0; i < nargs; i++)
                printf("%s%s", i ? ", " : "", args[i]);
            printf(")");
        }
    }
    push_in_stack(pp_strsave(text), nullptr, name);
    // Set after the push, as include_file does, so that the expansion is treated as standard
    // include text.
    if (as_call)
        vic.std_include = 1;
    return 0;
}

// Splits at the first '=' only: "A=b=c" defines A as "b=c", "A" alone gets "1", and "A=" gets an
// empty body.
void compile_commandline_macro(const char *text)
{
    std::string all = text;
    std::string name = all, value = "1";
    size_t eq = all.find('=');
    if (eq != std::string::npos) {
        name = all.substr(0, eq);
        value = all.substr(eq + 1);
    }
    // Names go through the same character table as in the source, otherwise a macro from the
    // command line might not be found there.
    for (char &ch : name)
        if (vic_ident_lower_chars[static_cast<unsigned char>(ch)])
            ch = static_cast<char>(vic_ident_lower_chars[static_cast<unsigned char>(ch)]);
    add_ident_list2(("@(#)-D" + all).c_str());
    CompilerSymbol *s = new_macro_symbol(name.c_str(), MACRO | CONSTANT);
    s->body = pp_strsave(value);
    install_macro(s);
}

void init_standard_defines()
{
    // Without '=' the value is "1", so the macro holds in both #ifdef and #if.
    compile_commandline_macro("REL6_2");
}

// -------------------------------------------------------------- pragmas

static bool pp_prefix(const char *text, const char *prefix, const char **rest)
{
    size_t n = strlen(prefix);
    if (strncmp(text, prefix, n) != 0)
        return false;
    // rest points into text behind the prefix and its blanks; it is not a copy and is set only on
    // a match.
    const char *r = text + n;
    while (*r == ' ' || *r == '\t')
        r++;
    *rest = r;
    return true;
}

struct PpUsedKind {
    const char *word;
    int kind;
};
// The numbers are passed to the where-used hook; 1 is also what include_file passes. 0 is kept for
// dll, which goes to the dll list instead.
static const PpUsedKind pp_used_kinds[] = {
    {"include", 1}, {"table", 2}, {"field", 3}, {"domain", 4}, {"message", 5},
    {"question", 6}, {"session", 7}, {"menu", 8}, {"chart", 9}, {"dll", 0},
};

// Splits the text at the first blank and strips one pair of quotes: table "abc" gives the kind
// table and the name abc. A missing name leads to the error at the end.
static void pp_pragma_used(const char *rest)
{
    std::string text = rest, kind, name;
    size_t sp = text.find_first_of(" \t");
    if (sp != std::string::npos) {
        kind = text.substr(0, sp);
        size_t b = text.find_first_not_of(" \t", sp);
        if (b != std::string::npos)
            name = text.substr(b);
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    for (const PpUsedKind &k : pp_used_kinds) {
        if (kind != k.word || name.empty())
            continue;
        // Known kinds are accepted even when no hook is set.
        if (k.kind == 0)
            add_dll_list(name.c_str());
        else if (vic_where_used_hook)
            vic_where_used_hook(k.kind, name.c_str());
        return;
    }
    error("Unknown #pragma used %s", rest);
}

void compile_pragma(const char *text)
{
    const char *rest;
    if (strncmp(text, "variant=", 8) == 0 && strlen(text) == 9 && text[8] >= '0' && text[8] <= '9') {
        vic.variant[0] = text[8];
        vic.variant[1] = 0;
    } else if (strcmp(text, "nodebug") == 0) {
        vic.debug_switch = 0;
    } else if (strcmp(text, "debug") == 0) {
        vic.debug_switch = 1;
    } else if (strcmp(text, "nowarnings") == 0) {
        // The switch is kept in the symbol of the current file, so it does not affect warnings for
        // other files.
        if (vic.file_symbol)
            vic.file_symbol->dim[3] = 1;
    } else if (strcmp(text, "warnings") == 0) {
        if (vic.file_symbol)
            vic.file_symbol->dim[3] = 0;
    } else if (strcmp(text, "novic_stdlib") == 0) {
        vic.library_switch = 0;
    } else if (strcmp(text, "sticky") == 0) {
        vic.sticky_switch = 1;
    } else if (strcmp(text, "vic_stdlib") == 0) {
        vic.library_switch = 1;
    } else if (strcmp(text, "notransactions") == 0) {
        if (!vic.transactions_switch)
            error("'#pragma notransactions'  already defined.");
        vic.transactions_switch = 0;
    } else if (pp_prefix(text, "used", &rest)) {
        pp_pragma_used(rest);
    } else if (pp_prefix(text, "warning", &rest)) {
        warning(15, "%s", rest);
    } else if (pp_prefix(text, "fatal", &rest)) {
        fatal_error("%s", rest);
    } else {
        error("Unknown #pragma %s", text);
    }
}

// Collects the rest of the line up to a '|' comment outside a string and returns the character
// that ended it.
int read_pragma()
{
    std::string text;
    bool in_string = false;
    int c;
    for (;;) {
        c = vic_input();
        if (c == 0 || c == '\n')
            break;
        if (c == '"')
            in_string = !in_string;
        if (c == '|' && !in_string) {
            c = skip_comment();
            break;
        }
        // Text beyond the limit is dropped, but reading goes on to the end of the line.
        if (text.size() < VIC_TEXT_LIMIT)
            text += static_cast<char>(c);
    }
    size_t b = text.find_first_not_of(" \t");
    text = b == std::string::npos ? "" : text.substr(b);
    pp_rstrip(text);
    compile_pragma(text.c_str());
    return c;
}

// --------------------------------------------------------- conditionals

static CompilerSymbol *pp_constant_macro(const char *name)
{
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(name), nullptr); s; s = vic_owner_next(s))
        if (pp_is_macro(s) && (s->flags & CONSTANT))
            return s;
    return nullptr;
}

// Gives a name its value in #if and #elif. An undefined name, or one that has only forms with
// arguments, counts as 0. A body "12" gives the number 12, "0" gives 0 and "abc" the string "abc".
int getid_if(YyValue *value, YyIdentifier *id)
{
    value->kind = YY_LONG;
    value->l = 0;
    CompilerSymbol *m = id && id->name ? pp_constant_macro(id->name) : nullptr;
    if (!m)
        return 0;
    char *body = static_cast<char *>(m->body);
    // strtol returns 0 both for a zero and for text that is no number, so the comparison with "0"
    // has to tell them apart.
    long number = strtol(body, nullptr, 10);
    if (number != 0) {
        value->l = static_cast<int32_t>(number);
    } else if (strcmp(body, "0") != 0) {
        value->kind = YY_STRING;
        // Points into the macro's own body, so the value must not outlive the macro.
        value->s = body;
    }
    return 0;
}

// Tests existence only: a macro defined as 0 still gives 1, and forms with arguments count too.
int getid_ifdef(YyValue *value, YyIdentifier *id)
{
    value->kind = YY_LONG;
    value->l = 0;
    if (!id || !id->name)
        return 0;
    for (CompilerSymbol *s = vic_owner_first(vic_hash_first(id->name), nullptr); s; s = vic_owner_next(s))
        if (pp_is_macro(s)) {
            value->l = 1;
            break;
        }
    return 0;
}

// The expression evaluator calls this for an assignment; it reports the error and changes nothing.
int setid(YyIdentifier *, YyValue *)
{
    error("Assingment not possible in #if");
    return 0;
}

static const char *pp_directive_name(int kind)
{
    switch (kind) {
    case COND_IF: return "#if";
    case COND_IFDEF: return "#ifdef";
    case COND_IFNDEF: return "#ifndef";
    case COND_ELIF: return "#elif";
    case COND_ELSE: return "#else";
    default: return "#endif";
    }
}

static int pp_evaluate(int kind)
{
    if (!cond_argument[0]) {
        const char *d = pp_directive_name(kind);
        error("%s: Missing argument after '%s'", d, d);
        return 0;
    }
    YySetidFunction old_set;
    YyGetidFunction old_get;
    // The identifier and message functions are global to the evaluator, so the previous ones are
    // saved here and put back after the evaluation.
    yy_get_setid_getid(&old_set, &old_get);
    // The same evaluator serves both families: for #ifdef and #ifndef a name yields whether it is
    // defined, for #if and #elif its value.
    yy_set_setid_getid(setid, kind == COND_IFDEF || kind == COND_IFNDEF ? getid_ifdef : getid_if,
                       nullptr, nullptr);
    YyMessageFunction old_message = yy_set_message_func(yacc_error);
    int32_t result = 0;
    YyExpression e = yy_expr_compile(cond_argument, vic_malloc);
    // If the expression does not compile, result stays 0, which makes #if and #ifdef false and
    // #ifndef true.
    if (e) {
        result = yy_l_express(e, 0);
        yy_free_express(e);
    }
    yy_set_message_func(old_message);
    yy_set_setid_getid(old_set, old_get, nullptr, nullptr);
    if (kind == COND_IFNDEF)
        return result == 0;
    return result != 0;
}

// Looking at the innermost level is enough, since a level opened in inactive text is never made
// active itself.
static bool pp_active()
{
    return cond_count == 0 || cond_stack[cond_count - 1].active;
}

// Applies one conditional directive to the stack.
static void pp_conditional(int kind)
{
    switch (kind) {
    case COND_IF:
    case COND_IFDEF:
    case COND_IFNDEF: {
        if (cond_count >= VIC_COND_LEVELS)
            fatal_error("Nesting of conditional #if.. too deep");
        int parent = pp_active();
        // In skipped text the argument is not evaluated, so it cannot cause errors there; the
        // level is still pushed so that its #endif finds a partner.
        int result = parent ? pp_evaluate(kind) : 0;
        // The result serves as both active and taken. The line is kept for the message about a
        // missing #endif.
        cond_stack[cond_count++] = ConditionalLevel{result, 0, result, parent, vic.line};
        break;
    }
    case COND_ELIF: {
        if (!cond_count) {
            error("#elif: Not in conditional #if.. block");
            break;
        }
        ConditionalLevel &l = cond_stack[cond_count - 1];
        if (l.else_seen) {
            error("#elif: Not allowed in #else block");
            break;
        }
        // At most one branch of a block is active: after #if 0 and a true #elif, taken is 1 and
        // later #elif arguments are not even evaluated.
        if (!l.parent_active || l.taken) {
            l.active = 0;
        } else {
            l.active = pp_evaluate(kind);
            if (l.active)
                l.taken = 1;
        }
        break;
    }
    case COND_ELSE: {
        if (!cond_count) {
            error("#else: Not in conditional #if.. block");
            break;
        }
        ConditionalLevel &l = cond_stack[cond_count - 1];
        l.else_seen = 1;
        // Within a skipped block active stays 0, so an #else cannot switch text on there.
        if (l.parent_active) {
            l.active = !l.taken;
            l.taken = 1;
        }
        break;
    }
    case COND_ENDIF:
        if (!cond_count)
            error("#endif: Not in conditional #if.. block");
        else
            cond_count--;
        break;
    case COND_END:
        // Each open level is reported, innermost first, and then the stack is emptied.
        for (int i = cond_count - 1; i >= 0; i--)
            error("missing #endif on #if.. at line %d", cond_stack[i].line);
        cond_count = 0;
        break;
    }
}

// Line marker written by vic_pre when text becomes active after skipped text.
static void pp_line_marker()
{
    if (vic_pre_output_on())
        printf("\n# %d \"%s\"\n", vic.line, vic.file_name);
}

// Applies the directive and, if the text after it is inactive, skips right here until it becomes
// active again or the input ends. For kinds with an argument, cond_argument must be filled
// beforehand.
void preprocess(int kind)
{
    pp_conditional(kind);
    if (kind != COND_END && !pp_active())
        vicyacc_skip();
}

// Reads inactive text line by line and looks only for conditional directives at the start of a
// line. Nested blocks go through pp_conditional as well, so an inner #endif does not end the outer
// block.
void vicyacc_skip()
{
    // Lines joined to the directive count now: skipped text counts each line itself.
    if (vic.continuation > 0) {
        vic.line = vic.line + static_cast<uint32_t>(vic.continuation);
        vic.continuation = 0;
    }
    // The input still stands on the line of the directive that started the skip, so the rest of
    // that line is passed over first.
    bool line_start = false;
    for (;;) {
        int c = vic_input();
        if (c == 0) {
            // The end of one text need not be the end of the input: a non-zero result is the next
            // character to handle. At the real end, conditionals that are still open are reported.
            c = vicyacc_wrap();
            if (c == 0) {
                pp_conditional(COND_END);
                return;
            }
            line_start = false;
        }
        if (c == '\n') {
            vic.line++;
            line_start = true;
            // A '^' joins the line to the one before it, so a '#' after it does not start a
            // directive.
            if (vic_peek_char() == '^') {
                vic_input();
                line_start = false;
            }
            continue;
        }
        if (!line_start) {
            // Only the first token of a line counts: the rest, comments
            // included, is passed over.
            int d = c;
            while (d && d != '\n')
                d = vic_input();
            // The newline goes back so that the branch above counts it and starts the next line.
            vic_unput(d);
            continue;
        }
        // line_start stays set, so a directive may be indented.
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        line_start = false;
        if (c != '#') {
            vic_unput(c);
            continue;
        }
        std::string word;
        int d;
        while ((d = vic_input()) && vic_alpha_lower_chars[d])
            word += static_cast<char>(vic_alpha_lower_chars[d]);
        vic_unput(d);
        // The directive numbers lie 3 above the COND_ values. Other directives fall outside the
        // range and are ignored, so a #define in skipped text defines nothing.
        int kind = vic_directive_kind(word.c_str()) - 3;
        if (kind < COND_IF || kind > COND_ENDIF) {
            continue;
        }
        // The argument is read even inside a nested inactive block, where pp_conditional does not
        // evaluate it. For #else and #endif the old text is cleared.
        if (kind != COND_ELSE && kind != COND_ENDIF)
            vic_read_cond_argument();
        else
            cond_argument[0] = 0;
        pp_conditional(kind);
        // Returns just behind the directive word and its argument, so the scanner goes on from
        // there.
        if (pp_active()) {
            pp_line_marker();
            return;
        }
    }
}
