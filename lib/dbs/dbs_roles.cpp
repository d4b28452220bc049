// Role permissions in the driver (see dbs_roles.h).
//
// The roles come from the client's PERMISSION request. Each entry keeps its
// level and company; a conditional entry also keeps its condition compiled
// by the expression language and as a tree. A check walks the roles in the
// order the client sent them and asks each for its level on the table in
// the physical company and, where it differs, the logical one.
#include "lib/dbs/dbs_roles.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/strhelp.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"

namespace {

// Zeroed memory is relied on: read_entry sets neither the links nor the condition of a plain
// entry, and free_tree looks at the kinds of nodes that are only half filled.
constexpr int PERM_FLAGS = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
// Entry names are short ("table:company" and a letter); a longer one is
// damaged data.
constexpr int PERM_NAME_MAX = 63;
// A tree deeper than this is refused: the expression language's own parse
// stack ends well before it, and the walkers recurse over the tree.
constexpr int PERM_TREE_DEPTH_MAX = 24;

// Tested after a group of reads, because the values read do not themselves show that the stream
// ended early.
bool broken(Stream *s) { return (s->flags & (STREAM_EOF | STREAM_ERROR)) != 0; }

// Everything a role's entries hold, freed with the role.
struct RoleMemory {
    std::vector<void *> blocks;
    std::vector<YyExpression> expressions;
    std::vector<PermTreeNode *> trees;
};
// Keyed by the role's address, so dbs_destroy_role must erase the record: a later role could get
// the same address and would inherit freed pointers.
std::unordered_map<const Role *, RoleMemory> &role_memory()
{
    static std::unordered_map<const Role *, RoleMemory> memory;
    return memory;
}

// The check context: only while a check runs.
const DbsTableDD *vdb_yy_dd_info;
// Conditions are evaluated against whatever these two point at. While either is null,
// vdb_s_yy_getid gives no value.
const unsigned char *vdb_yy_row;

// A process that never read the user settings has their default type, the
// super user's.
bool super_user() { return user_info.usertype == 'S' || user_info.usertype == 0; }

// The levels are compared with >=, not as bits, so a higher one includes the lower: level 4 allows
// update and read but not insert, which needs 8. The result 0 marks an unknown action, and callers
// must test for it, since any level would satisfy it.
int level_needed(int32_t action)
{
    switch (action) {
    case 4: case 5: case 6: case 7: case DBS_PERM_DELETE: return 16;
    case DBS_PERM_INSERT: return 8;
    case DBS_PERM_UPDATE: return 4;
    case DBS_PERM_READ: return 2;
    }
    return 0;
}

// "*" or three digits, each optionally followed by the letter c.
bool valid_company_part(const char *p)
{
    // The digit tests stop at the first mismatch, so a short text is not read past its end. "*",
    // "*c", "100" and "100c" pass; "1000" fails because a character is left over.
    if (*p == '*')
        ++p;
    else if (std::isdigit(static_cast<unsigned char>(p[0])) && std::isdigit(static_cast<unsigned char>(p[1])) &&
             std::isdigit(static_cast<unsigned char>(p[2])))
        p += 3;
    else
        return false;
    if (*p == 'c')
        ++p;
    return *p == 0;
}

// ------------------------------------------------------------ condition trees

int oper_level(int32_t t)
{
    // A higher number binds tighter, and 0 means the token is no operator. The tree builder,
    // is_condition_oper and value_side all depend on these numbers.
    switch (t) {
    case YY_T_OR: return 1;
    case YY_T_AND: return 2;
    case YY_T_EQ: case YY_T_NE: case YY_T_LE: case YY_T_GE: case YY_T_LT: case YY_T_GT: return 3;
    case YY_T_PLUS: case YY_T_MINUS: case YY_T_CONCAT: return 4;
    case YY_T_TIMES: case YY_T_DIVIDE: case YY_T_REMAINDER: return 5;
    }
    return 0;
}

// True when the parenthesis at first closes exactly at last.
bool enclosed(const YyToken *first, const YyToken *last)
{
    if (first->token != YY_T_LPAREN || last->token != YY_T_RPAREN || first == last)
        return false;
    // Matching outer tokens are not enough: in "(a = 1) or (b = 2)" the depth returns to 0 at the
    // first closing parenthesis, before last, so the pair must not be stripped.
    int depth = 0;
    for (const YyToken *t = first; t <= last; ++t) {
        if (t->token == YY_T_LPAREN)
            ++depth;
        else if (t->token == YY_T_RPAREN && --depth == 0)
            return t == last;
    }
    return false;
}

// compile_condition clears this before it builds a tree, because a null tree alone does not tell
// lack of memory from bad syntax.
int tree_error;   // 501 after an allocation failure

PermTreeNode *build(YyExpression e, const YyToken *first, const YyToken *last, int depth);

bool handle_operand(YyExpression e, const YyToken *first, const YyToken *last, PermOperand *out, int32_t *kind,
                    bool left, int depth)
{
    // An empty range means that an operator lacks a side, as in "a >", and fails the whole tree.
    if (first > last)
        return false;
    if (first == last) {
        switch (first->token) {
        case YY_T_STRING: *kind = PERM_OPND_STRING; out->text = yy_token_text(e, first); return true;
        // The node keeps the pointer it is given, and free_tree does not release it.
        case YY_T_NAME: *kind = PERM_OPND_NAME; out->text = yy_token_text(e, first); return true;
        case YY_T_LONG: *kind = PERM_OPND_LONG; out->l = static_cast<int32_t>(first->v.l); return true;
        case YY_T_DOUBLE: *kind = PERM_OPND_DOUBLE; out->d = first->v.d; return true;
        }
        log_mesg(__FILE__, __LINE__, "handle_operands", 0, left ? "Invalid token1 [%d]" : "Invalid token3 [%d]",
                 first->token);
        return false;
    }
    // The kind is set to PERM_OPND_TREE only once the subtree exists. After a failure free_tree
    // can therefore run on the parent without following an unset pointer.
    PermTreeNode *sub = build(e, first, last, depth + 1);
    if (!sub)
        return false;
    *kind = PERM_OPND_TREE;
    out->node = sub;
    return true;
}

PermTreeNode *build(YyExpression e, const YyToken *first, const YyToken *last, int depth)
{
    if (first > last || depth > PERM_TREE_DEPTH_MAX)
        return nullptr;
    // Stripped pairs count towards the depth like nested operators. The range becomes empty for
    // "()", which is refused.
    while (enclosed(first, last)) {
        ++first;
        --last;
        if (++depth > PERM_TREE_DEPTH_MAX || first > last)
            return nullptr;
    }
    // The operator of the lowest level outside all parentheses, the last
    // one of that level: every level of the language groups to the left.
    const YyToken *split = nullptr;
    int split_level = 99, comparisons = 0, nesting = 0;
    // In "a + b > 3 and c = 1" the "and" has the lowest level and becomes the root, with a
    // comparison on each side. In "a - b - c" the test with <= moves the split to the second
    // minus, which gives (a - b) - c.
    for (const YyToken *t = first; t <= last; ++t) {
        if (t->token == YY_T_LPAREN) {
            ++nesting;
            continue;
        }
        if (t->token == YY_T_RPAREN) {
            // A closing parenthesis without its opening one would otherwise make the rest of the
            // range look nested.
            if (--nesting < 0)
                return nullptr;
            continue;
        }
        if (nesting)
            continue;
        int level = oper_level(t->token);
        if (!level)
            continue;
        // Only comparisons outside parentheses are counted, and the count matters only if the
        // split itself is a comparison: "a < b and c < d" has two but splits at "and".
        if (level == 3)
            ++comparisons;
        if (level <= split_level) {
            split_level = level;
            split = t;
        }
    }
    // A range without an operator is no tree. handle_operand takes single tokens itself, so this
    // refuses a lone name in parentheses: "(a) > 1" fails while "a > 1" is accepted.
    if (!split || nesting)
        return nullptr;
    // The language takes no chain of comparisons (a < b < c).
    if (split_level == 3 && comparisons > 1)
        return nullptr;
    auto *node = static_cast<PermTreeNode *>(mal_allocater(sizeof(PermTreeNode), PERM_FLAGS, 0));
    if (!node) {
        tree_error = 501;
        return nullptr;
    }
    node->oper = split->token;
    // The split token belongs to neither side. When the right side fails, free_tree also releases
    // a left subtree that was already built.
    if (!handle_operand(e, first, split - 1, &node->left, &node->left_kind, true, depth) ||
        !handle_operand(e, split + 1, last, &node->right, &node->right_kind, false, depth)) {
        free_tree(node);
        return nullptr;
    }
    return node;
}

// The tree as a condition the query server can take: "or" and "and" join
// conditions, a comparison compares values, arithmetic works on values.
// Anything else ("numb and qty", "numb - 1" alone, a comparison used as a
// number) the language would still evaluate, but not the query: such a
// role is refused rather than read differently by the two.
bool is_condition_oper(int32_t t) { int l = oper_level(t); return l >= 1 && l <= 3; }
// A single token of any kind is a value; a subtree is one only if its operator is arithmetic,
// level 4 or 5.
bool value_side(int32_t kind, const PermOperand &o)
{
    if (kind != PERM_OPND_TREE)
        return true;
    return oper_level(o.node->oper) >= 4;
}
bool well_formed(const PermTreeNode *n)
{
    int level = oper_level(n->oper);
    const int32_t kinds[2] = {n->left_kind, n->right_kind};
    const PermOperand *sides[2] = {&n->left, &n->right};
    for (int i = 0; i < 2; ++i) {
        // The sides of "or" and "and" must themselves be conditions, so "a = 1 and b" is refused.
        // The other operators need values, so "(a = 1) + 2" is refused too.
        bool ok = level <= 2 ? kinds[i] == PERM_OPND_TREE && is_condition_oper(sides[i]->node->oper)
                             : value_side(kinds[i], *sides[i]);
        if (!ok || (kinds[i] == PERM_OPND_TREE && !well_formed(sides[i]->node)))
            return false;
    }
    return true;
}

// ------------------------------------------------------------ entries

// The store's entries of a role: freed with the role.
template <typename T> T *role_alloc(Role *role, size_t size)
{
    void *p = mal_allocater(static_cast<long>(size), PERM_FLAGS, 0);
    // The block is recorded at once, so an error later in the entry needs no cleanup of its own:
    // the block goes when the role is destroyed.
    if (p && role)
        role_memory()[role].blocks.push_back(p);
    return static_cast<T *>(p);
}

// Messages of the language while a condition is tried out.
std::string trial_messages;
void trial_message(const char *text) { trial_messages += text; }
// Every name yields the number 0, so the trial needs neither a row nor a dictionary.
int trial_getid(YyValue *value, YyIdentifier *)
{
    value->kind = YY_LONG;
    value->l = 0;
    return 0;
}

// True when the language parses the condition: one evaluation with every
// name 0. A value the names would make different is no syntax error.
bool language_parses(YyExpression e)
{
    // The evaluator's hooks, its message function and expr_err are process-wide. They are saved
    // around the trial and put back, so that it does not disturb another evaluation.
    YySetidFunction set;
    YyGetidFunction get;
    yy_get_setid_getid(&set, &get);
    yy_set_setid_getid(nullptr, trial_getid, nullptr, nullptr);
    YyMessageFunction saved = yy_set_message_func(trial_message);
    // The text is shared by all trials; a message left from an earlier condition would refuse this
    // one.
    trial_messages.clear();
    int saved_err = expr_err;
    yy_b_express(e, 1, 0);
    expr_err = saved_err;
    yy_set_message_func(saved);
    yy_set_setid_getid(nullptr, get ? get : vdb_s_yy_getid, nullptr, nullptr);
    // Only these two messages refuse the condition. Other complaints, such as one about a value
    // that is 0 just for the trial, are passed over.
    return trial_messages.find("Syntax error") == std::string::npos &&
           trial_messages.find("stack overflow") == std::string::npos;
}

// Compiles one condition text into the entry's condition; false (302 or
// 501 set) when it cannot be used.
bool compile_condition(Role *role, DbsPermEntry *entry, const char *text)
{
    long length = static_cast<long>(std::strlen(text));
    // Each name grows by two characters, and two names need at least one character between them,
    // so a text of n characters has at most (n + 1) / 2 names. For "a b", n is 3: the result "a$_
    // b$_" needs 8 bytes with its zero, and room is 3 + 1 + 4 + 2 = 10.
    long room = length + 1 + ((length + 1) & ~1L) + 2;
    char *work = static_cast<char *>(mal_allocater(room, PERM_FLAGS, 0));
    auto *cond = role_alloc<DbsPermCondition>(role, sizeof(DbsPermCondition));
    if (!work || !cond) {
        // Only the work text is freed here; the condition block was recorded by role_alloc and
        // belongs to the role.
        if (work)
            mal_free(work);
        dbs_errno = 501;
        return false;
    }
    add_perm_ident_postfix(text, work, room);
    // The language's own messages are muted during the compile; the failure is logged below with
    // the entry's name and text instead.
    YyMessageFunction saved = yy_set_message_func([](const char *) {});
    YyExpression e = yy_expr_compile(work, My_Own_malloc);
    yy_set_message_func(saved);
    mal_free(work);
    if (!e) {
        dbs_errno = 302;
        log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "Syntax error Role : %s : [%s]", entry->name, text);
        return false;
    }
    if (!yy_is_token_buffer(e)) {
        dbs_errno = 302;
        log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "Bad expression syntax in role %s : [%s]", entry->name,
                 text);
        return false;
    }
    // The postfix must be gone before the tree is built and names are looked up, because
    // search_column has to find the plain column name.
    rem_perm_ident_postfix(e);
    const YyToken *last = e;
    while (last->token != YY_T_END)
        ++last;
    tree_error = 0;
    // make_perm_tree takes an inclusive range, so the end token is left out. An expression of the
    // end token alone gives no tree and is refused.
    PermTreeNode *tree = last > e ? make_perm_tree(e, e, last - 1) : nullptr;
    // The root is tested separately because well_formed checks only the sides: "a + 1" is well
    // formed but is no condition.
    if (tree && (!is_condition_oper(tree->oper) || !well_formed(tree) || !language_parses(e))) {
        free_tree(tree);
        tree = nullptr;
    }
    if (!tree) {
        // The expression has not been recorded with the role yet, so it must be freed here.
        yy_free_express(e);
        if (tree_error == 501) {
            dbs_errno = 501;
        } else {
            dbs_errno = 302;
            log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "Bad expression syntax in role %s : [%s]",
                     entry->name, text);
        }
        return false;
    }
    cond->expression = e;
    cond->tree = tree;
    if (role) {
        // From here on the role owns both the expression and the tree, and dbs_destroy_role frees
        // them.
        role_memory()[role].expressions.push_back(e);
        role_memory()[role].trees.push_back(tree);
    }
    entry->condition = cond;
    return true;
}

// The name up to its ':' (the table, module or package, or "*").
std::string get_base_name_from_entry(const DbsPermEntry *entry)
{
    // "abc:100" gives "abc", and a name without a colon is returned whole.
    const char *colon = std::strchr(entry->name, ':');
    return std::string(entry->name, colon ? static_cast<size_t>(colon - entry->name) : std::strlen(entry->name));
}

// Stores a finished group under its name and in front of its base name's list.
bool store_group(Role *role, DbsPermEntry *head, DbsPermEntry *tail)
{
    if (!role || !head)
        return true;
    // The full name serves the permission checks, the base name the column check in
    // dbs_validate_roles. A name the store does not take makes the role fail.
    if (rpl_add_perm(role, head->name, head) < 1)
        return false;
    std::string base = get_base_name_from_entry(head);
    if (void **slot = rpl_get_perm_from_role(role, base.c_str())) {
        // The new group goes in front by changing the stored pointer in place. After "abc:100" and
        // then "abc:*", the list of "abc" starts with the second group, whose tail leads to the
        // first. The tail must be the group's last entry, or those behind it would drop out of the
        // list.
        tail->next_in_list = static_cast<DbsPermEntry *>(*slot);
        *slot = head;
        return true;
    }
    return rpl_add_perm(role, base.c_str(), head) >= 1;
}

// One entry of the request: its level and condition. False when the entry
// spoils the role; the request is read to the entry's end in every case.
DbsPermEntry *read_entry(Stream *in, Role *role, const char *name, bool *ok)
{
    // Level, length and text are read before anything is checked, so a bad entry still leaves the
    // stream at the next name.
    int level = r_short(in);
    // The cast keeps a length above 32767 from turning negative.
    int length = static_cast<uint16_t>(r_short(in));
    std::vector<char> text;
    if (length) {
        text.resize(static_cast<size_t>(length) + 1);
        r_string_n(in, text.data(), length + 1);
    }
    if (broken(in)) {
        *ok = false;
        return nullptr;
    }
    // The colon is tested first because the company part behind it is parsed next, here and below.
    const char *colon = std::strchr(name, ':');
    if (!colon || !valid_company_part(colon + 1) || std::strlen(name) > PERM_NAME_MAX) {
        log_mesg(__FILE__, __LINE__, "Permission syntax", 0, "Bad permission entry name [%s]", name);
        *ok = false;
        return nullptr;
    }
    // Without a role the request is only read through; ok keeps its value.
    if (!role)
        return nullptr;
    auto *entry = role_alloc<DbsPermEntry>(role, sizeof(DbsPermEntry));
    char *copy = entry ? role_alloc<char>(role, std::strlen(name) + 1) : nullptr;
    if (!entry || !copy) {
        dbs_errno = 501;
        *ok = false;
        return nullptr;
    }
    std::strcpy(copy, name);
    entry->name = copy;
    entry->level = static_cast<int8_t>(level & 0xff);
    // The star is kept as 65535, outside the range of three digits; "107" gives 1 * 100 + 0 * 10 +
    // 7 = 107.
    entry->company = colon[1] == '*' ? 65535 : static_cast<uint16_t>((colon[1] - '0') * 100 + (colon[2] - '0') * 10 +
                                                                     (colon[3] - '0'));
    // The entry is returned even if its condition is refused; the cleared ok keeps its group from
    // being stored.
    if (length && !compile_condition(role, entry, text.data()))
        *ok = false;
    return entry;
}

}  // namespace

// ------------------------------------------------------------ reading

int read_perms_one_role(Stream *in, Role *role)
{
    bool ok = true;
    // There is room for one character more than allowed and the zero, so that an overlong name can
    // be noticed instead of being cut to a valid one.
    char name[PERM_NAME_MAX + 2];
    for (;;) {
        r_string_n(in, name, sizeof name);
        if (!name[0] || broken(in))
            break;   // the end of the role's groups
        DbsPermEntry *head = nullptr, *tail = nullptr;
        // A group is a run of entries ended by an empty name. Its entries are alternatives, tried
        // in the order they were sent.
        while (name[0] && !broken(in)) {
            DbsPermEntry *e = read_entry(in, role, name, &ok);
            if (e) {
                // Both links are set alike within a group. next_alternative ends with the group,
                // while store_group lets next_in_list run on into older groups of the same base
                // name.
                if (tail)
                    tail->next_alternative = tail->next_in_list = e;
                else
                    head = e;
                tail = e;
            }
            r_string_n(in, name, sizeof name);
        }
        // After a failure no further group is stored, but reading goes on to the end of the role,
        // so that the stream is in place for what follows.
        if (ok && !store_group(role, head, tail))
            ok = false;
    }
    if (broken(in))
        ok = false;
    return ok ? 1 : 0;
}

char *dbs_keep_role_name(const char *name)
{
    // The copy is released by dbs_destroy_role, which frees the role's name with mal_free; a
    // role's name must therefore be a block of this allocator.
    return mal_strsave(name, PERM_FLAGS, 0);
}

void dbs_destroy_role(Role *role)
{
    if (!role)
        return;
    // The name is fetched before the role is destroyed. After that the pointer serves only as the
    // key of the memory record and must not be followed.
    const char *name = role->name;
    rpl_destroy_role(role, nullptr);
    auto &memory = role_memory();
    auto it = memory.find(role);
    if (it != memory.end()) {
        // Blocks go last because they hold the entries and conditions that refer to the trees and
        // expressions.
        for (PermTreeNode *t : it->second.trees)
            free_tree(t);
        for (YyExpression e : it->second.expressions)
            yy_free_express(e);
        for (void *b : it->second.blocks)
            mal_free(b);
        memory.erase(it);
    }
    mal_free(const_cast<char *>(name));
}

void *My_Own_malloc(size_t size)
{
    return mal_allocater(static_cast<long>(size), PERM_FLAGS, 0);
}

// ------------------------------------------------------------ postfix

int is_perm_keyword(const char *word, long length)
{
    static const char *const perm_keywords[] = {"and", "or"};
    // The length is compared first, because the word is not terminated and "order" must not match
    // "or". Case is ignored, so "AND" is a keyword as well.
    for (const char *k : perm_keywords)
        if (static_cast<long>(std::strlen(k)) == length && strncasecmp(word, k, static_cast<size_t>(length)) == 0)
            return 1;
    return 0;
}

// Marks every name except "and" and "or" with "$_": qty > 5 and name = "a b" becomes qty$_ > 5 and
// name$_ = "a b". rem_perm_ident_postfix takes the mark off again after the compile.
void add_perm_ident_postfix(const char *text, char *out, long room)
{
    auto alpha = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    long at = 0;
    auto put = [&](char c) {
        // The last byte is kept for the zero. Characters beyond the room are dropped silently, so
        // the caller has to provide enough, as compile_condition does.
        if (at < room - 1)
            out[at++] = c;
    };
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t n = std::strlen(text);
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (alpha(c)) {
            size_t start = i;
            // Dots and dollar signs belong to the name, so "t.col" gets one mark at its end rather
            // than one for each part.
            while (i < n && (alpha(s[i]) || digit(s[i]) || s[i] == '.' || s[i] == '$'))
                ++i;
            for (size_t k = start; k < i; ++k)
                put(static_cast<char>(s[k]));
            if (!is_perm_keyword(text + start, static_cast<long>(i - start))) {
                put('$');
                put('_');
            }
        } else if (digit(c)) {
            // Numbers are taken whole, because the "e" of 1e5 would otherwise be marked as a name.
            size_t start = i;
            while (i < n && digit(s[i]))
                ++i;
            // The point belongs to the number only if a digit follows it.
            if (i + 1 < n && s[i] == '.' && digit(s[i + 1])) {
                ++i;
                while (i < n && digit(s[i]))
                    ++i;
            }
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t k = i + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                // Without a digit after the "e" there is no exponent: "2e" is copied as the number
                // 2, and "e" is then handled as a name.
                if (k < n && digit(s[k])) {
                    i = k;
                    while (i < n && digit(s[i]))
                        ++i;
                }
            }
            for (size_t k = start; k < i; ++k)
                put(static_cast<char>(s[k]));
        } else if (c == '"') {
            // Quoted text is copied without marks, so words inside a string constant stay as they
            // are.
            put('"');
            ++i;
            while (i < n && s[i] != '"') {
                // A ZSS character is copied whole, as far as the text goes.
                size_t len = s[i] == 0x9B ? 4 : 1;
                // Taking the four bytes together keeps a byte equal to '"' inside such a character
                // from ending the string early.
                for (size_t k = 0; k < len && i < n; ++k)
                    put(static_cast<char>(s[i++]));
            }
            if (i >= n)
                break;   // no closing quote: the text ends here
            put('"');
            ++i;
        } else {
            put(static_cast<char>(c));
            ++i;
        }
    }
    out[room > 0 ? at : 0] = 0;
}

void rem_perm_ident_postfix(YyExpression expression)
{
    if (!yy_is_token_buffer(expression))
        return;
    for (YyToken *t = expression; t->token != YY_T_END; ++t) {
        if (t->token != YY_T_NAME)
            continue;
        char *name = reinterpret_cast<char *>(expression) + t->v.off;
        size_t n = std::strlen(name);
        // The name is shortened in place by moving its zero forward. No bytes shift, so the
        // offsets of the other tokens stay valid.
        if (n >= 2 && name[n - 2] == '$' && name[n - 1] == '_')
            name[n - 2] = 0;
    }
}

// ------------------------------------------------------------ trees

PermTreeNode *make_perm_tree(YyExpression expression, const YyToken *first, const YyToken *last)
{
    if (!yy_is_token_buffer(expression) || !first || !last)
        return nullptr;
    // The range is inclusive at both ends, and the result belongs to the caller until free_tree.
    return build(expression, first, last, 0);
}

// Recursion is bounded because build refuses trees deeper than PERM_TREE_DEPTH_MAX.
void free_tree(PermTreeNode *node)
{
    if (!node)
        return;
    if (node->left_kind == PERM_OPND_TREE)
        free_tree(node->left.node);
    if (node->right_kind == PERM_OPND_TREE)
        free_tree(node->right.node);
    mal_free(node);
}

int validate_perm_cols(const DbsTableDD *dictionary, const PermTreeNode *node)
{
    // An empty tree names no columns and passes.
    if (!node)
        return 1;
    const PermOperand *sides[2] = {&node->left, &node->right};
    const int32_t kinds[2] = {node->left_kind, node->right_kind};
    for (int i = 0; i < 2; ++i) {
        if (kinds[i] == PERM_OPND_TREE && !validate_perm_cols(dictionary, sides[i]->node))
            return 0;
        if (kinds[i] == PERM_OPND_NAME) {
            const DbsColumn *c = search_column(dictionary, sides[i]->text);
            // A name must be a base column of the table; vdb_s_yy_getid applies the same test when
            // it fetches the value.
            if (!c || !(c->flags & DBS_C_BASE)) {
                log_mesg(__FILE__, __LINE__, "validate roles", 0, "Invalid column name: %s", sides[i]->text);
                return 0;
            }
        }
    }
    return 1;
}

int dbs_validate_roles(DbsTableDD *dictionary)
{
    if (!dictionary)
        return 0;
    // The roles are collected first because one may be destroyed below, which must not happen in
    // the middle of a walk over the role table.
    std::vector<Role *> roles;
    for (Role *r = rpl_get_role(ROLE_TABLE, 1); r; r = rpl_get_role(ROLE_TABLE, 0))
        roles.push_back(r);
    for (Role *r : roles) {
        // The lookup uses the base name, so only entries made for this very table are checked, not
        // those for "*" or a shorter prefix of its name.
        void **slot = rpl_get_perm_from_role(r, dictionary->table);
        for (auto *e = slot ? static_cast<DbsPermEntry *>(*slot) : nullptr; e; e = e->next_in_list) {
            if (e->condition && !validate_perm_cols(dictionary, e->condition->tree)) {
                // Destroying the role frees the entries being walked, so the loop must end at
                // once. One unknown column thus removes the whole role, not just the entry.
                dbs_destroy_role(r);
                break;
            }
        }
    }
    return 0;
}

// ------------------------------------------------------------ deciding

const char *convert_name_for_level(const char *name, int company, int level)
{
    // The buffer is reused by each call, so a key must be used before the next one is made.
    static char key[64];
    // Keys run from the most specific to the most general. For table "ttabc012" in company 100
    // they include "ttabc012:100c" (5), "ttabc012:100" (7), "ttabc:100" (9), "tt:100" (11),
    // "*:100" (13) and "*:*" (14).
    switch (level) {
    case 5: std::snprintf(key, sizeof key, "%s:%03dc", name, company); break;
    case 6: std::snprintf(key, sizeof key, "%s:*c", name); break;
    case 7: std::snprintf(key, sizeof key, "%s:%03d", name, company); break;
    case 8: std::snprintf(key, sizeof key, "%s:*", name); break;
    case 9: std::snprintf(key, sizeof key, "%.*s:%03d", 5, name, company); break;
    case 10: std::snprintf(key, sizeof key, "%.*s:*", 5, name); break;
    case 11: std::snprintf(key, sizeof key, "%.*s:%03d", 2, name, company); break;
    case 12: std::snprintf(key, sizeof key, "%.*s:*", 2, name); break;
    case 13: std::snprintf(key, sizeof key, "*:%03d", company); break;
    case 14: std::snprintf(key, sizeof key, "*:*"); break;
    default:
        log_mesg(__FILE__, __LINE__, "get_perm_level_name", 0, "Wrong level ('%d') specified", level);
        std::snprintf(key, sizeof key, "%s", name);
    }
    return key;
}

DbsPermEntry *dbs_get_perm_from_role(Role *role, const char *name, int company, int level)
{
    void **slot = rpl_get_perm_from_role(role, convert_name_for_level(name, company, level));
    return slot ? static_cast<DbsPermEntry *>(*slot) : nullptr;
}

int get_perm_from_entry(const DbsPermEntry *list, const unsigned char *row)
{
    if (!list)
        return 0;
    // Without a row a condition cannot be evaluated; the answer 1 is below the 2 that reading
    // needs.
    if (list->condition && !row)
        return 1;
    // The walk follows next_alternative, since next_in_list would run on into groups for other
    // companies. The first entry without a condition, or with one that holds, decides. If none
    // does, 0 tells the caller to look further.
    for (const DbsPermEntry *e = list; e; e = e->next_alternative) {
        if (!e->condition)
            return e->level;
        if (yy_b_express(e->condition->expression, 1, 0))
            return e->level;
    }
    return 0;
}

int get_table_perm_from_role(Role *role, const char *name, int company)
{
    // The first key with an entry decides, even if its level is low: level 1 on "ttabc012:100"
    // hides level 16 on "*:*". A condition counts as 1, because there is no row to test.
    for (int level = 5; level <= 14; ++level)
        if (const DbsPermEntry *e = dbs_get_perm_from_role(role, name, company, level))
            return e->condition ? 1 : e->level;
    return 1;
}

int get_row_perm_from_role(Role *role, const char *name, const unsigned char *row, int company)
{
    for (int level = 5; level <= 14; ++level)
        if (const DbsPermEntry *e = dbs_get_perm_from_role(role, name, company, level))
            if (int answer = get_perm_from_entry(e, row))
                return answer;
    return 1;
}

int check_action_allowed(const char *name, const unsigned char *row, int32_t action, int logical, int physical)
{
    int needed = level_needed(action);
    if (!needed) {
        log_mesg(__FILE__, __LINE__, "dbs_action_allowed", 0, "Wrong com_code (%d)", action);
        return dbs_errno = 208, -1;
    }
    // The walk over the role table is finished before any condition is evaluated. With no roles
    // loaded the loop below does not run and the action is refused with 208.
    std::vector<Role *> roles;
    for (Role *r = rpl_get_role(ROLE_TABLE, 1); r; r = rpl_get_role(ROLE_TABLE, 0))
        roles.push_back(r);
    // When both companies are the same, the logical side counts as granted from the start and the
    // physical one alone decides.
    bool in_physical = false, in_logical = logical == physical;
    for (Role *r : roles) {
        // The two grants may come from different roles: one role can open the physical company and
        // a later one the logical. A side already granted is not asked again.
        if (!in_physical) {
            int level = row ? get_row_perm_from_role(r, name, row, physical) : get_table_perm_from_role(r, name, physical);
            in_physical = level >= needed;
        }
        if (!in_logical) {
            int level = row ? get_row_perm_from_role(r, name, row, logical) : get_table_perm_from_role(r, name, logical);
            in_logical = level >= needed;
        }
        if (in_physical && in_logical)
            return 0;
    }
    return dbs_errno = 208, -1;
}

int dbs_action_allowed(DbsCursor *cursor, int32_t action, const unsigned char *row)
{
    // Tested before the cursor is looked at, so the super user passes even without a table.
    if (super_user())
        return 0;
    const DbsTableDD *dd = cursor && cursor->table ? cursor->table->dictionary : nullptr;
    if (!dd)
        return dbs_errno = 208, -1;
    YySetidFunction set;
    YyGetidFunction get;
    yy_get_setid_getid(&set, &get);
    // Conditions must read their names from this row, so the column lookup is installed for the
    // check and an earlier function is put back afterwards.
    yy_set_setid_getid(nullptr, vdb_s_yy_getid, nullptr, nullptr);
    // Both pointers are borrowed for the length of the check and cleared below, so that no later
    // evaluation reads a row that is gone.
    vdb_yy_row = row;
    vdb_yy_dd_info = dd;
    int rc = check_action_allowed(dd->table, row, action, dd->logical_company, dd->physical_company);
    if (get)
        yy_set_setid_getid(nullptr, get, nullptr, nullptr);
    vdb_yy_row = nullptr;
    vdb_yy_dd_info = nullptr;
    return rc;
}

int dbs_action_allowed_on_table(DbsTableDD *dictionary, int32_t action)
{
    if (super_user())
        return 0;
    if (!dictionary)
        return dbs_errno = 208, -1;
    // With a null row no condition is evaluated, so the check context need not be set. A table
    // opened only by a conditional entry is refused here.
    return check_action_allowed(dictionary->table, nullptr, action, dictionary->logical_company,
                                dictionary->physical_company);
}

// ------------------------------------------------------------ column values

int vdb_s_yy_getid(YyValue *value, YyIdentifier *id)
{
    // Set before the tests, so that each early return leaves the name without a value.
    value->kind = YY_NONE;
    if (!vdb_yy_dd_info || !vdb_yy_row || !id || !id->name)
        return 0;
    const DbsColumn *c = search_column(vdb_yy_dd_info, id->name);
    // The column must end inside the row, because its bytes are read without further checks.
    if (!c || !(c->flags & DBS_C_BASE) || c->offset + c->size > vdb_yy_dd_info->row_length)
        return 0;
    const unsigned char *p = vdb_yy_row + c->offset;
    switch (c->type) {
    case DBS_T_BYTE:
        value->kind = YY_LONG;
        value->l = p[0];
        break;
    case DBS_T_SHORT:
        value->kind = YY_LONG;
        // The high byte comes first. The cast restores the sign: FF FE gives 0xFFFE, which becomes
        // -2.
        value->l = static_cast<int16_t>((p[0] << 8) | p[1]);
        break;
    case DBS_T_LONG:
        value->kind = YY_LONG;
        // The bytes are widened to unsigned before shifting, since a high byte of 0x80 or more
        // would not fit a signed int shifted by 24.
        value->l = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
        break;
    case DBS_T_FLOAT:
        value->kind = YY_DOUBLE;
        value->d = float_out(p);
        break;
    case DBS_T_DOUBLE:
        value->kind = YY_DOUBLE;
        value->d = double_out(p);
        break;
    case DBS_T_STRING: case DBS_T_ZSTRING: {
        // The text is copied out of the row into the string work area; the
        // row itself is never written to.
        if (!_yy_strbuf || !_yy_tmptr)
            return 0;
        // One byte is set aside for the zero. A text longer than the room left is cut to it.
        long room = static_cast<long>(_yy_strbuf + _yy_strbuf_size - _yy_tmptr) - 1;
        if (room < 0)
            return 0;
        long n = c->size < room ? c->size : room;
        std::memcpy(_yy_tmptr, p, static_cast<size_t>(n));
        _yy_tmptr[n] = 0;
        value->kind = YY_STRING;
        value->s = strip(_yy_tmptr);
        // The work pointer moves past the text as strip left it and its zero, so a second string
        // column in the same condition does not overwrite the first. If "abc" is left, it moves by
        // 4.
        _yy_tmptr += std::strlen(_yy_tmptr) + 1;
        break;
    }
    // Columns of other types keep YY_NONE, the same answer as for an unknown name.
    default:
        break;
    }
    return 0;
}
