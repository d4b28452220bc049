// The options file, the option tables and their lookups (see ui_option.h).
//
// Options file lines: column 0 the group letter ('l' a status text), 1-3 the
// option number (blank column 1: an entry without number, key and further
// texts), 7-8 and 9-10 two two-digit values, from 12 the option text, the
// key notation, the second and the third text separated by ':' (a backslash
// escapes the next character).
#include "mir/mir/ui_option.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

// Indexed by the group number from cho_group_of_letter. A group that no options line has filled
// keeps its static zeros: count 0 ends the lookup loops at once, and get_inp_opts checks for the
// null keys.
ChoiceGroup cho_groups[CHO_GROUPS];
// Indexed by the status number itself, from 1, hence the extra element; slot 0 stays unused and
// null marks a text that was not loaded.
static const char *cho_status[CHO_STATUS_TEXTS + 1];

// Case matters: 'c' gives 0, 's' gives 2 and 'S' gives 6. The '?' only holds position 5 and is
// refused beforehand. The test of c is needed because strchr also finds the terminating null.
static int cho_group_of_letter(char c)
{
    static const char letters[] = "cmsfC?SFtTporqbPuvwxZYXWVUQO";   // index = group; 5 has none
    if (c == '?') return -1;
    const char *p = std::strchr(letters, c);
    return c && p ? int(p - letters) : -1;
}

// Texts are stored once per field: equal texts share one copy.
static const char *cho_store(int field, const std::string &text)
{
    // Field 0 holds option and status texts, 1 the second texts, 2 the third. The copies are
    // shared between options and never released here, so a text must not be changed or freed
    // through one option.
    static std::map<std::string, const char *> stored[4];
    auto it = stored[field].find(text);
    if (it != stored[field].end()) return it->second;
    char *copy = mal_strsave(text.c_str(), MAL_FLAG_BASE, 0);
    stored[field].emplace(text, copy);
    return copy;
}

// Splits at ':' outside escapes; escapes stay in the fields.
static std::vector<std::string> cho_fields(const std::string &s)
{
    // Starting with one empty field means that even empty input yields a field. The text a\:b:c
    // splits into a\:b and c; a lone backslash at the end is kept as an ordinary character.
    // Escapes survive because the key field is decoded by make_string and the others by
    // cho_unescape.
    std::vector<std::string> f(1);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            f.back() += s[i];
            f.back() += s[++i];
        } else if (s[i] == ':') {
            f.emplace_back();
        } else {
            f.back() += s[i];
        }
    }
    return f;
}

// Only drops the backslash and takes the next character literally, so \n becomes the letter n, not
// a line break.
static std::string cho_unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

// Characters that are not digits are skipped and a short line simply ends the number: " 7" gives
// 7, blanks give 0. The largest result, 99, fits the uint8_t fields it is stored in.
static int cho_two_digits(const std::string &line, size_t at)
{
    int v = 0;
    for (size_t i = at; i < at + 2 && i < line.size(); ++i)
        if (line[i] >= '0' && line[i] <= '9') v = v * 10 + (line[i] - '0');
    return v;
}

// The group being read, kept until its last line is known. Group -1 means that nothing is being
// gathered; warned limits the overflow message to one for each gathered group.
struct ChoGathering {
    int group = -1;
    std::vector<ChoiceOption> options;
    std::string keys;
    bool warned = false;
};

// Replaces the table entry as a whole instead of adding to it. The lines of a group must therefore
// stand together: with lines c, m, c the second c run takes the place of the first.
static void cho_install(ChoGathering &g)
{
    if (g.group < 0) return;
    ChoiceGroup &cg = cho_groups[g.group];
    size_t n = g.options.size();
    auto *block = static_cast<ChoiceOption *>(
        mal_allocater(long(sizeof(ChoiceOption) * (n ? n : 1)), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    if (n) std::memcpy(block, g.options.data(), sizeof(ChoiceOption) * n);
    cg.options = block;
    // Only the characters themselves are copied; the extra byte, zeroed through MAL_FLAG_ZERO,
    // ends the string.
    char *keys = static_cast<char *>(mal_allocater(long(g.keys.size() + 1), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    std::memcpy(keys, g.keys.data(), g.keys.size());
    cg.keys = keys;
    cg.count = int(n);
    // Back to group -1 with empty lists and warned off, so the next group starts fresh and a
    // repeated install does nothing.
    g = ChoGathering{};
}

static void cho_line(ChoGathering &g, const std::string &line)
{
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string> f = cho_fields(line.size() > 12 ? line.substr(12) : std::string());
    // Guarantees that f[0] to f[3] exist when a line has fewer texts; fields after the fourth are
    // dropped.
    f.resize(4);
    // Must come before the group lookup, which does not know 'l' and would discard the line. A
    // status text between two options does not end the group being gathered.
    if (line[0] == 'l') {
        int n = 0;
        for (size_t i = 1; i <= 3 && i < line.size(); ++i)
            if (line[i] >= '0' && line[i] <= '9') n = n * 10 + (line[i] - '0');
        if (n >= 1 && n <= CHO_STATUS_TEXTS) cho_status[n] = cho_store(0, cho_unescape(f[0]));
        return;
    }
    int group = cho_group_of_letter(line[0]);
    if (group < 0) return;
    // A new letter is the only sign in the file that the previous group is complete, so that group
    // is installed here.
    if (group != g.group) {
        cho_install(g);
        g.group = group;
    }
    if (g.options.size() >= size_t(CHO_MAX_OPTIONS)) {
        if (!g.warned)
            log_mesg(__FILE__, __LINE__, "read_cho_opt", LOG_DEST_FILE,
                     "more than %d options in group %c: the rest is dropped", CHO_MAX_OPTIONS, line[0]);
        g.warned = true;
        return;
    }
    // The zero initialisation matters for entries without a number: they keep number 0 and key 0.
    // They also add nothing to g.keys, so a position in keys is not an index into options.
    ChoiceOption o{};
    o.text = cho_store(0, cho_unescape(f[0]));
    o.value1 = uint8_t(cho_two_digits(line, 7));
    o.value2 = uint8_t(cho_two_digits(line, 9));
    bool numbered = line.size() > 1 && line[1] != ' ';
    if (numbered) {
        int n = 0;
        for (size_t i = 1; i <= 3 && i < line.size(); ++i)
            if (line[i] >= '0' && line[i] <= '9') n = n * 10 + (line[i] - '0');
        // The buffer has room for the notation and its terminator, which relies on make_string
        // never producing more characters than it reads. Only the first resulting character
        // becomes the key.
        std::vector<char> key(f[1].size() + 1);
        make_string(f[1].c_str(), key.data());
        o.number = int16_t(n);
        // Going through signed char makes bytes above 127 negative, for example 0x80 becomes -128;
        // a key passed to key_to_option must be widened the same way to match.
        o.key = int16_t(static_cast<signed char>(key[0]));
        o.second = cho_store(1, cho_unescape(f[2]));
        o.third = cho_store(2, cho_unescape(f[3]));
        g.keys += key[0];
    } else {
        o.second = o.third = cho_store(1, "");
    }
    g.options.push_back(o);
}

// Returns 0 after reading and -1 if the file cannot be opened. Without a path the language
// character completes the name, with '2' when none is set, giving lib/dtopt2. Groups that do not
// occur in the file keep their present contents.
int read_cho_opt(const char *path)
{
    std::string file;
    if (path) file = path;
    else file = std::string(get_vse()) + "/lib/dtopt" + (user_info.language ? user_info.language : '2');
    FILE *in = std::fopen(file.c_str(), "r");
    if (!in) return -1;
    ChoGathering g;
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        // Lets files with carriage return and line feed endings read like plain ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cho_line(g, line);
        line.clear();
    }
    // A last line without a newline is still waiting here. The install after it is needed because
    // no further change of letter will store the last group.
    if (!line.empty()) cho_line(g, line);
    cho_install(g);
    std::fclose(in);
    return 0;
}

// Here a missing options file is fatal: the message goes to the log and to stderr, and the exit
// status is set before stop is called.
void read_from_dd(void)
{
    if (read_cho_opt(nullptr) == 0) return;
    std::string file = std::string(get_vse()) + "/lib/dtopt" + (user_info.language ? user_info.language : '2');
    log_mesg(__FILE__, __LINE__, "read_cho_opt", LOG_DEST_FILE | LOG_DEST_STDERR, MR_OPT_FILE, file.c_str());
    vsh_set_exit_status(VSH_EXIT_NO_OPTIONS);
    stop(-1);
}

// ------------------------------------------------------------- lookups

static const ChoiceGroup *cho_group(int group)
{
    return group >= 0 && group < CHO_GROUPS ? &cho_groups[group] : nullptr;
}

// Bits count from the low end of each byte: number 10 is bit 2 of mask[1]. Numbers outside the
// mask read as off, so negative results of a failed search can be passed in.
static int cho_bit(int number, const unsigned char *mask)
{
    if (number < 0 || number >= CHO_MASK_BITS) return 0;
    return mask[number / 8] >> (number % 8) & 1;
}

// The first option with the key wins. Callers must test for a negative result, since 0 can be a
// real option number.
int key_to_option(int group, int key)
{
    const ChoiceGroup *g = cho_group(group);
    if (!g) return -1;
    for (int i = 0; i < g->count; ++i)
        if (g->options[i].key == key) return g->options[i].number;
    return -1;
}

// A result of 0 means either that the number is unknown or that the option has no key.
int option_to_key(int group, int number)
{
    const ChoiceGroup *g = cho_group(group);
    if (!g) return 0;
    for (int i = 0; i < g->count; ++i)
        if (g->options[i].number == number) return g->options[i].key;
    return 0;
}

// The option must exist in the group even when no mask is given; a null mask then counts as
// everything on.
int bool_opt_on(int group, int number, const unsigned char *mask)
{
    const ChoiceGroup *g = cho_group(group);
    if (!g) return 0;
    for (int i = 0; i < g->count; ++i)
        if (g->options[i].number == number) return mask ? cho_bit(number, mask) : 1;
    return 0;
}

// Separates the two ways to fail: -1 for a key the group does not have, -2 for one whose option
// the mask turns off.
int cmp_inp_code(int group, int key, const unsigned char *mask)
{
    int n = key_to_option(group, key);
    if (n < 0) return -1;
    if (mask && !cho_bit(n, mask)) return -2;
    return n;
}

// Does not look whether any group has the number. It differs from bool_choice_on only without a
// mask, where a negative number gives 0 here and 1 there.
int test_option(int number, const unsigned char *mask)
{
    if (number < 0) return 0;
    return mask ? cho_bit(number, mask) : 1;
}

int bool_choice_on(int number, const unsigned char *mask) { return mask ? cho_bit(number, mask) : 1; }

// Only adds bits, so the caller clears the mask first if it wants exactly this list. The list {1,
// 10} sets 0x02 in mask[0] and 0x04 in mask[1]; numbers beyond the mask are skipped.
void set_choice_mask(const unsigned char *list, int count, unsigned char *mask)
{
    if (!list || !mask) return;
    for (int i = 0; i < count; ++i)
        if (list[i] < CHO_MASK_BITS) mask[list[i] / 8] |= uint8_t(1u << (list[i] % 8));
}

const char *get_inp_opts(int group, const unsigned char *mask)
{
    const ChoiceGroup *g = cho_group(group);
    if (!g || !g->keys) return "";
    if (!mask) return g->keys;
    // Shared by all masked calls: the next one overwrites the string returned earlier.
    static char keys[128];
    int n = 0;
    for (int i = 0; i < g->count && n < 127; ++i) {
        const ChoiceOption &o = g->options[i];
        // The mask is indexed by option number, not by key. The key range keeps out 0, which would
        // end the string early, and the negative keys.
        if (o.key >= 1 && o.key <= 127 && cho_bit(o.number, mask)) keys[n++] = char(o.key);
    }
    keys[n] = 0;
    return keys;
}

// Fills consecutive slots of CHO_LINE_SLOT bytes without gaps and returns how many. The caller's
// buffer must have room for every option of the group, as no size is passed.
int options_line(int group, char *lines, const unsigned char *mask)
{
    const ChoiceGroup *g = cho_group(group);
    if (!g || !lines) return 0;
    int written = 0;
    for (int i = 0; i < g->count; ++i) {
        const ChoiceOption &o = g->options[i];
        if (mask) {
            // The mask is asked about the first option with the same key, so options sharing a key
            // appear or vanish together. If options 3 and 7 have one key, bit 3 decides for both
            // and bit 7 is not looked at. Entries without a number share key 0 and are handled
            // alike.
            int first = -1;
            for (int k = 0; k < g->count && first < 0; ++k)
                if (g->options[k].key == o.key) first = g->options[k].number;
            if (!cho_bit(first, mask)) continue;
        }
        char *slot = lines + size_t(written) * CHO_LINE_SLOT;
        std::memset(slot, 0, CHO_LINE_SLOT);
        // Two left-aligned columns, padded or cut to 23 and 13 characters, make 36 characters in
        // all; a slot needs one more byte for the terminator.
        std::snprintf(slot, CHO_LINE_SLOT, "%-23.23s%-13.13s", o.text ? o.text : "", o.second ? o.second : "");
        ++written;
    }
    return written;
}

// Walks the packed options: three bytes, four null-terminated texts, one closing byte. An option
// that does not fit completely is not counted and ends the walk. The smallest option takes 8
// bytes, so 8 zero bytes count as 1 and 7 as 0.
int get_number_of_options(int length, const unsigned char *block)
{
    if (!block || length <= 0) return 0;
    size_t at = 0, end = size_t(length);
    int n = 0;
    for (;;) {
        // The position never passes end, so this unsigned subtraction cannot wrap.
        if (end - at < 3) return n;
        at += 3;
        for (int t = 0; t < 4; ++t) {
            const void *nul = std::memchr(block + at, 0, end - at);
            if (!nul) return n;
            at = size_t(static_cast<const unsigned char *>(nul) - block) + 1;
        }
        if (at >= end) return n;
        ++at;
        ++n;
    }
}

// Gives an empty string, not null, for numbers out of range or without a text, so the result can
// be used directly.
const char *get_text(int number)
{
    if (number < 1 || number > CHO_STATUS_TEXTS || !cho_status[number]) return "";
    return cho_status[number];
}

// ------------------------------------------------------------- form options

void get_user_options(int length, const unsigned char *block, FormRecord *form)
{
    if (!form) return;
    // Cleared before anything can fail, so that each early return leaves a form without options.
    form->options = nullptr;
    form->option_list = nullptr;
    form->option_count = 0;
    int n = get_number_of_options(length, block);
    if (n <= 0) return;
    auto *options = static_cast<ChoiceOption *>(_id_calloc(n, long(sizeof(ChoiceOption))));
    // One element more than there are options; the loop below does not write the last one.
    auto *list = static_cast<int16_t *>(_id_calloc(n + 1, long(sizeof(int16_t))));
    if (!options || !list) return;
    // The texts stay in the block; get_number_of_options has checked that
    // every counted option ends inside it.
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        ChoiceOption &o = options[i];
        // The number is a signed byte, so 200 becomes -56, which cho_bit treats as off. The third
        // byte of the option is passed over.
        o.number = int16_t(static_cast<signed char>(block[at]));
        o.value1 = block[at + 1];
        at += 3;
        const char *texts[4];
        // The pointers lead into the block, so it must stay in place and unchanged as long as the
        // form's options are used. The second text is the key, of which only the first character
        // counts.
        for (const char *&t : texts) {
            t = reinterpret_cast<const char *>(block + at);
            at += std::strlen(t) + 1;
        }
        o.text = texts[0];
        o.key = int16_t(static_cast<signed char>(texts[1][0]));
        o.second = texts[2];
        o.third = texts[3];
        o.value3 = block[at++];
        list[i] = o.number;
    }
    // The form is filled in only now, when both arrays are complete, so pointers and count always
    // agree.
    form->options = options;
    form->option_list = list;
    form->option_count = n;
}

int key_to_form_option(const FormRecord *form, int key)
{
    if (!form) return -1;
    for (int i = 0; i < form->option_count; ++i)
        if (form->options[i].key == key) return form->options[i].number;
    return -1;
}

int bool_frm_opt_on(const FormRecord *form, int number, const unsigned char *mask)
{
    if (!form) return 0;
    for (int i = 0; i < form->option_count; ++i)
        if (form->options[i].number == number) return mask ? cho_bit(number, mask) : 1;
    return 0;
}

// Uses the same codes as cmp_inp_code: -1 for an unknown key, -2 for an option masked off.
int cmp_frm_inp_code(const FormRecord *form, int key, const unsigned char *mask)
{
    int n = key_to_form_option(form, key);
    if (n < 0) return -1;
    if (mask && !cho_bit(n, mask)) return -2;
    return n;
}

const char *get_frm_inp_opts(const FormRecord *form, const unsigned char *mask)
{
    // Separate from the buffer in get_inp_opts, so a group's list and a form's list can be held
    // together; a second form call overwrites the first.
    static char keys[128];
    int n = 0;
    if (!form) return "";
    for (int i = 0; i < form->option_count && n < 127; ++i) {
        const ChoiceOption &o = form->options[i];
        // Without a mask the characters are option numbers, with a mask they are keys, so the two
        // results cannot be compared. Number 0 is left out because it would end the string.
        if (!mask) {
            // The list of option numbers, as the key list of a group.
            if (o.number != 0) keys[n++] = char(o.number);
        } else if (o.key >= 1 && o.key <= 127 && cho_bit(o.number, mask)) {
            keys[n++] = char(o.key);
        }
    }
    keys[n] = 0;
    return keys;
}

// ------------------------------------------------------------- built-ins

// The group of a built-in's first argument: the options of a group, or with
// group 100 those of the current form (which hold its options in the same
// shape); null for an unknown group or without a current form.
static const ChoiceGroup *cho_arg_group(int argc)
{
    if (argc < 1) return nullptr;
    int group = get_lval(vm_arg(1));
    if (group == CHO_FORM_GROUP) {
        // One static view, refilled on each call, lets the form's options pass through the same
        // code as a group. The pointer should be used at once and not kept.
        static ChoiceGroup form_group;
        const auto *form = proces_header ? static_cast<const FormRecord *>(proces_header->current_form) : nullptr;
        if (!form) return nullptr;
        form_group.options = form->options;
        form_group.keys = "";
        form_group.count = form->option_count;
        return &form_group;
    }
    return cho_group(group);
}

// Indexes count from 1: in a group of 4 options, index 4 reads options[3] and 5 gives -1. Index 0,
// or no index, returns the number of options instead. After a successful read the result is 0 and
// the data is in the arguments from the third on.
int rdi_option_info(int argc)
{
    const ChoiceGroup *g = cho_arg_group(argc);
    int index = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    if (!g || index < 0 || index > g->count) {
        vm_result_long(-1);
        return 0;
    }
    if (index == 0) {
        // In the count case only a string variable is emptied; one of another type keeps its
        // value.
        if (argc >= 5 && (vm_arg(5)->flags & SYM_STRING)) put_sval(vm_arg(5), "", 0);
        vm_result_long(g->count);
        return 0;
    }
    const ChoiceOption &o = g->options[index - 1];
    // Only the arguments actually passed are written. The eleventh and twelfth receive 0, and
    // later ones are left alone.
    for (int k = 3; k <= argc && k <= 12; ++k) {
        VmValueCell *out = vm_arg(k);
        switch (k) {
        case 3: put_lval(out, o.number); break;
        case 4: put_lval(out, o.value1); break;
        case 5: put_lval(out, o.value2); break;
        case 6: put_sval(out, o.text, -1); break;
        case 7: put_sval(out, o.second, -1); break;
        case 8: put_lval(out, o.key); break;
        case 9: put_sval(out, o.third, -1); break;
        case 10: put_lval(out, o.value3); break;
        default: put_lval(out, 0); break;
        }
    }
    vm_result_long(0);
    return 0;
}

// Unlike rdi_option_info, an index of 0 is an error here and the count comes only from leaving the
// index out. The fifth argument also differs: it receives the text, not value2.
int rdi_option_info_short(int argc)
{
    const ChoiceGroup *g = cho_arg_group(argc);
    if (!g) {
        vm_result_long(-1);
        return 0;
    }
    if (argc < 2) {
        vm_result_long(g->count);
        return 0;
    }
    int index = get_lval(vm_arg(2));
    if (index < 1 || index > g->count) {
        vm_result_long(-1);
        return 0;
    }
    const ChoiceOption &o = g->options[index - 1];
    if (argc >= 3) put_lval(vm_arg(3), o.number);
    if (argc >= 4) put_lval(vm_arg(4), o.value1);
    if (argc >= 5) put_sval(vm_arg(5), o.text, -1);
    vm_result_long(0);
    return 0;
}

// The answer is a string, so it is handed over by s_assign_top instead of vm_result_long; a
// missing argument gives the same empty text as an unknown number.
int get_status_text(int argc)
{
    const char *t = argc >= 1 ? get_text(get_lval(vm_arg(1))) : "";
    s_assign_top(t, -1);
    return 0;
}
