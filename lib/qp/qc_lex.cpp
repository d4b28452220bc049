// The scanner of the query language: cuts one query text into tokens for
// the parser, folds words to lower case, counts lines for messages and
// reports lexical errors through sql_error.
//
// Token records of a parse live in the scanner's allocation id, which is
// reset after the parse; operators, punctuation and keywords have fixed
// records. A word, number or string longer than QP_TOKEN_MAX bytes is a
// query error and is never cut silently.
#include "lib/qp/qc_int.h"

#include <cctype>
#include <cstring>

#include "lib/al_1/mal.h"

// The token scanned last. _ret_token sets it before the parser gets the number, so qp_yy_error can
// name the word that did not fit. The record may lie in the scanner's allocation id, so qpc_parse
// clears this pointer before it resets that id.
QpToken_rec *tokptr;

namespace {

// The scanner's state is global, so one parse must end before the next begins: a nested qpc_parse
// would move lex_pos and reset the id under the outer one. The id is reserved once and then
// reused. lex_line starts at 1 for each parse and is 0 outside one.
int lex_mal_id;
int lex_line;
const unsigned char *lex_pos;
bool lex_ready;

struct Fixed {
    int number;
    const char *text;
};

const Fixed keyword_list[] = {
    {T_SELECT, "select"}, {T_DELETE, "delete"}, {T_UPDATE, "update"}, {T_FROM, "from"}, {T_COUNT, "count"},
    {T_AVG, "avg"}, {T_MAX, "max"}, {T_MIN, "min"}, {T_SUM, "sum"}, {T_DATE, "date"}, {T_DATE_NUM, "date.num"},
    {T_DATE_TO_NUM, "date.to.num"}, {T_WHERE, "where"}, {T_ORDER, "order"}, {T_GROUP, "group"}, {T_BY, "by"},
    {T_HAVING, "having"}, {T_OR, "or"}, {T_AND, "and"}, {T_NOT, "not"}, {T_ASC, "asc"}, {T_DESC, "desc"},
    {T_BETWEEN, "between"}, {T_INRANGE, "inrange"}, {T_EXISTS, "exists"}, {T_IN, "in"}, {T_LIKE, "like"},
    {T_REFERRED, "referred"}, {T_REFERS, "refers"}, {T_TO, "to"}, {T_PATH, "path"}, {T_UNREF, "unref"},
    {T_SKIP, "skip"}, {T_CLEAR, "clear"}, {T_SETUNREF, "setunref"}, {T_CLEARUNREF, "clearunref"},
    {T_FOR, "for"}, {T_USING, "using"}, {T_AS, "as"}, {T_PREPARED, "prepared"}, {T_SET, "set"},
    {T_WITH, "with"}, {T_ROWS, "rows"}, {T_RETRY, "retry"}, {T_REPEAT, "repeat"}, {T_LAST, "last"},
    {T_ROW, "row"}, {T_EMPTY, "empty"}, {T_TIMESTAMP, "timestamp"}, {T_CURRENT_DATE, "current_date"},
    {T_CURRENT_TIMESTAMP, "current_timestamp"}, {T_HINT, "hint"}, {T_USE, "use"}, {T_INDEX, "index"},
    {T_ON, "on"}, {T_ARRAY, "array"}, {T_FETCHING, "fetching"}, {T_SIZE, "size"}, {T_ALL, "all"},
    {T_FIRST, "first"}, {T_BUFFER, "buffer"}, {T_ORDERED, "ordered"}, {T_NO, "no"}, {T_HINTS, "hints"},
};
constexpr int n_keywords = sizeof keyword_list / sizeof keyword_list[0];
QpToken_rec keyword[n_keywords];
QpToken_rec *sQpcSymtab[59];

// END-OF-FILE must stay the last entry, because lex_fixed falls back to the last record for a
// number it does not find.
const Fixed operator_list[] = {
    {T_LP, "("}, {T_RP, ")"}, {T_LBRACE, "{"}, {T_RBRACE, "}"}, {T_LBRACKET, "["}, {T_RBRACKET, "]"},
    {T_COMMA, ","}, {T_SEMI, ";"}, {T_ADD, "+"}, {T_SUB, "-"}, {T_CAT, "&"}, {T_MUL, "*"}, {T_DIV, "/"},
    {T_MOD, "\\"}, {T_EQ, "="}, {T_NE, "<>"}, {T_GT, ">"}, {T_GE, ">="}, {T_LT, "<"}, {T_LE, "<="},
    {T_CGT, "#>"}, {T_CGE, "#>="}, {T_CLT, "#<"}, {T_CLE, "#<="}, {T_EOL, "END-OF-LINE"}, {T_EOF, "END-OF-FILE"},
};
constexpr int n_operators = sizeof operator_list / sizeof operator_list[0];
QpToken_rec s_oper[n_operators];

unsigned lex_hash(const char *text)
{
    // The modulus must equal the size of sQpcSymtab, as the result is used as its index. For "by"
    // the sum is 98 * 31 + 121 = 3159, and 3159 % 59 gives bucket 32.
    unsigned h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) h = h * 31 + *p;
    return h % 59;
}

void lex_init_tables()
{
    // Runs once, guarded by lex_ready. Each record becomes the head of its bucket; a second run
    // could link a record to itself and make qpc_word loop in that bucket.
    for (int i = 0; i < n_keywords; ++i) {
        keyword[i].number = keyword_list[i].number;
        keyword[i].text = const_cast<char *>(keyword_list[i].text);
        unsigned h = lex_hash(keyword[i].text);
        keyword[i].link = sQpcSymtab[h];
        sQpcSymtab[h] = &keyword[i];
    }
    for (int i = 0; i < n_operators; ++i) {
        s_oper[i].number = operator_list[i].number;
        s_oper[i].text = const_cast<char *>(operator_list[i].text);
    }
}

QpToken_rec *lex_fixed(int number)
{
    for (QpToken_rec &r : s_oper)
        if (r.number == number) return &r;
    return &s_oper[n_operators - 1];
}

int _ret_token(QpToken_rec *rec)
{
    tokptr = rec;
    if (QP_DBG & 0x1) qp_trace("%4d -- %s\n", rec->number, rec->text);
    return rec->number;
}

QpToken_rec *lex_new(const char *text, size_t len, int number)
{
    // Record and text share one block: the text starts right behind the record and has one byte
    // more for its terminating zero.
    auto *r = static_cast<QpToken_rec *>(
        mal_allocater(static_cast<long>(sizeof(QpToken_rec) + len + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, lex_mal_id));
    if (!r) return nullptr;
    r->number = number;
    r->text = reinterpret_cast<char *>(r + 1);
    std::memcpy(r->text, text, len);
    r->text[len] = 0;
    return r;
}

// The token buffer: appends a byte; false once the token is too long.
struct TokenBuffer {
    char text[QP_TOKEN_MAX + 1];
    size_t len = 0;
    bool overflow = false;
    void add(unsigned char c)
    {
        // Bytes past the limit are dropped but the callers go on reading, so the scan position
        // ends up behind the whole token. 1023 bytes fit, the next one sets overflow, and the
        // spare byte of text holds the zero that end() writes.
        if (len < QP_TOKEN_MAX) text[len++] = static_cast<char>(c);
        else overflow = true;
    }
    void end() { text[len] = 0; }
};

void lex_too_long(const char *what)
{
    sql_error("%s longer than %d characters", what, QP_TOKEN_MAX);
}

bool is_word_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '$' || c == '_' || c == '.'; }

int lex_word(bool host)
{
    TokenBuffer b;
    if (host) b.add(':');
    // A '*' belongs to the word only right after a dot, so "t.*" is one word while "a*b" is three
    // tokens. The colon of a host variable counts toward the length limit.
    while (is_word_char(*lex_pos) || (*lex_pos == '*' && b.len && b.text[b.len - 1] == '.')) {
        unsigned char c = *lex_pos++;
        b.add(static_cast<unsigned char>(std::tolower(c)));
    }
    if (b.overflow) {
        lex_too_long(host ? "Host variable" : "Name");
        // A result of -1 means that no token was made. qp_yy_lex then goes on with the text that
        // follows.
        return -1;
    }
    b.end();
    QpToken_rec *r = qpc_word(b.text, static_cast<int>(b.len) - 1, host ? T_HOSTVAR : 0);
    if (!r) return -1;
    return _ret_token(r);
}

int lex_number(bool host)
{
    TokenBuffer b;
    if (host) b.add(':');
    bool real = false;
    int digits = 0;
    while (std::isdigit(*lex_pos)) { b.add(*lex_pos++); ++digits; }
    if (host) {
        // A pseudo variable: the digits (and what a name may continue with).
        while (is_word_char(*lex_pos)) b.add(static_cast<unsigned char>(std::tolower(*lex_pos++)));
        if (b.overflow) { lex_too_long("Host variable"); return -1; }
        b.end();
        QpToken_rec *r = lex_new(b.text, b.len, T_HOSTVAR);
        return r ? _ret_token(r) : -1;
    }
    if (*lex_pos == '.') {
        real = true;
        b.add(*lex_pos++);
        while (std::isdigit(*lex_pos)) { b.add(*lex_pos++); ++digits; }
    }
    // Only the form is checked here, the value stays text. "12" is T_INTEGER, "12." and "1e5" are
    // T_REAL, "1e" lacks its digits, and "1e100" is refused because an exponent may have two
    // digits at most.
    if (digits > 0 && (*lex_pos == 'e' || *lex_pos == 'E')) {
        real = true;
        b.add(*lex_pos++);
        if (*lex_pos == '+' || *lex_pos == '-') b.add(*lex_pos++);
        int exp = 0;
        while (std::isdigit(*lex_pos)) { b.add(*lex_pos++); ++exp; }
        if (exp == 0) {
            sql_error("Digit(s) expected in exponent");
            return -1;
        }
        if (exp > 2) {
            sql_error("Exponent too large");
            return -1;
        }
    }
    if (b.overflow) { lex_too_long("Number"); return -1; }
    b.end();
    if (digits == 0) return _ret_token(lex_new(".", 1, T_IDENT));
    QpToken_rec *r = lex_new(b.text, b.len, real ? T_REAL : T_INTEGER);
    return r ? _ret_token(r) : -1;
}

int lex_string(unsigned char quote)
{
    TokenBuffer b;
    for (;;) {
        unsigned char c = *lex_pos;
        if (!c) {
            // The position stays on the terminating zero, so further calls return T_EOF as well.
            sql_error("Expected %c at end of string", quote);
            return _ret_token(lex_fixed(T_EOF));
        }
        ++lex_pos;
        if (c == quote) {
            // A doubled quote stands for one: 'it''s' yields it's. The other quote character needs
            // no doubling, since only the kind that opened the string ends it.
            if (*lex_pos == quote) { b.add(quote); ++lex_pos; continue; }
            break;
        }
        if (c == 0x9B) {
            // A four-byte character: none of its bytes may end the string.
            b.add(c);
            // The test for zero keeps an incomplete character at the end of the text from carrying
            // the scan past it.
            for (int i = 0; i < 3 && *lex_pos; ++i) b.add(*lex_pos++);
            continue;
        }
        if (c == '\n') ++lex_line;
        b.add(c);
    }
    if (b.overflow) { lex_too_long("String"); return -1; }
    b.end();
    QpToken_rec *r = lex_new(b.text, b.len, T_STRING);
    return r ? _ret_token(r) : -1;
}

}  // namespace

QpToken_rec *qpc_word(const char *text, int last, int number)
{
    // A keyword wins over `number`, which applies only to words not in the table. A host variable
    // can not match, because its text begins with a colon. `last` is the index of the final byte
    // and tells "t.*" from a plain name.
    for (QpToken_rec *k = sQpcSymtab[lex_hash(text)]; k; k = k->link)
        if (std::strcmp(k->text, text) == 0) return k;
    if (number == 0) {
        if (text[0] == ':') number = T_HOSTVAR;
        else if (last >= 0 && text[last] == '*') number = T_TABLE_STAR;
        else number = T_IDENT;
    }
    return lex_new(text, std::strlen(text), number);
}

int qp_yy_lex(void)
{
    for (;;) {
        unsigned char c = *lex_pos;
        if (!c) return _ret_token(lex_fixed(T_EOF));
        if (c == ' ' || c == '\t' || c == '\r') { ++lex_pos; continue; }
        if (c == '\n') {
            ++lex_pos;
            // The newline before a '^' is not counted, so a line continued this way keeps one
            // number in messages.
            if (*lex_pos == '^') ++lex_pos;   // a continued line
            else ++lex_line;
            continue;
        }
        // A comment runs up to the end of the line. The newline itself is left for the branch
        // above, which counts it.
        if (c == '|') {
            while (*lex_pos && *lex_pos != '\n') ++lex_pos;
            continue;
        }
        if (c == ':') {
            ++lex_pos;
            unsigned char n = *lex_pos;
            if (is_word_start(n) || n == '.') {
                int t = lex_word(true);
                if (t >= 0) return t;
                continue;
            }
            if (std::isdigit(n)) {
                int t = lex_number(true);
                if (t >= 0) return t;
                continue;
            }
            sql_error("Host variable expected after ':'");
            continue;
        }
        if (is_word_start(c)) {
            int t = lex_word(false);
            if (t >= 0) return t;
            continue;
        }
        if (std::isdigit(c) || c == '.') {
            // A dot without a digit after it is a token by itself, so lex_number is entered only
            // when there is at least one digit to read.
            if (c == '.' && !std::isdigit(lex_pos[1])) {
                ++lex_pos;
                return _ret_token(lex_new(".", 1, T_IDENT));
            }
            int t = lex_number(false);
            if (t >= 0) return t;
            continue;
        }
        if (c == '\'' || c == '"') {
            ++lex_pos;
            int t = lex_string(c);
            if (t >= 0) return t;
            continue;
        }
        ++lex_pos;
        switch (c) {
        case '=': return _ret_token(lex_fixed(T_EQ));
        case '<':
            // The two-character forms must be tried before the single one. "<>" and "!=" both give
            // T_NE, so a message shows "<>" for either.
            if (*lex_pos == '>') { ++lex_pos; return _ret_token(lex_fixed(T_NE)); }
            if (*lex_pos == '=') { ++lex_pos; return _ret_token(lex_fixed(T_LE)); }
            return _ret_token(lex_fixed(T_LT));
        case '>':
            if (*lex_pos == '=') { ++lex_pos; return _ret_token(lex_fixed(T_GE)); }
            return _ret_token(lex_fixed(T_GT));
        case '!':
            if (*lex_pos == '=') { ++lex_pos; return _ret_token(lex_fixed(T_NE)); }
            sql_error("Syntax error: '%c' not expected", *lex_pos ? *lex_pos : ' ');
            continue;
        case '#':
            if (*lex_pos == '<' || *lex_pos == '>') {
                bool lt = *lex_pos++ == '<';
                bool eq = *lex_pos == '=';
                if (eq) ++lex_pos;
                return _ret_token(lex_fixed(lt ? (eq ? T_CLE : T_CLT) : (eq ? T_CGE : T_CGT)));
            }
            continue;   // a lone '#' is dropped
        case '+': return _ret_token(lex_fixed(T_ADD));
        case '-': return _ret_token(lex_fixed(T_SUB));
        case '*': return _ret_token(lex_fixed(T_MUL));
        case '/': return _ret_token(lex_fixed(T_DIV));
        case '\\': return _ret_token(lex_fixed(T_MOD));
        case '&': return _ret_token(lex_fixed(T_CAT));
        case '(': return _ret_token(lex_fixed(T_LP));
        case ')': return _ret_token(lex_fixed(T_RP));
        case '{': return _ret_token(lex_fixed(T_LBRACE));
        case '}': return _ret_token(lex_fixed(T_RBRACE));
        case '[': return _ret_token(lex_fixed(T_LBRACKET));
        case ']': return _ret_token(lex_fixed(T_RBRACKET));
        case ',': return _ret_token(lex_fixed(T_COMMA));
        case ';': return _ret_token(lex_fixed(T_SEMI));
        default: {
            // A byte that starts no token is passed on as a T_IDENT of one character, so the
            // parser can name it in a message.
            char one[2] = {static_cast<char>(c), 0};
            QpToken_rec *r = lex_new(one, 1, T_IDENT);
            if (r) return _ret_token(r);
            return _ret_token(lex_fixed(T_EOF));
        }
        }
    }
}

int qpc_lineno(void) { return lex_line; }

void qp_yy_error(const char *message)
{
    qpc_errno(QPC_ERR_SYNTAX);
    if (message && std::strcmp(message, "yacc stack overflow") == 0) {
        sql_error("%s", message);
        return;
    }
    if (!tokptr || tokptr->number == T_EOF) sql_error("End of Query not expected");
    else sql_error("Syntax error: '%s' not expected", tokptr->text);
}

const char *qp_token_name(int token)
{
    // Tokens whose text varies, such as T_IDENT or T_STRING, are in neither table and give "?".
    for (const Fixed &f : operator_list)
        if (f.number == token) return f.text;
    for (const Fixed &f : keyword_list)
        if (f.number == token) return f.text;
    return "?";
}

int qpc_parse(const char *text)
{
    if (!lex_ready) {
        lex_init_tables();
        qp_define_oper();
        lex_ready = true;
    }
    if (!lex_mal_id) lex_mal_id = mal_reserve_id(0, 10240);
    lex_line = 1;
    // A null text is scanned like an empty one, so the first token is T_EOF.
    lex_pos = reinterpret_cast<const unsigned char *>(text ? text : "");
    tokptr = nullptr;
    int r = qp_yy_parse();
    lex_line = 0;
    tokptr = nullptr;
    // Whatever the actions keep of a token must have been copied by now, for example with
    // qpc_strdup: the texts of words, numbers and strings are gone after this reset.
    mal_reset_id(lex_mal_id);
    return r;
}
