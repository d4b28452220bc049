// Sorting, breaks, aggregates and the record file: r.sort() with the call
// of the sort program, the record writer and reader, the break control and
// the dispatchers of the before- and after-field layouts, and the body of
// r.aggr.control().
//
// Invariants: aggregates are numbered once over the whole report (the
// record counters of the specials share the numbering); the reset line of
// the current layout grows as needed and is emptied when it is written.
#include <algorithm>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"

namespace {

// Writes the parts of the generated program that deal with sorting and aggregates. The record
// writer, the scanner and the sort keys rely on one order of values, that of the field table, with
// the record count last. rg_sort_call_and_breaks() marks the fields that have break layouts and
// finds the deepest sort level among them; rg_break_control() and rg_dispatchers() read those
// marks and must run after it. rg_aggregate() sends accumulation code to rg.aggr, returns the text
// to print, and collects reset statements that rg_write_resets() later writes and empties.
enum RowAction { R_NEXT = 5, R_GE = 11 };

int aggregate_count = 0;
std::string reset_text;
bool reset_scheduled = false;
int break_depth = 0;

bool read_row(RgTable &t, int action) { return rg_read(t, action); }

// The parentheses keep the tested expression whole: "$$ * 2 > x" with a + b gives "(a + b) * 2 >
// x". A single dollar, as at the end of a function name, is copied unchanged.
std::string replace_dollars(const std::string &condition, const std::string &expression)
{
    std::string out;
    for (size_t i = 0; i < condition.size(); ++i) {
        if (condition[i] == '$' && i + 1 < condition.size() && condition[i + 1] == '$') {
            out += "(" + expression + ")";
            ++i;
        } else {
            out += condition[i];
        }
    }
    return out;
}

std::string strip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    return s.substr(b);
}

void agg(const std::string &text) { rg_puts(rg.aggr, "\t" + text + "\n"); }

bool sorted() { return (rg.flags & b_r_to_sort) != 0; }

// The values of a record in field-table order, every array element apart.
struct Value {
    const ReportInputField *field;
    int element;   // 0 for a simple field
};
// The writer and the reader both walk this list, so a record is scanned in the order in which it
// was written. Empty slots of the field table are passed over; an array of depth 3 gives elements
// 1, 2 and 3.
std::vector<Value> record_values()
{
    std::vector<Value> v;
    for (int i = 1; i <= rg.field_count; ++i) {
        const ReportInputField *f = rg.field_table[i];
        if (!f) continue;
        if (f->depth > 1)
            for (int e = 1; e <= f->depth; ++e) v.push_back({f, e});
        else
            v.push_back({f, 0});
    }
    return v;
}

// A string element takes two subscripts, a 1 and then the element: name(1,3), where a number array
// gives name(3).
std::string value_name(const Value &v)
{
    if (v.element == 0) return v.field->name;
    if (v.field->flags & RG_STRING) return v.field->name + "(1," + std::to_string(v.element) + ")";
    return v.field->name + "(" + std::to_string(v.element) + ")";
}

// Indexed by the number sort_call() passes: 0 for a negative return, 1 to 8 for the same exit
// value, 9 for the rest. The entries must keep their places.
const char *const sort_errors[] = {
    "The sort process can not start",
    "Illegal option in command line of sort",
    "Something is wrong with redirect in sort",
    "The sort process was aborted by a signal",
    "There are too many fields to process in sort",
    "The end field is before the beginning field",
    "No more files can be created in this moment",
    "Sort failed due to errors in read()",
    "Sort failed due to errors in write()",
    "The sort process was aborted",
};

void sort_message(int number, const char *indent)
{
    genv("%smessage(\"Sorterror %%d: %s.\", e )", indent, sort_errors[number]);
}

// Old-style sort keys count fields from 0 and stop before the number after the minus, so a
// descending number at position 3 becomes "+2rn -3". The result replaces the input, r.datafile$.
void sort_call()
{
    std::string keys;
    for (int i = 1; i <= rg.last_real_sort; ++i) {
        const ReportInputField *f = rg.field_table[rg.sort_table[i]];
        std::string options = rg.sort_modes[i] == 3 ? "r" : "";
        if (f->flags & (RG_INTEGER | RG_FLOAT)) options += "n";
        keys += " +" + std::to_string(f->position - 1) + options + " -" + std::to_string(f->position);
    }
    int values = rg.field_count + rg.extra_elements;
    // The record count stands behind the values: with 4 values the last key is "+4n -5". It puts
    // records with equal sort fields in the order in which they were written.
    keys += " +" + std::to_string(values) + "n -" + std::to_string(values + 1);
    genv("e = run.vorn.prog( \"sort\", \"-t%c %s \" & r.datafile$ & \" -o \" & r.datafile$, RP_WAIT )",
         char(rg.sort_separator), keys.c_str());
    genv("if ( e < 0 ) then");
    sort_message(0, "\t");
    genv("endif");
    genv("if ( e > 0 ) then");
    genv("\ton case e");
    for (int e = 1; e <= 8; ++e) {
        genv("\tcase\t%d:", e);
        sort_message(e, "\t\t");
        genv("\t\tbreak");
    }
    genv("\tdefault:");
    sort_message(9, "\t\t");
    genv("\t\tbreak");
    genv("\tendcase");
    genv("endif");
}

}  // namespace

// Item 1 opens r.sort() and so has to come first; the body stays open until
// rg_sort_call_and_breaks() closes it.
void rg_sort_item_opened(int item, int field_number)
{
    if (item == 1) rg_puts(rg.code, "\nfunction extern r.sort()\n{\n");
    genv("r.sorttab(%d) = %d", item, field_number);
}

void rg_sort_call_and_breaks()
{
    if (sorted()) sort_call();
    // Break fields: the sort fields with before- or after-field layouts.
    RgTable &t = rg.tables[T_ADV331];
    rg_set_layout_key(t);
    t.set_num("layt", 1);
    t.set_str("fldn", "");
    t.set_num("rseq", 1);
    for (bool ok = read_row(t, R_GE); ok && rg_same_layout_report(t); ok = read_row(t, R_NEXT)) {
        int kind = int(t.num("layt"));
        if (kind != 3 && kind != 5) continue;
        ReportInputField *f = rg_lookup(t.str("fldn"), RG_INPUT);
        // A layout on a field outside the sort can not break, so it leaves no mark and does not
        // deepen break_depth.
        if (!f || f->sort_level == 0) continue;
        if (kind == 3) {
            f->before = true;
            rg.flags |= b_r_befn;
        } else {
            f->after = true;
            rg.flags |= b_r_aftn;
        }
        rg.flags |= b_r_cbreaks;
        break_depth = std::max(break_depth, f->sort_level);
    }
    if (rg.sort_count == 0) return;
    int befores = 0, afters = 0;
    for (int i = 1; i <= rg.field_count; ++i) {
        const ReportInputField *f = rg.field_table[i];
        if (!f) continue;
        // These numbers are the case labels of rg_dispatchers(), which counts the marked fields in
        // the same table order, so both loops have to change together. If fields 2 and 5 have
        // before-layouts, they get 1 and 2.
        if (f->before) genv("r.fieldtab(%d,1) = %d", i, ++befores);
        if (f->after) genv("r.fieldtab(%d,2) = %d", i, ++afters);
    }
    rg_puts(rg.code, "\treturn\n}\n");
}

void rg_break_control()
{
    if (rg.sort_count == 0 || !(rg.flags & (b_r_cbreaks | b_r_sort_suppr))) return;
    rg_puts(rg.code, "\nfunction extern r.break.control()\n{\n");
    // changed() keeps the value it last saw of each field: every sort field
    // is looked at on every record, so that a break at an outer level
    // leaves no stale value behind at an inner one, which would split the
    // first inner group after the break in two. The outermost field that
    // changed then decides.
    bool breaks = (rg.flags & b_r_cbreaks) && break_depth > 0;
    // With three sort levels and a break depth of 2, levels 1 and 2 feed r.brk.level and level 3
    // feeds r.brk.reset.
    bool resets = break_depth < rg.sort_count;
    genv("long\tr.brk.level, r.brk.reset");
    // The outer test calls changed() for the item in either case; the inner one stores the item
    // while the variable is still 0. If items 2 and 3 change, the variable ends as 2.
    auto look = [](int item, const char *variable) {
        genv("if (changed(%s)) then", rg.field_table[rg.sort_table[item]]->name.c_str());
        genv("\tif (%s = 0) then", variable);
        genv("\t\t%s = %d", variable, item);
        genv("\tendif");
        genv("endif");
    };
    genv("r.brk.level = 0");
    genv("r.brk.reset = 0");
    if (breaks)
        for (int i = 1; i <= break_depth; ++i) look(i, "r.brk.level");
    if (resets)
        for (int n = break_depth + 1; n <= rg.sort_count; ++n) look(n, "r.brk.reset");
    // The generated return keeps a break from also running the deeper reset below.
    if (breaks) {
        genv("if (r.brk.level > 0) then");
        genv("\tr.change.no = r.brk.level");
        genv("\tr.execute.breaks()");
        genv("\treturn");
        genv("endif");
    }
    if (resets) {
        genv("if ( lattr.autoreset ) then");
        genv("\tif (r.brk.reset > 0) then");
        genv("\t\tr.reset.detail(r.brk.reset)");
        genv("\tendif");
        genv("endif");
    }
    rg_puts(rg.code, "}\n");
}

// Both kinds share one loop, and the member pointer picks the mark to test. At run time the
// selector goes from the sort item to the field number and on to the case number stored by
// rg_sort_call_and_breaks().
void rg_dispatchers()
{
    struct Kind {
        unsigned flag;
        const char *function, *selector, *part;
        bool ReportInputField::*has;
    };
    static const Kind kinds[] = {
        {b_r_befn, "r.befores", "r.fieldtab(r.sorttab(r.bef.no),1)", "before", &ReportInputField::before},
        {b_r_aftn, "r.afters", "r.fieldtab(r.sorttab(r.aft.no),2)", "after", &ReportInputField::after},
    };
    for (const Kind &k : kinds) {
        if (!(rg.flags & k.flag)) continue;
        rg_printf(rg.code, "\nfunction extern %s()\n{\n", k.function);
        int n = 0;
        for (int i = 1; i <= rg.field_count; ++i) {
            const ReportInputField *f = rg.field_table[i];
            if (!f || !(f->*k.has)) continue;
            if (n == 0) rg_printf(rg.code, "\ton case %s\n", k.selector);
            genv("case %d:", ++n);
            genv("\tr.s.%s.%s()", k.part, f->name.c_str());
            genv("\tbreak");
        }
        if (n > 0) genv("\tendcase");
        rg_puts(rg.code, "\n}\n");
    }
}

// The writer and the reader are written even when nothing is sorted, but with empty bodies, so
// that calls to them still resolve.
void rg_record_file_functions()
{
    std::vector<Value> values = record_values();
    char sep = char(rg.sort_separator);
    rg_puts(rg.code, "\nfunction\textern r.write.seq.file()\n{\n");
    if (sorted()) {
        genv("e = seq.puts(concat$(\"%c\",", sep);
        for (const Value &v : values) genv("\t%s,", value_name(v).c_str());
        // Joined behind the last value, where the last key of sort_call() looks for it.
        rg_puts(rg.code, "\t\tr.reccount),r.lfn)\n");
        rg_puts(rg.code, "\tr.reccount = r.reccount + 1\n");
    }
    rg_puts(rg.code, "}\n");

    rg_puts(rg.code, "\nfunction extern r.read.seq.file()\n{\n");
    if (sorted()) {
        int count = rg.field_count + rg.extra_elements;
        rg_puts(rg.code, "\tlong scan.ret\n\n");
        rg_printf(rg.code, "e = seq.gets(r.recbuf$,%d,r.lfn)\n", rg.record_length);
        rg_puts(rg.code, "\tif ( not e ) then\n");
        rg_puts(rg.code, "\t\tscan.ret = string.scan(r.recbuf$,\n\t\t\"");
        std::string formats;
        // Every format is followed by the separator: an integer and a string with the separator
        // '|' give "%d|%s|". The record count after the last separator is not scanned.
        for (const Value &v : values) {
            unsigned fl = v.field->flags;
            formats += (fl & RG_STRING) ? "%s" : (fl & RG_FLOAT) ? "%f" : "%d";
            formats += sep;
        }
        // Goes through rg_puts() because rg_printf() would take these percent signs as its own
        // formats.
        rg_puts(rg.code, formats + "\"");
        for (const Value &v : values) rg_puts(rg.code, ",\n\t\t\t" + value_name(v));
        genv(")");
        rg_printf(rg.code, "if ( scan.ret <> %d ) then\n", count);
        rg_printf(rg.code, "\t\tmessage(\"Error in reading sort file record: %%d fields scanned, %d expected\",scan.ret)\n",
                  count);
        rg_puts(rg.code, "\t\t\te = eendfile\n\t\tendif\n\tendif\n");
    }
    rg_puts(rg.code, "}\n");

    rg_puts(rg.code, "\nfunction extern r.init.pool()\n{\n");
    std::vector<const ReportInputField *> pooled;
    for (int i = 1; i <= rg.field_count; ++i)
        if (rg.field_table[i]) pooled.push_back(rg.field_table[i]);
    // A call takes at most 255 arguments: past 252 fields they go in pools
    // of 250, each of its own size (the writer's r.pool.mode() runs a mode
    // on every pool).
    constexpr size_t one_call = 252, per_pool = 250;
    // 252 fields and the three leading arguments make 255. With 253 fields the pools hold 250 and
    // 3, with 600 they hold 250, 250 and 100.
    size_t chunk = pooled.size() <= one_call ? pooled.size() : per_pool;
    // The second test lets an empty field table through once, so that the call is still written.
    // The break below ends that pass, since a chunk of 0 would not advance.
    for (size_t from = 0, pool = 1; from < pooled.size() || from == 0; from += chunk, ++pool) {
        size_t n = std::min(chunk, pooled.size() - from);
        std::string name = pool == 1 ? "r.get.tbl" : "r.get.tbl" + std::to_string(pool);
        if (chunk < pooled.size()) rg_printf(rg.code, "\talloc.mem( %s, %zu, 3 )\n", name.c_str(), n);
        rg_puts(rg.code, "\thandle.report.pool(R_POOL_INIT,parent," + name);
        for (size_t i = from; i < from + n; ++i) rg_puts(rg.code, ",\n\t\t" + pooled[i]->name);
        rg_puts(rg.code, ")\n");
        if (pool > 1) rg_printf(rg.code, "\tr.pools = %zu\n", pool);
        if (pooled.empty()) break;
    }
    rg_puts(rg.code, "}\n");
}

// Functions 1 to 5 are count, total, subtotal, minimum and maximum; other numbers give the
// average. As the first aggregate, function 2 on x under "$$ > 0" writes "if ( (x) > 0 ) then",
// adds x to total..0 inside it and returns total..0, rounded if the domain calls for it. The
// variables are declared in rg.output.
std::string rg_aggregate(int function, const std::string &expression, const std::string &condition,
                         const DdDomain *domain, int *type)
{
    rg.flags |= b_r_aggregates;
    int n = aggregate_count++;
    std::string N = std::to_string(n);
    // Function 3 keeps adding up: it contributes no reset text and schedules no reset.
    if (function != 3) reset_scheduled = true;
    std::string a = strip(condition);
    if (a.empty()) a = "1";
    bool conditional = a != "1";
    std::string in = conditional ? "\t" : "";
    if (conditional) agg("if ( " + replace_dollars(a, expression) + " ) then");
    auto R = [&](const std::string &e) { return rg_round(e, domain, false); };
    std::string result;
    auto minmax = [&](const char *var, const char *init, const char *compare, const char *reset) {
        dgenv("double\t%s%d", var, n);
        agg(std::string("if ( not minmax.init ) then ") + var + N + " = " + init + " endif");
        agg(in + "minmax.init = true");
        agg(in + "if ( (" + expression + ") " + compare + " " + var + N + " ) then");
        agg(in + "\t" + var + N + " = " + expression);
        agg(in + "endif");
        reset_text += var + N + " = " + reset + "  ";
        result = R(var + N);
    };
    switch (function) {
    case 1:
        dgenv("long\tcount..%d", n);
        agg(in + "count.." + N + "  = count.." + N + " + 1");
        reset_text += "count.." + N + " = 0  ";
        result = "count.." + N;
        break;
    case 2:
    case 3: {
        std::string var = function == 2 ? "total.." : "subtot..";
        dgenv("double\t%s%d", var.c_str(), n);
        agg(in + var + N + "  = " + R(var + N + "  + (" + expression + ")"));
        if (function == 2) reset_text += var + N + " = 0  ";
        result = R(var + N);
        break;
    }
    case 4: minmax("minf..", "maxdouble", "<", "maxdouble"); break;
    case 5: minmax("maxf..", "-maxdouble", ">", "-maxdouble"); break;
    default:   // 6, the average
        dgenv("double\ttotal..%d", n);
        dgenv("long\tcount..%d", n);
        // The average is a macro over its two variables, so it is worked out where it is printed.
        // A count of 0 gives 0 instead of a division by zero.
        dgenv("#define\tavg..%d\t((count..%d > 0) ? (total..%d/count..%d) : 0)", n, n, n, n);
        agg(in + "total.." + N + "  = " + R("total.." + N + "  + (" + expression + ")"));
        agg(in + "count.." + N + "  = count.." + N + " + 1");
        reset_text += "count.." + N + " = 0  ";
        reset_text += "total.." + N + " = 0  ";
        result = R("avg.." + N);
        break;
    }
    if (conditional) agg("endif");
    *type = function == 1 ? 3 : 5;
    return result;
}

// layout_function() calls this after the lines of the layout, so the aggregates are printed before
// they are cleared.
void rg_write_resets()
{
    if (!reset_scheduled) return;
    genv("%s", reset_text.c_str());
    reset_text.clear();
    reset_scheduled = false;
}
