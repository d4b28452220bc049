// vtop: reads a whole trace file and reports where the time went: the most
// expensive queries, then the tree of processes (clients with the drivers
// they started), their sessions and the sessions' queries.
//
// Client and driver records are joined: a client session that attached a
// driver session becomes its parent, a driver process its client's child,
// and a driver query hangs under the client query whose network query id it
// carries. A parent link that would close a cycle (process ids reused) is
// refused, so every process stays reachable from a root of the report.
// A truncated or damaged trace ends the reading with the reader's error:
// the report of what was read is printed and the status is non-zero.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/vlat/tools/vlat_print.h"
#include "lib/vlat/vlat.h"

// Builds a model of the whole trace in memory and prints it only after reading has ended, because
// a record can still change what earlier ones mean. main finds the process of each record, unwraps
// the body and passes it to the handler for its kind. The handlers create or update processes,
// sessions and queries, link clients with drivers and keep each query's weight current. top_report
// then sorts the queries by weight for the list at the top and walks the process tree from its
// roots. Records are applied in file order, and several links depend on what came before.
static char top_log[1024];
static int32_t top_count = 20;
static int32_t top_query_len = 0;
static int32_t top_line_len = 80;
// Host columns appear only with -host; -ip merely changes how the host is written. -oid orders the
// tree, while -ototal changes the weight and so must be known before the first record is read.
static int32_t top_host = 0, top_ip = 0, top_oid = 0, top_ototal = 0;
static char top_fs[64] = ":";
static char top_rs[64] = "\n";
static char top_dfmt[64] = "%b %d, %T.%2s";

static void top_usage();
static void top_version() { print_version(1); }
static void top_help();

// The parser stores into the variables above, so their defaults hold for options that are not
// given. String entries carry the size of their buffer as value. An option added here also needs a
// line in top_groups to appear in the help.
static const ArgumentOption top_options[] = {
    {.name = "u", .kind = ARG_FUNCTION, .target = (void *)top_usage, .value = 1},
    {.name = "U", .kind = ARG_FUNCTION, .target = (void *)top_usage, .value = 1},
    {.name = "v", .kind = ARG_FUNCTION, .target = (void *)top_version, .value = 1},
    {.name = "V", .kind = ARG_FUNCTION, .target = (void *)top_version, .value = 1},
    {.name = "help", .kind = ARG_FUNCTION, .target = (void *)top_help, .value = 1},
    {.name = "log", .kind = ARG_STRING, .target = top_log, .value = sizeof top_log},
    {.name = "top", .kind = ARG_INT, .target = &top_count},
    {.name = "query_len", .kind = ARG_INT, .target = &top_query_len},
    {.name = "line_len", .kind = ARG_INT, .target = &top_line_len},
    {.name = "host", .kind = ARG_FLAG, .target = &top_host, .value = 1},
    {.name = "ip", .kind = ARG_FLAG, .target = &top_ip, .value = 1},
    {.name = "fs", .kind = ARG_STRING, .target = top_fs, .value = sizeof top_fs},
    {.name = "rs", .kind = ARG_STRING, .target = top_rs, .value = sizeof top_rs},
    {.name = "dfmt", .kind = ARG_STRING, .target = top_dfmt, .value = sizeof top_dfmt},
    {.name = "oid", .kind = ARG_FLAG, .target = &top_oid, .value = 1},
    {.name = "ototal", .kind = ARG_FLAG, .target = &top_ototal, .value = 1},
    {},
};

static const VlatOptionGroup top_groups[] = {
    {{"u", "U"}, "", "print usage string"},
    {{"v", "V"}, "", "print version number"},
    {{"help"}, "", "print this information"},
    {{"log"}, " <str>", "specify the input file containing the data"},
    {{"top"}, " <n>", "number of queries in the top list (default 20)"},
    {{"query_len"}, " <n>", "characters of query text shown (default the rest of the line)"},
    {{"line_len"}, " <n>", "line length (default 80, or COLUMNS)"},
    {{"host"}, "", "show the host"},
    {{"ip"}, "", "show the IP adress instead of the hostname"},
    {{"fs"}, " <str>", "set field separator (default \":\") "},
    {{"rs"}, " <str>", "set record separator (default \"\\n\") "},
    {{"dfmt"}, " <str>", "set date/time format (see strftime). Sub-seconds = %%s"},
    {{"oid"}, "", "sort processes and sessions on id (default on time)"},
    {{"ototal"}, "", "sort top queries on total time (default on max time)"},
};

static void top_usage_line() { vlat_usage_line(top_groups); }
static void top_usage() { vlat_usage_line(top_groups); }
static void top_help() { vlat_option_help(top_groups); }

// ------------------------------------------------------------- the model

struct Session;
struct Process;

// A query belongs to one session, and its qid is looked up only there, so the same number may
// occur in other sessions and processes. Action, duration and network id start at -1, which means
// that no such record has been seen.
struct Query {
    Session *session = nullptr;
    int32_t qid = 0;
    bool driver = false;
    std::string text, location;
    int last_action = -1;
    VlatTime last_time{};
    int max_action = -1;
    int32_t max_duration = -1;
    VlatTime max_time{};
    bool has_summary = false;
    VlatSummary summary{};
    bool has_calls = false;
    int32_t calls[4] = {0, 0, 0, 0};   // count, total, first, longest
    // Keeps a close or summary record from adding the default link when the query already has one.
    bool linked = false;               // a client query with its network query id
    int32_t parent_net = -1;           // a driver query: the network query id
    Query *parent = nullptr;           // a driver query: the client query
    // Microseconds; the sort key of the top list and of the queries in a session. top_weigh must
    // run again after a change to the figures it is derived from.
    int64_t weight = 0;
};

// Joins the two sides of one network query id. Either side may create the entry: a driver query
// read first leaves client null until the client's record arrives, and a client query that no
// driver answered keeps an empty list.
struct NetEntry {
    Query *client = nullptr;
    std::vector<Query *> drivers;
};

struct Session {
    Process *process = nullptr;
    int32_t sid = 0;
    // 0 means the session was never started again under the same id. After the first restart the
    // old one becomes 1 and the new one 2, and the number is then printed behind the id.
    int generation = 0;
    bool stopped = false, started = false, has_commit = false;
    VlatTime stop{}, start{}, commit{};
    std::string name = "--", location;
    Session *parent = nullptr;
    std::vector<Session *> children;
    std::vector<Query *> queries;   // newest first
};

// One object stands for a host and pid pair throughout the trace. It can be created because
// another process named it, before any record of its own is read, so the start time, user and
// program may still be at their defaults.
struct Process {
    uint32_t hid = 0;
    int32_t pid = 0;
    bool started = false, exited = false;
    VlatTime start{}, exit{};
    std::string user = "--", program = "--";
    Process *parent = nullptr;
    std::vector<Process *> children;
    std::vector<Session *> sessions;   // newest first
    // Keyed by network query id and kept in the client process. Driver queries reach it through
    // the parent of their own process.
    std::map<int32_t, NetEntry> net;
};

// The model is linked with plain pointers into these containers. A deque leaves its elements in
// place when it grows at the end, whereas a vector would move them and break the links. Nothing is
// removed before the program ends.
static std::deque<Process> top_processes;
static std::deque<Session> top_sessions;
static std::deque<Query> top_queries;
static std::map<std::pair<uint32_t, int32_t>, Process *> top_process_index;

// Finds the process or creates it, so the result is never null.
static Process *top_process(uint32_t hid, int32_t pid)
{
    auto key = std::make_pair(hid, pid);
    if (auto it = top_process_index.find(key); it != top_process_index.end())
        return it->second;
    top_processes.emplace_back();
    Process *p = &top_processes.back();
    p->hid = hid;
    p->pid = pid;
    top_process_index[key] = p;
    return p;
}

// A parent link is made only when it closes no cycle.
static void top_adopt(Process *parent, Process *child)
{
    // The first parent wins, and a process cannot become its own parent.
    if (child->parent || parent == child)
        return;
    // Walks up from the new parent. If A is the parent of B and B of C, adopting A under C visits
    // C, B and A, meets the child and refuses. The walk ends because the links made so far contain
    // no cycle; the recursion in top_print_process relies on the same rule.
    for (Process *p = parent; p; p = p->parent)
        if (p == child)
            return;
    child->parent = parent;
    parent->children.push_back(child);
}

// Follows the same rules as top_adopt: the first parent stays, and a link that would close a cycle
// is dropped without a message.
static void top_adopt_session(Session *parent, Session *child)
{
    if (child->parent || parent == child)
        return;
    for (Session *s = parent; s; s = s->parent)
        if (s == child)
            return;
    child->parent = parent;
    parent->children.push_back(child);
}

static Session *top_new_session(Process *p, int32_t sid)
{
    top_sessions.emplace_back();
    Session *s = &top_sessions.back();
    s->process = p;
    s->sid = sid;
    // Inserting at the front makes a search by id meet the latest session first when an id has
    // been used more than once.
    p->sessions.insert(p->sessions.begin(), s);
    return s;
}

// Returns the newest session with this id, even if it has stopped, and creates one if there is
// none. Callers that need an open session must check stopped themselves.
static Session *top_session(Process *p, int32_t sid)
{
    for (Session *s : p->sessions)
        if (s->sid == sid)
            return s;
    return top_new_session(p, sid);
}

// With create false a missing query gives null. Only the info records, subtypes 0 and 100, ask for
// creation.
static Query *top_query_in(Session *s, int32_t qid, bool create)
{
    for (Query *q : s->queries)
        if (q->qid == qid)
            return q;
    if (!create)
        return nullptr;
    top_queries.emplace_back();
    Query *q = &top_queries.back();
    q->session = s;
    q->qid = qid;
    s->queries.insert(s->queries.begin(), q);
    return q;
}

// The query of an action record: by its id in an open session.
static Query *top_open_query(Process *p, int32_t qid)
{
    // Stopped sessions are passed over, so a reused query id is not charged to an old session. If
    // several open sessions know the id, the newest one that has it is taken. The result is null
    // when no info record came before, and the callers then drop the record.
    for (Session *s : p->sessions)
        if (!s->stopped)
            if (Query *q = top_query_in(s, qid, false))
                return q;
    return nullptr;
}

static void top_weigh(Query *q)
{
    // Call figures take precedence over a summary, and their total counts whether or not -ototal
    // is set.
    if (q->has_calls) {
        q->weight = q->calls[1];
        return;
    }
    if (!q->has_summary) {
        // Without a summary the longest timed action counts. The starting value -1 becomes 0, so
        // untimed queries sort last.
        q->weight = q->max_duration > 0 ? q->max_duration : 0;
        return;
    }
    const VlatSummary &s = q->summary;
    // The largest single phase is taken, not the sum of the phases. For parse 1000, exec total
    // 900000 with max 600000, and smaller fetch, break and close values, the weight is 600000, or
    // 900000 with -ototal.
    if (top_ototal)
        q->weight = std::max({s.parse, s.exec_total, s.fetch_total, s.break_total, s.close});
    else
        q->weight = std::max({s.parse, s.exec_max, s.fetch_max, s.break_max, s.close});
}

static bool top_later(const VlatTime &a, const VlatTime &b)
{
    // Strict: equal times give false in both directions, which the sorts that use it require.
    return a.sec != b.sec ? a.sec > b.sec : a.nsec > b.nsec;
}

static void top_link_net(Process *p, Query *q, int32_t net)
{
    // Indexing creates the entry if needed and keeps drivers already listed in it. A later client
    // query with the same network id replaces the earlier one as client.
    NetEntry &e = p->net[net];
    e.client = q;
    q->linked = true;
}

// ---------------------------------------------------------- the records

static void top_proc(Process *p, const VlatBody &b)
{
    switch (b.subtype()) {
    case 0:
        p->user = b.str(16, 2);
        p->program = b.str(16, 4);
        p->started = true;
        memcpy(&p->start, b.data + 8, sizeof p->start);
        break;
    case 1:
        p->exited = true;
        memcpy(&p->exit, b.data + 4, sizeof p->exit);
        // Sessions still open end together with their process and take its exit time. Later action
        // records for their queries then find no open session.
        for (Session *s : p->sessions)
            if (!s->stopped) {
                s->stopped = true;
                s->stop = p->exit;
            }
        break;
    // The record belongs to the driver and names its client, so the process in the body becomes
    // the parent and p the child.
    case 2: top_adopt(top_process(b.u32(4), b.i32(8)), p); break;
    }
}

// Gives a zero time when the eight bytes do not fit into the body.
static VlatTime top_time(const VlatBody &b, int at)
{
    VlatTime t{};
    if (at + 8 <= b.length)
        memcpy(&t, b.data + at, sizeof t);
    return t;
}

static void top_sess(Process *p, const VlatBody &b)
{
    const int st = b.subtype();
    const VlatTime t = top_time(b, 4);
    const int32_t sid = b.i32(12);
    switch (st) {
    case 0:
    case 5: {
        // An attach record may have created the session before its own start was read; that object
        // is then filled in and keeps its parent. Only a stopped session makes way for a new one.
        Session *s = top_session(p, sid);
        if (s->stopped)
            s = top_new_session(p, sid);
        s->started = true;
        s->start = t;
        // The driver's start record has no strings, so its session keeps "--" as name.
        if (st == 0) {
            s->name = b.str(20, 16);
            s->location = b.str(20, 18);
        }
        break;
    }
    case 1:
    case 6: {
        // A restart ends the old session at the time the new one begins. If the trace never showed
        // the old one, an empty session is created to stand for it.
        Session *old = top_session(p, sid);
        old->stopped = true;
        old->stop = t;
        if (old->generation == 0)
            old->generation = 1;
        Session *s = top_new_session(p, sid);
        // Counts up from the session just closed: the first restart gives 2, the next one 3.
        s->generation = old->generation + 1;
        s->started = true;
        s->start = t;
        // Only the client's record brings a new name and location; a driver session takes over
        // those of its predecessor.
        s->name = st == 1 ? b.str(20, 16) : old->name;
        s->location = st == 1 ? b.str(20, 18) : old->location;
        // The new session has no link of its own yet, so it is placed under the same client
        // session. Children are not carried over.
        if (old->parent)
            top_adopt_session(old->parent, s);
        break;
    }
    case 2:
    case 7: {
        Session *s = top_session(p, sid);
        s->stopped = true;
        s->stop = t;
        break;
    }
    case 3: {
        // Host, pid and session id of the driver come from the client's record. Both lookups
        // create what is missing, so the link can be made before the driver's own records are
        // read. Subtype 4 has no case here, and a link once made stays for the report.
        Process *driver = top_process(b.u32(16), b.i32(20));
        top_adopt(p, driver);
        top_adopt_session(top_session(p, sid), top_session(driver, b.i32(24)));
        break;
    }
    }
}

static void top_trans(Process *p, const VlatBody &b)
{
    const int st = b.subtype();
    // The other subtypes either carry no time or repeat the event for a driver session. Commit and
    // abort share one field, so the last of them read is the one shown.
    if (st != 0 && st != 1 && st != 5 && st != 6)
        return;
    Session *s = top_session(p, b.i32(12));
    s->has_commit = true;
    s->commit = top_time(b, 4);
}

static void top_sql(Process *p, const VlatBody &b, int32_t duration)
{
    const int st = b.subtype();
    if (st == 0) {
        // A second info record for the same id in the same session replaces text and location but
        // keeps the times gathered so far.
        Query *q = top_query_in(top_session(p, b.i32(8)), b.i32(4), true);
        q->location = b.str(16, 12);
        q->text = b.str(16, 14);
        return;
    }
    if ((st >= 1 && st <= 5) || st == 9 || (st >= 101 && st <= 105)) {
        Query *q = top_open_query(p, b.i32(12));
        if (!q)
            return;
        VlatTime t = top_time(b, 4);
        // Maps the driver's actions to the client's numbers, for example 103 to 3; a retry stays
        // 9. The result indexes top_action_names.
        int action = st > 100 ? st - 100 : st;
        // Compares times instead of trusting file order. An action with an equal time does not
        // replace the one already stored.
        if (q->last_action < 0 || top_later(t, q->last_time)) {
            q->last_action = action;
            q->last_time = t;
        }
        // Untimed records carry -1 and are left out. Of two equal durations the later record wins:
        // after 300000 and then 600000, the maximum and its time come from the second.
        if (duration >= 0 && duration >= q->max_duration) {
            q->max_duration = duration;
            q->max_action = action;
            q->max_time = t;
        }
        // A client query that closes without a network id is entered under its own qid, so driver
        // queries carrying that number still find it.
        if (st == 5 && !q->linked)
            top_link_net(p, q, q->qid);
        top_weigh(q);
        return;
    }
    switch (st) {
    case 8:
    case 108: {
        Query *q = top_open_query(p, b.i32(4));
        if (!q)
            return;
        q->has_summary = true;
        q->summary = vlat_summary_of(b);
        if (st == 8 && !q->linked)
            top_link_net(p, q, q->qid);
        top_weigh(q);
        break;
    }
    case 10: {
        // Links even if the query is linked already, so one client query can stand under several
        // network ids. top_print_query therefore searches the whole map.
        if (Query *q = top_open_query(p, b.i32(4)))
            top_link_net(p, q, b.i32(8));
        break;
    }
    case 100: {
        Query *q = top_query_in(top_session(p, b.i32(12)), b.i32(8), true);
        q->driver = true;
        q->text = b.str(18, 16);
        int32_t net = b.i32(4);
        // The driver's process must have its parent by now, because the entry lives there. A
        // negative network id means no link.
        if (p->parent && net >= 0 && !q->parent) {
            NetEntry &e = p->parent->net[net];
            e.drivers.push_back(q);
            q->parent_net = net;
            // Still null if the client's record has not been read. The link is not completed
            // later, so top_print_query falls back to parent_net, while the client finds this
            // query through the entry's driver list.
            q->parent = e.client;
        }
        break;
    }
    case 208: {
        Query *q = top_open_query(p, b.i32(4));
        if (!q)
            return;
        q->has_calls = true;
        // Four values from offset 8 on: for 4, 8000, 1000 and 4000 the query made 4 calls in 8000
        // microseconds, and 8000 becomes its weight.
        for (int i = 0; i < 4; i++)
            q->calls[i] = b.i32(8 + 4 * i);
        top_weigh(q);
        break;
    }
    }
}

// ------------------------------------------------------------- the report

static std::string top_host_of(uint32_t hid) { return vlat_host_text(hid, !top_ip); }

// Returns a string of its own, so two times can be used in one expression.
static std::string top_when(const VlatTime &t) { return vlat_time_str(&t, top_dfmt); }

static void top_rs_out() { fputs(top_rs, stdout); }

// Three blanks per level, then the label padded to 20 columns. A longer label is not cut and
// pushes the value to the right.
static void top_line(int level, const std::string &label, const std::string &value)
{
    std::string indent(size_t(level) * 3, ' ');
    printf("%s%-20s%s", indent.c_str(), label.c_str(), value.c_str());
    top_rs_out();
}

static std::string top_collapse(const std::string &text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        // A run of blanks becomes one space, written only when another character follows, so none
        // remain at the start or the end. "select  a,\n b from t" becomes "select a, b from t".
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Indexed by the action numbers of top_sql, 1 to 5 and 9; the empty slots between them only keep
// the position of "retry".
static const char *const top_action_names[] = {"", "parse", "exec", "fetch", "break", "close", "", "", "", "retry"};

static std::string top_session_ref(const Session *s)
{
    char text[128];
    snprintf(text, sizeof text, "pid %d sid %d", s->process->pid, s->sid);
    std::string out = (top_host ? top_host_of(s->process->hid) + " " : std::string()) + text;
    if (s->generation)
        out += " (" + std::to_string(s->generation) + ")";
    return out;
}

static void top_print_query(const Query *q, int level)
{
    top_line(level, "?Qid " + std::to_string(q->qid), "");
    if (q->driver && q->parent_net >= 0)
        top_line(level, "Parent", "{NetQid = " + std::to_string(q->parent_net) + " Qid " +
                                      std::to_string(q->parent ? q->parent->qid : q->parent_net) + "}");
    const Process *p = q->session->process;
    std::string children;
    // Lists the driver queries for each network id this query stands for. Ids that no driver used
    // are left out.
    for (const auto &[net, e] : p->net) {
        if (e.client != q || e.drivers.empty())
            continue;
        children += "{NetQid = " + std::to_string(net) + " ";
        for (size_t i = 0; i < e.drivers.size(); i++) {
            const Query *d = e.drivers[i];
            if (i)
                children += " -- ";
            if (top_host)
                children += top_host_of(d->session->process->hid) + " ";
            children += "pid " + std::to_string(d->session->process->pid) + " sid " + std::to_string(d->session->sid);
            if (d->session->generation)
                children += " (" + std::to_string(d->session->generation) + ")";
            children += " qid " + std::to_string(d->qid);
        }
        children += "}";
    }
    if (!children.empty())
        top_line(level, "Children", children);
    if (!q->location.empty())
        top_line(level, "3GL location", q->location);
    if (!q->text.empty()) {
        std::string text = q->text;
        // A length of 0 or -1 shows the whole text. Unlike in the top list, its line breaks are
        // kept here.
        if (top_query_len > 0 && text.size() > size_t(top_query_len))
            text.resize(size_t(top_query_len));
        std::string indent(size_t(level) * 3, ' ');
        printf("%s%s", indent.c_str(), text.c_str());
        top_rs_out();
    }
    if (q->has_calls)
        top_line(level, "DB-calls", std::to_string(q->calls[0]));
    if (q->has_summary) {
        vlat_print_summary(stdout, q->summary, std::string(size_t(level) * 3, ' '));
        // The table's last row has no newline, so the separator ends it.
        top_rs_out();
    }
    if (q->last_action > 0) {
        char name[8];
        snprintf(name, sizeof name, "%-5.5s", top_action_names[q->last_action]);
        top_line(level, "Last", std::string(name) + " " + top_when(q->last_time));
    }
    if (q->max_action > 0) {
        char name[8], duration[64];
        snprintf(name, sizeof name, "%-5.5s", top_action_names[q->max_action]);
        snprintf(duration, sizeof duration, " duration %.4f sec", vlat_time_to_secs(q->max_duration));
        top_line(level, "Max", std::string(name) + " " + top_when(q->max_time) + duration);
    }
}

static void top_print_session(const Session *s, int level)
{
    std::string head = ">Sid " + std::to_string(s->sid);
    if (s->generation)
        head += " (" + std::to_string(s->generation) + ")";
    top_line(level, head, "");
    // A parent or child session may belong to another process, so the reference gives the pid as
    // well as the session id.
    if (s->parent)
        top_line(level, "Parent: ", top_session_ref(s->parent));
    if (!s->children.empty()) {
        std::string list;
        for (size_t i = 0; i < s->children.size(); i++)
            list += (i ? top_fs : "") + top_session_ref(s->children[i]);
        top_line(level, "Children: ", list);
    }
    top_line(level, "Name", s->name);
    if (!s->location.empty())
        top_line(level, "3GL location", s->location);
    std::string times = s->started ? top_when(s->start) : "";
    if (s->stopped)
        top_line(level, std::string("Start") + top_fs + "Stop", times + top_fs + top_when(s->stop));
    else
        top_line(level, "Start", times);
    if (s->has_commit)
        top_line(level, "commit/abort", top_when(s->commit));
    if (s->queries.empty())
        return;
    top_line(level, "Queries:", "");
    std::vector<const Query *> qs(s->queries.begin(), s->queries.end());
    // Heaviest query first, and the smaller id first between equals; with -oid the id alone
    // decides.
    std::stable_sort(qs.begin(), qs.end(), [](const Query *a, const Query *b) {
        if (top_oid)
            return a->qid < b->qid;
        return a->weight != b->weight ? a->weight > b->weight : a->qid < b->qid;
    });
    for (const Query *q : qs)
        top_print_query(q, level + 1);
}

static bool top_process_before(const Process *a, const Process *b)
{
    if (top_oid)
        return a->hid != b->hid ? a->hid < b->hid : a->pid < b->pid;
    // Oldest first. A process whose start record was not read has a zero time and comes before the
    // others.
    return top_later(b->start, a->start);
}

static void top_print_process(const Process *p, int level)
{
    std::string indent(size_t(level) * 3, ' ');
    // A root is marked with a row of equal signs, a child process with dashes.
    printf("%s%s %s%d", indent.c_str(), std::string(19, p->parent ? '-' : '=').c_str(),
           top_host ? (top_host_of(p->hid) + " ").c_str() : "", p->pid);
    top_rs_out();
    top_line(level, "Program", p->program);
    top_line(level, "User", p->user);
    top_line(level, std::string("Start") + top_fs + "Stop",
             (p->started ? top_when(p->start) : "") + top_fs + (p->exited ? top_when(p->exit) : ""));
    top_line(level, "Sessions:", "");
    std::vector<const Session *> ss(p->sessions.begin(), p->sessions.end());
    std::stable_sort(ss.begin(), ss.end(), [](const Session *a, const Session *b) {
        if (top_oid)
            return a->sid != b->sid ? a->sid < b->sid : a->generation < b->generation;
        // Open sessions come before stopped ones, and within each group the latest start comes
        // first, the reverse of the order used for processes.
        if (a->stopped != b->stopped)
            return !a->stopped;
        return top_later(a->start, b->start);
    });
    for (const Session *s : ss)
        top_print_session(s, level + 1);
    top_line(level, "Child processes:", "");
    std::vector<const Process *> cs(p->children.begin(), p->children.end());
    std::stable_sort(cs.begin(), cs.end(), top_process_before);
    for (const Process *c : cs)
        top_print_process(c, level + 1);
}

static void top_report()
{
    const int line = top_line_len;
    int used = 0;
    auto column = [&](const char *text, int width) {
        printf("%-*.*s ", width, width, text);
        used += width + 1;
    };
    std::string dashes(64, '-');
    // The first pass prints the headings, the second the dashes below them. used is counted afresh
    // each time, and its final value also sets the room for query text in the rows: 6 + 4 + 5 + 10
    // = 25 columns, plus 16 with -host. A line of 80 leaves 55, or 39 with the host.
    for (int pass = 0; pass < 2; pass++) {
        used = 0;
        if (top_host)
            column(pass ? dashes.c_str() : "Host", 15);
        column(pass ? dashes.c_str() : "Pid", 5);
        column(pass ? dashes.c_str() : "Sid", 3);
        column(pass ? dashes.c_str() : "Qid", 4);
        printf("%9.9s ", pass ? dashes.c_str() : top_ototal ? "Tot time" : "Max time");
        used += 10;
        if (pass)
            printf("%s", std::string(size_t(line > used ? line - used : 1), '-').c_str());
        else
            printf("Query text");
        top_rs_out();
    }
    std::vector<const Query *> all;
    for (const Query &q : top_queries)
        all.push_back(&q);
    std::stable_sort(all.begin(), all.end(), [](const Query *a, const Query *b) {
        // -ototal has no part here because top_weigh has already built it into the weight. Equal
        // weights are ordered by id.
        return a->weight != b->weight ? a->weight > b->weight : a->qid < b->qid;
    });
    if (all.size() > size_t(top_count))
        all.resize(size_t(top_count));
    for (const Query *q : all) {
        const Process *p = q->session->process;
        if (top_host)
            printf("%-15.15s ", top_host_of(p->hid).c_str());
        // The weight is copied or chosen from 32-bit values, so narrowing it loses nothing.
        printf("%*d %*d %*d %9.5f ", 5, p->pid, 3, q->session->sid, 4, q->qid, vlat_time_to_secs(int32_t(q->weight)));
        std::string text = top_collapse(q->text);
        // A positive -query_len takes precedence over the line length, so the row may then be
        // longer than the line. If the columns already fill the line, no text is shown.
        size_t room = top_query_len > 0 ? size_t(top_query_len) : size_t(line > used ? line - used : 0);
        if (text.size() > room)
            text.resize(room);
        printf("%s", text.c_str());
        top_rs_out();
    }
    top_rs_out();
    // Collected only now, since a process can gain a parent up to the last record. With cycles
    // refused, each parent chain ends at one of these roots.
    std::vector<const Process *> roots;
    for (const Process &p : top_processes)
        if (!p.parent)
            roots.push_back(&p);
    std::stable_sort(roots.begin(), roots.end(), top_process_before);
    for (size_t i = 0; i < roots.size(); i++) {
        top_print_process(roots[i], 0);
        if (i + 1 < roots.size()) {
            top_rs_out();
            top_rs_out();
        }
    }
}

static int32_t top_clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 0);
    init_user();
    vlat_initiate_readonly();
    vlat_file_name("");
    int first = parse_arguments(argc, argv, top_options);
    if (first < 0 || first < argc) {
        top_usage_line();
        return 1;
    }
    // A value of 10 or less is ignored, and so is text that does not start with a number, for
    // which atoi gives 0.
    if (const char *columns = getenv("COLUMNS"); columns && atoi(columns) > 10)
        top_line_len = atoi(columns);
    // The limits keep negative values away from the conversions to size_t in the report. A count
    // of 0 leaves just the headings of the top list.
    top_count = top_clamp(top_count, 0, 1000000);
    top_query_len = top_clamp(top_query_len, -1, 65536);
    top_line_len = top_clamp(top_line_len, 10, 4096);
    if (top_log[0])
        vlat_file_name(top_log);
    vlat_set_state(VLAT_KIND_PROC, 1);
    vlat_set_state(VLAT_KIND_SESS, 1);
    vlat_set_state(VLAT_KIND_TRANS, 32767);
    vlat_set_state(VLAT_KIND_SQL, 32767);
    // Retry points do not appear in the report, and the switch below has no case for them.
    vlat_set_state(VLAT_KIND_RETRY, 0);

    int result;
    for (;;) {
        uint32_t hid = 0;
        int32_t pid = 0;
        int kind = 0, length = 0;
        unsigned char *body = nullptr;
        result = vlat_read(&hid, &pid, &kind, &body, &length);
        if (result <= 0)
            break;
        // Skipped before the lookup, so a record of unknown kind does not add a process to the
        // report. A known kind does, even if its handler ignores the subtype.
        if (kind >= VLAT_KINDS)
            continue;
        Process *p = top_process(hid, pid);
        int32_t duration = -1;
        // The handlers get the inner body, so their offsets are the same for timed and untimed
        // records. Only top_sql uses the duration.
        VlatBody b = vlat_unwrap(VlatBody{body, length}, &duration);
        switch (kind) {
        case VLAT_KIND_PROC: top_proc(p, b); break;
        case VLAT_KIND_SESS: top_sess(p, b); break;
        case VLAT_KIND_TRANS: top_trans(p, b); break;
        case VLAT_KIND_SQL: top_sql(p, b, duration); break;
        }
    }
    // Runs after an error as well. Sessions and processes whose end was not read are then shown
    // without a stop time.
    top_report();
    fflush(stdout);
    if (result < 0)
        fprintf(stderr, "%s: the trace cannot be read further (error %d)\n", argv[0], result);
    return result < 0 ? 1 : 0;
}
