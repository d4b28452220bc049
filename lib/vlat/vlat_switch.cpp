// Trace switches: the per-kind states and thresholds of the process, the
// resources vlat and vlatlog that set them, the template language, the
// process-state and text records it writes, and the records held back until
// their operation has lasted long enough.
//
// Invariants: a threshold is either -1 (off) or a count of microseconds of 0
// or more; after every parse the resource vlat holds the normalised form of
// the settings, which is itself a valid template; a reader set-up never
// writes a record.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

#include "lib/al_1/decimal.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_int.h"

// Shared empty text, so that both string fields of the state point at something readable before
// the first copy is made.
static char vlat_no_text[] = "";

// The previous values start equal to the current ones, so a first parse that sets nothing does not
// count as a change in vlat_after_parse.
static VlatState vlat_st = {
    .state = {0, 0, 0, 0, 0},
    .threshold = {-1, -1, -1, -1, -1},
    .previous_state = {0, 0, 0, 0, 0},
    .previous_threshold = {-1, -1, -1, -1, -1},
    .activated = 0,
    .template_text = vlat_no_text,
    .file_name = vlat_no_text,
    .location = nullptr,
    .state_change = nullptr,
    .log_file_change = nullptr,
    .text = nullptr,
};

// Set-up phase: nothing yet, registering the resources, writer, reader.
enum VlatPhase { VLAT_PHASE_NONE, VLAT_PHASE_REGISTERING, VLAT_PHASE_WRITER, VLAT_PHASE_READER };
// The phase steers what the resource set functions and the writers do. It leaves VLAT_PHASE_NONE
// once, in vlat_begin_setup, and then ends as writer or reader.
static VlatPhase vlat_phase = VLAT_PHASE_NONE;

// Indexed by kind. vlat_normalised prints these words, so each one must also stand in
// vlat_keywords or the normalised form could not be parsed again.
static const char *const vlat_kind_names[VLAT_KINDS] = {"proc", "sess", "retry", "trans", "sql"};

// Guards the per-kind arrays and the held tables against an index out of range.
static bool vlat_valid_kind(int kind)
{
    return kind >= 0 && kind < VLAT_KINDS;
}

// Only a reader is barred. Before any set-up the answer is true, so early records are let through.
static bool vlat_may_write(void)
{
    return vlat_phase != VLAT_PHASE_READER;
}

// ---------------------------------------------------------------- resources

static char *vlat_copy(const char *text)
{
    // Earlier values are kept: a caller may still hold one.
    return mal_strsave(text ? text : "", 0x12, 0);
}

static bool vlat_name_chosen = false;   // by set-up, resource or caller

// The name is stored before the reopen and the callback, because the callback is handed the text
// from vlat_get_file_name and must see the new one.
static void vlat_set_file_name_text(const char *name)
{
    vlat_st.file_name = vlat_copy(name);
    vlat_name_chosen = true;
    vlat_file_reopen();
    vlat_notify_log_file();
}

// While the resources are being registered the text is only stored, since vlat_default_file_name
// still has to replace an empty one. Later changes take the full path with reopen and callback.
static int vlat_res_set_log(ResourceDescriptor *, const char *text)
{
    if (vlat_phase == VLAT_PHASE_REGISTERING)
        vlat_st.file_name = vlat_copy(text);   // the default is chosen after registering
    else
        vlat_set_file_name_text(text);
    return 0;
}

// Only a writer parses the text at once, and the parse then replaces it with the normalised form.
// During registration the raw text is kept for vlat_initiate or vlat_initiate_readonly to parse; a
// reader that is already set up just stores it.
static int vlat_res_set_template(ResourceDescriptor *, const char *text)
{
    if (vlat_phase == VLAT_PHASE_WRITER)
        vlat_handle_template(text ? text : "");
    else
        vlat_st.template_text = vlat_copy(text);
    return 0;
}

// The addresses point straight into vlat_st, so reading a resource shows the current value. No
// count is passed on registering, so the empty last entry marks the end.
static ResourceDescriptor vlat_resources[] = {
    {.name = "vlatlog",
     .address = &vlat_st.file_name,
     .flags = RES_STRING | RES_SETFUN | RES_ENV | RES_RAW,
     .size = 0,
     .default_text = "",
     .set_function = vlat_res_set_log,
     .env_name = "VLATLOG"},
    {.name = "vlat",
     .address = &vlat_st.template_text,
     .flags = RES_STRING | RES_SETFUN | RES_ENV | RES_RAW,
     .size = 0,
     .default_text = "",
     .set_function = vlat_res_set_template,
     .env_name = "VLAT"},
    {},
};

// Either way the two fields end up holding unparsed text: the phase is still
// VLAT_PHASE_REGISTERING, so no trace file is opened and no record is written from here.
static void vlat_register_resources(void)
{
    if (al_add_resources(vlat_resources) == 0) {
        al_setres_mutfun("vlatlog", nullptr, vlat_resources);
        al_setres_mutfun("vlat", nullptr, vlat_resources);
        return;
    }
    // No slot left for our table: the environment still switches tracing.
    if (const char *v = std::getenv("VLATLOG"))
        vlat_st.file_name = vlat_copy(v);
    if (const char *v = std::getenv("VLAT"))
        vlat_st.template_text = vlat_copy(v);
}

// A name that is already set and not empty is kept. Otherwise the name is built from the temporary
// directory and the process number: process 1234 without such a directory gets /tmp/vlat.1234.
static void vlat_default_file_name(void)
{
    vlat_name_chosen = true;
    if (vlat_st.file_name && *vlat_st.file_name)
        return;
    char name[4096];
    const char *tmp = get_vse_tmp();
    std::snprintf(name, sizeof name, "%s/vlat.%d", tmp ? tmp : "/tmp", static_cast<int>(getpid()));
    vlat_st.file_name = vlat_copy(name);
}

// ------------------------------------------------------------- set-up

static void vlat_exit_handler(void)
{
    vlat_file_exit();
}

// Does nothing in a reader, or in a process where no parse has yet found a kind switched on.
void vlat_process_exit(void)
{
    if (vlat_st.activated && vlat_may_write())
        vlat_exit_handler();
}

// The process-start record: user name and program name.
static void vlat_write_start_record(void)
{
    const char *user = user_info.user_name;
    const char *prog = log_get_progname();
    if (prog == nullptr)
        prog = "";
    // Sized for the 16-byte header, the longest user name with its zero, and 255 bytes of program
    // name with its zero. Because the array starts out zeroed, both terminators are in place
    // without being written.
    unsigned char body[16 + sizeof user_info.user_name + 256] = {};
    size_t user_len = strnlen(user, sizeof user_info.user_name - 1);
    size_t prog_len = strnlen(prog, 255);
    VlatProcStart head{};
    head.subtype = 0;
    head.user_offset = 0;
    // Offsets count from the first byte after the header. For user "guest" and program "db" the
    // program offset is 6, the name lands at body + 22, and the whole record is 16 + 5 + 1 + 2 + 1
    // = 25 bytes.
    head.prog_offset = static_cast<uint16_t>(user_len + 1);
    vlat_get_time(&head.time);
    std::memcpy(body, &head, sizeof head);
    std::memcpy(body + 16, user, user_len);
    std::memcpy(body + 16 + user_len + 1, prog, prog_len);
    int length = static_cast<int>(16 + user_len + 1 + prog_len + 1);
    // The record is made before the template is parsed, so the process kind is normally still off
    // here and the record takes the buffer path.
    if (vlat_st.state[VLAT_KIND_PROC] != 0)
        vlat_write(VLAT_KIND_PROC, body, length);
    else
        vlat_write_to_buf(VLAT_KIND_PROC, body, length);
}

// Lets set-up happen once: whichever of the two initiate functions comes second gets false and
// returns without effect. The phase must change before the resources are registered, since their
// set functions look at it.
static bool vlat_begin_setup(void)
{
    if (vlat_phase != VLAT_PHASE_NONE)
        return false;
    vlat_phase = VLAT_PHASE_REGISTERING;
    vlat_register_resources();
    vlat_default_file_name();
    return true;
}

// The order matters. The writer phase comes first so that the parse may write, and the start
// record comes before the parse so that it precedes the process-state record the parse may
// produce.
void vlat_initiate(void)
{
    if (!vlat_begin_setup())
        return;
    vlat_phase = VLAT_PHASE_WRITER;
    vlat_write_start_record();
    std::string text = vlat_st.template_text ? vlat_st.template_text : "";
    vlat_handle_template(text.c_str());
    // Needed for a template without a log clause: the name then comes from vlatlog or the default,
    // and nothing in this set-up has reopened the file or told the callback yet.
    vlat_file_reopen();
    vlat_notify_log_file();
}

// The reader phase is set before the parse, which keeps the parse from writing text and state
// records and from registering the exit handler. States and thresholds are still set from the
// template.
void vlat_initiate_readonly(void)
{
    if (!vlat_begin_setup())
        return;
    vlat_phase = VLAT_PHASE_READER;
    std::string text = vlat_st.template_text ? vlat_st.template_text : "";
    vlat_handle_template(text.c_str());
}

void vlat_file_name(const char *name)
{
    vlat_set_file_name_text(name);
}

// Unlike vlat_get_file_name this may first settle on the default name, so it can change the state.
const char *vlat_file_name_to_open(void)
{
    // A record written before any set-up goes to the default file, not to
    // standard output, which only an explicitly empty name selects.
    if (!vlat_name_chosen)
        vlat_default_file_name();
    return vlat_get_file_name();
}

const char *vlat_get_file_name(void)
{
    return vlat_st.file_name ? vlat_st.file_name : "";
}

const char *vlat_get_template(void)
{
    return vlat_st.template_text ? vlat_st.template_text : "";
}

// --------------------------------------------------------- states and callbacks

int32_t vlat_get_state(int kind)
{
    return vlat_valid_kind(kind) ? vlat_st.state[kind] : 0;
}

// Sets the state without a record, a callback or a new normalised text. The next parse compares
// against the last snapshot, so a change made here is reported then if it still stands.
int32_t vlat_set_state(int kind, int32_t state)
{
    if (!vlat_valid_kind(kind))
        return 0;
    int32_t previous = vlat_st.state[kind];
    vlat_st.state[kind] = state;
    return previous;
}

int32_t vlat_get_threshold(int kind)
{
    return vlat_valid_kind(kind) ? vlat_st.threshold[kind] : -1;
}

// Any negative value is stored as -1, which keeps the rule that a threshold is either -1 or a
// count of microseconds. As with the state, the change is reported no earlier than the next parse.
int32_t vlat_set_threshold(int kind, int32_t threshold)
{
    if (!vlat_valid_kind(kind))
        return -1;
    int32_t previous = vlat_st.threshold[kind];
    vlat_st.threshold[kind] = threshold < 0 ? -1 : threshold;
    return previous;
}

// Like the other three setters, this returns the earlier callback so that a caller can put it
// back. Null removes the callback.
VlatLocationCallback vlat_set_loc_callback(VlatLocationCallback callback)
{
    VlatLocationCallback previous = vlat_st.location;
    vlat_st.location = callback;
    return previous;
}

// Called at the end of a parse that changed a state or threshold, with the normalised template,
// and not in a reader.
VlatStateCallback vlat_set_state_callback(VlatStateCallback callback)
{
    VlatStateCallback previous = vlat_st.state_change;
    vlat_st.state_change = callback;
    return previous;
}

VlatLogFileCallback vlat_set_log_file_callback(VlatLogFileCallback callback)
{
    VlatLogFileCallback previous = vlat_st.log_file_change;
    vlat_st.log_file_change = callback;
    return previous;
}

// Called for each quoted text clause, in a reader too, since the phase check covers only the
// record.
VlatTextCallback vlat_set_text_callback(VlatTextCallback callback)
{
    VlatTextCallback previous = vlat_st.text;
    vlat_st.text = callback;
    return previous;
}

// The result is never null: without a callback, or when it returns null, the fixed mark stands in.
const char *vlat_get_location(void)
{
    const char *where = vlat_st.location ? vlat_st.location() : nullptr;
    return where ? where : "-+-+-";
}

void vlat_notify_log_file(void)
{
    if (vlat_st.log_file_change)
        vlat_st.log_file_change(vlat_get_file_name());
}

// ------------------------------------------------------------ text records

static void vlat_write_text_record(std::string_view text)
{
    if (vlat_may_write()) {
        constexpr size_t fixed = 14, tail = 3;   // header part; zero and two filler bytes
        size_t len = text.size();
        // The text is cut so that header, text and tail together stay within VLAT_MAX_BODY. A text
        // of 5 characters gives 14 + 5 + 3 = 22 bytes.
        if (len > static_cast<size_t>(VLAT_MAX_BODY) - fixed - tail)
            len = static_cast<size_t>(VLAT_MAX_BODY) - fixed - tail;
        size_t length = fixed + len + tail;
        auto *body = static_cast<unsigned char *>(mal_allocater(static_cast<long>(length), 0x32, 0));
        if (body) {
            VlatProcText head{};
            head.subtype = 4;
            vlat_get_time(&head.time);
            head.text_offset = 0;
            // Copies just the 14 header bytes rather than sizeof head, because the text follows
            // directly at byte 14.
            std::memcpy(body, &head, fixed);
            if (len) std::memcpy(body + fixed, text.data(), len);
            vlat_write(VLAT_KIND_PROC, body, static_cast<int>(length));
            mal_free(body);
        }
    }
    // The callback gets the whole text, even where the record was cut, not allowed or not
    // allocated. The copy is needed because a string_view has no terminating zero.
    if (vlat_st.text) {
        std::string copy(text);
        vlat_st.text(copy.c_str());
    }
}

// The normalised form of the settings; process kind left out.
static std::string vlat_normalised(void)
{
    std::string out;
    // A kind with state 0 is skipped together with its threshold. State 011 with threshold 1000000
    // becomes " sql 011 th 1", and state 1 with threshold -1 on the session kind becomes " sess 01
    // th off". The leading octal zero makes the number read back as the same value.
    for (int k = VLAT_KIND_SESS; k < VLAT_KINDS; ++k) {
        if (vlat_st.state[k] == 0)
            continue;
        char part[64];
        std::snprintf(part, sizeof part, " %s %#o th ", vlat_kind_names[k],
                      static_cast<unsigned>(vlat_st.state[k]));
        out += part;
        if (vlat_st.threshold[k] < 0) {
            out += "off";
            continue;
        }
        char secs[64];
        // Six decimals hold a microsecond count exactly. The trailing zeros and then a bare point
        // are dropped: 2500 prints as "0.002500" and becomes "0.0025", while 0 goes from
        // "0.000000" to "0".
        std::snprintf(secs, sizeof secs, "%f", vlat_st.threshold[k] / 1000000.0);
        size_t end = std::strlen(secs);
        while (end > 0 && secs[end - 1] == '0')
            --end;
        if (end > 0 && secs[end - 1] == '.')
            --end;
        secs[end] = 0;
        out += secs;
    }
    return out;
}

static void vlat_write_state_record(const std::string &form)
{
    unsigned char body[4 + 256] = {};
    // At most 255 characters are copied into the zeroed 256, so the text stays terminated. The
    // length written counts that zero: the 15 characters of " sess 01 th off" make 4 + 15 + 1 = 20
    // bytes.
    size_t len = form.size() < 255 ? form.size() : 255;
    VlatProcState head{3, 0};
    std::memcpy(body, &head, sizeof head);
    if (len) std::memcpy(body + 4, form.data(), len);
    vlat_write(VLAT_KIND_PROC, body, static_cast<int>(4 + len + 1));
}

// After every parse: activation, the process-state record, the normalised
// resource value.
static void vlat_after_parse(void)
{
    bool any = false;
    for (int32_t s : vlat_st.state)
        any = any || s != 0;
    // Happens once per process; a later "off" does not reset it. It must come before the
    // comparison below so that switching on the process kind counts as part of the change.
    if (any && !vlat_st.activated) {
        vlat_st.activated = 1;
        vlat_st.state[VLAT_KIND_PROC] = 1;
        if (vlat_may_write())
            std::atexit(vlat_exit_handler);
    }
    std::string form = vlat_normalised();
    // The comparison uses the raw arrays and not the normalised text, because that text leaves out
    // the process kind and the thresholds of kinds that are off.
    bool changed = std::memcmp(vlat_st.state, vlat_st.previous_state, sizeof vlat_st.state) != 0 ||
                   std::memcmp(vlat_st.threshold, vlat_st.previous_threshold,
                               sizeof vlat_st.threshold) != 0;
    // Replaced even when nothing changed, since the field may still hold the raw text a user gave.
    vlat_st.template_text = vlat_copy(form.c_str());
    if (!changed)
        return;
    // The snapshot is taken before the callback runs, so a callback that parses again is compared
    // with the new settings and not reported twice.
    std::memcpy(vlat_st.previous_state, vlat_st.state, sizeof vlat_st.state);
    std::memcpy(vlat_st.previous_threshold, vlat_st.threshold, sizeof vlat_st.threshold);
    if (!vlat_may_write())
        return;
    vlat_write_state_record(form);
    if (vlat_st.state_change)
        vlat_st.state_change(vlat_get_template());
}

// ------------------------------------------------------------ template lexer

enum VlatKeyword {
    // A kind word carries its kind number as its keyword value, so vlat_parse_clause can use it
    // directly as a bit position. Both -1 and the values from 5 up fail vlat_valid_kind.
    VLAT_KW_NONE = -1,
    // 0 to 4 are the kinds
    VLAT_KW_ALL = 5,
    VLAT_KW_LOG,
    VLAT_KW_LOGFILE,
    VLAT_KW_OFF,
    VLAT_KW_DEFAULT,
    VLAT_KW_TH,
    VLAT_KW_THRESHOLD,
    VLAT_KW_T,
    VLAT_KW_TYPE,
    VLAT_KW_S,
    VLAT_KW_STATE,
};

struct VlatKeywordEntry {
    std::string_view word;
    VlatKeyword keyword;
};

// The order of entries does not matter, because vlat_match_keyword keeps the longest word that
// fits. Words are matched in lower case only.
static constexpr VlatKeywordEntry vlat_keywords[] = {
    {"all", VLAT_KW_ALL},
    {"proc", static_cast<VlatKeyword>(VLAT_KIND_PROC)},
    {"sess", static_cast<VlatKeyword>(VLAT_KIND_SESS)},
    {"retry", static_cast<VlatKeyword>(VLAT_KIND_RETRY)},
    {"trans", static_cast<VlatKeyword>(VLAT_KIND_TRANS)},
    {"sql", static_cast<VlatKeyword>(VLAT_KIND_SQL)},
    {"log", VLAT_KW_LOG},
    {"logfile", VLAT_KW_LOGFILE},
    {"off", VLAT_KW_OFF},
    {"default", VLAT_KW_DEFAULT},
    {"th", VLAT_KW_TH},
    {"threshold", VLAT_KW_THRESHOLD},
    {"t", VLAT_KW_T},
    {"type", VLAT_KW_TYPE},
    {"s", VLAT_KW_S},
    {"state", VLAT_KW_STATE},
};

// Token kinds in the order of the lexer's rules (earlier wins a tie).
enum VlatTokenType {
    // The values up to VLAT_TOK_PATH are also the positions in the lengths array of
    // VlatLexer::scan, so both must change together.
    VLAT_TOK_KEYWORD,
    VLAT_TOK_HEX,
    VLAT_TOK_INTEGER,
    VLAT_TOK_REAL,
    VLAT_TOK_IDENT,
    VLAT_TOK_QUOTED,
    VLAT_TOK_PATH,
    VLAT_TOK_CHAR,
    VLAT_TOK_END,
};

// The text is a view into the string the lexer was given and is valid only as long as that string.
// A default token means end of input.
struct VlatToken {
    VlatTokenType type = VLAT_TOK_END;
    VlatKeyword keyword = VLAT_KW_NONE;
    std::string_view text;
};

static char vlat_separator = 0;   // read from VLATSEP at the first parse

static bool vlat_is_digit(char c) { return c >= '0' && c <= '9'; }
static bool vlat_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool vlat_is_hex(char c)
{
    return vlat_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The separator counts as a space in addition to the usual ones, not in place of them.
static bool vlat_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
           c == vlat_separator;
}

static size_t vlat_digits(std::string_view s, size_t at)
{
    size_t n = 0;
    while (at + n < s.size() && vlat_is_digit(s[at + n]))
        ++n;
    return n;
}

// Takes a lower-case "0x" with at least one digit after it and no sign. "0x1f" matches 4
// characters.
static size_t vlat_match_hex(std::string_view s)
{
    if (s.size() < 3 || s[0] != '0' || s[1] != 'x' || !vlat_is_hex(s[2]))
        return 0;
    size_t n = 2;
    while (n < s.size() && vlat_is_hex(s[n]))
        ++n;
    return n;
}

// A sign directly before digits belongs to the number, so "-1" is one integer token and not an
// operator followed by 1.
static size_t vlat_match_integer(std::string_view s)
{
    size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    size_t n = vlat_digits(s, sign);
    return n ? sign + n : 0;
}

// The point is required, but digits on one side are enough: "1." and ".5" match, "." and "5" do
// not.
static size_t vlat_match_real(std::string_view s)
{
    size_t at = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    size_t before = vlat_digits(s, at);
    at += before;
    if (at >= s.size() || s[at] != '.')
        return 0;
    size_t after = vlat_digits(s, at + 1);
    if (before == 0 && after == 0)
        return 0;
    return at + 1 + after;
}

static size_t vlat_match_ident(std::string_view s)
{
    if (s.empty() || !vlat_is_letter(s[0]))
        return 0;
    size_t n = 1;
    while (n < s.size() && (vlat_is_letter(s[n]) || vlat_is_digit(s[n])))
        ++n;
    return n;
}

// The length includes both quotes. The closing quote must be the same character as the opening
// one, and one with a backslash before it does not close; the backslash stays in the text. Without
// a closing quote there is no match.
static size_t vlat_match_quoted(std::string_view s)
{
    if (s.empty() || (s[0] != '"' && s[0] != '\''))
        return 0;
    for (size_t n = 1; n < s.size(); ++n) {
        if (s[n] == s[0] && s[n - 1] != '\\')
            return n + 1;
    }
    return 0;
}

// Runs up to the next separator whatever the characters are, which is why scan offers this rule
// only straight after "log" or "logfile".
static size_t vlat_match_path(std::string_view s)
{
    size_t n = 0;
    while (n < s.size() && !vlat_is_space(s[n]))
        ++n;
    return n;
}

// Matches a prefix and not a whole word: "session" yields "sess" here. In scan the identifier rule
// then wins with 7 characters against 4. The keyword argument is left alone when nothing fits.
static size_t vlat_match_keyword(std::string_view s, VlatKeyword &keyword)
{
    size_t best = 0;
    for (const VlatKeywordEntry &k : vlat_keywords) {
        if (k.word.size() > best && s.substr(0, k.word.size()) == k.word) {
            best = k.word.size();
            keyword = k.keyword;
        }
    }
    return best;
}

// Looks ahead one token: peek scans lazily and keeps the token, take hands it out. The text is not
// copied, so it must outlive the lexer.
class VlatLexer {
public:
    explicit VlatLexer(std::string_view text) : text_(text) {}

    // The reference is to the lexer's own token, which the first scan after a take overwrites. Do
    // not use it past that point; take returns a copy instead.
    const VlatToken &peek()
    {
        if (!have_)
            scan();
        return token_;
    }

    VlatToken take()
    {
        VlatToken t = peek();
        have_ = false;
        // Set before the next token is scanned, so it governs exactly that one. Taking any other
        // token clears it again.
        after_log_ = t.type == VLAT_TOK_KEYWORD &&
                     (t.keyword == VLAT_KW_LOG || t.keyword == VLAT_KW_LOGFILE);
        return t;
    }

private:
    void scan()
    {
        while (at_ < text_.size() && vlat_is_space(text_[at_]))
            ++at_;
        have_ = true;
        token_ = VlatToken{};
        // At the end the token stays VLAT_TOK_END, and further calls give the same answer.
        if (at_ >= text_.size())
            return;
        std::string_view rest = text_.substr(at_);
        VlatKeyword keyword = VLAT_KW_NONE;
        size_t lengths[] = {
            vlat_match_keyword(rest, keyword), vlat_match_hex(rest),   vlat_match_integer(rest),
            vlat_match_real(rest),             vlat_match_ident(rest), vlat_match_quoted(rest),
            after_log_ ? vlat_match_path(rest) : 0,
        };
        size_t best = 0;
        int rule = VLAT_TOK_CHAR;
        for (int r = 0; r < static_cast<int>(std::size(lengths)); ++r) {
            // Strictly greater, so the earlier rule keeps a tie: "sess" is 4 long as keyword and
            // as identifier and stays a keyword. For "10.5" the integer rule offers 2 and the real
            // rule 4, so it is a real.
            if (lengths[r] > best) {
                best = lengths[r];
                rule = r;
            }
        }
        // Where no rule fits, one character is taken, so the scan always moves forward.
        if (best == 0)
            best = 1;
        token_.type = static_cast<VlatTokenType>(rule);
        // The matcher may have set a keyword although a longer rule won, as with "session", so it
        // is passed on only for a keyword token.
        token_.keyword = rule == VLAT_TOK_KEYWORD ? keyword : VLAT_KW_NONE;
        token_.text = rest.substr(0, best);
        at_ += best;
    }

    std::string_view text_;
    size_t at_ = 0;
    bool have_ = false;
    bool after_log_ = false;
    VlatToken token_;
};

// ----------------------------------------------------------- applying items

struct VlatListEntry {
    int kind;
    int32_t state;
    int32_t threshold;
};

// The SQL state is octal 011, which is 9, and its threshold is one second. Kinds not listed are
// cleared only when the list is applied with '='.
static constexpr VlatListEntry vlat_list_default[] = {
    {VLAT_KIND_SESS, 1, -1},
    {VLAT_KIND_TRANS, 0, -1},
    {VLAT_KIND_SQL, 011, 1000000},
};

// These values have full effect with '='. With '+' they change nothing, as no bits are added and a
// threshold of -1 is ignored.
static constexpr VlatListEntry vlat_list_off[] = {
    {VLAT_KIND_PROC, 0, -1}, {VLAT_KIND_SESS, 0, -1}, {VLAT_KIND_RETRY, 0, -1},
    {VLAT_KIND_TRANS, 0, -1}, {VLAT_KIND_SQL, 0, -1},
};

// Gives 1000000 for the SQL kind and -1 for the others, whether listed with -1 or not listed at
// all.
static int32_t vlat_default_threshold(int kind)
{
    for (const VlatListEntry &e : vlat_list_default)
        if (e.kind == kind)
            return e.threshold;
    return -1;
}

static constexpr unsigned VLAT_ALL_KINDS = (1u << VLAT_KINDS) - 1;

// State values are bit sets. Starting from 011, '+' with 2 gives 013 and '-' with 1 gives 010,
// while '=' replaces the value.
static void vlat_apply_state(unsigned kinds, char op, int32_t value)
{
    for (int k = 0; k < VLAT_KINDS; ++k) {
        if (!(kinds & (1u << k)))
            continue;
        int32_t &s = vlat_st.state[k];
        switch (op) {
        case '+': s |= value; break;
        case '-': s &= ~value; break;
        default: s = value; break;
        }
    }
}

// `value` in microseconds (-1 off); `use_default` takes each kind's default.
static void vlat_apply_threshold(unsigned kinds, char op, int32_t value, bool use_default)
{
    for (int k = 0; k < VLAT_KINDS; ++k) {
        if (!(kinds & (1u << k)))
            continue;
        int32_t v = use_default ? vlat_default_threshold(k) : value;
        int32_t &t = vlat_st.threshold[k];
        switch (op) {
        case '+':   // lowers the threshold: more is written
            // From 1000000, a value of 500000 is taken and 2000000 is ignored. A threshold that is
            // off takes any value of 0 or more, and -1 never replaces anything here.
            if (v >= 0 && (t < 0 || v < t))
                t = v;
            break;
        case '-':   // raises it or switches it off: less is written
            if (v < 0 || v > t)
                t = v;
            break;
        default: t = v; break;
        }
    }
}

template <size_t N>
static void vlat_apply_list(const VlatListEntry (&list)[N], char op)
{
    // Clears each kind first, the process kind included, so the result depends on the list alone
    // and not on what was set before.
    if (op == '=') {
        for (int k = 0; k < VLAT_KINDS; ++k) {
            vlat_st.state[k] = 0;
            vlat_st.threshold[k] = -1;
        }
    }
    for (const VlatListEntry &e : list) {
        vlat_apply_state(1u << e.kind, op, e.state);
        vlat_apply_threshold(1u << e.kind, op, e.threshold, false);
    }
}

static bool vlat_is_integer(const VlatToken &t)
{
    return t.type == VLAT_TOK_INTEGER || t.type == VLAT_TOK_HEX;
}

static long long vlat_integer_value(const VlatToken &t)
{
    // The view has no terminating zero of its own, so strtoll needs a copy. Base 0 reads "11" as
    // 11, "011" as 9 and "0x11" as 17.
    std::string text(t.text);
    return std::strtoll(text.c_str(), nullptr, 0);   // "0x" hexadecimal, "0" octal
}

static int32_t vlat_seconds_to_us(double seconds)
{
    if (seconds < 0 || std::isnan(seconds))
        return -1;
    // Rounded rather than cut, so that 0.0025 gives 2500 even if the product falls just short of
    // it. The 32-bit limit is near 2147 seconds: 3000 seconds are stored as 2147483647.
    double us = std::llround(seconds * 1000000.0);
    return us >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(us);
}

static bool vlat_is_keyword(const VlatToken &t, VlatKeyword k)
{
    return t.type == VLAT_TOK_KEYWORD && t.keyword == k;
}

// Needs both quotes present, so at least two characters; vlat_match_quoted accepts nothing
// shorter.
static std::string_view vlat_unquote(std::string_view quoted)
{
    return quoted.substr(1, quoted.size() - 2);
}

// Items after a kind selector; false on a syntax error or when there is none.
static bool vlat_parse_items(VlatLexer &lex, unsigned kinds, char op)
{
    int items = 0;
    for (;;) {
        // Only peeked, so a token that starts no item is left for the next clause. Each item is
        // applied as soon as it is read and stays in force if a later one is wrong.
        const VlatToken &t = lex.peek();
        if (vlat_is_keyword(t, VLAT_KW_S) || vlat_is_keyword(t, VLAT_KW_STATE)) {
            lex.take();
            if (!vlat_is_integer(lex.peek()))
                return false;
            vlat_apply_state(kinds, op, static_cast<int32_t>(vlat_integer_value(lex.take())));
        } else if (vlat_is_integer(t)) {
            vlat_apply_state(kinds, op, static_cast<int32_t>(vlat_integer_value(lex.take())));
        } else if (vlat_is_keyword(t, VLAT_KW_TH) || vlat_is_keyword(t, VLAT_KW_THRESHOLD)) {
            lex.take();
            VlatToken v = lex.take();
            if (vlat_is_keyword(v, VLAT_KW_OFF)) {
                vlat_apply_threshold(kinds, op, -1, false);
            } else if (vlat_is_keyword(v, VLAT_KW_DEFAULT)) {
                // The -1 is not used here: with the last argument true each kind looks up its own
                // default.
                vlat_apply_threshold(kinds, op, -1, true);
            } else if (v.type == VLAT_TOK_REAL) {
                std::string text(v.text);
                vlat_apply_threshold(kinds, op, vlat_seconds_to_us(vorn_atof(text.c_str())), false);
            } else if (vlat_is_integer(v)) {
                // Integers are seconds as well and follow the same base rules: "th 2" is 2000000
                // microseconds, and "th 010" is 8 seconds.
                vlat_apply_threshold(kinds, op,
                                     vlat_seconds_to_us(static_cast<double>(vlat_integer_value(v))),
                                     false);
            } else {
                return false;
            }
        } else {
            // A selector needs at least one item, so "sess" alone is a syntax error.
            return items > 0;
        }
        ++items;
    }
}

// One clause; false on a syntax error.
static bool vlat_parse_clause(VlatLexer &lex)
{
    VlatToken t = lex.take();
    if (vlat_is_keyword(t, VLAT_KW_LOG) || vlat_is_keyword(t, VLAT_KW_LOGFILE)) {
        // This take scans the name straight after the log word, the one place where the path rule
        // is on offer.
        VlatToken name = lex.take();
        if (name.type == VLAT_TOK_QUOTED)
            vlat_set_file_name_text(std::string(vlat_unquote(name.text)).c_str());
        else if (name.type == VLAT_TOK_PATH)
            vlat_set_file_name_text(std::string(name.text).c_str());
        else
            return false;
        return true;
    }
    if (t.type == VLAT_TOK_QUOTED) {
        vlat_write_text_record(vlat_unquote(t.text));
        return true;
    }
    // A clause without an operator replaces the earlier settings. The operator stands before the
    // selector, as in "+ sql 2", and holds for all items of the clause.
    char op = '=';
    if (t.type == VLAT_TOK_CHAR && (t.text == "=" || t.text == "+" || t.text == "-")) {
        op = t.text[0];
        t = lex.take();
    }
    if (vlat_is_keyword(t, VLAT_KW_OFF)) {
        vlat_apply_list(vlat_list_off, op);
        return true;
    }
    if (vlat_is_keyword(t, VLAT_KW_DEFAULT)) {
        vlat_apply_list(vlat_list_default, op);
        return true;
    }
    // Only the word itself is passed over. A number after it begins a new clause and is a syntax
    // error there.
    if (t.type == VLAT_TOK_IDENT)
        return true;   // an unknown word sets nothing
    unsigned kinds = 0;
    if (t.type == VLAT_TOK_KEYWORD && vlat_valid_kind(t.keyword)) {
        kinds = 1u << t.keyword;
    } else if (vlat_is_keyword(t, VLAT_KW_ALL)) {
        kinds = VLAT_ALL_KINDS;
    } else if (vlat_is_keyword(t, VLAT_KW_T) || vlat_is_keyword(t, VLAT_KW_TYPE)) {
        VlatToken n = lex.take();
        if (!vlat_is_integer(n))
            return false;
        long long kind = vlat_integer_value(n);
        // Checked on the full 64-bit value before the shift, so a large number cannot wrap into a
        // valid kind.
        if (kind < 0 || kind >= VLAT_KINDS)
            return false;
        kinds = 1u << kind;
    } else {
        return false;
    }
    return vlat_parse_items(lex, kinds, op);
}

// Returns 0, or 1 on a syntax error. Parsing stops at the error, but clauses and items before it
// stay applied, and vlat_after_parse runs in both cases to record and normalise them.
int vlat_handle_template(const char *text)
{
    // Read once per process; only the first character counts. With VLATSEP set to a comma,
    // "sess,1" reads like "sess 1". Unset or empty means a blank.
    if (vlat_separator == 0) {
        const char *sep = std::getenv("VLATSEP");
        vlat_separator = sep && *sep ? sep[0] : ' ';
    }
    std::string copy = text ? text : "";   // the resource may be replaced while we parse
    VlatLexer lex(copy);
    int rc = 0;
    // Each clause takes at least one token, so the loop comes to an end.
    while (lex.peek().type != VLAT_TOK_END) {
        if (!vlat_parse_clause(lex)) {
            log_mesg(__FILE__, __LINE__, "vlat", LOG_KIND_WARNING,
                     "Syntax error in trace template '%s'\n", copy.c_str());
            rc = 1;
            break;
        }
    }
    vlat_after_parse();
    return rc;
}

// --------------------------------------------------------------- thresholds

// One operation held back: its body with room for the wrapper in front.
struct VlatHeld {
    int subtype;
    VlatTime start;
    unsigned char *copy;   // null: free slot
    int length;            // of the inner body
};

struct VlatHeldTable {
    VlatHeld *entries;
    int count;
};

// One table per kind, empty at start. Tables grow by VLAT_HELD_STEP slots and do not shrink; freed
// slots are used again.
static VlatHeldTable vlat_held[VLAT_KINDS];
static constexpr int VLAT_HELD_STEP = 6;

// At most one record is held per kind and subtype, because vlat_threshold_save reuses the entry
// found here.
static VlatHeld *vlat_held_find(int kind, int subtype)
{
    VlatHeldTable &t = vlat_held[kind];
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].copy && t.entries[i].subtype == subtype)
            return &t.entries[i];
    return nullptr;
}

// Growing may move the table, so VlatHeld pointers from before this call must not be used
// afterwards. The slot returned still counts as free until the caller sets its copy.
static VlatHeld *vlat_held_slot(int kind)
{
    VlatHeldTable &t = vlat_held[kind];
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].copy == nullptr)
            return &t.entries[i];
    int grown = t.count + VLAT_HELD_STEP;
    long bytes = static_cast<long>(sizeof(VlatHeld)) * grown;
    auto *entries = static_cast<VlatHeld *>(
        t.entries ? mal_realloc(t.entries, bytes) : mal_allocater(bytes, 0x32, 0));
    if (entries == nullptr)
        return nullptr;
    // New entries must be cleared, since a null copy is what marks a slot as free.
    for (int i = t.count; i < grown; ++i)
        entries[i] = VlatHeld{};
    t.entries = entries;
    VlatHeld *slot = &t.entries[t.count];
    t.count = grown;
    return slot;
}

// Returns 0 when the record is held and -1 otherwise. The body is copied, so the caller may reuse
// its buffer. The length limit leaves room for the wrapper, and the threshold itself is not looked
// at until the check.
int vlat_threshold_save(int kind, int subtype, const VlatTime *start, const void *body, int length)
{
    if (!vlat_valid_kind(kind) || start == nullptr || body == nullptr || length <= 0 ||
        length > VLAT_MAX_BODY - VLAT_WRAPPER_SIZE)
        return -1;
    VlatHeld *h = vlat_held_find(kind, subtype);
    if (h) {
        mal_free(h->copy);
        // Marks the slot free before the new allocation. If that fails, the earlier record is gone
        // and nothing is held for this subtype.
        h->copy = nullptr;
    } else {
        h = vlat_held_slot(kind);
        if (h == nullptr)
            return -1;
    }
    auto *copy = static_cast<unsigned char *>(
        mal_allocater(static_cast<long>(length + VLAT_WRAPPER_SIZE), 0x32, 0));
    if (copy == nullptr)
        return -1;
    // The body goes behind a gap of VLAT_WRAPPER_SIZE bytes, which lets the check put the wrapper
    // in front and write everything as one block.
    std::memcpy(copy + VLAT_WRAPPER_SIZE, body, static_cast<size_t>(length));
    h->subtype = subtype;
    h->start = *start;
    h->copy = copy;
    h->length = length;
    return 0;
}

// Returns 1 when the record was written, -1 when the write failed, and 0 when nothing was held,
// the threshold is off or the operation was too short.
int vlat_threshold_check(int kind, int subtype)
{
    if (!vlat_valid_kind(kind))
        return 0;
    VlatHeld *h = vlat_held_find(kind, subtype);
    if (h == nullptr)
        return 0;
    int result = 0;
    // Read now and not when the record was saved, so a threshold changed during the operation
    // already applies to it.
    int32_t threshold = vlat_st.threshold[kind];
    if (threshold >= 0) {
        VlatTime now{};
        vlat_get_time(&now);
        int32_t duration = vlat_time_diff(&h->start, &now);
        // Reaching the threshold exactly is enough. With 1000000, a duration of 1000000 or 1200000
        // is written and 999999 is dropped.
        if (duration >= threshold) {
            VlatWrapper wrapper{VLAT_THRESHOLD_SUBTYPE, 0, duration};
            std::memcpy(h->copy, &wrapper, sizeof wrapper);
            result = vlat_write(kind, h->copy, h->length + VLAT_WRAPPER_SIZE) > 0 ? 1 : -1;
        }
    }
    // The record is released whatever the outcome, so a second check without a new save returns 0.
    mal_free(h->copy);
    h->copy = nullptr;
    return result;
}
