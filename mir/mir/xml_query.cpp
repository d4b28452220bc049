// SQL query results as XML and the cache of parsed queries and cursors
// behind them (see xml_query.h).
#include "mir/mir/xml_query.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"
#include "lib/xml/xml_model.h"
#include "lib/xml/xml_search.h"
#include "mir/mir/builtin.h"
#include "mir/mir/java_integr.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vmres.h"
#include "mir/mir/xml_convert.h"

namespace {

// ------------------------------------------------------------------ records

struct XsCursor;

// Kind bits of a layout node.
constexpr int LN_NEW = 1, LN_ASSOC = 2, LN_TABLE = 8, LN_ALIAS = 16, LN_NESTED = 32, LN_TOP = 128;

// One element of the row pattern, owned by its cursor through child and next. instantiate sets
// element anew for each row, and write_data and outer_value then work on that element. For a
// nested query, element is the parent that receives the inner rows, and cursor is the inner
// cursor, which delete_layout closes.
struct XsLayout {
    std::string name;
    int kind = 0;
    int32_t element = 0;      // the current row's element
    std::string target;       // a nested query's constructor id
    XsCursor *cursor = nullptr;
    XsLayout *child = nullptr;
    XsLayout *next = nullptr;
};

// Mapping kinds.
constexpr int MK_COLUMN = 1, MK_COMPANY = 5, MK_TABLE = 6, MK_ALIAS = 8;

// One outside name used by a query. xsCreateAttributeMapping makes it while the query is parsed or
// first executed, and xsPrepareLayout points node into the layout of the cursor that now uses the
// query. A table's name carries a leading \x01, so a table and another symbol of the same spelling
// stay apart. offset is where the column part of the name begins.
struct XsMapping {
    XsMapping *next = nullptr;
    std::string name;
    int type = 0;
    int kind = 0;
    int offset = 0;
    XsLayout *node = nullptr;
};

// A slot is either on the free list, taken by a cursor (in_use), or idle and ready for reuse. It
// stays in its hash bucket while in use, so several slots may hold the same text, one for each
// cursor that runs it at the same time.
struct XsQuery {
    XsQuery *newer, *older;   // the idle list
    XsQuery *hash_next;
    XsQuery *free_next;
    int64_t idle_since;
    char *text;
    SqlQuery *parsed;
    XsMapping *mappings;
    bool in_use, executed, idle;
};

// A slot of the cursor pool. It owns its layout and param_copy, and it borrows query, which goes
// back to the idle list when the cursor is closed. A held cursor stays in_use and so does its
// query, so neither can be handed to another request before the cursor is closed or evicted.
struct XsCursor {
    XsCursor *newer, *older;  // the held list
    XsCursor *free_next;
    int64_t held_since;
    XsCursor *outer;
    int32_t position;
    int32_t param_copy;       // held copy of the parameter set (cache context)
    int32_t params;           // parameter set in use
    int32_t element;          // receives the rows
    XsQuery *query;
    XsLayout *layout;
    int company;
    bool held, has_nested, in_use;
};

// The pools are two arrays allocated once, and the free, held, idle and bucket lists run through
// their slots. Slots do not move, so the pointers stay valid and a cursor's index can serve as the
// id a client sends back.
struct XsStatics {
    bool initialised = false;
    XmlContext *context = nullptr;
    XsQuery *buckets[XS_BUCKETS] = {};
    XsCursor *cursors = nullptr;
    XsQuery *queries = nullptr;
    int n_cursors = 0, n_queries = 0;
    XsCursor *free_cursors = nullptr;
    XsQuery *free_queries = nullptr;
    XsCursor *held_newest = nullptr, *held_oldest = nullptr;
    XsQuery *idle_newest = nullptr, *idle_oldest = nullptr;
    int64_t last_cursor_sweep = 0, last_query_sweep = 0;
    // The start time of the current request or refresh. held_push and idle_push stamp their
    // entries with it, so both lists run from newest to oldest and the sweep can stop at the first
    // entry that is young enough.
    int64_t request_time = 0;
    XsCounters counters = {};
};
XsStatics xsStatics;

// What one request works with.
struct XsConstructor {
    std::string id;
    std::string query;        // normalised
    int32_t layout = 0;       // first layout element, 0 for the default
    std::string default_table;
    bool metadata = false;
    int32_t parameters = 0;
    int32_t parameterlist = 0;
    int32_t cursor = 0;
};

// Lives on the stack of xsExecuteSql or xml_refreshSqlCache, with xs_req pointing to it meanwhile.
struct XsRequest {
    int32_t dataset = 0;
    int32_t errors = 0;
    int href = 0;
    bool failed = false;
    // While rows are skipped, xsPutAttributes drops their values and no elements are made.
    bool skipping = false;
    // Set before each fetch. The first value that arrives clears it and creates the row's
    // elements; if no value arrives, xsFetchData creates them itself.
    bool row_pending = false;
    XsCursor *current = nullptr;   // the cursor whose rows are written
    XsQuery *mapping_query = nullptr;
    int32_t params = 0;            // parameter set for typing host variables
    XmlContext *ctx = nullptr;
    std::vector<XsConstructor> constructors;
    int depth = 0;
    int rows_per_fetch = 0;        // for the request's own query when it is parsed
};
// The SQL callbacks find their request through this pointer. Whoever sets it saves the earlier
// value and puts it back, so a request started within another one does not disturb it.
XsRequest *xs_req;

// The rows a page asks for come from the driver in blocks of the page size,
// up to this many rows a block, rather than in the default blocks of a few
// rows: every block is a round trip to the driver.
constexpr int XS_FETCH_BLOCK = 500;

bool trace_on() { return (DEBUG_LEVEL & JAVA_DEBUG_FLAG) != 0; }
template <class... A> void xs_trace(const char *format, A... a)
{
    if (trace_on()) jsh_mesg(format, a...);
}

// ------------------------------------------------------------------ errors

void add_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds one "elem" to the request's single "error" element, which is made at the first error, and
// marks the request as failed. The mark is set before any node is made, so the request fails even
// when the error element cannot be created. Without a current request the message is dropped. Text
// beyond 4199 bytes is cut.
void add_error(const char *format, ...)
{
    XsRequest *r = xs_req;
    char text[4200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (!*text) std::snprintf(text, sizeof text, "%s", "Undocumented error (can be a result of other errors)");
    if (!r) return;
    r->failed = true;
    if (!r->errors) {
        r->errors = xmlNewElement("error", 0, r->ctx);
        if (r->errors) xmlSetAttribute(r->errors, "TYPE", "Enumeration", r->ctx);
    }
    if (r->errors) xmlNewDataElement("elem", text, r->errors, r->ctx);
}

// The query interface's error of a failed call.
void xsAppendSqlError(SqlQuery *q)
{
    int number = 0;
    const char *text = nullptr;
    int vdb = vdb_errno;
    const char *vtext = get_vdb_msg();
    if (!q || sql_get_error(q, &number, &text) != 0 || number == 0)
        add_error("vdb %d:%s", vdb, vtext ? vtext : "");
    else
        add_error("vdb %d:%s; sql %d; \"%s\"", vdb, vtext ? vtext : "", number, text ? text : "");
}

// ------------------------------------------------------------------ lists

void held_unlink(XsCursor *c)
{
    if (!c->held) return;
    (c->newer ? c->newer->older : xsStatics.held_newest) = c->older;
    (c->older ? c->older->newer : xsStatics.held_oldest) = c->newer;
    c->newer = c->older = nullptr;
    c->held = false;
}
// The newest entry goes to the head, so held_oldest is the one to evict or sweep first. The unlink
// at the start makes a repeated push move the cursor and not link it twice.
void held_push(XsCursor *c)
{
    held_unlink(c);
    c->older = xsStatics.held_newest;
    c->newer = nullptr;
    if (c->older) c->older->newer = c;
    else xsStatics.held_oldest = c;
    xsStatics.held_newest = c;
    c->held = true;
    c->held_since = xsStatics.request_time;
}
void idle_unlink(XsQuery *q)
{
    if (!q->idle) return;
    (q->newer ? q->newer->older : xsStatics.idle_newest) = q->older;
    (q->older ? q->older->newer : xsStatics.idle_oldest) = q->newer;
    q->newer = q->older = nullptr;
    q->idle = false;
}
void idle_push(XsQuery *q)
{
    idle_unlink(q);
    q->older = xsStatics.idle_newest;
    q->newer = nullptr;
    if (q->older) q->older->newer = q;
    else xsStatics.idle_oldest = q;
    xsStatics.idle_newest = q;
    q->idle = true;
    q->idle_since = xsStatics.request_time;
}

// Multiplies by 31 and adds, with unsigned wrap-around: "ab" gives 97 * 31 + 98 = 3105 before the
// modulo. The text must be the normalised one, or equal queries would land in different buckets.
unsigned bucket_of(const char *text)
{
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) h = h * 31u + *p;
    return h % XS_BUCKETS;
}

// ------------------------------------------------------------------ layouts

void delete_layout(XsLayout *n);
void xsSetCursorToEndOfSet(XsCursor *c);

// Siblings are taken in a loop and children by recursion. Closing a nested cursor deletes that
// cursor's own layout in turn, so this function and xsSetCursorToEndOfSet call each other down the
// levels of nesting.
void delete_layout(XsLayout *n)
{
    while (n) {
        XsLayout *next = n->next;
        if (n->cursor) xsSetCursorToEndOfSet(n->cursor);
        delete_layout(n->child);
        delete n;
        n = next;
    }
}

// Depth-first search for a table or an alias node. kind_bits must be LN_TABLE or LN_ALIAS: a
// top-level alias has 16 | 128 = 144, and 144 & 24 leaves 16, which matches LN_ALIAS. Nodes of
// nested queries have neither bit and are not found.
XsLayout *find_node(XsLayout *n, const std::string &name, int kind_bits)
{
    for (; n; n = n->next) {
        if (n->name == name && (n->kind & (LN_TABLE | LN_ALIAS)) == kind_bits) return n;
        if (XsLayout *f = find_node(n->child, name, kind_bits)) return f;
    }
    return nullptr;
}

// ------------------------------------------------------------------ the cache

void xsSetQueryToFree(XsQuery *q)
{
    // A query that a cursor still works with is left alone; the cursor has to be closed first.
    if (q->in_use) return;
    if (q->parsed) sql_close(q->parsed);
    if (q->text) {
        // The bucket follows from the text, so the unlinking must come before the text is freed. A
        // query whose parse failed has no text and is in no bucket.
        XsQuery **at = &xsStatics.buckets[bucket_of(q->text)];
        while (*at && *at != q) at = &(*at)->hash_next;
        if (*at) *at = q->hash_next;
        delete[] q->text;
    }
    for (XsMapping *m = q->mappings; m;) {
        XsMapping *next = m->next;
        delete m;
        m = next;
    }
    // Must come before the slot is cleared, which would wipe the links its neighbours in the idle
    // list depend on.
    idle_unlink(q);
    *q = {};
    q->free_next = xsStatics.free_queries;
    xsStatics.free_queries = q;
}

// Closes a cursor: ends the running query, hands it to the idle list still parsed, and frees the
// parameter copy, the layout and the slot. A null cursor or an unused slot is ignored, so closing
// twice does no harm.
void xsSetCursorToEndOfSet(XsCursor *c)
{
    if (!c || !c->in_use) return;
    if (c->query) {
        // sql_break applies to a query that has been executed; after a failed bind there may be
        // nothing to break off.
        if (c->query->parsed && c->query->executed && sql_break(c->query->parsed) != 0) add_error("sql_break failed");
        c->query->in_use = false;
        idle_push(c->query);
    }
    if (c->param_copy) xmlDeleteList(c->param_copy, c->param_copy, xsStatics.context);
    // The layout is detached and the slot cleared before the layout is deleted, since that
    // deletion may close nested cursors through this same function. The slot joins the free list
    // last, when nothing refers to its old contents any more.
    XsLayout *layout = c->layout;
    c->layout = nullptr;
    held_unlink(c);
    *c = {};
    delete_layout(layout);
    c->free_next = xsStatics.free_cursors;
    xsStatics.free_cursors = c;
}

// When no slot is free, the cursor held longest is closed to make room. A client that comes back
// with that cursor's id then gets a miss in xsGetCursor and its query is executed again. It fails
// when all slots belong to running requests.
XsCursor *xsNewCursor()
{
    while (!xsStatics.free_cursors) {
        if (!xsStatics.held_oldest) {
            add_error("NewCursor() failed");
            return nullptr;
        }
        xsSetCursorToEndOfSet(xsStatics.held_oldest);
    }
    XsCursor *c = xsStatics.free_cursors;
    xsStatics.free_cursors = c->free_next;
    *c = {};
    c->in_use = true;
    return c;
}

// Idle queries go first, as dropping one costs just a later parse. With none idle, the oldest held
// cursor is closed, which makes its query idle, and the next round of the loop frees that query.
// The result is in no list or bucket yet and is not marked in_use.
XsQuery *xsNewQuery()
{
    while (!xsStatics.free_queries) {
        if (xsStatics.idle_oldest) xsSetQueryToFree(xsStatics.idle_oldest);
        else if (xsStatics.held_oldest) xsSetCursorToEndOfSet(xsStatics.held_oldest);
        else {
            add_error("NewQuery() failed");
            return nullptr;
        }
    }
    XsQuery *q = xsStatics.free_queries;
    xsStatics.free_queries = q->free_next;
    *q = {};
    return q;
}

// Frees the memory alone and does not close parsed queries, so xmlSqlDestroyCache closes them
// first. The reset also clears initialised, which lets xsInitSqlCache run again.
void release_pools()
{
    delete[] xsStatics.cursors;
    delete[] xsStatics.queries;
    if (xsStatics.context) xmlDeleteContext(xsStatics.context);
    xsStatics = XsStatics{};
}

int64_t now() { return int64_t(std::time(nullptr)); }

}  // namespace

// ------------------------------------------------------------------ cache interface

int xsInitSqlCache(void)
{
    if (xsStatics.initialised) return 0;
    // Sizes and intervals below 1 are replaced by defaults; the intervals are in seconds.
    if (xml_numCursors < 1) xml_numCursors = 1000;
    if (xml_numQueries < 1) xml_numQueries = 1000;
    if (xml_intervalCursors < 1) xml_intervalCursors = 3600;
    if (xml_intervalQueries < 1) xml_intervalQueries = 1800;
    // An open cursor occupies a query of its own, so cursors beyond the number of queries could
    // not be used. With 1000 cursors and 200 queries, 200 cursors remain.
    if (xml_numCursors > xml_numQueries) xml_numCursors = xml_numQueries;
    if (DEBUG_LEVEL & DBG_RESOURCES) {
        std::fprintf(stderr, "Setting resource xml_numCursors to %d\n", xml_numCursors);
        std::fprintf(stderr, "Setting resource xml_numQueries to %d\n", xml_numQueries);
        std::fprintf(stderr, "Setting resource xml_intervalCursors to %d\n", xml_intervalCursors);
        std::fprintf(stderr, "Setting resource xml_intervalQueries to %d\n", xml_intervalQueries);
    }
    xsStatics.initialised = true;
    xsStatics.context = xmlCreateContext(0);
    xsStatics.cursors = new (std::nothrow) XsCursor[size_t(xml_numCursors)]();
    xsStatics.queries = new (std::nothrow) XsQuery[size_t(xml_numQueries)]();
    if (!xsStatics.context || !xsStatics.cursors || !xsStatics.queries) {
        release_pools();
        return -2;
    }
    xsStatics.n_cursors = xml_numCursors;
    xsStatics.n_queries = xml_numQueries;
    // Filled from the end, so that slot 0 is at the head of the free list and the first cursor
    // handed out gets id 1.
    for (int i = xml_numCursors - 1; i >= 0; --i) {
        xsStatics.cursors[i].free_next = xsStatics.free_cursors;
        xsStatics.free_cursors = &xsStatics.cursors[i];
    }
    for (int i = xml_numQueries - 1; i >= 0; --i) {
        xsStatics.queries[i].free_next = xsStatics.free_queries;
        xsStatics.free_queries = &xsStatics.queries[i];
    }
    xsStatics.last_cursor_sweep = xsStatics.last_query_sweep = now();
    return 0;
}

void xmlSqlDestroyCache(void)
{
    if (!xsStatics.initialised) return;
    XsRequest *saved = xs_req;
    xs_req = nullptr;   // errors at exit have no request to go to
    // Main cursors go first, because closing one closes the nested cursors in its layout. The
    // second loop takes what is still open. After that the queries can be closed: in_use is
    // cleared because xsSetQueryToFree would otherwise skip the slot.
    for (int i = 0; i < xsStatics.n_cursors; ++i)
        if (xsStatics.cursors[i].in_use && !xsStatics.cursors[i].outer) xsSetCursorToEndOfSet(&xsStatics.cursors[i]);
    for (int i = 0; i < xsStatics.n_cursors; ++i)
        if (xsStatics.cursors[i].in_use) xsSetCursorToEndOfSet(&xsStatics.cursors[i]);
    for (int i = 0; i < xsStatics.n_queries; ++i)
        if (xsStatics.queries[i].text || xsStatics.queries[i].parsed) {
            xsStatics.queries[i].in_use = false;
            xsSetQueryToFree(&xsStatics.queries[i]);
        }
    release_pools();
    xs_req = saved;
}

bool xs_initialised(void) { return xsStatics.initialised; }
int xs_cursor_slots(void) { return xsStatics.n_cursors; }
int xs_query_slots(void) { return xsStatics.n_queries; }
XsCounters xs_counters(void) { return xsStatics.counters; }
int xs_held_cursors(void)
{
    int n = 0;
    for (XsCursor *c = xsStatics.held_newest; c; c = c->older) ++n;
    return n;
}
int xs_idle_queries(void)
{
    int n = 0;
    for (XsQuery *q = xsStatics.idle_newest; q; q = q->older) ++n;
    return n;
}

// Gives queries that differ in spacing and letter case the same cache key. Outside quotes, letters
// become lower case and runs of white space one blank; quoted text is kept byte for byte. "SELECT
// A FROM T WHERE B = 'X  Y' " becomes "select a from t where b = 'X  Y'". The result is not longer
// than the input, so a buffer of the text's length plus one holds all of it.
void xs_normalise(const char *text, char *out, int size)
{
    int n = 0;
    char quote = 0;
    bool blank = false;
    for (const char *p = text; *p && n < size - 1; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (quote) {
            out[n++] = char(c);
            if (c == quote) quote = 0;
            continue;
        }
        if (std::isspace(c)) {
            blank = true;
            continue;
        }
        // A blank is written when the next character arrives, so leading and trailing white space
        // leaves nothing behind. The blank may take the last free place, hence the second size
        // test below.
        if (blank && n > 0 && n < size - 1) out[n++] = ' ';
        blank = false;
        if (n >= size - 1) break;
        if (c == '\'' || c == '"') quote = char(c);
        out[n++] = char(std::tolower(c));
    }
    out[n] = 0;
}

namespace {

// ------------------------------------------------------------------ sweep

void xsRemoveOldCursorsAndQueries()
{
    if (!xsStatics.initialised) return;
    int64_t t = now();
    // Sweeps at most once per interval. The oldest entry comes first, so the loop ends at the
    // first one to be kept: with t = 10000 and an interval of 3600, a cursor held since 6399 is
    // closed and one held since 6400 stays. The closed cursor's query becomes idle with a fresh
    // time stamp and may wait another interval of its own.
    if (t - xsStatics.last_cursor_sweep > xml_intervalCursors) {
        xsStatics.last_cursor_sweep = t;
        while (XsCursor *c = xsStatics.held_oldest) {
            if (c->held_since >= t - xml_intervalCursors) break;
            xsSetCursorToEndOfSet(c);
        }
    }
    if (t - xsStatics.last_query_sweep > xml_intervalQueries) {
        xsStatics.last_query_sweep = t;
        while (XsQuery *q = xsStatics.idle_oldest) {
            if (q->idle_since >= t - xml_intervalQueries) break;
            xsSetQueryToFree(q);
        }
    }
}

// ------------------------------------------------------------------ XML helpers

bool is_element(int32_t node)
{
    const XmlNode *n = xml_node_of(node);
    return n && (n->kind & XML_ELEMENT_LIKE);
}
bool is_text(int32_t node)
{
    const XmlNode *n = xml_node_of(node);
    return n && (n->kind & XML_TEXT_LIKE);
}

const char *name_of(int32_t node)
{
    const char *n = xmlGetNameValue(node);
    return n ? n : "";
}

int32_t child_named(int32_t parent, const char *name)
{
    for (int32_t c = xmlGetFChild(parent); c; c = xmlGetRSib(c))
        if (is_element(c) && std::strcmp(name_of(c), name) == 0) return c;
    return 0;
}

// The text of an element's first data child ("" for none); false when it
// is longer than max bytes.
bool text_of(int32_t element, std::string *out, int max)
{
    // The reader may hand one text over in several data nodes.
    out->clear();
    for (int32_t d = xmlGetFChild(element); d; d = xmlGetRSib(d)) {
        if (!is_text(d)) continue;
        int n = xmlGetDataLength(d);
        if (n < 0) continue;
        // The limit applies to the joined text of all data children, and the sum is formed in 64
        // bits so that it cannot wrap. On false, out may already hold the earlier parts.
        if (int64_t(out->size()) + n > max) return false;
        std::vector<char> b(size_t(n) + 1);
        xmlGetData(d, b.data(), n + 1);
        out->append(b.data(), size_t(n));
    }
    return true;
}

// A missing node, a missing attribute or an empty value gives fallback, so a request without a
// cursor element works with defaults. Other text is clamped to 0 to 2147483647: "-5" gives 0, and
// so does text that does not start with a number.
int attr_long(int32_t node, const char *name, int fallback)
{
    const char *v = node ? xmlGetAttributeValue(node, name) : nullptr;
    if (!v || !*v) return fallback;
    long n = std::strtol(v, nullptr, 10);
    if (n < 0) n = 0;
    if (n > 2147483647L) n = 2147483647L;
    return int(n);
}

void set_attr_long(int32_t node, const char *name, long value)
{
    char b[24];
    std::snprintf(b, sizeof b, "%ld", value);
    xmlSetAttribute(node, name, b, xs_req->ctx);
}

// ------------------------------------------------------------------ callbacks

void xsErrorHandler(int line, const char *text) { add_error("Error on line %d: \"%s\"", line, text ? text : ""); }

int xsCopyFromStructToAttributes(void) { return 0; }

// The parameter element named name in the request's parameter set, or 0.
int32_t param_named(int32_t set, const char *name)
{
    if (!set) return 0;
    for (int32_t c = xmlGetFChild(set); c; c = xmlGetRSib(c)) {
        std::string n = name_of(c);
        // A parameter may be written with or without its colon and in mixed case: ":CustNo" is
        // found as "custno". The name asked for must already be in lower case, as names taken from
        // normalised query text are.
        if (!n.empty() && n[0] == ':') n.erase(0, 1);
        for (char &ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (n == name) return c;
    }
    return 0;
}

// Finds or makes the mapping of a name for the query being parsed or executed (mapping_query). The
// pointer returned comes back later as the handle in xsGetAttributes and xsPutAttributes, and it
// stays valid until the query is freed. A null result after an error means the name cannot be
// used.
void *xsCreateAttributeMapping(const char *name, int kind, void **table, int *size, int)
{
    if (table) *table = nullptr;
    if (size) *size = 0;
    XsRequest *r = xs_req;
    XsQuery *q = r ? r->mapping_query : nullptr;
    if (!q || !name) return nullptr;
    std::string key = std::string(kind == 2 ? "\x01" : "") + name;
    for (XsMapping *m = q->mappings; m; m = m->next)
        if (m->name == key) return m;
    // Once a query has been executed, its mappings have been tied to a layout, and a new one would
    // have no node to write to.
    if (q->executed) {
        add_error("Can't map attribute '%s'", name);
        return nullptr;
    }
    auto *m = new XsMapping;
    m->name = key;
    if (kind == 2) {
        m->kind = MK_TABLE;
        if (!ddtable(name)) {
            // An alias of the from-clause stands for its table.
            xs_trace("XML-SQL: Resolved alias %s to table name %s\n", name, name);
        }
    } else if (kind == 1 || kind == 3) {
        const DdColumn *c = kind == 1 ? ddcolumn(name) : nullptr;
        if (c) {
            m->type = c->type;
            size_t len = std::strlen(name);
            // A column of type 2 whose name ends in "_compnr" is kept out of the result.
            // MK_COMPANY is 5 and MK_TABLE is 6; both contain bit 4, which xsPutAttributes tests,
            // while MK_COLUMN (1) and MK_ALIAS (8) do not.
            m->kind = (len > 7 && std::strcmp(name + len - 7, "_compnr") == 0 && c->type == 2) ? MK_COMPANY : MK_COLUMN;
            // Skips an eight-character table name and the separator: "abcde001.name" gives "name".
            m->offset = 9;
        } else {
            // A name the dictionary does not know, or one of kind 3, which is not looked up there.
            // If the request has a parameter of this name, its dt decides the type; otherwise the
            // type is 6.
            m->kind = MK_ALIAS;
            int32_t p = param_named(r->params, name);
            m->type = p ? xsVdbTypeOfNode(p) : 6;
        }
    } else if (kind == 4) {
        add_error("FOR_UPDATE on %s not allowed", name);
        delete m;
        return nullptr;
    } else {
        add_error("Unexpected type %d", kind);
        add_error("Undefined symbol %s (type %d) used in query", name, kind);
        delete m;
        return nullptr;
    }
    // Kept in creation order: the metadata lists the columns so.
    XsMapping **at = &q->mappings;
    while (*at) at = &(*at)->next;
    *at = m;
    return m;
}

// Values of host variables reach the query through xsBindPreCondition, so any attempt to read one
// here fails the request.
int xsGetAttributes(void *handle, void *, int *, int *)
{
    auto *m = static_cast<XsMapping *>(handle);
    add_error("Get value of variable '%s' not allowed; use host variables", m ? m->name.c_str() : "");
    return -1;
}

int32_t xsForUpdate(void *, unsigned char *, int, int32_t)
{
    add_error("For update call in query not allowed");
    return -1;
}

// Elements of one row for a layout subtree under parent.
bool instantiate(XsLayout *n, int32_t parent)
{
    XsRequest *r = xs_req;
    for (; n; n = n->next) {
        // A nested query makes no element of its own; it remembers where xsHandleNestedCursors has
        // to put the inner rows.
        if (n->kind & LN_NESTED) {
            n->element = parent;
            continue;
        }
        int32_t e = 0;
        // A top-level node starts a new tuple/old pair in the dataset, so parent is not used. Two
        // top-level tables therefore give two tuples for each row.
        if (n->kind & LN_TOP) {
            int32_t tuple = xmlNewElement("tuple", r->dataset, r->ctx);
            int32_t old = tuple ? xmlNewElement("old", tuple, r->ctx) : 0;
            e = old ? xmlNewElement(n->name.c_str(), old, r->ctx) : 0;
        } else if (n->kind & LN_ASSOC) {
            // An association leaves a reference in the parent and puts its data into a tuple of
            // its own. Both carry the same number, counted through the request: the third one gets
            // href "#3" in the parent and id 3 on the tuple.
            int32_t ref = xmlNewElement(n->name.c_str(), parent, r->ctx);
            int id = ++r->href;
            char h[24];
            std::snprintf(h, sizeof h, "#%d", id);
            if (ref) xmlSetAttribute(ref, "href", h, r->ctx);
            int32_t tuple = xmlNewElement("tuple", r->dataset, r->ctx);
            if (tuple) set_attr_long(tuple, "id", id);
            int32_t old = tuple ? xmlNewElement("old", tuple, r->ctx) : 0;
            e = old ? xmlNewElement(n->name.c_str(), old, r->ctx) : 0;
        } else {
            e = xmlNewElement(n->name.c_str(), parent, r->ctx);
        }
        if (!e) {
            add_error("Memory problems in xsNewTuple");
            return false;
        }
        n->element = e;
        if (!instantiate(n->child, e)) return false;
    }
    return true;
}

void write_data(XsMapping *m, int32_t parent, const char *text, int index, int count)
{
    XsRequest *r = xs_req;
    const char *name = m->name.c_str() + (m->kind == MK_COLUMN ? size_t(m->offset) : 0);
    // A name shorter than the offset has no column part, so the whole name is used.
    if (m->name.size() < size_t(m->offset)) name = m->name.c_str();
    // Called once per array element: the first call creates the array element and later calls find
    // it by name. Indexes count from 0, and elements without a value are left out, so an array of
    // 5, 0, 7 yields e0 and e2.
    if (count >= 2) {
        int32_t array = 0;
        for (int32_t c = xmlGetFChild(parent); c; c = xmlGetRSib(c))
            if (std::strcmp(name_of(c), name) == 0) array = c;
        if (!array && !(array = xmlNewElement(name, parent, r->ctx))) {
            add_error("xmlNewElement(%s) failed", name);
            return;
        }
        char e[16];
        std::snprintf(e, sizeof e, "e%d", index);
        if (!xmlNewDataElement(e, text, array, r->ctx)) add_error("xmlNewData(%s) failed", e);
        return;
    }
    // The layout element already bears the alias's name, so the text goes straight into it.
    if (m->kind == MK_ALIAS) {
        if (!xmlNewData(text, parent, r->ctx)) add_error("xmlNewData(%s) failed", name);
        return;
    }
    if (!xmlNewDataElement(name, text, parent, r->ctx)) add_error("xmlNewElement(%s) failed", name);
}

int element_bytes(int type)
{
    switch (type) {
    case 1: case 11: return 1;
    case 2: return 2;
    case 3: case 4: case 7: case 8: case 9: case 10: case 12: return 4;
    case 5: return 8;
    default: return 0;
    }
}

// One byte is taken as unsigned, two and four bytes as signed: FF gives 255, while FF FE gives -2.
int32_t big_endian(const unsigned char *p, int bytes)
{
    switch (bytes) {
    case 1: return int32_t(p[0]);
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    case 4: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
    default: return 0;
    }
}

// One element of a value as text; false when it writes nothing.
bool value_text(const unsigned char *p, int type, int bytes, const int *info, std::string *out)
{
    char b[64];
    switch (type) {
    case 1: case 11: case 2: case 3: case 9: case 10: case 12: {
        int32_t v = big_endian(p, element_bytes(type));
        // Zero counts as empty for numbers, dates and times, as an all-blank string does below.
        // The element is then missing from the row, and a reader has to take a missing element as
        // zero or blank.
        if (v == 0) return false;
        std::snprintf(b, sizeof b, "%d", v);
        break;
    }
    case 4: case 5: {
        double d;
        if (type == 4) {
            float f;
            std::memcpy(&f, p, sizeof f);
            // A float widened to double shows stray digits (0.1 becomes 0.10000000149), so it is
            // rounded before it is formatted. Without a digit count in info, 6 is used.
            d = f_round(double(f), info && info[1] ? info[1] : 6, info ? info[2] : 0);
        } else {
            std::memcpy(&d, p, sizeof d);
        }
        if (d == 0) return false;
        f_format(d, b, info && info[1] ? info[1] : 6);
        break;
    }
    case 6: case 14: {
        int n = bytes;
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
        if (n == 0) return false;
        out->assign(reinterpret_cast<const char *>(p), size_t(n));
        return true;
    }
    case 7: {
        int32_t v = big_endian(p, 4);
        if (v == 0) return false;
        int y = 0, m = 0, d = 0;
        num_to_date(v, &y, &m, &d);
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
        break;
    }
    case 8: {
        int32_t v = big_endian(p, 4);
        if (v == 0) return false;
        time_t t = v;
        struct tm tm {};
        // The time is written in UTC, without a zone mark.
        gmtime_r(&t, &tm);
        std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    }
    default:
        return false;
    }
    out->assign(b);
    return true;
}

// Receives one column value of the row being fetched and writes it as XML. Values are dropped
// while rows are skipped, for tables and company columns, and when data is null.
void xsPutAttributes(void *handle, const void *data, int type, int length, const int *info)
{
    XsRequest *r = xs_req;
    auto *m = static_cast<XsMapping *>(handle);
    if (!r || r->skipping || !m || (m->kind & 4) || !data) return;
    if (type == 0) return;
    if (type > 14) {
        add_error("Illegal type %d in xmlExecuteSql for name '%s'", type, m->name.c_str());
        return;
    }
    // Creates the elements for the whole layout of the current cursor at the first value, since
    // the mappings' nodes must point to this row's elements and not to those of the row before.
    if (r->row_pending) {
        r->row_pending = false;
        if (!instantiate(r->current->layout, r->current->element)) return;
    }
    if (!m->node || !m->node->element) return;
    const auto *p = static_cast<const unsigned char *>(data);
    int count = info && info[0] > 1 ? info[0] : 1;
    bool text = type == 6 || type == 14;
    // A text array arrives as one block that is divided evenly: 20 bytes with a count of 2 are two
    // strings of 10 bytes.
    int each = text ? length / count : element_bytes(type);
    if (each <= 0 || int64_t(each) * count > length) {
        if (!text || count == 1) each = length, count = 1;
        else return;
    }
    std::string out;
    for (int i = 0; i < count; ++i)
        if (value_text(p + size_t(i) * size_t(each), type, each, info, &out))
            write_data(m, m->node->element, out.c_str(), i, count);
}

// ------------------------------------------------------------------ layout build

bool xsBuildLayout(XsLayout **tree, int32_t first, int base_kind, bool nested_assoc, bool *has_nested)
{
    // Walk the elements depth-first; each reuses a node of its name and kind.
    struct Frame {
        int32_t element;
        XsLayout *parent;
    };
    std::vector<Frame> stack;
    // The stack is turned round so that the first sibling is popped first. Layout nodes, and with
    // them the elements of the rows, then come in document order.
    for (int32_t e = first; e; e = xmlGetRSib(e)) stack.push_back({e, nullptr});
    std::vector<Frame> ordered(stack.rbegin(), stack.rend());
    stack = ordered;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (!is_element(f.element)) continue;
        const char *name = xmlGetNameValue(f.element);
        if (!name || !*name) continue;
        const char *type = xmlGetAttributeValue(f.element, "type");
        // With nested_assoc set, the relation attribute is ignored and the element counts as an
        // ordinary table or alias.
        const char *relation = nested_assoc ? nullptr : xmlGetAttributeValue(f.element, "relation");
        XsLayout *node = nullptr;
        if (type && std::strcmp(type, "constructor") == 0) {
            const char *href = xmlGetAttributeValue(f.element, "href");
            if (!href) {
                add_error("Missing href attribute in constructor-tag");
                return false;
            }
            // The target is the constructor's id without the "#": href "#q2" refers to id "q2".
            // Whether that constructor exists is not checked until the nested query is opened.
            if (href[0] != '#') {
                add_error("href attribute (%s) not correct", href);
                return false;
            }
            node = new XsLayout;
            node->name = name;
            node->kind = LN_NESTED;
            node->target = href + 1;
            *has_nested = true;
        } else {
            bool assoc = relation && std::strcmp(relation, "association") == 0;
            int kind = type && std::strcmp(type, "alias") == 0 ? LN_ALIAS : LN_TABLE;
            if (assoc && !f.parent) {
                add_error("Association relation not allowed in top-level");
                return false;
            }
            if (assoc && xmlGetFChild(f.element) && is_element(xmlGetFChild(f.element))) {
                add_error("Child tags are not permitted for association relation");
                return false;
            }
            node = find_node(*tree, name, kind);
            if (node) {
                f.element = f.element;   // reuse: its children still join it
            } else {
                node = new XsLayout;
                node->name = name;
                // base_kind goes to top-level nodes alone. With a base of LN_TOP, a top-level
                // table gets 8 | 128 = 136, and an association below it gets 8 | 2 = 10.
                node->kind = kind | (assoc ? LN_ASSOC : 0) | (!f.parent && kind == LN_TABLE ? base_kind : 0);
                if (!f.parent && kind != LN_TABLE) node->kind |= base_kind & LN_TOP;
            }
        }
        if (!node->next && !node->child && node != *tree) {
            bool linked = false;
            for (XsLayout *s = f.parent ? f.parent->child : *tree; s; s = s->next) linked |= s == node;
            if (!linked) {
                XsLayout **at = f.parent ? &f.parent->child : tree;
                while (*at) at = &(*at)->next;
                *at = node;
            }
        }
        // The inner query brings the layout of its own constructor, so children of this element
        // are not followed.
        if (node->kind & LN_NESTED) continue;
        std::vector<Frame> children;
        for (int32_t c = xmlGetFChild(f.element); c; c = xmlGetRSib(c)) children.push_back({c, node});
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return true;
}

// Ties the query's mappings to the layout of the cursor that now uses it. Columns and aliases
// without a place in the layout get a new node at the top level, so their values are not lost;
// tables and company columns get none.
bool xsPrepareLayout(XsLayout **tree, XsQuery *q, int base_kind)
{
    for (XsMapping *m = q->mappings; m; m = m->next) {
        // The query may have served another cursor before, and node may still point into that
        // cursor's deleted layout.
        m->node = nullptr;
        if (m->kind == MK_TABLE || m->kind == MK_COMPANY) continue;
        if (m->kind == MK_COLUMN) {
            std::string table = m->name.substr(0, 8);
            XsLayout *n = find_node(*tree, table, LN_TABLE);
            if (!n) {
                n = new XsLayout;
                n->name = table;
                n->kind = LN_TABLE | base_kind;
                XsLayout **at = tree;
                while (*at) at = &(*at)->next;
                *at = n;
            }
            m->node = n;
        } else {
            XsLayout *n = find_node(*tree, m->name, LN_ALIAS);
            if (!n) {
                n = new XsLayout;
                n->name = m->name;
                n->kind = LN_ALIAS | base_kind;
                XsLayout **at = tree;
                while (*at) at = &(*at)->next;
                *at = n;
            }
            m->node = n;
        }
        if (!m->node) {
            add_error("Internal memory problems");
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------ binding

const char *dt_name(int dt)
{
    static const char *const names[] = {"", "string", "i1", "ui1", "i2", "ui2", "i4", "ui4", "i8", "ui8", "r4",
                                        "r8", "boolean", "dateTime", "dateTime.tz", "date", "time", "time.tz",
                                        "fixed", "bin.base64", "xml.node"};
    return dt > 0 && dt <= 20 ? names[dt] : "";
}

// Gives the lowest or highest value of a dt, as a long or as a double. False means the dt has no
// such limits here, and the caller binds a fill string.
bool min_max(int dt, bool min, int32_t *l, double *d, bool *is_double)
{
    *is_double = false;
    switch (dt) {
    case 2: *l = min ? -128 : 127; return true;
    case 3: *l = min ? 0 : 255; return true;
    case 4: *l = min ? -32768 : 32767; return true;
    case 5: *l = min ? 0 : 65535; return true;
    case 6: case 8: *l = min ? INT32_MIN : INT32_MAX; return true;
    // The value is bound as a 32-bit long. -1 has all bits set, which read as unsigned is
    // 4294967295.
    case 7: case 9: case 12: *l = min ? 0 : -1; return true;
    case 10: *is_double = true; *d = min ? -9.999999999999e+31 : 9.999999999999e+31; return true;
    case 11: case 18: *is_double = true; *d = min ? -9.999999999999e+75 : 9.999999999999e+75; return true;
    case 13: case 14: case 16: case 17: *l = min ? 0 : INT32_MAX; return true;
    case 15: *l = min ? 1 : 3652059; return true;
    default: return false;
    }
}

// The value element of a parameter of a nested query bound through dd.
int32_t outer_value(XsCursor *c, const char *dd)
{
    // dd has the form table.column, split at the first dot.
    std::string table(dd, std::strcspn(dd, "."));
    const char *column = std::strchr(dd, '.');
    if (!column) return 0;
    // Looks outward from the nearest enclosing cursor. The first one that has the table with a
    // current element decides: if the column is missing from that row, because its value was
    // empty, the result is 0 and the parameter is bound as empty.
    for (XsCursor *o = c->outer; o; o = o->outer) {
        XsLayout *n = find_node(o->layout, table, LN_TABLE);
        if (!n || !n->element) continue;
        xs_trace("XML-SQL: Data to be bound retrieved from data field, table is %s, column is %s\n", table.c_str(),
                 column + 1);
        return child_named(n->element, column + 1);
    }
    return 0;
}

XsCursor *main_cursor(XsCursor *c)
{
    while (c && c->outer) c = c->outer;
    return c;
}

// Binds the elements of a parameter set to the parsed query by name. Returns 0, or a negative
// number after adding an error. It runs again for each execution, because the values of a nested
// query change with the outer row.
int xsBindPreCondition(XsCursor *c, int32_t set)
{
    XsRequest *r = xs_req;
    SqlQuery *q = c->query->parsed;
    for (int32_t p = xmlGetFChild(set); p; p = xmlGetRSib(p)) {
        if (!is_element(p)) continue;
        std::string name = name_of(p);
        if (!name.empty() && name[0] == ':') name.erase(0, 1);
        for (char &ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        char dt_text[64];
        int dt = xmlGetDt(p, dt_text, int(sizeof dt_text));
        const char *dd = xmlGetAttributeValue(p, "dd");
        const char *set_to = xmlGetAttributeValue(p, "setTo");
        if (dd && std::strlen(dd) > size_t(XS_DD_MAX)) {
            add_error("dd attribute '%.40s...' of parameter %s longer than %d characters", dd, name.c_str(), XS_DD_MAX);
            return -1;
        }
        if (dt == 0) {
            add_error("Error: in setting parameters (%d)", -2);
            return -2;
        }
        // The main query takes the value from the parameter element itself. A nested query takes
        // it from the outer row when dd is given, and otherwise from the parameter of the same
        // name in the main cursor's set.
        int32_t value = p;
        if (c->outer) {
            if (dd) value = outer_value(c, dd);
            else if (XsCursor *m = main_cursor(c)) value = param_named(m->params, name.c_str());
        }
        std::string text;
        bool has = value && xmlGetFChild(value) && is_text(xmlGetFChild(value));
        if (has && !text_of(value, &text, XS_STRING_MAX)) {
            add_error("Parameter %s longer than %d bytes", name.c_str(), XS_STRING_MAX);
            return -1;
        }
        const DdColumn *col = dd ? ddcolumn(dd) : nullptr;
        int rc = 0;
        // setTo matters when no value is present. "min" asks for the lowest value and any other
        // word for the highest.
        if (!has && set_to) {
            bool min = std::strcmp(set_to, "min") == 0;
            int32_t l = 0;
            double d = 0;
            bool is_double = false;
            if (dt != 1 && min_max(dt, min, &l, &d, &is_double)) {
                rc = is_double ? sql_bind_input(q, name.c_str(), 5, 8, &d) : sql_bind_input(q, name.c_str(), 3, 4, &l);
            } else {
                // The fill is as long as the dictionary column, or 128 bytes without one: blanks
                // for the minimum, bytes of 0xff for the maximum.
                int n = col ? col->length : 128;
                std::string fill(size_t(n > 0 ? n : 128), min ? '\x01' : '\xff');
                if (min) fill.assign(size_t(n > 0 ? n : 128), ' ');
                const char *s = fill.c_str();
                rc = sql_bind_input(q, name.c_str(), 6, int(fill.size()), &s);
            }
        } else if (dt == 1) {
            // Aligns the value the way the column's domain stores it, or the comparison would
            // miss. Leading blanks go first, then new ones are put in front: for "abcd" in a width
            // of 10, six with 'r' and three with 'm'. Combined columns (parts) are left as they
            // are.
            if (col && col->domain && !col->parts) {
                const DdDomain *dom = col->domain;
                char adjust = dom->adjust;
                int width = dom->length;
                size_t lead = text.find_first_not_of(' ');
                text = lead == std::string::npos ? "" : text.substr(lead);
                int spare = width - int(text.size());
                if (spare > 0 && adjust == 'r') text.insert(0, size_t(spare), ' ');
                else if (spare > 0 && adjust == 'm') text.insert(0, size_t(spare / 2), ' ');
            }
            // For strings the bind call takes the address of the pointer, while for numbers it
            // takes the address of the value.
            const char *s = text.c_str();
            xs_trace("XML-SQL: Bound string variable %s to: %s\n", name.c_str(), s);
            rc = sql_bind_input(q, name.c_str(), 6, int(text.size()), &s);
        } else {
            // Types 4 and 5 are bound as double and the others as long. A missing value, or one
            // that does not convert, is bound as 0 without an error.
            int vtype = xsDtToVdb(dt);
            char message[256];
            if (vtype == 4 || vtype == 5) {
                double d = 0;
                if (has && xdXmlNodeTo4GlData(value, 0, nullptr, dt, &d, 8, 1, SYM_DOUBLE, 0, message,
                                              int(sizeof message), r->ctx) < 0)
                    d = 0;
                xs_trace("XML-SQL: Bound double variable %s to: %d\n", name.c_str(), int(d));
                rc = sql_bind_input(q, name.c_str(), 5, 8, &d);
            } else {
                int32_t l = 0;
                if (has && xdXmlNodeTo4GlData(value, 0, nullptr, dt, &l, 4, 1, SYM_LONG, 0, message,
                                              int(sizeof message), r->ctx) < 0)
                    l = 0;
                xs_trace("XML-SQL: Bound long variable %s to: %d\n", name.c_str(), l);
                rc = sql_bind_input(q, name.c_str(), 3, 4, &l);
            }
        }
        (void)dt_name;
        if (rc != 0) {
            xsAppendSqlError(q);
            return -1;
        }
    }
    return 0;
}

// ------------------------------------------------------------------ cursors

bool xsBindExecCursor(XsCursor *c, int32_t params)
{
    XsRequest *r = xs_req;
    // Set before anything runs, because the callbacks of the execution look up mappings and
    // parameters through the request.
    r->mapping_query = c->query;
    r->params = params;
    c->params = params;
    if (params && xsBindPreCondition(c, params) != 0) return false;
    // Rows selected for update would stay locked for a reader that never
    // updates them.
    for (QpcQuery *part = c->query->parsed->query; part; part = part->next) {
        bool refused = (part->flags & QPC_FOR_UPDATE) != 0;
        for (QpcRefTable *t = part->tables; t && !refused; t = t->next) refused = (t->flags & TBL_FOR_UPDATE) != 0;
        if (refused) {
            add_error("For update call in query not allowed");
            return false;
        }
    }
    xs_trace("XML-SQL: Query to execute is: %s\n", c->query->text);
    xs_trace("XML-SQL: Query executed in company: %d\n", c->company);
    if (sql_exec(c->query->parsed, c->company) != 0) {
        // A callback may already have reported the cause; the query interface's error is added
        // just when nothing else was.
        if (!r->failed) xsAppendSqlError(c->query->parsed);
        r->failed = true;
        return false;
    }
    // A callback can report an error although sql_exec returned 0.
    if (r->failed) return false;
    // From here on no new mappings are accepted, and closing the cursor calls sql_break.
    c->query->executed = true;
    c->position = 0;
    // The held copy belongs to the previous parameter set. With it gone, xsSetCursorToEndOfFetch
    // copies the set now in use, against which the next request is compared.
    if (c->param_copy) {
        xmlDeleteList(c->param_copy, c->param_copy, xsStatics.context);
        c->param_copy = 0;
    }
    return true;
}

XsQuery *get_query(const std::string &text)
{
    XsRequest *r = xs_req;
    // A query in use is passed over, so two cursors with the same text do not share one parsed
    // query. A reused query leaves the idle list, where it could otherwise be evicted.
    for (XsQuery *q = xsStatics.buckets[bucket_of(text.c_str())]; q; q = q->hash_next)
        if (!q->in_use && std::strcmp(q->text, text.c_str()) == 0) {
            idle_unlink(q);
            ++xsStatics.counters.reused;
            return q;
        }
    XsQuery *q = xsNewQuery();
    if (!q) return nullptr;
    if (!session_id_notrans) session_id_notrans = vdb_start_session("vshell(main)");
    // Must be set before sql_parse, since the parser calls xsCreateAttributeMapping, which adds
    // its mappings to this query.
    r->mapping_query = q;
    q->parsed = sql_parse(text.c_str(), session_id_notrans > 0 ? session_id_notrans : 0, 0);
    if (!q->parsed) {
        if (!r->failed) xsAppendSqlError(nullptr);
        xsSetQueryToFree(q);
        return nullptr;
    }
    // Set at parse time alone, so a reused query keeps the block size of the request that first
    // parsed it.
    if (r->rows_per_fetch > 0) sql_set_rds_full(q->parsed, r->rows_per_fetch);
    // The text is stored after a successful parse, because xsSetQueryToFree takes a text as the
    // sign that the query is in a bucket.
    q->text = new char[text.size() + 1];
    std::memcpy(q->text, text.c_str(), text.size() + 1);
    unsigned b = bucket_of(q->text);
    q->hash_next = xsStatics.buckets[b];
    xsStatics.buckets[b] = q;
    ++xsStatics.counters.parsed;
    return q;
}

// Makes a running cursor for a constructor: parsed query, slot, layout, binding and execution,
// then the tie between mappings and layout. On failure it returns null with an error added, and
// the query goes back to the idle list if it was parsed.
XsCursor *xsGetParsedBindExecCursor(const XsConstructor &k, int32_t params, int company, XsCursor *outer, int base_kind,
                           bool nested_assoc)
{
    XsQuery *q = get_query(k.query);
    if (!q) return nullptr;
    // From here get_query skips this query and xsSetQueryToFree leaves it alone.
    q->in_use = true;
    XsCursor *c = xsNewCursor();
    if (!c) {
        q->in_use = false;
        idle_push(q);
        return nullptr;
    }
    c->query = q;
    c->company = company;
    c->outer = outer;
    if (k.layout) {
        if (!xsBuildLayout(&c->layout, k.layout, base_kind, nested_assoc, &c->has_nested)) {
            xsSetCursorToEndOfSet(c);
            return nullptr;
        }
    } else {
        auto *n = new XsLayout;
        n->name = k.default_table;
        n->kind = LN_TABLE | base_kind;
        c->layout = n;
    }
    // The layout is tied after the execution, since mappings can still be added until the query
    // counts as executed.
    if (!xsBindExecCursor(c, params) || !xsPrepareLayout(&c->layout, q, base_kind)) {
        xsSetCursorToEndOfSet(c);
        return nullptr;
    }
    return c;
}

const XsConstructor *constructor_by_id(const std::string &id)
{
    for (const XsConstructor &k : xs_req->constructors)
        if (k.id == id) return &k;
    return nullptr;
}

int xsFetchData(XsCursor *c, long wanted, bool *ended);

// Runs the nested queries of the row just fetched, wherever they are in the layout. The first row
// opens the inner cursor; later rows bind and execute it again with the new outer values. All
// inner rows go below the element instantiate remembered.
bool xsHandleNestedCursors(XsLayout *n, XsCursor *outer)
{
    XsRequest *r = xs_req;
    for (; n; n = n->next) {
        if (n->kind & LN_NESTED) {
            const XsConstructor *k = constructor_by_id(n->target);
            if (!k) {
                add_error("Can't find constructor with href '%s'", n->target.c_str());
                return false;
            }
            // The main query counts as a level: a limit of 3 would allow two levels of nested
            // queries below it.
            if (r->depth + 1 >= XS_NEST_LIMIT) {
                add_error("Exceed nesting limit of %d", XS_NEST_LIMIT);
                return false;
            }
            int32_t parent = n->element;
            if (!n->cursor) {
                n->cursor = xsGetParsedBindExecCursor(*k, k->parameters, outer->company, outer, 0, false);
                if (!n->cursor) return false;
            } else if (!xsBindExecCursor(n->cursor, k->parameters)) {
                return false;
            }
            n->cursor->element = parent;
            ++r->depth;
            bool ended = false;
            // xsFetchData makes the inner cursor the current one. It is set back so that values
            // are again written for the outer cursor.
            XsCursor *saved = r->current;
            int got = xsFetchData(n->cursor, 99999999L, &ended);
            r->current = saved;
            --r->depth;
            if (got < 0) return false;
            continue;
        }
        if (!xsHandleNestedCursors(n->child, outer)) return false;
    }
    return true;
}

// Fetches up to wanted rows of a cursor into its element; the number of
// rows, -1 on error.
int xsFetchData(XsCursor *c, long wanted, bool *ended)
{
    XsRequest *r = xs_req;
    int got = 0;
    *ended = false;
    while (got < wanted && !r->failed) {
        r->current = c;
        r->mapping_query = c->query;
        // Set before sql_fetch, because the values arrive through xsPutAttributes while the fetch
        // runs.
        r->row_pending = true;
        r->skipping = false;
        // Cleared so that an end-of-set code from an earlier cursor is not taken for this one's.
        vdb_errno = 0;
        if (sql_fetch(c->query->parsed) != 0) {
            if (vdb_errno == 110 || vdb_errno == 111) {
                *ended = true;
                break;
            }
            xsAppendSqlError(c->query->parsed);
            return -1;
        }
        if (r->row_pending) {
            // A row of only empty values still is a row.
            r->row_pending = false;
            if (!instantiate(c->layout, c->element)) return -1;
        }
        ++got;
        ++c->position;
        // Nested queries run when the outer row is complete, since their parameters may be read
        // from its elements.
        if (c->has_nested && !xsHandleNestedCursors(c->layout, c)) return -1;
    }
    if (r->failed) return -1;
    if (c->outer == nullptr) xs_trace("XML-SQL: Retrieved %d number of rows\n", got);
    return got;
}

// Moves a cursor forward without writing rows or running nested queries. Reaching the end here is
// an error, as the requested start lies beyond the last row.
bool skip_rows(XsCursor *c, long count)
{
    XsRequest *r = xs_req;
    r->skipping = true;
    r->current = c;
    for (long i = 0; i < count && !r->failed; ++i) {
        vdb_errno = 0;
        if (sql_fetch(c->query->parsed) != 0) {
            r->skipping = false;
            if (vdb_errno == 110 || vdb_errno == 111) add_error("End Of Set encountered before cursor start location found");
            else xsAppendSqlError(c->query->parsed);
            return false;
        }
        ++c->position;
    }
    r->skipping = false;
    return !r->failed;
}

// Holds a cursor for continuation, with a copy of its parameter set.
void xsSetCursorToEndOfFetch(XsCursor *c, int32_t params)
{
    // The copy lives in the cache's own context, because the request's nodes may be gone when the
    // client returns. A cursor that was continued already has its copy and keeps it.
    if (!c->param_copy && params) c->param_copy = xmlDupList(params, params, xsStatics.context);
    held_push(c);
}

// Releases the inner cursors and keeps the layout, so a held cursor does not tie up further slots.
// The nulled pointer makes xsHandleNestedCursors open them anew at the next row.
void end_nested(XsLayout *n)
{
    for (; n; n = n->next) {
        if (n->cursor) {
            xsSetCursorToEndOfSet(n->cursor);
            n->cursor = nullptr;
        }
        end_nested(n->child);
    }
}

// ------------------------------------------------------------------ constructors

bool xsNewConstructor(int32_t node, XsConstructor *k, bool first)
{
    const char *language = xmlGetAttributeValue(node, "language");
    if (!language || std::strcmp(language, "VornSQL") != 0) {
        add_error("Language VornSQL not specified");
        return false;
    }
    if (const char *id = xmlGetAttributeValue(node, "id")) k->id = id;
    if (!xmlGetFChild(node)) {
        add_error("constructor-tag is empty");
        return false;
    }
    int32_t query = child_named(node, "query");
    if (!query) {
        add_error("query-tag not specified");
        return false;
    }
    std::string text;
    if (!text_of(query, &text, XS_QUERY_MAX)) {
        add_error("Query text longer than %d bytes", XS_QUERY_MAX);
        return false;
    }
    if (text.empty()) {
        add_error("Data of query-tag not available");
        return false;
    }
    std::vector<char> norm(text.size() + 1);
    xs_normalise(text.c_str(), norm.data(), int(norm.size()));
    k->query = norm.data();
    // An empty layout element counts as none, and the default layout is used.
    if (int32_t layout = child_named(node, "layout")) k->layout = xmlGetFChild(layout);
    if (!k->layout) {
        // The default layout is one element named after the first table: "select * from abcde001,
        // abcde002" gives "abcde001". The query is already normalised, so a lower-case search with
        // single blanks is enough.
        size_t at = k->query.find(" from ");
        if (at == std::string::npos) {
            add_error("Can't locate ' from ' in query '%s'", k->query.c_str());
            return false;
        }
        std::string rest = k->query.substr(at + 6);
        k->default_table = rest.substr(0, rest.find_first_of(" ,"));
    }
    k->metadata = child_named(node, "metadata") != 0;
    k->parameters = child_named(node, "parameters");
    // The list is looked for when there is no single parameter set, so parameters wins when both
    // are given.
    if (!k->parameters) k->parameterlist = child_named(node, "parameterlist");
    if (first) k->cursor = child_named(node, "cursor");
    return true;
}

bool xsGetConstructors(int32_t request)
{
    XsRequest *r = xs_req;
    int32_t first = std::strcmp(name_of(request), "constructor") == 0 ? request
                                                                       : xmlFindFirstMatch(request, "<constructor>");
    if (!first) {
        add_error("query-tag not specified");
        return false;
    }
    XsConstructor k;
    if (!xsNewConstructor(first, &k, true)) return false;
    r->constructors.push_back(k);
    // Nested constructors are reached through layout elements, so without a layout there are none
    // to collect.
    if (!k.layout) return true;
    int count = 0;
    int32_t list = xmlFindNodes(first, "constructor", 0, &count, r->ctx);
    if (list) {
        for (int32_t e = xmlGetFChild(list); e; e = xmlGetRSib(e)) {
            std::string h;
            // Each entry of the result list holds the handle of a found node as decimal text. The
            // list is a helper in the request's context and is deleted on both ways out.
            text_of(e, &h, 32);
            int32_t node = int32_t(std::strtol(h.c_str(), nullptr, 10));
            if (!node || node == first) continue;
            XsConstructor n;
            if (!xsNewConstructor(node, &n, false)) {
                xmlDeleteList(list, list, r->ctx);
                return false;
            }
            r->constructors.push_back(n);
        }
        xmlDeleteList(list, list, r->ctx);
    }
    return true;
}

// The n-th element child of a node, or 0.
int32_t nth_child(int32_t parent, int n)
{
    // n counts from 0 and goes down at elements alone; text between them does not count.
    for (int32_t c = xmlGetFChild(parent); c; c = xmlGetRSib(c))
        if (is_element(c) && n-- == 0) return c;
    return 0;
}

bool same_params(int32_t held, int32_t wanted)
{
    if (!held && !wanted) return true;
    if (!held || !wanted) return false;
    return xmlListCmp(held, held, wanted, wanted, 0, 0) == 0;
}

// Finds the held cursor a client wants to continue. The id is the slot number plus one, and the
// slot may have been given to another query since, so text, company and parameters must match as
// well. Rows are fetched forward only: a cursor held at row 20 can serve position 40, but not
// position 10. Requests without an id count neither as hit nor as miss.
XsCursor *xsGetCursor(int id, const XsConstructor &k, int company, int position, int32_t params)
{
    if (id <= 0) return nullptr;
    XsCursor *c = id <= xsStatics.n_cursors ? &xsStatics.cursors[id - 1] : nullptr;
    if (c && c->held && c->query && c->query->text && k.query == c->query->text && c->company == company &&
        c->position <= position && same_params(c->param_copy, params)) {
        // Off the held list the cursor cannot be evicted while nested queries of this request look
        // for free slots.
        held_unlink(c);
        ++xsStatics.counters.hits;
        return c;
    }
    ++xsStatics.counters.misses;
    return nullptr;
}

// ------------------------------------------------------------------ metadata

const char *meta_type(int dt)
{
    static const char *const names[] = {"null", "string", "i1", "ui1", "i2", "ui2", "i4", "ui4", "i8", "ui8", "r4",
                                        "r8", "boolean", "datetime", "datetime.tz", "date", "time", "time.tz",
                                        "fixed", "binbase64", "xml.node"};
    return dt >= 0 && dt <= 20 ? names[dt] : "null";
}

bool xsAddMetaDataForCursor(XsCursor *c, XsLayout *n, int32_t parent, bool top);

bool add_meta_columns(XsCursor *c, XsLayout *node, int32_t group)
{
    XsRequest *r = xs_req;
    for (XsMapping *m = c->query->mappings; m; m = m->next) {
        if (m->node != node) continue;
        if (m->kind == MK_ALIAS) {
            xs_trace("XML-SQL: skipped layout info for an alias.\n");
            continue;
        }
        int32_t e = xmlNewElement("element", group, r->ctx);
        if (!e) return false;
        const char *name = m->name.size() > size_t(m->offset) ? m->name.c_str() + m->offset : m->name.c_str();
        xmlSetAttribute(e, "name", name, r->ctx);
        xmlSetAttribute(e, "type", meta_type(xsVdbToDt(m->type)), r->ctx);
        if (const DdColumn *col = ddcolumn(m->name.c_str())) {
            int elements = col->elements > 1 ? col->elements : 1;
            // The dictionary length covers the whole array: 30 characters with 3 elements are
            // reported as length 10 and dims 3.
            if (m->type == 6 || m->type == 14) set_attr_long(e, "length", col->length / elements);
            if (elements > 1) set_attr_long(e, "dims", elements);
        }
    }
    return true;
}

bool xsAddMetaDataForCursor(XsCursor *c, XsLayout *n, int32_t parent, bool top)
{
    XsRequest *r = xs_req;
    for (; n; n = n->next) {
        if (n->kind & LN_ALIAS) continue;
        if (n->kind & LN_NESTED) {
            const XsConstructor *k = constructor_by_id(n->target);
            if (!k) {
                add_error("Can't find constructor with href '%s'", n->target.c_str());
                return false;
            }
            // The inner query has to be opened now, as its mappings supply the columns. The cursor
            // stays in the node and is executed again for the first row. Its groups are added to
            // the same parent as those of the outer query.
            if (!n->cursor) n->cursor = xsGetParsedBindExecCursor(*k, k->parameters, c->company, c, 0, false);
            if (!n->cursor) {
                add_error("Error in xsBindNestedCursors");
                return false;
            }
            if (!xsAddMetaDataForCursor(n->cursor, n->cursor->layout, parent, false)) return false;
            continue;
        }
        int32_t g = xmlNewElement("group", parent, r->ctx);
        if (!g) return false;
        xmlSetAttribute(g, "name", n->name.c_str(), r->ctx);
        if (!top) xmlSetAttribute(g, "occurs", "ZeroOrMore", r->ctx);
        if (n->kind & LN_ASSOC) xmlSetAttribute(g, "relation", "association", r->ctx);
        if (!add_meta_columns(c, n, g) || !xsAddMetaDataForCursor(c, n->child, g, false)) return false;
    }
    return true;
}

bool xsAddMetaData(XsCursor *c)
{
    XsRequest *r = xs_req;
    int32_t meta = xmlNewElement("metadata", r->dataset, r->ctx);
    if (!meta || !xsAddMetaDataForCursor(c, c->layout, meta, true)) {
        add_error("Error in xsAddMetaDataForCursor");
        return false;
    }
    return true;
}

// Serves one page: finds or opens the cursor, writes the metadata, moves to the start position,
// fetches, and then holds or closes the cursor. The cursor element in the request carries the
// state between two calls.
int xsHandleRequest(int32_t request, int company)
{
    XsRequest *r = xs_req;
    if (!xsGetConstructors(request)) return -1;
    XsConstructor &k = r->constructors.front();
    int position = attr_long(k.cursor, "position", 0);
    int num_rows = attr_long(k.cursor, "numRows", XS_DEFAULT_ROWS);
    if (num_rows <= 0) num_rows = XS_DEFAULT_ROWS;
    int id = attr_long(k.cursor, "id", 0);
    int index = attr_long(k.cursor, "parameterIndex", 0);
    int32_t params = k.parameters;
    if (k.parameterlist) {
        params = nth_child(k.parameterlist, index);
        // parameterIndex tells which set of the list to start with, counted from 0.
        if (!params) {
            add_error("ParameterIndex out of parameterList");
            return -1;
        }
    }
    int base = LN_TABLE | LN_TOP;
    XsCursor *c = xsGetCursor(id, k, company, position, params);
    if (c) {
        c->params = params;
        r->mapping_query = c->query;
    } else {
        // The id sent by the client is no longer valid, and 0 makes the code at the end write the
        // new one.
        id = 0;
        // A page of 50 rows is fetched in one block of 50, a page of 2000 in blocks of 500. The
        // value is cleared again so that nested queries keep the driver's default.
        r->rows_per_fetch = std::min(num_rows, XS_FETCH_BLOCK);
        c = xsGetParsedBindExecCursor(k, params, company, nullptr, base & LN_TOP, false);
        r->rows_per_fetch = 0;
        if (!c) return -1;
    }
    c->element = r->dataset;
    if (k.metadata && !xsAddMetaData(c)) {
        xsSetCursorToEndOfSet(c);
        return -1;
    }
    long remaining = num_rows;
    bool ended = false;
    // One round per parameter set. When a set is used up before the page is full, the next one is
    // executed and read from its first row for the rows still wanted: a page of 10 takes 4 rows
    // from the first set and asks the second for 6.
    for (;;) {
        if (position > c->position && !skip_rows(c, position - c->position)) break;
        int got = xsFetchData(c, remaining, &ended);
        if (got < 0) break;
        remaining -= got;
        if (remaining <= 0 || !k.parameterlist || !ended) break;
        int32_t next = nth_child(k.parameterlist, index + 1);
        if (!next) break;
        ++index;
        position = 0;
        params = next;
        if (!xsBindExecCursor(c, params)) break;
        ended = false;
    }
    bool ok = !r->failed;
    // A page that is exactly full has not seen the end yet, so the cursor is held even when no
    // rows remain; the next request then gets no rows and ends it.
    if (ok && !ended && k.cursor) {
        // Slot 0 becomes id 1, since 0 stands for no cursor.
        if (id == 0) set_attr_long(k.cursor, "id", long(c - xsStatics.cursors) + 1);
        set_attr_long(k.cursor, "position", c->position);
        if (k.parameterlist) set_attr_long(k.cursor, "parameterIndex", index);
        end_nested(c->layout);
        xsSetCursorToEndOfFetch(c, params);
    } else {
        // The attributes are removed when the set has ended or the request has failed, which tells
        // the client that there is nothing to continue.
        if (k.cursor) {
            xmlDeleteAttribute(k.cursor, "id", r->ctx);
            xmlDeleteAttribute(k.cursor, "position", r->ctx);
            xmlDeleteAttribute(k.cursor, "parameterIndex", r->ctx);
        }
        xsSetCursorToEndOfSet(c);
    }
    return r->failed ? -1 : 0;
}

// Installs the callbacks for the length of a scope and puts the earlier ones back, also on an
// early return. The destructor restores by number, so the indexes of saved must stay equal to the
// codes of the constants in the constructor.
struct Callbacks {
    SqlCallback saved[10] = {};
    Callbacks()
    {
        saved[1] = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(xsErrorHandler));
        saved[3] = sql_init_func(SQL_HANDLE_STAR, reinterpret_cast<SqlCallback>(xsCopyFromStructToAttributes));
        saved[5] = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(xsCreateAttributeMapping));
        saved[6] = sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<SqlCallback>(xsGetAttributes));
        saved[7] = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(xsPutAttributes));
        saved[9] = sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<SqlCallback>(xsForUpdate));
    }
    ~Callbacks()
    {
        for (int code : {1, 3, 5, 6, 7, 9}) sql_init_func(code, saved[code]);
    }
};

// True when the calling object's name has 'x' as its second character and 'q' or 'k' as its third:
// "txqabc" passes, "tcabc" does not. Without a caller or a name the answer is false.
bool tools_package()
{
    ObjectInProcess *caller = _cpu.object;
    const char *name = caller && caller->name ? caller->name : "";
    return std::strlen(name) >= 3 && name[1] == 'x' && (name[2] == 'q' || name[2] == 'k');
}

}  // namespace

// ------------------------------------------------------------------ built-ins

// One request: the cache made on first use, the callbacks installed for
// its length, the rows or the error list placed in the dataset. 0 or -1.
long xsExecuteSql(int32_t request, int company)
{
    if (!request || !xmlValidNode(request) || !proces_header) return -1;
    if (xsInitSqlCache() != 0) return -1;
    XsRequest req;
    req.ctx = proces_header->xml_context;
    XsRequest *saved = xs_req;
    xs_req = &req;
    xsStatics.request_time = now();
    long result = -1;
    {
        // The inner block makes sure the earlier callbacks are back in place before the result is
        // tidied up.
        Callbacks installed;
        req.dataset = xmlGetParent(request);
        if (!req.dataset) add_error("Can't locate dataset-tag");
        else if (check_or_set_transaction_id(proces_header) != 0) xsAppendSqlError(nullptr);
        else result = xsHandleRequest(request, company);
    }
    if (result != 0 || req.failed) {
        result = -1;
        // A failed request must not leave part of its rows behind, so they are deleted from the
        // first tuple on.
        int32_t first = req.dataset ? child_named(req.dataset, "tuple") : 0;
        if (first) {
            int32_t last = first;
            while (int32_t n = xmlGetRSib(last)) last = n;
            xmlDeleteList(first, last, req.ctx);
        }
        if (req.errors) {
            // The error list goes below the request element, where the caller finds it. If it
            // cannot be moved, it is deleted so that no stray nodes stay in the context.
            if (!xmlMoveListAndAdd(req.errors, req.errors, request)) xmlDeleteList(req.errors, req.errors, req.ctx);
        }
    } else if (req.errors) {
        xmlDeleteList(req.errors, req.errors, req.ctx);
    }
    xs_req = saved;
    return result;
}

// The built-in returns 0 in any case; the outcome is in the result value: 0, -1 for a failed
// request, or -13 for a caller outside the admitted packages.
int xml_executeSql(int argc)
{
    if (!tools_package()) {
        vm_result_long(-13);
        return 0;
    }
    int32_t request = get_lval(vm_arg(1));
    int company = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    vm_result_long(xsExecuteSql(request, company));
    return 0;
}

// Has an effect only before the cache exists, and the first query creates it; afterwards the
// result is -1. Missing arguments become 0, which xsInitSqlCache replaces with its defaults. -2
// means the cache could not be allocated.
int xml_initSql(int argc)
{
    if (xsStatics.initialised) {
        vm_result_long(-1);
        return 0;
    }
    if (DEBUG_LEVEL & DBG_RESOURCES) std::fprintf(stderr, "Overriding default cache sizes from 3GL\n");
    xml_numCursors = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    xml_numQueries = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    xml_intervalCursors = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    xml_intervalQueries = argc >= 4 ? get_lval(vm_arg(4)) : 0;
    vm_result_long(xsInitSqlCache() == 0 ? 0 : -2);
    return 0;
}

// Sweeps the cache. The request object is there to collect errors from closing old cursors; its
// error list is thrown away, and the caller learns just 0 or -1.
int xml_refreshSqlCache(int)
{
    xsStatics.request_time = now();
    XsRequest req;
    req.ctx = proces_header ? proces_header->xml_context : nullptr;
    XsRequest *saved = xs_req;
    xs_req = &req;
    if (proces_header) check_or_set_transaction_id(proces_header);
    xsRemoveOldCursorsAndQueries();
    if (req.errors) xmlDeleteList(req.errors, req.errors, req.ctx);
    xs_req = saved;
    vm_result_long(req.failed ? -1 : 0);
    return 0;
}

int xml_statisticsSqlCache(int argc)
{
    VmValueCell *a = argc >= 1 ? vm_arg(1) : nullptr;
    int32_t counts[256] = {};
    if (!a || !(a->flags & SYM_ARRAY) || (a->flags & SYM_KIND) != SYM_LONG || a->dims != 1) {
        vm_result_long(-1);
        return 0;
    }
    char *data = nullptr;
    if (get_aval(a, &data, SYM_LONG, 1, counts) != 0 || !data) {
        vm_result_long(-1);
        return 0;
    }
    // The order is part of the interface: misses, hits, parsed, reused. An array with fewer than
    // four elements gets the first ones, and in a longer one the rest stays unchanged.
    const int32_t values[4] = {xsStatics.counters.misses, xsStatics.counters.hits, xsStatics.counters.parsed,
                               xsStatics.counters.reused};
    int n = counts[0] < 4 ? counts[0] : 4;
    for (int i = 0; i < n; ++i) std::memcpy(data + size_t(i) * sizeof(int32_t), &values[i], sizeof(int32_t));
    vm_result_long(0);
    return 0;
}
