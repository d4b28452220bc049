// Dictionary access: the process's dictionary settings and caches, the
// modes, and the lookups of tables, columns, domains and references by name.
//
// Invariant: a cache hit needs the mode bits (0x0C) the entry was read in,
// so switching to the ".new" generation never hands out a current table.
#include "lib/qpd/qpd.h"
#include "lib/qpd/qpd_int.h"

#include "lib/al_1/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

// Keeps one process-wide cache of dictionary tables and domain lists and answers lookups by name
// from it. qpd_init must run first: it empties the cache, picks the allocator and sets the mode,
// which init_dd_mode may change later. Tables and lists then come in through qpd_enter_table and
// qpd_enter_list. Lookups cut the table or package prefix off a name, find the entry of the
// current generation, and search its sorted array by halving. A one-entry memory of the last table
// and last list short-cuts repeated lookups, so a change of mode or an unlink has to clear it.
// ref_route builds on the same cache to find chains of references between tables.
dd_info_t dd_info;

// The maps hold plain pointers and own nothing; the records live in blocks or in memory from the
// caller's allocator.
struct DdInfoImpl {
    // Only grows: a block is never freed on its own, so pointers into it stay valid even after
    // qpd_init empties the maps.
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    // Next free byte of the block that qpd_text fills, with text_left bytes remaining behind it.
    unsigned char *text_block = nullptr;
    size_t text_left = 0;
    // A multimap, because the same eight-character name can be present once per generation;
    // lookups tell the entries apart by mode.
    std::unordered_multimap<std::string, DdTableNode *> tables;
    std::unordered_multimap<std::string, DdDomainList *> lists;
    // Last hits, valid only together with a check of their mode and name.
    DdTable *last_table = nullptr;
    DdDomainList *last_list = nullptr;
    DdDomain *hidden[2] = {};      // "Dom.dlock" and "Dom.compnr"
};

static DdInfoImpl &qpd_impl()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static DdInfoImpl impl;
    return impl;
}

static void *qpd_pool_alloc(size_t size)
{
    // Rounded to the largest alignment so that records of any kind fit.
    size = (size + 15) & ~size_t(15);
    // A request of 20 bytes becomes 32; a request of 0 still gets 16, so each call yields a
    // distinct address.
    auto block = std::make_unique<unsigned char[]>(size ? size : 16);
    unsigned char *p = block.get();
    std::memset(p, 0, size);
    qpd_impl().blocks.push_back(std::move(block));
    return p;
}

void *qpd_alloc(size_t size)
{
    // Memory from a foreign allocator is cleared here, so callers may count on zeroed records from
    // either source. Only this branch can return null.
    if (dd_info.allocate && dd_info.allocate != qpd_pool_alloc) {
        void *p = dd_info.allocate(size);
        if (p) std::memset(p, 0, size);
        return p;
    }
    return qpd_pool_alloc(size);
}

const char *qpd_text(const std::string &text)
{
    // Empty texts share one string and use no block space. After init_global_dd it normally lies
    // in the allocator's memory.
    if (text.empty()) return dd_info.empty ? dd_info.empty : "";
    DdInfoImpl &im = qpd_impl();
    size_t need = text.size() + 1;
    // A text that does not fit starts a new block and the rest of the old one is given up. With 24
    // bytes left, a text of 30 characters needs 31, so a block of 1024 is taken and 993 remain. A
    // text above 1023 characters gets a block of exactly its size.
    if (need > im.text_left) {
        size_t size = std::max<size_t>(1024, need);
        im.text_block = static_cast<unsigned char *>(qpd_alloc(size));
        if (!im.text_block) return "";
        im.text_left = size;
    }
    char *p = reinterpret_cast<char *>(im.text_block);
    std::memcpy(p, text.c_str(), need);
    im.text_block += need;
    im.text_left -= need;
    return p;
}

const char *qpd_empty_attributes(void)
{
    // Five terminators in a row, one for each string that extract_dom_attributes steps over.
    return dd_info.empty_attributes ? dd_info.empty_attributes : "\0\0\0\0";
}

// Forgets the cached entries without freeing them. Everything allocated later comes from the new
// allocator, or from the pool when none is given.
static void qpd_init(int kind, DdAllocator allocator)
{
    DdInfoImpl &im = qpd_impl();
    im.tables.clear();
    im.lists.clear();
    im.tables.reserve(kind == DD_LOCAL ? 911 : 32);
    im.lists.reserve(kind == DD_LOCAL ? 19 : 8);
    im.last_table = nullptr;
    im.last_list = nullptr;
    // Dropping the open text block keeps new texts out of memory that the previous allocator
    // supplied.
    im.text_block = nullptr;
    im.text_left = 0;
    // Must be set before the qpd_alloc calls below, which go through it.
    dd_info.allocate = allocator ? allocator : qpd_pool_alloc;
    dd_info.impl = &im;
    dd_info.mode = kind | DD_CURRENT;
    dd_info.new_read = 0;
    static const char empty_text[1] = "";
    static const char empty_attrs[5] = {0, 0, 0, 0, 0};
    dd_info.empty = empty_text;
    dd_info.empty_attributes = empty_attrs;
    // The hidden domains are rebuilt on demand, so that they too come from the new allocator.
    im.hidden[0] = im.hidden[1] = nullptr;
    if (kind == DD_GLOBAL) {
        // What goes into shared memory may point only into shared memory:
        // other programs map the area at the same address, but not this
        // program's own texts.
        dd_info.empty = static_cast<const char *>(qpd_alloc(1));
        dd_info.empty_attributes = static_cast<const char *>(qpd_alloc(5));
        // If either allocation fails, both fall back to the program's own texts, so neither
        // pointer is left null.
        if (!dd_info.empty || !dd_info.empty_attributes) {
            dd_info.empty = empty_text;
            dd_info.empty_attributes = empty_attrs;
        }
    }
}

// Builds both domains in one allocation at the first call; any nonzero argument selects the
// second. After a failed allocation it returns null and the next call tries again.
const DdDomain *qpd_hidden_domain(int which)
{
    DdInfoImpl &im = qpd_impl();
    if (!im.hidden[0]) {
        auto *d = static_cast<DdDomain *>(qpd_alloc(2 * sizeof(DdDomain)));
        if (!d) return nullptr;
        d[0].name = qpd_text("dlock");
        d[0].type = DD_LONG, d[0].length = 4, d[0].digits_before = 11, d[0].p_number = 11;
        d[1].name = qpd_text("compnr");
        d[1].type = DD_INT, d[1].length = 2, d[1].digits_before = 6, d[1].p_number = 6;
        d[0].attributes = d[1].attributes = qpd_empty_attributes();
        im.hidden[0] = &d[0];
        im.hidden[1] = &d[1];
    }
    return im.hidden[which ? 1 : 0];
}

void init_local_dd(void) { qpd_init(DD_LOCAL, nullptr); }

void init_global_dd(DdAllocator allocator) { qpd_init(DD_GLOBAL, allocator); }

// Modes 1 and 3 exclude each other and leave the other bits alone. Mode 4 adds to the generation
// in force, and no case here takes it back. An unknown number is logged and changes nothing.
void init_dd_mode(int mode)
{
    switch (mode) {
    case 1: dd_info.mode = (dd_info.mode | DD_CURRENT) & ~DD_NEW; break;
    case 3: dd_info.mode = (dd_info.mode | DD_NEW) & ~DD_CURRENT; break;
    case 4: dd_info.mode |= DD_WITH_REFS; break;
    default:
        log_mesg(__FILE__, __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", mode);
        return;
    }
    qpd_impl().last_table = nullptr;
    qpd_impl().last_list = nullptr;
}

// Returns the numbers init_dd_mode accepts, so a caller can save the generation and restore it.
// Mode 4 is not reported.
int get_dd_mode(void)
{
    if (dd_info.mode & DD_CURRENT) return 1;
    if (dd_info.mode & DD_NEW) return 3;
    return 0;
}

// ------------------------------------------------------------------ caches

DdTableNode *qpd_enter_table(DdTable *table)
{
    auto *node = static_cast<DdTableNode *>(qpd_alloc(sizeof(DdTableNode)));
    if (!node) return nullptr;
    node->table = table;
    if (table->to_count) {
        // The slots start out null and are filled elsewhere; qpd_route skips those still null.
        node->to_entries = static_cast<DdFromRef **>(qpd_alloc(sizeof(DdFromRef *) * table->to_count));
        if (!node->to_entries) return nullptr;
    }
    qpd_impl().tables.emplace(std::string(table->name, 8), node);
    return node;
}

DdTableNode *local_ddtable(const char *name)
{
    // Refuses full column names: "ttabc001" is looked up, "ttabc001.code" is not.
    if (!name || std::strlen(name) < 8 || (std::strlen(name) > 8 && name[8] == '.')) return nullptr;
    int mode = dd_info.mode & DD_GENERATION;
    auto range = qpd_impl().tables.equal_range(std::string(name, 8));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->table->mode == mode) return it->second;
    return nullptr;
}

DdTable *ddtable_local(const char *name)
{
    DdInfoImpl &im = qpd_impl();
    int mode = dd_info.mode & DD_GENERATION;
    // The length test keeps this short cut from accepting a longer name that merely begins with
    // the last table's name.
    if (name && im.last_table && im.last_table->mode == mode && std::strncmp(im.last_table->name, name, 8) == 0 &&
        std::strlen(name) == 8)
        return im.last_table;
    DdTableNode *n = local_ddtable(name);
    if (!n) return nullptr;
    im.last_table = n->table;
    return n->table;
}

void qpd_enter_list(DdDomainList *list)
{
    qpd_impl().lists.emplace(std::string(list->package, 2), list);
}

// Also returns lists without domains, which lets a caller tell an empty list from one never
// entered. The package must have at least two bytes.
DdDomainList *qpd_find_list_any(const char *package, int mode)
{
    auto range = qpd_impl().lists.equal_range(std::string(package, 2));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->mode == mode) return it->second;
    return nullptr;
}

DdDomainList *qpd_find_list(const char *package, int mode)
{
    DdInfoImpl &im = qpd_impl();
    if (im.last_list && im.last_list->mode == mode && std::strncmp(im.last_list->package, package, 2) == 0)
        return im.last_list;
    DdDomainList *l = qpd_find_list_any(package, mode);
    // An empty list counts as not found and is not remembered.
    if (l && l->count) {
        im.last_list = l;
        return l;
    }
    return nullptr;
}

DdDomainList *dddomain_list(const char *package)
{
    if (!package || !package[0] || !package[1]) return nullptr;
    return qpd_find_list(package, dd_info.mode & DD_GENERATION);
}

// Takes the current generation's list out of the cache but leaves its memory alone, so domain
// pointers already handed out still work.
void unlink_domain_list(const char *package)
{
    DdInfoImpl &im = qpd_impl();
    int mode = dd_info.mode & DD_GENERATION;
    auto range = im.lists.equal_range(std::string(package, 2));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->mode == mode) {
            // Otherwise qpd_find_list would go on returning the unlinked list from its short cut.
            if (im.last_list == it->second) im.last_list = nullptr;
            im.lists.erase(it);
            return;
        }
}

// ----------------------------------------------------------------- lookups

DdTable *ddtable_from_columnname(const char *column)
{
    if (!column || std::strlen(column) < 8) return nullptr;
    char name[9] = {};
    std::memcpy(name, column, 8);
    return ddtable(name);
}

// A caller's buffer needs 9 bytes. Without one the result lies in a static buffer that the next
// such call overwrites. "ttabc001.code" gives "ttabc001"; a shorter name is copied whole.
char *ddtablename_from_columnname(const char *column, char *out)
{
    static char buf[9];
    char *o = out ? out : buf;
    std::snprintf(o, 9, "%.8s", column ? column : "");
    return o;
}

char *ddtablename_from_column(const DdColumn *column, char *out)
{
    return ddtablename_from_columnname(column ? column->name : "", out);
}

static inline bool qpd_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool qpd_digit(char c) { return c >= '0' && c <= '9'; }

// Wants five letters, three digits, a dot, a letter or underscore, then one to seven further
// characters. "ttabc001.code" passes with three further ones, "ttabc001.c" fails with none. A
// short string fails at its terminator, so nothing behind it is read.
int check_syntax_column_name(const char *n)
{
    if (!n) return 0;
    for (int i = 0; i < 5; ++i)
        if (!qpd_letter(n[i])) return 0;
    for (int i = 5; i < 8; ++i)
        if (!qpd_digit(n[i])) return 0;
    if (n[8] != '.') return 0;
    if (!qpd_letter(n[9]) && n[9] != '_') return 0;
    int rest = 0;
    for (const char *p = n + 10; *p; ++p, ++rest)
        if (rest >= 7 || (!qpd_letter(*p) && !qpd_digit(*p) && *p != '_' && *p != '.')) return 0;
    return rest >= 1;
}

// The 12 bytes of a column part (zero-padded) as two numbers that order
// as the bytes do.
static inline void qpd_part_key(const char *p, uint64_t *high, uint32_t *low)
{
    uint64_t h;
    uint32_t l;
    // Copied rather than cast, since a column part need not be aligned for a 64-bit read.
    std::memcpy(&h, p, 8);
    std::memcpy(&l, p + 8, 4);
    *high = __builtin_bswap64(h);
    *low = __builtin_bswap32(l);
}

// Relies on the columns being sorted ascending by part, compared as unsigned bytes.
DdColumn *ddcolumn_by_ddtable(const DdTable *table, const char *part)
{
    if (!table || !part || !table->columns) return nullptr;
    // Column parts fill the last 12 bytes of the name, zero-padded (the
    // records come zeroed from the pool): comparing the whole field orders
    // as strcmp does, in two number compares.
    constexpr size_t width = sizeof(DdColumn::name) - 9;
    static_assert(width == 12, "a column part is 11 characters and its terminator");
    char key[width] = {};
    size_t n = strnlen(part, width);
    if (n == width) return nullptr;   // longer than any column part
    std::memcpy(key, part, n);
    uint64_t kh;
    uint32_t kl;
    qpd_part_key(key, &kh, &kl);
    DdColumn *b = table->columns, *e = table->columns + table->column_count;
    while (b < e) {
        DdColumn *m = b + (e - b) / 2;
        uint64_t mh;
        uint32_t ml;
        qpd_part_key(m->name + 9, &mh, &ml);
        if (mh == kh && ml == kl) return m;
        if (mh < kh || (mh == kh && ml < kl)) b = m + 1;
        else e = m;
    }
    return nullptr;
}

DdColumn *ddcolumn(const char *name)
{
    // strnlen makes sure that name[8] exists before it is read.
    if (!name || strnlen(name, 9) < 9 || name[8] != '.') return nullptr;
    if (!check_syntax_column_name(name)) return nullptr;
    // Runs of lookups on one table skip the table cache.
    DdInfoImpl &im = qpd_impl();
    DdTable *t = im.last_table;
    if (!t || t->mode != (dd_info.mode & DD_GENERATION) || std::memcmp(t->name, name, 8) != 0) t = ddtable_from_columnname(name);
    return t ? ddcolumn_by_ddtable(t, name + 9) : nullptr;
}

// Searches cached tables only. The table comes from the first eight characters, but the whole
// column name is compared, and from_refs must be sorted by it in strcmp order.
DdFromRef *ddfrom_ref(const char *column)
{
    if (!column || std::strlen(column) < 8) return nullptr;
    DdTable *t = ddtable_local(std::string(column, 8).c_str());
    if (!t || !t->from_refs) return nullptr;
    DdFromRef *b = t->from_refs, *e = t->from_refs + t->from_count;
    while (b < e) {
        DdFromRef *m = b + (e - b) / 2;
        int c = std::strcmp(m->column_name, column);
        if (c == 0) return m;
        if (c < 0) b = m + 1; else e = m;
    }
    return nullptr;
}

DdToRef *ddto_ref_list(const char *table, int *count)
{
    // The length is capped so that a short name is not read past its end; such a name then finds
    // no table.
    DdTable *t = table ? ddtable_local(std::string(table, std::min<size_t>(8, std::strlen(table))).c_str()) : nullptr;
    if (count) *count = t ? t->to_count : 0;
    return t ? t->to_refs : nullptr;
}

// Names in the list carry no package prefix and must be sorted in strcmp order.
DdDomain *qpd_search_domain(DdDomainList *l, const char *part)
{
    if (!l) return nullptr;
    DdDomain *b = l->domains, *e = l->domains + l->count;
    while (b < e) {
        DdDomain *m = b + (e - b) / 2;
        int c = std::strcmp(m->name, part);
        if (c == 0) return m;
        if (c < 0) b = m + 1; else e = m;
    }
    return nullptr;
}

DdDomain *dddomain(const char *name)
{
    if (!name || std::strlen(name) < 3) return nullptr;
    // The first two characters are the package: "tcamnt" searches list "tc" for "amnt".
    return qpd_search_domain(dddomain_list(name), name + 2);
}


// Finds the owner by address, not by name, so only a pointer into a list's own array matches.
// Walks the lists of both generations.
DdDomainList *dddomain_list_from_domain(const DdDomain *domain)
{
    for (auto &e : qpd_impl().lists) {
        DdDomainList *l = e.second;
        if (l->count && domain >= l->domains && domain < l->domains + l->count) return l;
    }
    return nullptr;
}

// A caller's buffer needs 16 bytes and longer names are cut. A domain found in no list gives an
// empty string.
char *dddomainname_from_domain(const DdDomain *domain, char *out)
{
    static char buf[16];
    char *o = out ? out : buf;
    DdDomainList *l = domain ? dddomain_list_from_domain(domain) : nullptr;
    if (l) std::snprintf(o, 16, "%.2s%s", l->package, domain->name);
    else o[0] = 0;
    return o;
}

// The pointers lead into the domain's own packed text, so they live only as long as it does.
void extract_dom_attributes(const DdDomain *domain, const char *out[5])
{
    const char *p = domain && domain->attributes ? domain->attributes : qpd_empty_attributes();
    for (int i = 0; i < 5; ++i) {
        out[i] = p;
        p += std::strlen(p) + 1;
    }
}

// ---------------------------------------------------------------- ref_route

namespace {

// best counts the tables between start and target: 0 is a direct reference, 1000 means none found
// yet. With first set, the search settles for the first route instead of the shortest.
struct RouteSearch {
    int best;
    std::vector<DdFromRef *> best_path;
    std::vector<DdFromRef *> path;
    bool first;
};

// Searches the to-references of table for column, descending into the
// referencing tables up to `left` further levels.
void qpd_route(const DdTable *target, const DdColumn *column, int depth, int left, RouteSearch &rs)
{
    // Works backwards from the target, so only tables already in the cache can be part of a route.
    DdTableNode *node = target ? local_ddtable(target->name) : nullptr;
    if (!node) return;
    for (int k = 0; k < target->to_count; ++k) {
        DdFromRef *r = node->to_entries[k];
        // Direct references are tried before any descent. The strict comparison keeps the earlier
        // of two equally long routes.
        if (r && r->column == column && depth < rs.best) {
            rs.best = depth;
            rs.best_path = rs.path;
            rs.best_path.push_back(r);
            return;
        }
    }
    // With a depth of 1 only direct references count. If A refers to B and B to C, the way from A
    // to C needs a depth of 2 and gives two references.
    if (left < 2) return;
    for (int k = 0; k < target->to_count; ++k) {
        DdFromRef *r = node->to_entries[k];
        if (!r) continue;
        if (std::find(rs.path.begin(), rs.path.end(), r) != rs.path.end()) return;
        rs.path.push_back(r);
        qpd_route(r->table, column, depth + 1, left - 1, rs);
        rs.path.pop_back();
        if (rs.first && rs.best < 1000) return;
        if (rs.best == 0) return;
    }
}

}  // namespace

// Returns the number of references, or -1 if some hop has no route. route may be null to get just
// the count; otherwise it needs room for all of them. Within a hop the references run from the
// target back to the start column.
int ref_route(const DdTable *table, const DdColumn *target, DdColumn *const *via, DdFromRef **route, int first,
              int depth)
{
    if (!table || !target) return -1;
    std::vector<DdColumn *> hops;
    if (via && via[0]) {
        char t0[9];
        ddtablename_from_column(via[0], t0);
        // When the first via column belongs to another table, the route must first get there from
        // the starting table's key.
        if (std::strncmp(t0, table->name, 8) != 0 && table->key_column) hops.push_back(table->key_column);
        for (DdColumn *const *v = via; *v; ++v) hops.push_back(*v);
    } else if (table->column_count) {
        // Stands for the table as a whole, because all reference columns of the hop's table are
        // tried below.
        hops.push_back(&table->columns[0]);
    }
    std::vector<std::vector<DdFromRef *>> found(hops.size());
    const DdColumn *to = target;
    // Runs from the last hop to the first, as each hop aims at the table of the one after it.
    for (size_t h = hops.size(); h-- > 0;) {
        DdColumn *hop = hops[h];
        DdTable *hop_table = ddtable_local(std::string(hop->name, 8).c_str());
        const DdTable *target_table = ddtable_local(std::string(to->name, 8).c_str());
        RouteSearch rs{1000, {}, {}, first != 0};
        std::vector<DdColumn *> starts;
        // The hop's own reference, or the combined column containing it, goes first, so it wins
        // over other columns with an equally long route.
        if (hop->flags & DD_F_REFERENCE) starts.push_back(hop);
        else if ((hop->flags & DD_F_REF_PART) && hop_table) {
            for (int i = 0; i < hop_table->column_count; ++i) {
                DdColumn *c = &hop_table->columns[i];
                if (c->type == DD_COMBINED && (c->flags & DD_F_REFERENCE) && is_key_part(c->parts, hop)) {
                    starts.push_back(c);
                    break;
                }
            }
        }
        if (hop_table)
            for (int i = 0; i < hop_table->column_count; ++i) {
                DdColumn *c = &hop_table->columns[i];
                if ((c->flags & DD_F_REFERENCE) && std::find(starts.begin(), starts.end(), c) == starts.end())
                    starts.push_back(c);
            }
        // rs is shared by all starts, so a later one replaces the route only if it is shorter.
        for (DdColumn *s : starts) {
            qpd_route(target_table, s, 0, depth, rs);
            if (rs.best == 0 || (rs.first && rs.best < 1000)) break;
        }
        if (rs.best == 1000) return -1;
        found[h] = rs.best_path;
        to = hop;
    }
    int n = 0;
    for (auto &f : found)
        for (DdFromRef *r : f) {
            if (route) route[n] = r;
            ++n;
        }
    return n;
}

// ----------------------------------------------------------- cache walks

int dd_loop_tables(void (*visit)(const DdTableNode *node, void *arg), void *arg)
{
    if (!dd_info.impl) return -1;
    int n = 0;
    for (const auto &e : qpd_impl().tables)
        if (e.second && e.second->table) {
            if (visit) visit(e.second, arg);
            ++n;
        }
    return n;
}

int dd_loop_domain_lists(void (*visit)(const DdDomainList *list, void *arg), void *arg)
{
    // impl is set by qpd_init, so -1 tells an uninitialised dictionary from an empty one.
    if (!dd_info.impl) return -1;
    int n = 0;
    for (const auto &e : qpd_impl().lists)
        if (e.second) {
            if (visit) visit(e.second, arg);
            ++n;
        }
    return n;
}
