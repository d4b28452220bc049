// The tables of a database case of the regression table, read from its side
// file cases/<name>.tables, and the root each of its runs gets: the
// dictionary dumps below obj/, the tables made by the driver of the run
// and filled with the file's rows by a loader program run before the case,
// so that every backend holds the same rows in its own column types.
//
// The side file, one line at a time ("|" starts a comment line, blank
// lines end a list of rows):
//
//   domains <package>          the domain list of the package follows, in
//                              the dump format ("D", ":NAME:...", ...)
//   table <table>              the table dump follows ("F", ":NAME:...",
//                              "I", ...); a ":KEYF:" line lists the key's
//                              fields separated by blanks, each padded to
//                              the dump's 17 characters here
//   rows <field>, <field> ...  the table's first rows follow, one per line,
//                              as 4GL literals (numbers, "texts", dates as
//                              day numbers) in the order of the fields
//   audit                      every table audited (over dbdrv_ifx only)
//   backends <backend> ...     the backends the case runs on (level1,
//                              level2, ora); all three without this line
//
// Fields a table's rows do not name keep their empty value.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vic_test {

struct CaseTable {
    std::string name;                              // "tsval000"
    std::string dump;
    std::vector<std::string> fields;               // of the rows
    std::vector<std::vector<std::string>> rows;    // 4GL literals
};

struct CaseTables {
    std::map<std::string, std::string> domains;    // package -> domain list
    std::vector<CaseTable> tables;
    bool audit = false;
    std::set<std::string> backends;                // empty: every backend
};

// A dump's name field, padded as the index lines spell it.
inline std::string case_padded(const std::string &name)
{
    return name.size() >= 17 ? name : name + std::string(17 - name.size(), ' ');
}

inline std::string case_trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The comma-separated items of a line; commas inside "..." belong to the text.
inline std::vector<std::string> case_items(const std::string &line)
{
    std::vector<std::string> out;
    std::string item;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(case_trim(item));
            item.clear();
        } else {
            item += c;
        }
    }
    out.push_back(case_trim(item));
    return out;
}

// Reads a side file; false with the line and reason in *error.
inline bool read_case_tables(const std::string &text, CaseTables *out, std::string *error)
{
    enum { NONE, DOMAINS, DUMP, ROWS } in = NONE;
    std::string package;
    std::istringstream lines(text);
    int number = 0;
    auto fail = [&](const std::string &why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '|') continue;
        std::string t = case_trim(line);
        if (t.empty()) {
            if (in == ROWS) in = NONE;
            continue;
        }
        std::string word = t.substr(0, t.find(' ')), rest = case_trim(t.substr(word.size()));
        if (word == "domains") {
            if (rest.empty()) return fail("domains without a package");
            package = rest;
            in = DOMAINS;
        } else if (word == "table") {
            if (rest.empty()) return fail("table without a name");
            out->tables.push_back({rest, "", {}, {}});
            in = DUMP;
        } else if (word == "rows") {
            if (out->tables.empty()) return fail("rows before any table");
            if (!out->tables.back().fields.empty()) return fail("a second rows line for " + out->tables.back().name);
            out->tables.back().fields = case_items(rest);
            in = ROWS;
        } else if (word == "audit") {
            out->audit = true;
            in = NONE;
        } else if (word == "backends") {
            std::istringstream names(rest);
            for (std::string b; names >> b;) {
                if (b != "level1" && b != "level2" && b != "ora") return fail("unknown backend " + b);
                out->backends.insert(b);
            }
            in = NONE;
        } else if (in == DOMAINS) {
            out->domains[package] += t + "\n";
        } else if (in == DUMP) {
            if (t.rfind(":KEYF:", 0) == 0) {
                std::istringstream names(t.substr(6));
                std::string keys;
                for (std::string n; names >> n;) keys += case_padded(n);
                t = ":KEYF:" + keys;
            }
            out->tables.back().dump += t + "\n";
        } else if (in == ROWS) {
            CaseTable &table = out->tables.back();
            auto values = case_items(t);
            if (values.size() != table.fields.size())
                return fail(std::to_string(values.size()) + " values for " + std::to_string(table.fields.size()) +
                            " fields of " + table.name);
            table.rows.push_back(values);
        } else {
            return fail("what is '" + t + "'?");
        }
    }
    return true;
}

// The loader: makes every table through the driver, inserts its rows and
// commits; it logs nothing unless something failed.
inline std::string case_loader(const CaseTables &tables)
{
    std::ostringstream p;
    for (const CaseTable &t : tables.tables) p << "table t" << t.name << "\n";
    p << "long r\nfunction main()\n{\n";
    auto check = [&](const std::string &what) {
        p << "  if r <> 0 then\n    vsh.mesg$(sprintf$(\"" << what << ": %d\", r))\n  endif\n";
    };
    for (const CaseTable &t : tables.tables) {
        p << "  r = db.create.table(t" << t.name << ")\n";
        check("create t" + t.name);
    }
    p << "  r = commit.transaction()\n";
    check("commit of the tables");
    for (const CaseTable &t : tables.tables)
        for (size_t n = 0; n < t.rows.size(); ++n) {
            for (size_t f = 0; f < t.fields.size(); ++f)
                p << "  " << t.name << "." << t.fields[f] << " = " << t.rows[n][f] << "\n";
            p << "  r = db.insert(t" << t.name << ")\n";
            check("insert t" + t.name + " row " + std::to_string(n + 1));
        }
    p << "  r = commit.transaction()\n";
    check("commit of the rows");
    p << "  exit()\n}\n";
    return p.str();
}

}  // namespace vic_test
