// What the random comparisons of the database road share: the seed, the
// tables, programs and answers that random_sql.py makes for it, the three
// ways a 4GL program reaches the database (dbdrv_ifx at Level 1, dbdrv_ifx
// at Level 2, dbdrv_ora over the call-interface stand-in), and runs of a
// program that go on after a query that ended its VM session.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace dbapp_random {

namespace fs = std::filesystem;

// DBAPP_RANDOM_SEED repeats or varies a run; the default is fixed.
inline unsigned seed()
{
    const char *s = std::getenv("DBAPP_RANDOM_SEED");
    return s && *s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20250611u;
}

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// python3 random_sql.py <args>; its output, or the failure in *error.
inline std::string python(const std::vector<std::string> &args, std::string *error, int timeout = 300)
{
    std::vector<std::string> a = {DBAPP_SOURCE_DIR "/random_sql.py"};
    a.insert(a.end(), args.begin(), args.end());
    auto r = vse_test::run_program("/usr/bin/python3", a, "", {}, timeout);
    if (r.status != 0) *error = "python3 random_sql.py failed (" + std::to_string(r.status) + "): " + r.err;
    return r.out;
}

enum Backend { LEVEL1 = 1, LEVEL2 = 2, ORACLE = 4 };

inline const char *backend_name(Backend b)
{
    return b == LEVEL1 ? "Level 1" : b == LEVEL2 ? "Level 2" : "dbdrv_ora";
}

// The Oracle side of a root is the database tests' own.
using dbapp::oracle_root;

// A root for one backend; its dictionary (the domain list of package tq and
// the dumps of its tables) comes from the generator's folder.
struct RandomRoot {
    vse_test::DbRoot db;
    Backend backend;
    std::string home, error;

    explicit RandomRoot(Backend b) : backend(b)
    {
        if (!db.ok()) {
            error = db.setup_error();
            return;
        }
        if (b == ORACLE) error = oracle_root(db, &home);
    }
    // The folder below the root where random_sql.py writes.
    std::string generated() const { return db.root().path("generated"); }
    void dictionary() const
    {
        db.domains("tq", slurp(generated() + "/domains"));
        for (const auto &e : fs::directory_iterator(generated() + "/dd"))
            db.table_dump(e.path().filename().string(), slurp(e.path()));
    }
    bool ok() const { return error.empty(); }
    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const
    {
        if (backend != ORACLE) more["INF_LEVEL1"] = backend == LEVEL1 ? "1" : "0";
        return more;
    }
    // A headless run of a compiled object: its messages one per line, the
    // whole log in *log.
    std::vector<std::string> run(const std::string &object, const std::map<std::string, std::string> &more,
                                 int *status, std::string *log, int timeout = 600) const
    {
        std::string messages;
        auto r = db.vshell(object, &messages, log, env(more), timeout);
        *status = r.status;
        return lines(messages);
    }
};

// The messages of a program run from the first query to the last, in runs
// of `chunk` queries: each run is a VM session of its own, so its first
// query meets tables the session has not used yet. A query that fails
// ("X|") ends its run there: the next run starts after it, in a fresh
// session, so that what the failure left behind reaches no other query. A
// run that ends before its last query (the process ended, the VM stopped)
// is marked after its last started query with "ENDED|" and the reason, and
// the next run starts after that query. `firsts` receives the first query
// of each session.
inline std::vector<std::string> run_queries(const RandomRoot &root, const std::string &object, int count, int chunk,
                                            std::vector<int> *firsts)
{
    std::vector<std::string> all;
    int from = 1;
    while (from <= count) {
        int to = std::min(count, from + chunk - 1), status = 0;
        std::string log;
        firsts->push_back(from);
        auto got = root.run(object, {{"QFROM", std::to_string(from)}, {"QTO", std::to_string(to)}}, &status, &log);
        int last = from - 1, failed = 0;
        bool open = false, done = false;
        for (const std::string &l : got) {
            if (l.rfind("Q|", 0) == 0) {
                last = std::atoi(l.c_str() + 2);
                open = true;
            } else if (l.rfind("X|", 0) == 0) {
                failed = last;
            } else if (l.rfind("Z|", 0) == 0) {
                open = false;
            } else if (l == "DONE") {
                done = true;
            }
            all.push_back(l);
            if (failed && !open) break;
        }
        if (failed && failed < to) {
            from = failed + 1;
            continue;
        }
        if ((done && status == 0) || failed == to) {
            from = to + 1;
            continue;
        }
        // The reason: the log's last lines other than the program's
        // messages and the process dump.
        std::string why = "vshell status " + std::to_string(status) + ":";
        std::vector<std::string> tail;
        for (const std::string &l : lines(log))
            if (!l.empty() && l.rfind("S:", 0) != 0 && l.find(":(00001):") == std::string::npos) tail.push_back(l);
            else if (l.find("FATAL ERROR") != std::string::npos) tail.push_back(l);
        for (size_t i = tail.size() > 4 ? tail.size() - 4 : 0; i < tail.size(); ++i) why += " " + tail[i];
        if (!open) {
            // Ended between queries: the next one is where it stopped.
            all.push_back("Q|" + std::to_string(last + 1));
            last = last + 1;
        }
        all.push_back("ENDED|" + why);
        from = last + 1;
    }
    return all;
}

// One query whose rows differ from sqlite3's, as random_sql.py check tells.
struct Mismatch {
    int n = 0;
    std::vector<std::string> tags;
    std::string text;   // everything the report shows
};

// Reads the check's JSON lines (flat objects of strings, numbers and string
// lists, as random_sql.py writes them).
inline std::vector<Mismatch> read_mismatches(const std::string &out)
{
    std::vector<Mismatch> all;
    for (const std::string &line : lines(out)) {
        if (line.empty() || line[0] != '{') continue;
        Mismatch m;
        std::map<std::string, std::string> fields;
        size_t i = 1;
        auto string_at = [&](size_t &k) {
            std::string s;
            for (++k; k < line.size() && line[k] != '"'; ++k) {
                if (line[k] == '\\' && k + 1 < line.size()) {
                    char c = line[++k];
                    if (c == 'n') s += '\n';
                    else if (c == 't') s += '\t';
                    else if (c == 'u' && k + 4 < line.size()) {
                        s += static_cast<char>(std::strtol(line.substr(k + 1, 4).c_str(), nullptr, 16));
                        k += 4;
                    } else s += c;
                } else s += line[k];
            }
            ++k;
            return s;
        };
        while (i < line.size() && line[i] != '}') {
            while (i < line.size() && (line[i] == ' ' || line[i] == ',')) ++i;
            if (line[i] != '"') break;
            std::string key = string_at(i);
            while (i < line.size() && (line[i] == ':' || line[i] == ' ')) ++i;
            if (line[i] == '"') {
                fields[key] = string_at(i);
            } else if (line[i] == '[') {
                ++i;
                while (i < line.size() && line[i] != ']') {
                    while (line[i] == ' ' || line[i] == ',') ++i;
                    if (line[i] == '"') m.tags.push_back(string_at(i));
                    else if (line[i] != ']') ++i;
                }
                ++i;
            } else {
                size_t end = line.find_first_of(",}", i);
                fields[key] = line.substr(i, end - i);
                i = end;
            }
        }
        m.n = std::atoi(fields["n"].c_str());
        std::string tags;
        for (const std::string &t : m.tags) tags += (tags.empty() ? "" : " ") + t;
        m.text = "query " + fields["n"] + ": " + fields["problem"] + "\n  4GL:    " + fields["text"] +
                 "\n  sqlite: " + fields["sql"] + "\n  shapes: " + tags + "\n  sqlite3 gives:\n" + fields["want"] +
                 "\n  the program got:\n" + fields["got"] + "\n";
        all.push_back(m);
    }
    return all;
}

}  // namespace dbapp_random
