// The profile report of a 4GL process: one HTML document with the summary,
// the index, the query summary and, per pass, the object summary, the call
// graph and the flat profile (see profiler.h).
//
// Before anything is written the arcs are tied to their callers by a walk
// over the code of every object, each record's arcs are gathered and merged
// (merged arcs are appended behind the real ones, counted from zero at each
// report) and the records' totals are completed.
//
// Invariants: the file is made for its owner only and never through a
// link (the temporary directory is shared); every text that comes from the
// program or the system (names, descriptions, session code, host, user) is
// HTML-escaped, so the document stays well-formed whatever the names hold.
#include "mir/mir/profiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

// One second in nanoseconds, the carry limit of add_time.
constexpr int64_t PROF_NS = 1000000000;

// One line of the query summary.
struct QueryProfile {
    // Arc indexes. 0 means none yet, which works because arc 0 belongs to the root and is never in
    // a call list. exec_arc and fetch_arc keep the last arc seen, while the counts and times below
    // add up over the arcs of the entry.
    int32_t parse_arc, exec_arc, fetch_arc;
    int32_t parse_count, exec_count, fetch_count;
    ProfTimes parse, exec, fetch, total;
    // Set by a parse arc only. query_summary leaves out entries without it, because the id and the
    // location of a line are read from the parse arc.
    int32_t valid;
};

// For printing and percentages only; sums are kept in ProfTime so that adding many small times
// loses nothing to rounding.
double seconds(const ProfTime &t) { return double(t.sec) + double(t.nsec) / 1e9; }

// Adds with carry and leaves nsec below one second if it ends up at or above that limit. For
// example 0.7 s plus 0.6 s gives nsec 1,300,000,000, which becomes sec 1 and nsec 300,000,000.
void add_time(ProfTime *to, const ProfTime &from)
{
    to->sec += from.sec;
    to->nsec += from.nsec;
    if (to->nsec >= PROF_NS) {
        // The seconds must be taken out before the next line reduces nsec, or the carry would be
        // lost.
        to->sec += to->nsec / PROF_NS;
        to->nsec %= PROF_NS;
    }
}

void add_times(ProfTimes *to, const ProfTimes &from)
{
    add_time(&to->utime, from.utime);
    add_time(&to->stime, from.stime);
    add_time(&to->rtime, from.rtime);
}

// Makes one pass over the input, so the ampersands it writes are not escaped again. A null text
// gives an empty string. Single quotes stay as they are, since the attributes of this document are
// written in double quotes.
std::string esc(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
        }
    }
    return out;
}

// The display name, escaped (the name buffer is shared: copy it at once).
std::string name_of(const ProfRecord *r, int with_object, int with_depth)
{
    // esc builds a new string, so two names can be used in one output call although both come
    // through the same buffer.
    return esc(generate_fun_obj_name(r, with_object, with_depth));
}

class Report {
public:
    Report(FILE *out, ProfContext *ctx) : out_(out), ctx_(ctx) {}
    void dump_prof_arcs();

private:
    void output_coverage(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void output_coverage_level4(const char *format, ...) __attribute__((format(printf, 2, 3)));
    ProfArc &arc(int index) { return ctx_->arcs[index]; }
    // True for a caller that is no named function: no parent at all, the root, a record without a
    // name, or an object header, which stands for calls found before the first function of the
    // object's code. dump_parent_child_list prints a session line for these instead of a link.
    bool top_level(const ProfRecord *r) const
    {
        return !r || r == &ctx_->root || !r->name || !r->name[0] || is_header(r);
    }
    bool is_header(const ProfRecord *r) const
    {
        // Header records carry no mark of their own, so they are recognised by comparing addresses
        // along the object list.
        for (ProfObject *po = ctx_->objects; po; po = po->next)
            if (po->header == r) return true;
        return false;
    }
    // The value a pass sorts and prints by: sort 0 is user plus system time, sort 1 is real time.
    double measure(const ProfTimes &t, int sort) const
    {
        return sort ? seconds(t.rtime) : seconds(t.utime) + seconds(t.stime);
    }
    // The measure the pass does not sort by, shown next to the sorted one for comparison.
    double other(const ProfTimes &t, int sort) const { return measure(t, !sort); }
    // The whole process in the same measure as measure(), so that percentages divide like by like.
    double total(int sort) const { return sort ? ctx_->total_rtime : ctx_->total_utime + ctx_->total_stime; }
    // A total of zero gives 0 percent instead of a division by zero, as with a process too short
    // for the clocks to move.
    static double percent(double value, double of) { return of == 0 ? 0 : value / of * 100.0; }

    void walk_objects();
    void dump_prof_arc_info_oip(ProfObject *po);
    void dump_prof_arc_info_detail(ProfObject *po, uint32_t site, ProfRecord *current);
    int append_arc(const ProfArc &copy);
    void merge_list_of_arcs(const std::vector<int32_t> &arcs, bool by_parent, int32_t **merged, int32_t *count);
    void fill_parent_child(ProfRecord *r);
    void collect_prof_totals(ProfRecord *r);
    void analyse();
    void build_queries();
    void sort_parent_child(ProfRecord *r, int sort, int merged);
    void dump_single_arc(int index);

    void header();
    void index(int sort, int merged);
    void query_summary();
    void dump_object_profile(int sort, int merged);
    void call_graph(int sort, int merged);
    void dump_parent_child_list(ProfRecord *r, int sort, int merged);
    void arc_line(const ProfArc &a, const ProfRecord *shown, int32_t second_count, int sort, int merged, bool child);
    void dump_flat_profile(int sort, int merged);
    void flat_line(const ProfRecord *r, const ProfTimes &t, int32_t count, int64_t alloc, int64_t freed,
                   int64_t ticks, int rank, int sort, bool with_depth);

    FILE *out_;
    ProfContext *ctx_;
    // A copy of the pointers, so sorting for a pass does not move the context's own list.
    std::vector<ProfRecord *> records_;   // the context's list, as the passes sort it
    std::vector<QueryProfile> queries_;
    std::vector<ProfRecord *> query_records_;
    // The merged flag of the current flat profile. flat_line has no parameter for it but needs it
    // to build links into the call graph of the same pass.
    int pass_merged_ = 1;
};

// The format is interpreted by vfprintf, so names and other program text must come in as
// arguments, where a percent sign is harmless, and not as part of the format.
void Report::output_coverage(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out_, format, ap);
    va_end(ap);
}

void Report::output_coverage_level4(const char *format, ...)
{
    // Trace text goes into the report itself, in its own pre block. The arguments are evaluated by
    // the caller even when this returns at once.
    if (tracelevel < 4) return;
    std::fputs("<pre>", out_);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out_, format, ap);
    va_end(ap);
    std::fputs("</pre>", out_);
}

// ---------------------------------------------------------------- the code walk

// The site of a call instruction as the call recorded it: its offset plus
// its length minus 2; -1 for instructions that are no calls of a site.
long call_site(unsigned char op, uint32_t offset)
{
    switch (op) {
    case F_JSR: case F_JSR_P: case B_JSR: case B_JSR_P: case S_JSR: case S_JSR_P: case JSR: case JSR_P:
        return long(offset) + 2;
    case F_JSR_0: case F_JSR_0P: case B_JSR_0: case B_JSR_0P: case S_JSR_0: case S_JSR_0P: case JSR_0: case JSR_0P:
    case JSR_B: case JSR_P_B:
        return long(offset) + 1;
    case JSR_0_B: case JSR_0P_B:
        return long(offset);
    default:
        return -1;
    }
}

// Has to run before analyse, which reads the parent and child lists that this walk links together.
void Report::walk_objects()
{
    for (ProfObject *po = ctx_->objects; po; po = po->next) dump_prof_arc_info_oip(po);
}

// Decodes the object's code from start to end and keeps track of which function the current offset
// lies in. That is how an arc, stored only under its call site, gets its calling function.
void Report::dump_prof_arc_info_oip(ProfObject *po)
{
    ObjectInProcess *inst = po->instance;
    output_coverage_level4(" Arc for object %s\n", esc(inst ? inst->name : "").c_str());
    // Without a site table or code there is nothing to walk, and the header record is left as it
    // is.
    if (!po->sites || !inst || !inst->code) return;
    ProfRecord *h = po->header;
    h->function_entry = nullptr;
    h->ticks = 0;
    h->object_name = inst->name;
    // The header starts with empty lists. last_child_arc needs no reset: the first child added
    // sees first_child_arc at 0 and sets both.
    h->first_parent_arc = h->first_child_arc = h->parent_count = h->child_count = 0;
    // The header counts as called once, because sorting and printing skip records whose count is
    // 0.
    h->count = 1;
    // Done by the first object that gets this far, once per context. Arc 0 can carry the root
    // because index 0 also ends the arc lists, so no list ever reaches it.
    if (!ctx_->root_linked) {
        arc(0).self = &ctx_->root;
        ctx_->root_linked = 1;
    }
    // The span ends at code_size, which tells the decoder where the code stops.
    const std::span<const unsigned char> code(inst->code, po->code_size);
    // Calls found before the first SUB_TEXT are charged to the object header.
    ProfRecord *current = h;
    for (uint32_t offset = 0; offset < po->code_size;) {
        const uint32_t length = itab_instruction_length(code, offset);
        // An instruction without a length would leave offset standing still and the loop would
        // never end, so the walk of this object stops here.
        if (length == 0) break;
        const unsigned char op = code[offset];
        if (op == SUB_TEXT && length >= 7) {
            // The function number is two bytes, high byte first: bytes 1 and 2 give 258. The
            // length test above ensures that bytes 5 and 6 still belong to this instruction.
            const uint32_t number = uint32_t(code[offset + 5]) << 8 | code[offset + 6];
            // The number comes from the code, so it is checked before it indexes the function
            // records; a number out of range leaves current unchanged.
            if (number < uint32_t(po->function_count)) {
                current = &po->functions[number];
                // The backslashes in the literal keep the question marks from forming a trigraph.
                if (current->count) output_coverage_level4("  Fun: %s\n", esc(current->name ? current->name : "<?\?\?>").c_str());
            }
        } else {
            long site = call_site(op, offset);
            // The site table has one entry per code offset, so a site at or past code_size must
            // not be looked up. With a code size of 10, a F_JSR at offset 8 gives site 10 and is
            // ignored.
            if (site >= 0 && uint32_t(site) < po->code_size) dump_prof_arc_info_detail(po, uint32_t(site), current);
        }
        offset += length;
    }
}

// Gives the arcs of one call site their caller and links each into two lists: the parents of the
// called record and the children of the calling one. fill_parent_child later turns these lists
// into arrays.
void Report::dump_prof_arc_info_detail(ProfObject *po, uint32_t site, ProfRecord *current)
{
    int32_t head = po->sites[site];
    if (head == 0) return;
    // An index beyond the last real arc would read unused entries. The message goes into the
    // report and the walk continues with the next site.
    if (head > ctx_->prof_arc_free) {
        output_coverage("FATAL ERROR arc_index (%d) >prof_arc_free (%d)\n", head, ctx_->prof_arc_free);
        return;
    }
    // One site can hold several arcs, for instance when a dynamic call reaches different
    // functions; they are chained by next_at_site.
    for (int32_t i = head; i; i = arc(i).next_at_site) {
        ProfArc &a = arc(i);
        output_coverage_level4("   ARC: count %3d function %-30s [depth %d] utime %7.3f stime %7.3f rtime %7.3f utime %7.3f "
                   "stime %7.3f rtime %7.3f\n",
                   a.count, esc(a.self && a.self->name ? a.self->name : "").c_str(), a.self ? a.self->depth + 1 : 0,
                   seconds(a.tot_self.utime), seconds(a.tot_self.stime), seconds(a.tot_self.rtime),
                   seconds(a.tot_desc.utime), seconds(a.tot_desc.stime), seconds(a.tot_desc.rtime));
        // A caller that is already recorded is kept; the position in the code only fills the gap.
        if (!a.parent) a.parent = current;
        // An arc without a called record has no parent list to join and is not linked as a child
        // either.
        if (!a.self) continue;
        // Parents are pushed at the front. If arcs 5 and 9 reach the same record in that order,
        // first_parent_arc is 9, arc 9 points to 5, and 5 points to 0, the end.
        a.next_parent = a.self->first_parent_arc;
        a.self->first_parent_arc = i;
        a.self->parent_count++;
        ProfRecord *parent = a.parent;
        // Children are appended at the end, so they stay in the order of the walk. The new arc
        // must end the list before the previous last one is pointed at it.
        a.next_sibling = 0;
        if (parent->first_child_arc == 0)
            parent->first_child_arc = i;
        else
            arc(parent->last_child_arc).next_sibling = i;
        parent->last_child_arc = i;
        parent->child_count++;
    }
}

// ---------------------------------------------------------------- the analysis

int Report::append_arc(const ProfArc &copy)
{
    // Real arcs end at prof_arc_free inclusive. With prof_arc_free 40 and three merged arcs at 41
    // to 43, the next index is 44.
    const int index = ctx_->prof_arc_free + ctx_->merged_arc_count + 1;
    // The last entry of the table is kept free. With a capacity of 5,000, index 4,998 still fits,
    // and 4,999 doubles the table to 10,000.
    if (index >= ctx_->arc_capacity - 1) {
        int capacity = ctx_->arc_capacity * 2;
        while (index >= capacity - 1) capacity *= 2;
        // Allocated zeroed under the context's memory id, so the entries behind the copied ones
        // start out empty and the table shares the life of the process.
        auto *grown = static_cast<ProfArc *>(
            mal_allocater(long(sizeof(ProfArc)) * capacity, MAL_FLAG_ID | MAL_FLAG_ZERO, ctx_->memory_id));
        std::memcpy(grown, ctx_->arcs, sizeof(ProfArc) * size_t(ctx_->arc_capacity));
        ctx_->arcs = grown;
        ctx_->arc_capacity = capacity;
    }
    ctx_->arcs[index] = copy;
    // Must follow the store, as the index of the next merged arc is derived from this count.
    ctx_->merged_arc_count++;
    return index;
}

// Grouping orders of the merge: by parent record; by callee record, then
// the first 8 tag characters.
bool arc_compar_prof_parent(const ProfArc &a, const ProfArc &b) { return std::less<const ProfRecord *>()(a.parent, b.parent); }
bool arc_compar_prof_self(const ProfArc &a, const ProfArc &b)
{
    // std::less gives a consistent order even for pointers into different arrays, which the
    // built-in comparison does not promise. The order itself has no meaning; it only brings equal
    // records together.
    if (a.self != b.self) return std::less<const ProfRecord *>()(a.self, b.self);
    // A missing tag compares as an empty one, so untagged arcs of a record form one group.
    return std::strncmp(a.tag ? a.tag : "", b.tag ? b.tag : "", 8) < 0;
}

// The query arcs: by query id (the first 8 tag characters), then parse
// before exec before fetch.
bool arc_compar_query_id(const ProfArc &a, const ProfArc &b)
{
    int c = std::strncmp(a.tag ? a.tag : "", b.tag ? b.tag : "", 8);
    if (c) return c < 0;
    // self is set here, because the arcs being sorted come from the parent lists of query records.
    return a.self->query_kind < b.self->query_kind;
}

// Longest real time first. It takes pointers because query_summary sorts pointers to the entries;
// comparing seconds before nanoseconds works since add_time carries the total.
bool query_compar_rtime_count(const QueryProfile *a, const QueryProfile *b)
{
    if (a->total.rtime.sec != b->total.rtime.sec) return a->total.rtime.sec > b->total.rtime.sec;
    return a->total.rtime.nsec > b->total.rtime.nsec;
}

bool same_tag(const ProfArc &a, const ProfArc &b)
{
    return std::strncmp(a.tag ? a.tag : "", b.tag ? b.tag : "", 8) == 0;
}

// Combines arcs with the same caller (by_parent) or the same callee into one new arc each and
// returns an array of the new indexes. Three arcs from one function with counts 2, 3 and 1 become
// a single arc with count 6 and the summed times. The real arcs stay untouched for the non merged
// passes.
void Report::merge_list_of_arcs(const std::vector<int32_t> &arcs, bool by_parent, int32_t **merged, int32_t *count)
{
    std::vector<int32_t> sorted = arcs;
    // Sorting puts arcs with equal keys side by side, which the loop relies on: it compares an arc
    // with its direct predecessor only.
    std::stable_sort(sorted.begin(), sorted.end(), [&](int32_t x, int32_t y) {
        return by_parent ? arc_compar_prof_parent(arc(x), arc(y)) : arc_compar_prof_self(arc(x), arc(y));
    });
    std::vector<int32_t> made;
    int32_t current = 0;
    const ProfArc *previous = nullptr;
    for (int32_t i : sorted) {
        // A copy, because append_arc may move the table while it is still being read.
        const ProfArc a = arc(i);
        const ProfRecord *key = by_parent ? a.parent : a.self;
        // Functions merge on the record alone. Built-ins, special sections and a missing key also
        // need the same first 8 tag characters, so different queries that go through one built-in
        // stay separate lines.
        bool join = false;
        if (previous && key == (by_parent ? previous->parent : previous->self))
            join = (key && key->kind == PROF_FUNCTION) || same_tag(a, *previous);
        if (join) {
            // The sums go into the merged copy; its tag and the other fields remain those of the
            // first arc of the group.
            ProfArc &m = arc(current);
            m.count += a.count;
            add_times(&m.tot_self, a.tot_self);
            add_times(&m.tot_desc, a.tot_desc);
        } else {
            current = append_arc(a);
            made.push_back(current);
        }
        // Taken after append_arc, so that it points into the table now in use.
        previous = &arc(i);
    }
    *count = int32_t(made.size());
    *merged = static_cast<int32_t *>(
        mal_allocater(long(sizeof(int32_t)) * (made.size() + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, ctx_->memory_id));
    // The array has one zeroed entry more than needed, so an empty list still gets an allocation.
    // Readers go by the count, not by that entry.
    std::copy(made.begin(), made.end(), *merged);
}

// Turns a list of arc indexes into an array that lives under the context's memory id, again with
// one spare zero entry.
static int32_t *prof_copy_list(ProfContext *ctx, const std::vector<int32_t> &list)
{
    auto *to = static_cast<int32_t *>(
        mal_allocater(long(sizeof(int32_t)) * (list.size() + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, ctx->memory_id));
    std::copy(list.begin(), list.end(), to);
    return to;
}

// Collects the linked arcs of a record into plain arrays and builds the merged versions. Arrays
// are needed because every pass sorts them anew; the links stay in walk order.
void Report::fill_parent_child(ProfRecord *r)
{
    // analyse asks for the root once for every record without a parent arc, so the flag keeps the
    // lists from being built and the merged arcs from being appended again.
    if (r->done) return;
    r->done = 1;
    std::vector<int32_t> parents, children;
    for (int32_t i = r->first_parent_arc; i; i = arc(i).next_parent) parents.push_back(i);
    for (int32_t i = r->first_child_arc; i; i = arc(i).next_sibling) children.push_back(i);
    r->parent_arcs = prof_copy_list(ctx_, parents);
    r->child_arcs = prof_copy_list(ctx_, children);
    merge_list_of_arcs(parents, true, &r->merged_parents, &r->merged_parent_count);
    merge_list_of_arcs(children, false, &r->merged_children, &r->merged_child_count);
}

// Completes the figures of a record for the summaries. tot_self_b is its own time plus that of the
// built-ins and special sections it called and of its recursion levels: 1.0 s of its own with
// built-in arcs of 0.3 s and 0.1 s gives 1.4 s. It needs the merged child list, so
// fill_parent_child has to come first.
void Report::collect_prof_totals(ProfRecord *r)
{
    // Assigned afresh, as are the totals below, so a second report does not add to the figures of
    // the first.
    r->tot_self_b = r->tot_self;
    for (int32_t k = 0; k < r->merged_child_count; k++) {
        const ProfArc &a = arc(r->merged_children[k]);
        // Calls to other functions are left out, because their time is shown on their own records.
        if (a.self && (a.self->kind == PROF_BUILTIN || a.self->kind == PROF_SPECIAL)) {
            add_times(&r->tot_self_b, a.tot_self);
            add_times(&r->tot_self_b, a.tot_desc);
        }
    }
    r->count_total = r->count;
    r->ticks_total = r->ticks;
    r->mem_alloc_total = r->mem_alloc;
    r->mem_free_total = r->mem_free;
    // depth_capacity is -1 on the recursion-depth records themselves, which therefore add up
    // nothing here.
    if (r->max_depth && r->depth_capacity > 0) {
        // The record itself is the outermost level and its deeper levels start at index 1; the
        // first empty slot ends the loop. Counts of 3 on the record and 2 and 1 on its levels give
        // count_total 6.
        for (int d = 1; d <= r->max_depth && d < r->depth_capacity && r->depth_records[d]; d++) {
            const ProfRecord *dr = r->depth_records[d];
            add_times(&r->tot_self_b, dr->tot_self);
            r->count_total += dr->count;
            r->ticks_total += dr->ticks;
            r->mem_alloc_total += dr->mem_alloc;
            r->mem_free_total += dr->mem_free;
        }
    }
}

// The order matters: the lists are built for all records, then the totals that read the merged
// children, then the queries that read the parent arrays.
void Report::analyse()
{
    // The places of merged arcs from an earlier report are handed out again, so merged lists built
    // then no longer hold.
    ctx_->merged_arc_count = 0;
    for (size_t i = 0; i < records_.size(); i++) {
        records_[i]->done = 0;
        records_[i]->rank = int32_t(i + 1);
    }
    for (ProfRecord *r : records_) fill_parent_child(r->first_parent_arc ? r : &ctx_->root);
    for (ProfRecord *r : records_) collect_prof_totals(r);
    build_queries();
}

// Gathers the arcs that lead to parse, exec and fetch records and groups them into one entry per
// parse arc. It uses the unmerged parent arcs, so the exact calling function of a query can be
// named.
void Report::build_queries()
{
    // Only records that belong to a query step and were really called.
    for (ProfRecord *r : records_)
        if (r->query_kind && r->count) query_records_.push_back(r);
    if (query_records_.empty()) return;
    output_coverage("<pre>\n");
    std::vector<int32_t> arcs;
    for (ProfRecord *r : query_records_) {
        if (tracelevel >= 3) vsh_mesg("%d arcs for %s\n", r->parent_count, r->name ? r->name : "");
        for (int32_t k = 0; k < r->parent_count; k++) {
            arcs.push_back(r->parent_arcs[k]);
            if (tracelevel >= 4) dump_single_arc(r->parent_arcs[k]);
        }
    }
    output_coverage("</pre>\n");
    // After the sort the arcs of one query id lie together with the parse first, and this order
    // alone tells the loop which exec and fetch arcs belong to which parse.
    std::stable_sort(arcs.begin(), arcs.end(),
                     [&](int32_t x, int32_t y) { return arc_compar_query_id(arc(x), arc(y)); });
    // A blank entry makes back() valid from the start; the first parse arc fills it instead of
    // opening a new one.
    queries_.push_back(QueryProfile{});
    for (int32_t i : arcs) {
        const ProfArc &a = arc(i);
        QueryProfile *q = &queries_.back();
        switch (a.self->query_kind) {
        case 1:
            // A further parse opens the next entry. The kinds parse, exec, fetch, parse, exec in
            // this order give two entries, the second without fetch.
            if (q->parse_arc) {
                queries_.push_back(QueryProfile{});
                // push_back may move the entries, so the pointer has to be fetched again.
                q = &queries_.back();
            }
            q->parse_arc = i;
            q->valid = 1;
            add_times(&q->parse, a.tot_self);
            add_times(&q->total, a.tot_self);
            q->parse_count += a.count;
            break;
        case 2:
            q->exec_arc = i;
            add_times(&q->exec, a.tot_self);
            add_times(&q->total, a.tot_self);
            q->exec_count += a.count;
            break;
        // Kind 0 was filtered out above, so whatever is neither 1 nor 2 counts as fetch.
        default:
            q->fetch_arc = i;
            add_times(&q->fetch, a.tot_self);
            add_times(&q->total, a.tot_self);
            q->fetch_count += a.count;
        }
    }
    if (tracelevel >= 3) {
        vsh_mesg("found %d prof query objects total %d arcs\n", int(queries_.size()), int(arcs.size()));
        vsh_mesg("found %d prof query objects total %d query objects\n", int(queries_.size()),
                 int(query_records_.size()));
    }
}


// The arc orders: by the user plus system (or real) time of the arc's self
// and descendant time, then count; "up" puts the heaviest first, "down" the
// lightest.
static ProfTime arc_measure(const ProfArc &a, bool real)
{
    ProfTime t{0, 0};
    for (const ProfTimes *x : {&a.tot_self, &a.tot_desc}) {
        // Real time is a single part; the second pointer is then null and skipped below.
        const ProfTime *parts[2] = {real ? &x->rtime : &x->utime, real ? nullptr : &x->stime};
        for (const ProfTime *p : parts) {
            if (!p) continue;
            t.sec += p->sec;
            t.nsec += p->nsec;
        }
    }
    return t;
}
static int arc_compare(const ProfArc &a, const ProfArc &b, bool real)
{
    const ProfTime x = arc_measure(a, real), y = arc_measure(b, real);
    if (x.sec != y.sec) return x.sec < y.sec ? -1 : 1;
    if (x.nsec != y.nsec) return x.nsec < y.nsec ? -1 : 1;
    // With equal times the arc with fewer calls is the smaller one.
    return a.count == b.count ? 0 : a.count < b.count ? -1 : 1;
}
static bool arc_ustime_sort_up(const ProfArc &a, const ProfArc &b) { return arc_compare(a, b, false) > 0; }
static bool arc_ustime_sort_down(const ProfArc &a, const ProfArc &b) { return arc_compare(a, b, false) < 0; }
static bool arc_rtime_sort_up(const ProfArc &a, const ProfArc &b) { return arc_compare(a, b, true) > 0; }
static bool arc_rtime_sort_down(const ProfArc &a, const ProfArc &b) { return arc_compare(a, b, true) < 0; }

// Sorts the index arrays in place for the pass about to be printed, so call_graph must call it
// before dump_parent_child_list.
void Report::sort_parent_child(ProfRecord *r, int sort, int merged)
{
    if (!r->count) return;
    int32_t *parents = merged ? r->merged_parents : r->parent_arcs;
    int32_t *children = merged ? r->merged_children : r->child_arcs;
    const int32_t np = merged ? r->merged_parent_count : r->parent_count;
    const int32_t nc = merged ? r->merged_child_count : r->child_count;
    // Parents go upwards and children downwards in weight. As parents are printed above the
    // record's line and children below it, the weightiest arcs of both end up next to that line.
    auto ascending = sort ? arc_rtime_sort_down : arc_ustime_sort_down;
    auto descending = sort ? arc_rtime_sort_up : arc_ustime_sort_up;
    // The arrays are null for a record that fill_parent_child did not handle, even if its parent
    // or child count is set, so the pointer is tested and not the count.
    if (parents)
        std::stable_sort(parents, parents + np, [&](int32_t x, int32_t y) { return ascending(arc(x), arc(y)); });
    if (children)
        std::stable_sort(children, children + nc, [&](int32_t x, int32_t y) { return descending(arc(x), arc(y)); });
}

void Report::dump_single_arc(int index)
{
    const ProfArc &a = arc(index);
    const ProfRecord *self = a.self;
    std::string object = esc(self && self->object_name ? self->object_name : "");
    std::string name = esc(self && self->name ? self->name : "");
    std::string parent = a.parent ? esc(a.parent->name ? a.parent->name : "") : "<no parent>";
    const char *text = a.tag ? a.tag : "";
    if (tracelevel < 4 && std::strlen(text) > 8) text += 8;
    // Depths are stored from 0 and shown from 1. The counts in parentheses are those of the merged
    // lists, which analyse fills in, so the dump of all arcs that runs before it shows them as
    // they stood earlier.
    output_coverage("ARC %5d: object %25s function %s [depth %d] parent %s [depth %d] nr children %d (%d) nr parents %d (%d) %s\n"
        "    arc   self_rtime %7.3f self_stime %7.3f self_utime %7.3f \n"
        "    arc   desc_rtime %7.3f desc_stime %7.3f desc_utime %7.3f count %5d\n",
        index, object.c_str(), name.c_str(), self ? self->depth + 1 : 0, parent.c_str(),
        a.parent ? a.parent->depth + 1 : 0, self ? self->child_count : 0, self ? self->merged_child_count : 0,
        self ? self->parent_count : 0, self ? self->merged_parent_count : 0, esc(text).c_str(),
        seconds(a.tot_self.rtime), seconds(a.tot_self.stime), seconds(a.tot_self.utime), seconds(a.tot_desc.rtime),
        seconds(a.tot_desc.stime), seconds(a.tot_desc.utime), a.count);
    if (self)
        output_coverage("    prof  self_rtime %7.3f self_stime %7.3f self_utime %7.3f count %5d\n"
            "    prof  desc_rtime %7.3f desc_stime %7.3f desc_utime %7.3f \n",
            seconds(self->tot_self.rtime), seconds(self->tot_self.stime), seconds(self->tot_self.utime), self->count,
            seconds(self->tot_desc.rtime), seconds(self->tot_desc.stime), seconds(self->tot_desc.utime));
}

// ---------------------------------------------------------------- the document

static const char kStyle[] =
    "<style type=\"text/css\">a:link    {  /* Applies to all unvisited links */  text-decoration:  none;  "
    "font-weight:      normal;  color:            blue;  } a:visited {  /* Applies to all visited links */  "
    "text-decoration:  none;  font-weight:      normal;  color:            blue;  } a:hover   {  /* Applies to "
    "links under the pointer */  text-decoration:  underline;  font-weight:      bold;  background-color: blue;  "
    "color:            #fff;  } a:active  {  /* Applies to activated links */  text-decoration:  underline;  "
    "font-weight:      bold;  background-color: black;  color: white;  }</style>";

static const char *measure_label(int sort) { return sort ? "rtime" : "utime + stime"; }
static const char *merge_label(int merged) { return merged ? "merged" : "non merged"; }
// Without blanks the text is exactly 11 characters, the width to which the table headings cut
// their column labels.
static const char *column_label(int sort) { return sort ? "rtime" : "utime+stime"; }

// Opens the HTML document and its body, which dump_prof_arcs closes at the end, and writes the
// facts about the session and the total times.
void Report::header()
{
    ProcessHeader *p = ctx_->process;
    const std::string session = esc(p->session_code);
    output_coverage("<HTML>\n<HEAD>%s\n<TITLE>\nCall Graph %s pid %d\n</TITLE></HEAD><BODY BGCOLOR=\"#DFDFDF\">", kStyle,
        session.c_str(), p->pid);
    output_coverage("<H2>Call Graph for session %s pid %d<BR></H2>\n", session.c_str(), p->pid);
    char host[256] = "";
    // gethostname may leave a cut name without a terminator. The buffer is zeroed and its last
    // byte withheld, so the text ends in any case.
    gethostname(host, sizeof host - 1);
    const char *vse = getenv("VSE");
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    output_coverage("<pre>\n");
    output_coverage("hostname   : <B>%s</B>\n", esc(host).c_str());
    output_coverage("user       : <B>%s</B>\n", esc(user_info.user_name).c_str());
    output_coverage("ui user    : <B>%s</B>\n", esc(log_get_process_set()).c_str());
    output_coverage("vse        : <B>%s</B>\n", esc(vse ? vse : "").c_str());
    output_coverage("vshell     : <B>%s</B>\n", esc(log_get_progname()).c_str());
    // struct tm counts years from 1900 and months from 0.
    output_coverage("date/time  : <B>%04d %02d %02d %02d:%02d:%02d</B>\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
        local.tm_hour, local.tm_min, local.tm_sec);
    output_coverage("</pre>\n");
    output_coverage("<H2>Summary:</H2>\n");
    output_coverage("<pre>cpu time   : <B>%7.3fs</B>\n", ctx_->total_utime + ctx_->total_stime);
    const double wait = seconds(ctx_->specials[0].tot_self.rtime);
    // A wait of a millisecond or less would hardly show with three decimals, so the plain line is
    // used.
    if (wait > 0.001)
        output_coverage("run time   : <B>%7.3fs</B> (<I>including Vshell waiting for UI events</I> <B>%7.3fs</B>)\n",
            ctx_->total_rtime, wait);
    else
        output_coverage("run time   : <B>%7.3fs</B>\n", ctx_->total_rtime);
    output_coverage("</pre>");
    // The target is the anchor that query_summary writes even when there are no queries.
    output_coverage("<H3><A HREF=\"#query\"> Query Summary</a></H3>");
}

// The link targets must match the anchors written by dump_object_profile, call_graph and
// dump_flat_profile for the same pass. With sort 0 and merged 1 the first link is object.0.1.
void Report::index(int sort, int merged)
{
    output_coverage("<DL>\n");
    output_coverage("<DT><H3>%s total sort %s</H3>\n", measure_label(sort), merge_label(merged));
    output_coverage("<DD><A HREF=\"#object.%d.%d\"> Object Summary</a><BR>", sort, merged);
    output_coverage("<DD><A HREF=\"#profile.%d.%d\"> Call Graph</a><BR>", sort, merged);
    output_coverage("<DD><A HREF=\"#flatprofile.%d.%d\"> Flat Profile</a><BR>", sort, merged);
    output_coverage("</DL>\n");
}

// Written once, after the records have been ranked for the first pass, because its links use those
// ranks.
void Report::query_summary()
{
    output_coverage("<A NAME=\"query\"> <H2>Query Summary</H2>");
    bool any = false;
    // queries_ may hold just the blank starting entry, so being non-empty does not prove that a
    // query was found.
    for (const QueryProfile &q : queries_) any = any || q.valid;
    if (!any) {
        output_coverage("<I>No queries found for session %s</I>", esc(ctx_->process->session_code).c_str());
        return;
    }
    output_coverage("<TT>\n<pre>");
    output_coverage("%8.8s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s %s\n", "", "rtime", "", "", "", "count", "", "", "");
    output_coverage("%8.8s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s %s\n", "query id", "total", "fetch", "exec", "parse",
        "fetch", "exec", "parse", "location");
    output_coverage("<hr>");
    std::vector<const QueryProfile *> sorted;
    for (const QueryProfile &q : queries_)
        if (q.valid) sorted.push_back(&q);
    std::stable_sort(sorted.begin(), sorted.end(), query_compar_rtime_count);
    for (const QueryProfile *q : sorted) {
        const ProfArc &parse = arc(q->parse_arc);
        // Room for the 8 characters of the query id and the terminator; the rest of the tag is not
        // shown here.
        char id[9];
        std::snprintf(id, sizeof id, "%.8s", parse.tag ? parse.tag : "");
        const std::string tag = esc(id);
        char link[128];
        std::snprintf(link, sizeof link, "<A HREF=\"#query id %8.8s\">%8.8s</a>", tag.c_str(), tag.c_str());
        // The function that issued the parse, used as the location of the query.
        const ProfRecord *where = parse.parent;
        std::string location;
        if (where) {
            char text[1024];
            // 0.1 names the pass with sort 0 and merged 1. That pass is the first one and is made
            // whatever the settings are, so the link can be fixed to it.
            std::snprintf(text, sizeof text, "<A HREF=\"#0.1.%d\">%s</a>", where->rank, name_of(where, 1, 1).c_str());
            location = text;
        }
        output_coverage("%s  %7.3f  %7.3f  %7.3f  %7.3f  %7lu  %7lu  %7lu %s\n", link, seconds(q->total.rtime),
            seconds(q->fetch.rtime), seconds(q->exec.rtime), seconds(q->parse.rtime), (unsigned long)q->fetch_count,
            (unsigned long)q->exec_count, (unsigned long)q->parse_count, location.c_str());
    }
    output_coverage("</pre></TT>");
}

// Writes a table of the objects and then, for each object with time of its own, a table of its
// functions. Percentages are of the whole process in the first table and of the object in the
// function lists.
void Report::dump_object_profile(int sort, int merged)
{
    output_coverage("<A NAME=\"object.%d.%d\"></a>", sort, merged);
    std::vector<ProfObject *> objects;
    for (ProfObject *po = ctx_->objects; po; po = po->next) objects.push_back(po);
    if (objects.empty()) output_coverage("<H4> no object summary </H4>\n");
    std::stable_sort(objects.begin(), objects.end(), [&](ProfObject *a, ProfObject *b) {
        return sort ? compar_self_rtime_count(a->header, b->header) : compar_self_ustime_count(a->header, b->header);
    });
    const double all = total(sort);
    output_coverage("<H2>%s per object </H2><BR>", measure_label(sort));
    output_coverage("<TT><pre>\n%-30.30s %-11.11s %-11.11s  %-7.7s  %-7.7s\n<hr>", "object", column_label(sort),
        column_label(!sort), "perc", "perc_t");
    // Cumulative time, the base of the perc_t column.
    double running = 0;
    for (ProfObject *po : objects) {
        const ProfRecord *h = po->header;
        const double value = measure(h->tot_self_b, sort);
        running += value;
        const std::string name = esc(po->instance && po->instance->name ? po->instance->name : "");
        // An object without time gets no link, since the loop below skips it under the same
        // condition and writes no section to link to. The two tests have to stay alike.
        if (value == 0)
            output_coverage("%-30.30s <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", name.c_str(), value, other(h->tot_self_b, sort),
                percent(value, all), percent(running, all));
        else
            output_coverage("<A HREF=\"#%s.%d\">%-30.30s</A> <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", name.c_str(), sort,
                name.c_str(), value, other(h->tot_self_b, sort), percent(value, all), percent(running, all));
    }
    for (ProfObject *po : objects) {
        const ProfRecord *h = po->header;
        const double value = measure(h->tot_self_b, sort);
        if (value == 0) continue;
        const std::string name = esc(po->instance && po->instance->name ? po->instance->name : "");
        output_coverage("<hr><A NAME=\"%s.%d\"></A>functions for object <B>%s</B>  total <B>%7.3f</B> (%s %7.3f) perc %7.1f\n",
            name.c_str(), sort, name.c_str(), value, column_label(!sort), other(h->tot_self_b, sort),
            percent(value, all));
        output_coverage("%-11.11s   %-11.11s %-7.7s    %-7.7s %5s %s\n<hr>", column_label(sort), column_label(!sort), "perc",
            "perc_t", "count", "function");
        std::vector<ProfRecord *> functions;
        for (int i = 0; i < po->function_count; i++) functions.push_back(&po->functions[i]);
        std::stable_sort(functions.begin(), functions.end(), [&](ProfRecord *a, ProfRecord *b) {
            return sort ? compar_self_rtime_count(a, b) : compar_self_ustime_count(a, b);
        });
        // Cumulative time within this object; it also decides when the list may end.
        double sum = 0;
        for (ProfRecord *r : functions) {
            if (!r->count) continue;
            const double v = measure(r->tot_self_b, sort);
            sum += v;
            output_coverage("<B>%7.3f</B>     %7.3f    %7.1f    %7.1f %8d ", v, other(r->tot_self_b, sort), percent(v, value),
                percent(sum, value), r->count_total);
            // A recursive function gets a line with the total of all levels and below it one line
            // per level, each linked to its own record. Counts of 3, 2 and 1 appear as 6 followed
            // by these three numbers.
            if (r->max_depth) {
                output_coverage("%s", name_of(r, 0, 1).c_str());
                output_coverage("\n");
                output_coverage("%7.7s     %7.7s     %7.7s   %7.7s <I>%8d <A HREF=\"#%d.%d.%d\">%s</A></I>\n", "", "", "", "",
                    r->count, sort, merged, r->rank, name_of(r, 0, 1).c_str());
                for (int d = 1; d <= r->max_depth && d < r->depth_capacity && r->depth_records[d]; d++) {
                    const ProfRecord *dr = r->depth_records[d];
                    output_coverage("%7.7s     %7.7s     %7.7s   %7.7s <I>%8d <A HREF=\"#%d.%d.%d\">%s</A></I>\n", "", "", "", "",
                        dr->count, sort, merged, dr->rank, name_of(dr, 0, 1).c_str());
                }
            } else {
                output_coverage("<A HREF=\"#%d.%d.%d\">%s</A>", sort, merged, r->rank, name_of(r, 0, 1).c_str());
                output_coverage("\n");
            }
            // The list stops once it covers more than 90 percent of the object. With functions of
            // 6.0, 3.5 and 0.5 s in a 10 s object, the second brings the sum to 95 percent and the
            // third is not printed.
            if (percent(sum, value) > 90.0) break;
        }
    }
    output_coverage("</pre></TT>\n");
}

// Prints one parent or child line of the call graph. shown is the record at the other end of the
// arc and must not be null; the callers test for that. The count pair reads calls through this arc
// out of second_count calls in total.
void Report::arc_line(const ProfArc &a, const ProfRecord *shown, int32_t second_count, int sort, int merged,
                      bool child)
{
    std::string link;
    char text[2048];
    // Built-ins and special sections called from a record also show their tag text, since the name
    // alone does not tell which query or detail was meant.
    if (child && shown && shown->kind != PROF_FUNCTION) {
        const char *detail = a.tag ? a.tag : "";
        // The first 8 characters are the query id and are hidden below trace level 4. A tag of 8
        // characters or fewer then shows nothing.
        if (tracelevel < 4) detail = std::strlen(detail) > 8 ? detail + 8 : "";
        std::snprintf(text, sizeof text,
                      "<A HREF=\"#%d.%d.%d\"><I>%-30s</I> [%d] </a><FONT COLOR=\"#008B00\"> <I> %s</I></FONT>", sort,
                      merged, shown->rank, name_of(shown, 1, 1).c_str(), shown->rank, esc(detail).c_str());
    } else {
        std::snprintf(text, sizeof text, "<A HREF=\"#%d.%d.%d\">%s [%d]</a>", sort, merged, shown->rank,
                      name_of(shown, 1, 1).c_str(), shown->rank);
    }
    link = text;
    output_coverage("%6.6s %5.5s <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu/%-6lu     %s\n", "", "", measure(a.tot_self, sort),
        measure(a.tot_desc, sort), other(a.tot_self, sort), other(a.tot_desc, sort), (unsigned long)a.count,
        (unsigned long)second_count, link.c_str());
}

// Writes the block of one record: its callers, its own line, then what it called. The anchor is
// made of the sort, the merge flag and the rank, and the links in the other sections are built
// from the same three numbers.
void Report::dump_parent_child_list(ProfRecord *r, int sort, int merged)
{
    if (!r->count) return;
    output_coverage("<A NAME=\"%d.%d.%d\"></a><hr>\n", sort, merged, r->rank);
    const int32_t *parents = merged ? r->merged_parents : r->parent_arcs;
    const int32_t np = merged ? r->merged_parent_count : r->parent_count;
    for (int32_t k = 0; parents && k < np; k++) {
        const ProfArc &a = arc(parents[k]);
        // A caller that is no named function gets a session line instead of a link.
        if (top_level(a.parent))
            output_coverage("%68stop level session %s\n", "", esc(ctx_->process->session_code).c_str());
        else
            arc_line(a, a.parent, r->count, sort, merged, false);
    }
    // The brackets, the digits of a 32-bit rank and the terminator fit into 16 bytes.
    char index[16];
    std::snprintf(index, sizeof index, "[%d]", r->rank);
    // The share of the total covers the record's own time and that of everything below it, so the
    // sum is made in a copy and the record keeps both parts apart.
    ProfTimes both = r->tot_self;
    add_times(&both, r->tot_desc);
    output_coverage("%-6.6s %5.1f <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu %6.6s <A NAME=\"%d.%d.%d\"><B>%s</B> [%d]</a>\n", index,
        percent(measure(both, sort), total(sort)), measure(r->tot_self, sort), measure(r->tot_desc, sort),
        other(r->tot_self, sort), other(r->tot_desc, sort), (unsigned long)r->count, "", sort, merged, r->rank,
        name_of(r, 1, 1).c_str(), r->rank);
    const int32_t *children = merged ? r->merged_children : r->child_arcs;
    const int32_t nc = merged ? r->merged_child_count : r->child_count;
    for (int32_t k = 0; children && k < nc; k++) {
        const ProfArc &a = arc(children[k]);
        // The total next to a child is the number of calls the child received from everywhere; for
        // the parents above it is this record's own count.
        if (a.self) arc_line(a, a.self, a.self->count, sort, merged, true);
    }
}

// Opens the TT and pre elements but does not close them. dump_flat_profile does that at its end,
// so the two must run one after the other.
void Report::call_graph(int sort, int merged)
{
    output_coverage("<A NAME=\"profile.%d.%d\"></a>", sort, merged);
    output_coverage("<H2>%s total sort %s</H2>\n", measure_label(sort), merge_label(merged));
    output_coverage("<TT>\n");
    output_coverage("<pre>\n              <B>%-11.11s</B>      %-11.11s        called/total      parents\nindex %5.5s   <B>self    "
        "desc</B>       self     desc    called+self   name          index\n                                      "
        "            called/total      children\n",
        sort ? "  rtime" : "utime+stime", column_label(!sort), "%time");
    // records_ is in rank order here, so the blocks appear with rising index numbers.
    for (ProfRecord *r : records_) {
        sort_parent_child(r, sort, merged);
        dump_parent_child_list(r, sort, merged);
    }
}

void Report::flat_line(const ProfRecord *r, const ProfTimes &t, int32_t count, int64_t alloc, int64_t freed,
                       int64_t ticks, int rank, int sort, bool with_depth)
{
    const double u = seconds(t.utime), s = seconds(t.stime), rt = seconds(t.rtime);
    // Divisor for the per-call columns; a count of zero divides by 1.
    const double n = count ? double(count) : 1.0;
    char link[1024];
    std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s [%d]</a>", sort, pass_merged_, rank,
                  name_of(r, 1, with_depth ? 1 : 0).c_str(), rank);
    // Both formats take the same arguments and differ only in which columns are bold: user and
    // system time, or real time. The precision 0 in the last three numbers prints a zero as
    // blanks.
    const char *format = sort == 0
        ? "%8d <B>%7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f</B>  %7.3f %7.3f %7.3f %7.0d %7.0d %9.0d %s\n"
        : "%8d %7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f  <B>%7.3f %7.3f %7.3f</B> %7.0d %7.0d %9.0d %s\n";
    // The 64-bit sums are converted to int because the formats read them with a plain d
    // conversion.
    std::fprintf(out_, format, count, u, u / n, percent(u, ctx_->total_utime), s, s / n, percent(s, ctx_->total_stime),
                 rt, rt / n, percent(rt, ctx_->total_rtime), int(alloc), int(freed), int(ticks), link);
}

void Report::dump_flat_profile(int sort, int merged)
{
    // Must be set before the first flat_line, which puts it into the links.
    pass_merged_ = merged;
    output_coverage("\n\n");
    output_coverage("<A NAME=\"flatprofile.%d.%d\"></a>", sort, merged);
    output_coverage("DUMP Flat Profile\n\n");
    output_coverage("Totals: utime %7.3f stime %7.3f rtime %7.3f\n", ctx_->total_utime, ctx_->total_stime, ctx_->total_rtime);
    static const char kHeader[] = "%8s %7s %7s %5s %%  %7s %7s %5s %%  %7s %7s %5s %% %7s %7s %9s function\n";
    output_coverage(kHeader, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free",
        "ticks");
    // Sorted by self time in a copy, so records_ keeps the order of the total times.
    std::vector<ProfRecord *> sorted = records_;
    std::stable_sort(sorted.begin(), sorted.end(), sort ? compar_self_rtime_count : compar_self_ustime_count);
    for (ProfRecord *r : sorted) {
        // Recursion-depth records are left out because collect_prof_totals has already added them
        // to their function; listing them too would count them twice.
        if (r->kind != PROF_FUNCTION || !r->count || r->depth_capacity == -1) continue;
        flat_line(r, r->tot_self_b, r->count_total, r->mem_alloc_total, r->mem_free_total, r->ticks_total, r->rank,
                  sort, false);
    }
    output_coverage("\nDUMP TMS Profile\n\n");
    output_coverage(kHeader, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free",
        "ticks");
    // Timer slots can be empty. Timers show cur_self and have no rank of their own, so 0 is
    // passed.
    for (ProfRecord *t : ctx_->timers)
        if (t && t->count) flat_line(t, t->cur_self, t->count, t->mem_alloc, t->mem_free, t->ticks, 0, sort, true);
    output_coverage("</pre></TT>\n");
}

// Controls the whole report: it ties the arcs to their callers, writes the head and the index,
// analyses, and then writes the three sections for each pass.
void Report::dump_prof_arcs()
{
    records_.assign(ctx_->list, ctx_->list + ctx_->list_count);
    output_coverage_level4("Profile ARC's for process %s\n", esc(ctx_->process->session_code).c_str());
    walk_objects();
    // Only the presence of the two settings counts; their values are not looked at.
    const bool non_merged = getvar("PROF_NON_MERGED") != nullptr;
    const bool real_time = getvar("PROF_RTIME") != nullptr;
    struct Pass { int sort, merged; };
    std::vector<Pass> passes;
    // The pass by CPU time over merged arcs is always made and comes first. With both settings the
    // order of sort and merged is 0.1, 1.1, 0.0, 1.0; with none it is 0.1 alone.
    for (int merged = 1; merged >= 0; merged--) {
        if (!merged && !non_merged) continue;
        for (int sort = 0; sort <= 1; sort++) {
            if (sort && !real_time) continue;
            passes.push_back({sort, merged});
        }
    }
    header();
    for (const Pass &p : passes) index(p.sort, p.merged);
    if (tracelevel >= 4) {
        output_coverage("<H1>\nWalk function tree\n</H1>\n>");
        output_coverage("<H1>\nDump of all arcs\n</H1>\n<pre>");
        // Runs before the merge, so the real arcs are listed, up to and including prof_arc_free.
        for (int i = 0; i <= ctx_->prof_arc_free; i++) dump_single_arc(i);
        output_coverage("</pre>\n");
    }
    analyse();
    bool first = true;
    for (const Pass &p : passes) {
        std::stable_sort(records_.begin(), records_.end(), p.sort ? compar_tot_rtime_count : compar_tot_ustime_count);
        // Ranks are the index numbers in names and anchors, so they must be renewed after the sort
        // and before a section of this pass is written.
        for (size_t i = 0; i < records_.size(); i++) records_[i]->rank = int32_t(i + 1);
        if (first) query_summary();
        first = false;
        dump_object_profile(p.sort, p.merged);
        call_graph(p.sort, p.merged);
        dump_flat_profile(p.sort, p.merged);
    }
    // Leaves the context's own list ordered by self time, whichever orders the passes used on
    // their copy.
    std::stable_sort(ctx_->list, ctx_->list + ctx_->list_count, compar_self_ustime_count);
    output_coverage("</BODY>\n</HTML>\n");
}

}  // namespace

// Makes the report file: for its owner only, never through a link, and
// only a plain file of this user when one is there already.
static FILE *prof_open_report(const char *name)
{
    // O_TRUNC is left out on purpose: an existing file must keep its contents until the checks
    // below have passed.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // The checks use the open descriptor, so they concern the very file that will be written even
    // if the name is changed meanwhile. A second hard link is refused as well. fchmod is needed
    // since the mode given to open applies only to a newly created file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still open
    // and has to be closed here.
    FILE *f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

// Reports on the profile attached to the running process. Without a process or a profile it
// returns -1 before touching the file and without a message; only a file that cannot be opened
// raises the error.
int dump_prof_arc_info(const char *file_name)
{
    ProcessHeader *p = proces_header;
    auto *ctx = p ? static_cast<ProfContext *>(p->profiling) : nullptr;
    if (!ctx) return -1;
    FILE *f = prof_open_report(file_name);
    if (!f) {
        mul_vsh_error("Cannot open file '%s' for profile\n", file_name);
        return -1;
    }
    Report(f, ctx).dump_prof_arcs();
    std::fclose(f);
    return 0;
}
