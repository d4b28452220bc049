// Table definitions: which driver servers serve a table for a company, read
// from "lib/tabledef<release>" (and the files of other hosts it points to).
//
// A file is read whole once and parsed lazily, as far as lookups need; its
// entries and the server records are kept for the life of the process. Two
// server lists name the same server exactly when they hold the same
// DbServerSpec, so equal servers are made once.
#include "lib/qpd/qpd.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Works out which servers handle a table for a company. A lookup walks the entries of a file in
// order, parses further lines when they run out, and takes the first entry that fits table,
// company and user. An entry's servers form a chain of positions, each with a chain of
// alternatives; a position that names a host leads on to that host's own file. Servers set by
// specify_server take the place of the local file. Since equal servers share one record, the
// functions here test for the same server by address.
struct TabledefFile {
    std::string text;
    size_t pos = 0;
    std::string host;            // "" for the local file
    TabledefEntry *entries = nullptr;
    // Points at the link where the next entry is hung, at first the member entries itself. An
    // object must therefore stay at its address and must not be copied.
    TabledefEntry **tail = &entries;
    // Runs parallel to the chain of entries: users[2] belongs to the third entry.
    std::vector<std::vector<std::string>> users;   // per entry: the user list (empty: all)
    bool readable = false;
};

namespace {

DbServerSpec *tabledef_specs;      // every server, newest first
TabledefFile *tabledef_local;
ServerLink *tabledef_specified;

char *tabledef_strdup(const std::string &s)
{
    char *p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// ----------------------------------------------------------- host aliases

struct HostAddress { bool resolved; uint32_t address; };
std::map<std::string, HostAddress> tabledef_hosts;

HostAddress tabledef_resolve(const std::string &name)
{
    auto it = tabledef_hosts.find(name);
    if (it != tabledef_hosts.end()) return it->second;
    HostAddress h{false, 0};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
        h.resolved = true;
        h.address = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
    }
    // Failed names are stored too, so an unknown host is not asked for again. Once 32 names are
    // held, further ones are resolved anew at each call.
    if (tabledef_hosts.size() < 32) tabledef_hosts.emplace(name, h);
    return h;
}

bool tabledef_is_local_host(const std::string &host)
{
    if (host.empty()) return true;
    char me[256] = "";
    gethostname(me, sizeof me - 1);
    if (host == me) return true;
    HostAddress a = tabledef_resolve(host), b = tabledef_resolve(me);
    // Both names must have been resolved: two failed ones both carry address 0 and would otherwise
    // pass for the same host.
    return a.resolved && b.resolved && a.address == b.address;
}

// ------------------------------------------------------------ server specs

struct DriverName { const char *name; int type; };
constexpr DriverName tabledef_drivers[] = {
    {"audit", SRV_AUDIT}, {"oracle", SRV_DRIVER}, {"informix", SRV_DRIVER},
    {"db2", SRV_DRIVER},  {"msql", SRV_DRIVER},   {"mysql", SRV_DRIVER},
};

// A name counts as a driver if it begins with one of the known driver names, so "db2test" is of
// type SRV_DRIVER. Anything else is taken for the name of a remote host.
int tabledef_driver_type(const std::string &name)
{
    for (const DriverName &d : tabledef_drivers)
        if (name.compare(0, std::strlen(d.name), d.name) == 0) return d.type;
    return SRV_REMOTE;
}

DbServerSpec *tabledef_spec(int flags, const std::string &driver, const std::string *specs)
{
    for (DbServerSpec *s = tabledef_specs; s; s = s->next) {
        if (std::strcmp(s->driver, driver.c_str()) != 0) continue;
        // A remote host is identified by its name alone. Its record, and with it the file read for
        // it, is thus shared by the definitions that name the host.
        if ((flags & SRV_TYPE_MASK) == SRV_REMOTE && (s->flags & SRV_TYPE_MASK) == SRV_REMOTE) return s;
        if ((s->flags & SRV_TYPE_MASK) == SRV_REMOTE) continue;
        if (((s->flags ^ flags) & SRV_READ_DRIVER) == 0 && specs && s->specs && *specs == s->specs) return s;
    }
    auto *s = new DbServerSpec{};
    s->flags = flags;
    s->driver = tabledef_strdup(driver);
    s->specs = specs ? tabledef_strdup(*specs) : nullptr;
    s->next = tabledef_specs;
    tabledef_specs = s;
    return s;
}

// Parses "(specs)": quotes switch quoting, commas outside quotes become 0x01.
std::string tabledef_specs_text(const std::string &in)
{
    // The input a,'b,c' becomes a, 0x01 and b,c: the quotes vanish, and the quoted comma can still
    // be told from a separator.
    std::string out;
    bool quoted = false;
    for (char c : in) {
        if (c == '\'') quoted = !quoted;
        else if (c == ',' && !quoted) out += '\x01';
        else out += c;
    }
    return out;
}

std::string tabledef_trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One server item of a definition, or null when it is dropped.
DbServerSpec *tabledef_define_server(const std::string &item, const TabledefFile *file)
{
    // For hostb!oracle+(a,b) the head is hostb!oracle+ and the specs are a and b joined by 0x01.
    // The '+' sets SRV_READ_DRIVER, and the part before '!' is the host. Without a ')' the specs
    // run to the end of the item.
    std::string head = item, specs;
    size_t paren = item.find('(');
    if (paren != std::string::npos) {
        head = item.substr(0, paren);
        size_t close = item.rfind(')');
        specs = tabledef_specs_text(item.substr(paren + 1, close == std::string::npos || close < paren
                                                                 ? std::string::npos : close - paren - 1));
    }
    head = tabledef_trim(head);
    int flags = 0;
    if (!head.empty() && head.back() == '+') {
        flags |= SRV_READ_DRIVER;
        head = tabledef_trim(head.substr(0, head.size() - 1));
    }
    std::string host, driver = head;
    if (size_t bang = head.find('!'); bang != std::string::npos) {
        host = head.substr(0, bang);
        driver = head.substr(bang + 1);
    }
    int type = tabledef_driver_type(driver);
    if (!host.empty() && type == SRV_REMOTE) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "Unknown driver type: %s", head.c_str());
        vdb_errno = 505;
        return nullptr;
    }
    if (type == SRV_REMOTE) {
        // In the file of a remote host, an item that points back to this machine is dropped;
        // following it would lead round in a circle.
        if (!file->host.empty() && tabledef_is_local_host(driver)) return nullptr;
        return tabledef_spec(SRV_REMOTE, driver, nullptr);
    }
    // A driver without a host belongs to the host whose file names it. If that host is this
    // machine, the name is removed, so the server gets the same record as one defined locally.
    if (host.empty()) host = file->host;
    if (!host.empty() && tabledef_is_local_host(host)) host.clear();
    flags |= type;
    std::string text = driver;
    if (!host.empty()) {
        text = host + "!" + driver;
        flags |= SRV_OTHER_HOST;
    }
    return tabledef_spec(flags, text, &specs);
}

// Splits s at any of `seps` outside parentheses and quotes; the separator
// before each part is kept in `kinds` (0 for the first).
void tabledef_split(const std::string &s, const char *seps, std::vector<std::string> &parts, std::vector<char> *kinds)
{
    // Quotes count inside parentheses only. There is one part more than separators found, so an
    // empty string gives one empty part. Split at '|', "a(x|y)|b" gives "a(x|y)" with kind 0 and
    // "b" with kind '|'.
    int depth = 0;
    bool quoted = false;
    std::string cur;
    char kind = 0;
    for (char c : s) {
        if (c == '\'' && depth) quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')' && depth) --depth;
        if (!quoted && !depth && std::strchr(seps, c)) {
            parts.push_back(cur);
            if (kinds) kinds->push_back(kind);
            kind = c;
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts.push_back(cur);
    if (kinds) kinds->push_back(kind);
}

// An '&' opens a new position through next, a '|' adds to the alternatives of the current one:
// a|b&c gives a first position a with the alternative b, and a second position c.
ServerLink *tabledef_servers(const std::string &text, const TabledefFile *file)
{
    std::vector<std::string> items;
    std::vector<char> kinds;
    tabledef_split(text, "&|", items, &kinds);
    ServerLink *first = nullptr, *position = nullptr, *last_alt = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        DbServerSpec *spec = tabledef_define_server(items[i], file);
        if (!spec) continue;
        auto *l = new ServerLink{spec, nullptr, nullptr};
        if (kinds[i] == '|' && position) {
            last_alt->alternative = l;
            last_alt = l;
        } else {
            if (position) position->next = l; else first = l;
            position = last_alt = l;
        }
    }
    return first;
}

void tabledef_append_link(ServerLink *&first, ServerLink *l)
{
    ServerLink **p = &first;
    while (*p) p = &(*p)->next;
    *p = l;
}

// Parses the next line that holds a definition; false at the end of the file.
bool tabledef_parse_next(TabledefFile *f)
{
    while (f->pos < f->text.size()) {
        size_t end = f->text.find('\n', f->pos);
        if (end == std::string::npos) end = f->text.size();
        std::string line = f->text.substr(f->pos, end - f->pos);
        f->pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> users;
        if (line[0] == '{') {
            size_t close = line.find('}');
            if (close == std::string::npos) {
                log_mesg(__FILE__, __LINE__, "tabledef", 0, "tabledef line without '}' skipped: %s", line.c_str());
                continue;
            }
            std::vector<std::string> u;
            tabledef_split(line.substr(1, close - 1), ",", u, nullptr);
            for (auto &x : u) users.push_back(tabledef_trim(x));
            line = line.substr(close + 1);
        }
        std::vector<std::string> fields;
        // A ':' inside parentheses does not split, so the specs of a server may hold one. Three
        // fields are required; the fourth, for auditing, is optional.
        tabledef_split(line, ":", fields, nullptr);
        if (fields.size() < 3) {
            log_mesg(__FILE__, __LINE__, "tabledef", 0, "tabledef line without its two ':' skipped: %s", line.c_str());
            continue;
        }
        auto *e = new TabledefEntry{};
        e->tables = tabledef_strdup(tabledef_trim(fields[0]));
        e->companies = tabledef_strdup(tabledef_trim(fields[1]));
        e->servers = tabledef_servers(fields[2], f);
        if (fields.size() > 3) {
            std::string audit = tabledef_trim(fields[3]);
            DbServerSpec *spec = nullptr;
            // Y puts the audit server on the host the file belongs to. N or an empty field means
            // none, and any other text names the audit host, with specs in parentheses if wanted.
            if (audit == "Y" || audit == "y") {
                std::string empty;
                std::string host = f->host;
                spec = host.empty() ? tabledef_spec(SRV_AUDIT, "audit", &empty)
                                    : tabledef_spec(SRV_AUDIT | SRV_OTHER_HOST, host + "!audit", &empty);
            } else if (!audit.empty() && audit != "N" && audit != "n") {
                std::string host = audit, specs;
                if (size_t p = audit.find('('); p != std::string::npos) {
                    host = tabledef_trim(audit.substr(0, p));
                    size_t close = audit.rfind(')');
                    specs = tabledef_specs_text(audit.substr(p + 1, close == std::string::npos || close < p
                                                                        ? std::string::npos : close - p - 1));
                }
                spec = tabledef_is_local_host(host) ? tabledef_spec(SRV_AUDIT, "audit", &specs)
                                                    : tabledef_spec(SRV_AUDIT | SRV_OTHER_HOST, host + "!audit", &specs);
            }
            // The audit server becomes a position of its own at the end, so it is used in addition
            // to the other servers and not as an alternative to the last one.
            if (spec) tabledef_append_link(e->servers, new ServerLink{spec, nullptr, nullptr});
        }
        *f->tail = e;
        f->tail = &e->next;
        f->users.push_back(users);
        return true;
    }
    return false;
}

bool tabledef_read(TabledefFile *f, const std::string &name)
{
    Stream *s = sopen(name.c_str(), "rt");
    if (!s) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "%s open error %d", name.c_str(), errno);
        return false;
    }
    char buf[4096];
    int n;
    while ((n = sread_blok(buf, sizeof buf, s)) > 0) f->text.append(buf, size_t(n));
    sclose(s);
    f->text += '\n';
    f->readable = true;
    return true;
}

TabledefFile *tabledef_local_file()
{
    // The object is kept even if the open fails, so the file is tried once per process and later
    // calls get null at once.
    if (!tabledef_local) {
        tabledef_local = new TabledefFile;
        std::string path = std::string(get_vse() ? get_vse() : "") + "/lib/tabledef" + get_release();
        tabledef_read(tabledef_local, path);
    }
    return tabledef_local->readable ? tabledef_local : nullptr;
}

TabledefFile *tabledef_remote_file(DbServerSpec *spec)
{
    if (!spec->remote) {
        spec->remote = new TabledefFile;
        spec->remote->host = spec->driver;
        char name[512];
        std::snprintf(name, sizeof name, "%s%c%s/lib/tabledef%s", spec->driver, '!', "${VSE}", get_release());
        // The flag makes tabledef_collect go on to the next alternative without asking for this
        // file again.
        if (!tabledef_read(spec->remote, name)) spec->flags |= SRV_UNREADABLE;
    }
    return spec->remote->readable ? spec->remote : nullptr;
}

bool tabledef_table_matches(const char *pattern, const char *table)
{
    std::vector<std::string> el;
    tabledef_split(pattern, ",", el, nullptr);
    // An element of 8 characters must equal the first 8 of the table name and one of 5 its first
    // 5, so "abcde" covers "abcde001". Other lengths match nothing unless they begin with '*'.
    for (std::string e : el) {
        e = tabledef_trim(e);
        if (!e.empty() && e[0] == '*') return true;
        if (e.size() == 8 && std::strncmp(e.c_str(), table, 8) == 0) return true;
        if (e.size() == 5 && std::strncmp(e.c_str(), table, 5) == 0) return true;
    }
    return false;
}

// 0 no match, 1 matches (for company -1: "some"), 2 all companies.
int tabledef_company_matches(const char *pattern, int company)
{
    std::string p = tabledef_trim(pattern);
    if (p.empty() || p[0] == '*') return company < 0 ? 2 : 1;
    std::vector<std::string> el;
    tabledef_split(p, ",", el, nullptr);
    for (std::string e : el) {
        e = tabledef_trim(e);
        if (e == "*") return company < 0 ? 2 : 1;
        // Exactly three characters are expected: "012" stands for company 12, while "12" is passed
        // over.
        if (company >= 0 && e.size() == 3 && std::atoi(e.c_str()) == company) return 1;
    }
    return company < 0 ? 1 : 0;
}

bool tabledef_user_matches(const TabledefFile *f, size_t index)
{
    const auto &u = f->users[index];
    if (u.empty()) return true;
    for (const std::string &n : u)
        if (n == user_info.user_name) return true;
    return false;
}

// Calls fn(entry) for every definition of table and company in file order,
// parsing further as needed, until fn returns false.
template <typename Fn> void tabledef_each(TabledefFile *f, const char *table, int company, Fn fn)
{
    // Entries parsed earlier are walked first. When they run out, one more is parsed and is then
    // the last of the chain. Its index is counted afresh: behind two older entries, two steps lead
    // to the third, whose user list is users[2].
    size_t index = 0;
    TabledefEntry *e = f->entries;
    for (;;) {
        if (!e) {
            if (!tabledef_parse_next(f)) return;
            TabledefEntry *last = f->entries;
            size_t n = 0;
            while (last->next) { last = last->next; ++n; }
            e = last;
            index = n;
        }
        int cm = tabledef_company_matches(e->companies, company);
        if (tabledef_user_matches(f, index) && tabledef_table_matches(e->tables, table) && cm)
            if (!fn(e, cm)) return;
        // Read after fn has returned, so entries that a nested lookup parsed from the same file
        // are not skipped.
        e = e->next;
        ++index;
    }
}

TabledefEntry *tabledef_find(TabledefFile *f, const char *table, int company)
{
    // Returning false stops at the first match, so earlier lines win over later ones, and the
    // lines below are not parsed for this lookup.
    TabledefEntry *found = nullptr;
    tabledef_each(f, table, company, [&](TabledefEntry *e, int) { found = e; return false; });
    return found;
}

// Adds the positions of servers to list; false when the lookup fails.
bool tabledef_collect(ServerLink *servers, const char *table, int company, DbServerList *list, int depth);

bool tabledef_lookup(TabledefFile *f, const char *table, int company, DbServerList *list, int depth)
{
    // A missing entry is no error: nothing is added and the result is true, so a host whose file
    // does not mention the table still satisfies its position.
    TabledefEntry *e = tabledef_find(f, table, company);
    return !e || tabledef_collect(e->servers, table, company, list, depth);
}

bool tabledef_collect(ServerLink *servers, const char *table, int company, DbServerList *list, int depth)
{
    // Each position needs one usable alternative, or the whole lookup fails. With hostb|oracle,
    // oracle is taken when the file of hostb cannot be read.
    for (ServerLink *p = servers; p; p = p->next) {
        bool done = false;
        for (ServerLink *a = p; a && !done; a = a->alternative) {
            if ((a->spec->flags & SRV_TYPE_MASK) != SRV_REMOTE) {
                if (list->count >= TABLEDEF_MAX_SERVERS) {
                    log_mesg(__FILE__, __LINE__, "tabledef", 0, "More than %d servers defined for table %s compnr %d",
                             TABLEDEF_MAX_SERVERS, table, company);
                    return false;
                }
                // The link is stored and not its spec, so the alternatives behind it stay
                // reachable for the caller.
                list->link[list->count++] = a;
                done = true;
            } else if (!(a->spec->flags & SRV_UNREADABLE) && depth < 8) {
                // The servers found in the other host's file take the place of this link in the
                // list. The depth limit ends chains of hosts whose files point to each other.
                if (TabledefFile *rf = tabledef_remote_file(a->spec)) {
                    if (!tabledef_lookup(rf, table, company, list, depth + 1)) return false;
                    done = true;
                }
            }
        }
        if (!done) return false;
    }
    return true;
}

bool tabledef_get(const char *table, int company, DbServerList *list)
{
    list->count = 0;
    if (tabledef_specified) return tabledef_collect(tabledef_specified, table, company, list, 0);
    TabledefFile *f = tabledef_local_file();
    if (!f) return false;
    return tabledef_lookup(f, table, company, list, 0);
}

ServerLink *tabledef_read_server(const DbServerList &list)
{
    // A server marked SRV_READ_DRIVER wins wherever it stands, even as an alternative. Without
    // one, the first position that is not an audit server is taken, so a list of unmarked audit
    // servers alone gives null.
    for (int i = 0; i < list.count; ++i)
        for (ServerLink *a = list.link[i]; a; a = a->alternative)
            if ((a->spec->flags & SRV_READ_DRIVER) && !(a->spec->flags & SRV_UNREADABLE)) return a;
    for (int i = 0; i < list.count; ++i)
        if ((list.link[i]->spec->flags & SRV_TYPE_MASK) != SRV_AUDIT) return list.link[i];
    return nullptr;
}

}  // namespace

int client_get_tabledef(const char *table, int company, DbServerList *out)
{
    DbServerList list{};
    if (!tabledef_get(table, company, &list)) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, company);
        vdb_errno = 505;
        return -1;
    }
    // For tables whose names begin with xqaud the audit servers are taken out by moving the others
    // up in place: driver, audit, driver becomes two drivers. k cannot pass i, so no link is
    // overwritten before it is read.
    if (std::strncmp(table, "xqaud", 5) == 0) {
        int k = 0;
        for (int i = 0; i < list.count; ++i)
            if ((list.link[i]->spec->flags & SRV_TYPE_MASK) != SRV_AUDIT) list.link[k++] = list.link[i];
        list.count = uint16_t(k);
    }
    // Tested after the filter, so a table left without servers by it fails here too. out is
    // written on success only.
    if (list.count == 0) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "no server defined for '%s%03d', cannot start driver", table,
                 company);
        vdb_errno = 505;
        return -1;
    }
    if (DEBUG_LEVEL & 0x20) {
        std::fprintf(stderr, "Driver(s) for %s%03d, total %d:\n", table, company, list.count);
        for (int i = 0; i < list.count; ++i)
            for (ServerLink *a = list.link[i]; a; a = a->alternative)
                std::fprintf(stderr, "[%d] dr_type '%s' specs '%s' (type 0%o addr %p)\n", i, a->spec->driver,
                             a->spec->specs ? a->spec->specs : "", unsigned(a->spec->flags), static_cast<void *>(a->spec));
        dump_server_list();
    }
    *out = list;
    return 0;
}

ServerLink *read_driver_for_table(const char *table, int company)
{
    DbServerList list{};
    ServerLink *r = tabledef_get(table, company, &list) ? tabledef_read_server(list) : nullptr;
    if (!r) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "No ReadDriver defined for '%s%03d'", table, company);
        vdb_errno = 505;
    }
    return r;
}

DbServerSpec *get_dbc_read_driver(const char *table, int company)
{
    ServerLink *l = read_driver_for_table(table, company);
    return l ? l->spec : nullptr;
}

int get_audit_hosts(const char *table, int company, char *out, size_t size)
{
    DbServerList list{};
    if (!tabledef_get(table, company, &list)) return -1;
    std::string hosts;
    for (int i = 0; i < list.count; ++i) {
        DbServerSpec *s = list.link[i]->spec;
        if ((s->flags & SRV_TYPE_MASK) != SRV_AUDIT) continue;
        if (!hosts.empty()) hosts += ',';
        // The driver text of an audit server on another host is "host!audit", so the part before
        // '!' is the host. A local server followed by one on hostb gives "localhost,hostb".
        if (s->flags & SRV_OTHER_HOST) hosts += std::string(s->driver, std::strcspn(s->driver, "!"));
        else hosts += "localhost";
    }
    if (out && size) std::snprintf(out, size, "%s", hosts.c_str());
    return 0;
}

DbServerSpec *table_fixed_driver(const char *table)
{
    TabledefFile *f = tabledef_specified ? nullptr : tabledef_local_file();
    if (tabledef_specified) {
        DbServerList l{};
        tabledef_collect(tabledef_specified, table, -1, &l, 0);
        ServerLink *r = tabledef_read_server(l);
        return r ? r->spec : nullptr;
    }
    if (!f) return nullptr;
    DbServerSpec *fixed = nullptr;
    bool same = true, any = false;
    tabledef_each(f, table, -1, [&](TabledefEntry *e, int cm) {
        DbServerList l{};
        if (!tabledef_collect(e->servers, table, -1, &l, 0)) { same = false; return false; }
        ServerLink *r = tabledef_read_server(l);
        DbServerSpec *s = r ? r->spec : nullptr;
        // An entry without a read server counts as null and so differs from one that has a server.
        // The first entry has nothing to be compared with, hence the test of any.
        if (any && s != fixed) same = false;
        fixed = s;
        any = true;
        // An entry for all companies hides the later ones from a lookup by the same user, so the
        // search can end there. It also ends at the first difference.
        return same && cm != 2;
    });
    return same ? fixed : nullptr;
}

int specify_server(const char *server)
{
    if (tabledef_specified) {
        log_mesg(__FILE__, __LINE__, "tabledef", 0, "Can't redefine server ('%s' ignored)", server);
        return -1;
    }
    // Its empty host marks the definitions as local, so bare driver names mean servers on this
    // machine.
    static TabledefFile local_host;
    tabledef_specified = tabledef_servers(server ? server : "", &local_host);
    if (DEBUG_LEVEL & 0x20) std::fprintf(stderr, "Specified server: %s\n", server);
    return tabledef_specified ? 0 : -1;
}

static bool tabledef_links_hold(ServerLink *servers, const char *table, const DbServerSpec *spec, int depth)
{
    // Looks at each alternative, while tabledef_collect stops at the first usable one. A remote
    // record is itself compared before its file is searched.
    for (ServerLink *p = servers; p; p = p->next)
        for (ServerLink *a = p; a; a = a->alternative) {
            if (a->spec == spec) return true;
            if ((a->spec->flags & SRV_TYPE_MASK) == SRV_REMOTE && depth < 8)
                if (TabledefFile *rf = tabledef_remote_file(a->spec)) {
                    bool held = false;
                    tabledef_each(rf, table, -1, [&](TabledefEntry *e, int) {
                        held = tabledef_links_hold(e->servers, table, spec, depth + 1);
                        return !held;
                    });
                    if (held) return true;
                }
        }
    return false;
}

int table_in_driver(const char *table, const DbServerSpec *spec)
{
    if (tabledef_specified) return tabledef_links_hold(tabledef_specified, table, spec, 0);
    TabledefFile *f = tabledef_local_file();
    if (!f) return 0;
    bool held = false;
    tabledef_each(f, table, -1, [&](TabledefEntry *e, int) {
        held = tabledef_links_hold(e->servers, table, spec, 0);
        return !held;
    });
    return held;
}

int compare_single_spec(const ServerLink *a, const ServerLink *b)
{
    // The result tells equal from different and gives no order. Alternatives are compared pair by
    // pair, missing specs count as empty, and chains of different length are different.
    for (; a && b; a = a->alternative, b = b->alternative) {
        if (a->spec == b->spec) continue;
        if (std::strcmp(a->spec->driver, b->spec->driver) != 0) return 1;
        if (std::strcmp(a->spec->specs ? a->spec->specs : "", b->spec->specs ? b->spec->specs : "") != 0) return 1;
        if ((a->spec->flags ^ b->spec->flags) & SRV_READ_DRIVER) return 1;
    }
    return a || b ? 1 : 0;
}

// Gives the whole flag word, or 0 for null; a caller that wants the type alone must apply
// SRV_TYPE_MASK.
int server_vdb_type(const DbServerSpec *spec) { return spec ? spec->flags : 0; }

void dump_server_list(void)
{
    std::fputs("---------- start global server list -------------\n", stderr);
    for (DbServerSpec *s = tabledef_specs; s; s = s->next)
        std::fprintf(stderr, "server '%s' specs '%s' server %p type 0%o\n", s->driver,
                     (s->flags & SRV_TYPE_MASK) == SRV_REMOTE ? "*remote*" : (s->specs ? s->specs : ""),
                     static_cast<void *>(s), unsigned(s->flags));
    std::fputs("--------------- end server list -----------------\n", stderr);
}
