// The driver dictionary: building a table's DbsTableDD from the client's
// DD_INFO_TABLE request, the dictionary hash of the process, copies for
// other companies, and the lookups the rest of the driver works from.
//
// Everything of a dictionary is allocated in the server's memory group and
// lives until the server detaches; a build that fails is unlinked from the
// hash before it returns, so no later lookup finds a half-built record.
#include "lib/dbs/dbs_dict.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_shm.h"

// ---------------------------------------------------------------- memory and hash

static constexpr int DBS_DD_BUCKETS = 257;
// Each bucket heads a chain linked through hash_link, with the newest dictionary first.
static DbsTableDD *dd_buckets[DBS_DD_BUCKETS];
// While this is false lookups answer null without touching the buckets; the first dbs_dd_link
// creates the hash.
static bool dd_hash_made = false;
// Counts every change of the buckets: a lookup remembered under an older
// count is not trusted.
static uint64_t dd_generation = 0;

// The group is reserved on the first call and its id is kept in the server record.
// dbs_remove_dd_hash_list sets the id back to 0, so the next allocation after that reserves a new
// group.
int dbs_dd_mal_id(void)
{
    if (dbs_server && dbs_server->mal_id == 0)
        dbs_server->mal_id = mal_reserve_id(0, 32768);
    return dbs_server ? dbs_server->mal_id : 0;
}

// Zero-filled memory of the server's group; never null (the allocator
// aborts when memory runs out).
void *dbs_dd_alloc(size_t size)
{
    // A size of zero is raised to one byte. Callers depend on the zero fill: lists end with a null
    // entry, texts with a zero byte, and flags are added with "|=" to fields that were not set
    // before.
    return mal_allocater(static_cast<long>(size ? size : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, dbs_dd_mal_id());
}

// No constructors run, so T must be a type for which zeroed memory is a valid start value.
template <class T> static T *dbs_dd_new(size_t count) { return static_cast<T *>(dbs_dd_alloc(sizeof(T) * count)); }

// Copies the text without its terminator; the extra byte is already zero from the allocator.
char *dbs_dd_strsave(const char *text)
{
    size_t n = std::strlen(text);
    char *p = dbs_dd_new<char>(n + 1);
    std::memcpy(p, text, n);
    return p;
}

// Takes up to twelve characters, multiplying by 31 at each step: "ab" gives 97 * 31 + 98 = 3105,
// which lands in bucket 21 of 257. Overflow of the unsigned value simply wraps and gives the same
// bucket each time.
static unsigned dbs_dd_bucket(const char *key)
{
    unsigned h = 0;
    for (int i = 0; i < 12 && key[i]; ++i)
        h = h * 31 + static_cast<unsigned char>(key[i]);
    return h % DBS_DD_BUCKETS;
}

// Empties the buckets without freeing dictionaries, whose memory belongs to the server's group.
// The generation goes up so that the table remembered by dbs_dd_lookup is not answered again.
int dbs_create_dd_hash_list(void)
{
    ++dd_generation;
    std::memset(dd_buckets, 0, sizeof dd_buckets);
    dd_hash_made = true;
    return 0;
}

// Clears the buckets before the memory goes, so that no chain leads to released dictionaries. The
// pending records come from calloc and not from the memory group, which is why they are freed one
// by one.
void dbs_remove_dd_hash_list(void)
{
    ++dd_generation;
    std::memset(dd_buckets, 0, sizeof dd_buckets);
    dd_hash_made = false;
    if (dbs_server) {
        for (DbsPendingDD *p = static_cast<DbsPendingDD *>(dbs_server->pending_dictionaries); p;) {
            // The link has to be read before the record is freed.
            DbsPendingDD *next = p->next;
            std::free(p);
            p = next;
        }
        dbs_server->pending_dictionaries = nullptr;
        if (dbs_server->mal_id)
            mal_free_id(dbs_server->mal_id);
        dbs_server->mal_id = 0;
    }
}

// The new record goes to the front of its chain, so when a table is built again under the same
// key, lookups find the newer dictionary. The key must be filled in before this call, because it
// selects the bucket.
void dbs_dd_link(DbsTableDD *dd)
{
    if (!dd_hash_made)
        dbs_create_dd_hash_list();
    ++dd_generation;
    unsigned b = dbs_dd_bucket(dd->key);
    dd->hash_link = dd_buckets[b];
    dd_buckets[b] = dd;
}

static void dbs_dd_unlink(DbsTableDD *dd)
{
    ++dd_generation;
    // p points at the link that leads to the current record, so the first record of a chain is
    // removed in the same way as a later one. A record that is not in the chain changes nothing
    // but the generation.
    for (DbsTableDD **p = &dd_buckets[dbs_dd_bucket(dd->key)]; *p; p = &(*p)->hash_link)
        if (*p == dd) {
            *p = dd->hash_link;
            dd->hash_link = nullptr;
            return;
        }
}

// "%.8s%03d" cut to eleven characters, as snprintf into twelve bytes
// writes it (nothing after the terminator), without the formatter: every
// query's cursor finds its dictionary by this key.
void dbs_dd_make_key(char *key, const char *table, int company)
{
    // The longest text is eight characters of name, a sign and ten digits, nineteen in all, and
    // therefore fits. No terminator is needed here, since the lengths are counted.
    char text[24];
    size_t n = strnlen(table, 8);
    std::memcpy(text, table, n);
    char digits[12];
    int count = 0;
    // The sign is removed in unsigned arithmetic, because negating the smallest int directly would
    // overflow.
    unsigned value = company < 0 ? 0u - static_cast<unsigned>(company) : static_cast<unsigned>(company);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    // The width of three takes in the sign.
    for (int width = company < 0 ? 2 : 3; count < width;)
        digits[count++] = '0';
    if (company < 0)
        text[n++] = '-';
    // The digits were collected from the last to the first and are written back in reverse.
    // Company 7 gave 7, 0, 0 and becomes 007.
    while (count)
        text[n++] = digits[--count];
    // "abcdefgh" with company 7 gives "abcdefgh007", exactly eleven characters. With company 1234
    // the last digit is lost, so the caller's key buffer needs twelve bytes and companies up to
    // 999 keep distinct keys.
    if (n > 11)
        n = 11;
    std::memcpy(key, text, n);
    key[n] = '\0';
}

// Answers from the hash alone and creates nothing; a miss returns null without setting an error.
// search_or_create_dd is the call that goes on to other sources.
DbsTableDD *dbs_dd_lookup(const char *table, int company)
{
    if (!dd_hash_made)
        return nullptr;
    // Every query's cursor looks up its table again: the last table found
    // is answered again while no dictionary came or went since. The key
    // holds the name's first eight characters and the company, so those
    // decide it.
    static struct {
        uint64_t generation;
        DbsTableDD *dd;
        int company;
        size_t length;
        char table[8];
    } last = {};
    size_t length = strnlen(table, 8);
    // The length is compared too, as otherwise a remembered "abc" could be taken for "ab". A
    // generation that has moved on makes the remembered pointer unusable, since its dictionary may
    // be gone.
    if (last.dd && last.generation == dd_generation && last.company == company && last.length == length &&
        std::memcmp(last.table, table, length) == 0)
        return last.dd;
    char key[12];
    dbs_dd_make_key(key, table, company);
    for (DbsTableDD *d = dd_buckets[dbs_dd_bucket(key)]; d; d = d->hash_link)
        if (std::strncmp(d->key, key, 12) == 0) {
            // Only a hit is remembered; a miss walks the chain again next time.
            last.generation = dd_generation;
            last.dd = d;
            last.company = company;
            last.length = length;
            std::memcpy(last.table, table, length);
            return d;
        }
    return nullptr;
}

// ---------------------------------------------------------------- types

int dbs_map_type(int t)
{
    // Turns the type number of the client's request into the driver's column type. Several numbers
    // share a type, for example 3, 9, 10 and 12 are all long, and a number not listed is handled
    // as raw bytes.
    switch (t) {
    case 1: case 11: return DBS_T_BYTE;
    case 2: return DBS_T_SHORT;
    case 3: case 9: case 10: case 12: return DBS_T_LONG;
    case 4: return DBS_T_FLOAT;
    case 5: return DBS_T_DOUBLE;
    case 6: return DBS_T_STRING;
    case 7: return DBS_T_DATE;
    case 8: return DBS_T_TIME;
    case 14: return DBS_T_ZSTRING;
    default: return DBS_T_RAW;
    }
}

int dbs_map_vdb_type(int t)
{
    // Folds 11 into 1 and 9, 10 and 12 into 3, and passes other numbers through, so 14 stays 14.
    // map_column keeps the result as row_type beside the driver type.
    if (t == 1 || t == 11)
        return 1;
    if (t == 3 || t == 9 || t == 10 || t == 12)
        return 3;
    return t;
}

// ---------------------------------------------------------------- binary columns

static std::string *binColList = nullptr;

// Drops the cached list, so the next question in column_contains_binary_data reads the file again.
void dbs_reset_binary_columns(void)
{
    delete binColList;
    binColList = nullptr;
}

// Every entry ends with a newline, which is the white space that the match below looks for behind
// a name.
static const char otherBinCols[] = "xqadv304.layo\nxqadv335.layo\nxqadv364.layo\nxqtxt010.text\n";

// Answers 1 when "table.column" is listed. The list is read once, at the first question with the
// option switched on, and the built-in entries are added whether or not the file can be opened.
int column_contains_binary_data(const char *table, const char *column)
{
    if (!dbs_server || !dbs_server->use_binary_columns)
        return 0;
    if (!binColList) {
        binColList = new std::string;
        std::string path = std::string(get_vse()) + "/lib/binarycolumns";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                binColList->append(buf, n);
            std::fclose(f);
            // The blank keeps a last file line without a newline apart from the first built-in
            // entry.
            if (!binColList->empty())
                *binColList += " ";
        }
        *binColList += otherBinCols;
    }
    char want[32];
    std::snprintf(want, sizeof want, "%s.%s", table, column);
    size_t n = std::strlen(want);
    // A hit counts only if white space or the end of the list follows it, so "abc.tex" does not
    // match inside "abc.text". The search then goes on one character further, because the full
    // name may still come later.
    for (size_t at = binColList->find(want); at != std::string::npos; at = binColList->find(want, at + 1)) {
        size_t end = at + n;
        if (end == binColList->size() || std::isspace(static_cast<unsigned char>((*binColList)[end])))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- limits

struct DbsMapLimits {
    // The driver's properties after defaults are filled in, so that the mapping code does not have
    // to test for unset values.
    int max_columns, max_string, max_raw, array_mode;
};

static DbsMapLimits dbs_limits(void)
{
    const DbsDriverProperties &p = dbs_server->properties;
    DbsMapLimits l;
    // Zero or a negative number means no limit was given. Columns then get 1 << 30, and lengths
    // get 65535, the largest value that the 16-bit size of a column can hold. Every array mode
    // other than 1 counts as 2.
    l.max_columns = p.max_columns > 0 ? p.max_columns : 1 << 30;
    l.max_string = p.max_string_length > 0 ? p.max_string_length : 65535;
    l.max_raw = p.max_raw_length > 0 ? p.max_raw_length : 65535;
    l.array_mode = p.array_mode == 1 ? 1 : 2;
    return l;
}

// Rounds up: 10 bytes in parts of 4 need 3 parts. A divisor of zero or less returns a unchanged
// instead of dividing.
static int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : a; }

// The depth is part of the test, so code that divides by the depth after it cannot divide by zero.
static bool dbs_is_array(const DbsDDColumnRecord &c) { return (c.flags & 0x01) && c.depth > 0; }

// The DBMS layer's index-option questions.
static int get_idxopt_info(uint32_t options, int query)
{
    // Without the function every answer is 0, so no index is hashed. Query 0 tells whether an
    // index is hashed, 2 whether it gets a second hash column, and 3 how many hash columns to
    // count for it.
    auto f = dbs_server->properties.idxopt_info;
    return f ? f(options, query) : 0;
}

static uint32_t dbs_index_option_word(const DbsStorageInfo &st, int number)
{
    // The option word of index n stands at 1 + n, so indexes 1 to 64 use words 2 to 65. Word 1
    // holds the table's own options and word 66 the refresh time; other index numbers read as 0.
    return number >= 1 && number <= 64 ? st.words[1 + number] : 0;
}

// DBMS columns of one request column (its compression mark as it stands).
static int dbs_columns_of(const DbsDDColumnRecord &c, const DbsMapLimits &l)
{
    // In array mode 1 every array counts as compressed, even without the 0x20 mark in its flags.
    bool array = dbs_is_array(c);
    if ((c.flags & 0x20) || (array && l.array_mode == 1)) {
        // Compressed: one raw column, split by the raw limit.
        return std::max(1, ceil_div(c.size, l.max_raw));
    }
    // With a string limit of 2000, a string of 5000 bytes counts as 3 columns, and an array of 4
    // elements of 10 bytes as 4. Other types count as one column per element.
    int length = array ? c.size / c.depth : c.size;
    int n = 1;
    if (c.type == 6 && length > l.max_string)
        n = ceil_div(length, l.max_string);
    else if (c.type == 14 && length > l.max_string)
        n = ceil_div(length, l.max_string - 3);
    if (array)
        n *= c.depth;
    return n;
}

// DBMS columns the mapping writes for one request column: any column
// longer than its type's limit is split, raw ones by the raw limit.
static int dbs_mapped_columns_of(const DbsDDColumnRecord &c, const DbsMapLimits &l)
{
    // Differs from dbs_columns_of in that the type is mapped first and any type over its limit is
    // counted as split. dbs_build uses this count to size the column array.
    bool array = dbs_is_array(c);
    bool compressed = (c.flags & 0x20) || (array && l.array_mode == 1);
    if (compressed)
        return std::max(1, ceil_div(c.size, l.max_raw));
    int length = array ? c.size / c.depth : c.size;
    int type = dbs_map_type(c.type);
    int limit = type == DBS_T_RAW ? l.max_raw : l.max_string;
    // A split ZSTRING part holds three bytes less than the limit, because map_column adds three to
    // its size for the DBMS layer. With a limit of 100, a length of 250 needs ceil(250 / 97) = 3
    // parts.
    int part = type == DBS_T_ZSTRING ? limit - 3 : limit;
    int n = length > limit ? ceil_div(length, part) : 1;
    // Elements of an array are not split by map_column, which rejects one that is too long, so the
    // depth alone is the count.
    return array ? c.depth : n;
}

// Adds up the hash columns of the active hashed indexes. The number must agree with what
// get_hashinfo creates later, since the room behind the real columns is reserved from it.
static int dbs_hash_count(const DbsDDInfoRequest *r, const DbsStorageInfo &st)
{
    if (dbs_is_audit_server())
        return 0;
    int n = 0;
    for (int i = 0; i < r->index_count; ++i) {
        const DbsDDIndexRecord &x = r->indexes[i];
        uint32_t opt = dbs_index_option_word(st, x.number);
        if (x.active && get_idxopt_info(opt, 0))
            n += get_idxopt_info(opt, 3);
    }
    return n;
}

// Bit 0x1 switches pseudo columns on, and 0x2 and 0x4 add one each. Capabilities 0x7 give 2, while
// 0x6 without the main bit gives 0, the same rule as in get_pseudo_column_info.
static int dbs_pseudo_count(void)
{
    uint32_t cap = dbs_server->properties.capabilities;
    if (dbs_is_audit_server() || !(cap & 0x1))
        return 0;
    return ((cap & 0x2) ? 1 : 0) + ((cap & 0x4) ? 1 : 0);
}

// Returns the sum of the three counts and hands each back separately, since the compression step
// shrinks only the real ones.
static int get_no_columns(DbsDDInfoRequest *r, const DbsMapLimits &l, int *real, int *hash, int *pseudo,
                          const DbsStorageInfo &st)
{
    *real = 0;
    for (int i = 0; i < r->column_count; ++i) {
        // Clears the compression mark that came with the request, so that the marks found later
        // are those set by assign_array_compression.
        r->columns[i].flags &= static_cast<uint8_t>(~0x20);
        *real += dbs_columns_of(r->columns[i], l);
    }
    *hash = dbs_hash_count(r, st);
    *pseudo = dbs_pseudo_count();
    return *real + *hash + *pseudo;
}

// Compresses array columns, largest effect first, until the table fits.
static int assign_array_compression(DbsDDInfoRequest *r, const DbsMapLimits &l, int *total, int hash, int pseudo,
                                    const char *table)
{
    int arrays = 0;
    for (int i = 0; i < r->column_count; ++i)
        arrays += dbs_is_array(r->columns[i]) ? 1 : 0;
    // In mode 1 the arrays are already counted as compressed, and without arrays there is nothing
    // to compress, so in both cases the table cannot be made to fit.
    if (l.array_mode == 1 || arrays == 0) {
        log_mesg(__FILE__, __LINE__, "array compression", 0, "Too many columns (%d) and no array compression possible.",
                 *total);
        dbs_errno = DBS_CORRUPT_DD;
        return -1;
    }
    dbs_debug("\nChecking for array column compression.");
    dbs_debug("\nNumber of array columns: %d, exp %d.", arrays, 64);
    struct Effect {
        int column, effect;
    };
    // More than 64 array columns simply grow the list.
    std::vector<Effect> list;
    list.reserve(static_cast<size_t>(arrays));
    for (int i = 0; i < r->column_count; ++i) {
        const DbsDDColumnRecord &c = r->columns[i];
        if (!dbs_is_array(c))
            continue;
        int element = c.size / c.depth;
        // The effect is the number of columns saved. An array of 10 elements of 8 bytes with both
        // limits at 255 takes 10 columns, or one raw column of 80 bytes, so the effect is 9.
        int effect = c.depth * ceil_div(element, l.max_string) - ceil_div(c.size, l.max_raw);
        dbs_debug("\nCol %s : compression effect %d.", c.name, effect);
        // Inserting in front of the first entry that is not larger keeps the list in descending
        // order; of two equal effects the later column comes first.
        auto at = std::find_if(list.begin(), list.end(), [&](const Effect &e) { return e.effect <= effect; });
        list.insert(at, Effect{i, effect});
    }
    for (const Effect &e : list) {
        // Stops as soon as the table fits, leaving the other arrays uncompressed. With 260
        // columns, a limit of 250 and effects 9, 7 and 5, the total goes to 251 and 244 and the
        // third array is left alone.
        if (*total <= l.max_columns)
            break;
        r->columns[e.column].flags |= 0x20;
        dbs_debug("\nCol %s marked for compression.", r->columns[e.column].name);
        *total -= e.effect;
    }
    if (*total > l.max_columns) {
        log_mesg(__FILE__, __LINE__, "Array Compress", 0, "Too many columns (%d) after compressing table '%s'", *total,
                 table);
        dbs_debug("\nError %d : cols %d > %d.", DBS_CORRUPT_DD, *total, l.max_columns);
        dbs_errno = DBS_CORRUPT_DD;
        return -1;
    }
    dbs_debug("\nNew number of columns: %d ", *total - hash - pseudo);
    return 0;
}

// ---------------------------------------------------------------- mapping

static void dbs_set_dbms_name(DbsColumn *c, const char *name)
{
    // dbms_name points into the column record itself, at either the name or the buffer. A record
    // copied elsewhere still points into the old one until the pointer is set again, as
    // dbms_dup_dd does.
    if (std::strcmp(name, c->name) == 0) {
        c->dbms_name = c->name;
    } else {
        std::snprintf(c->dbms_name_buf, sizeof c->dbms_name_buf, "%s", name);
        c->dbms_name = c->dbms_name_buf;
    }
}

static int dbs_layer_map_column(const DbsDDColumnRecord *request, DbsColumn *column)
{
    // Lets the DBMS layer adjust a column after the driver has filled it in; without the function
    // the column stays as it is. The request is null for hash columns, which have no request
    // column.
    auto f = dbs_server->functions.map_column;
    if (!f)
        return 0;
    return f(const_cast<DbsDDColumnRecord *>(request), column, nullptr);
}

// Puts up to two prefix characters in front and replaces each dot of the name. With prefix "t$"
// and "_" as the replacement, "a.b" becomes "t$a_b". A result too long for the buffer is cut and
// still terminated.
static void dbs_base_name(const DbsDDColumnRecord &c, char *out, size_t size)
{
    const DbsDriverProperties &p = dbs_server->properties;
    size_t n = 0;
    for (int i = 0; i < 2 && p.column_prefix[i] && n + 1 < size; ++i)
        out[n++] = p.column_prefix[i];
    char dot = p.separators[1] ? p.separators[1] : '.';
    for (const char *s = c.name; *s && n + 1 < size; ++s)
        out[n++] = *s == '.' ? dot : *s;
    out[n] = 0;
}

// Separator 0 stands before an array element's number and separator 2 before a split part's
// number; a zero byte means not set and takes the fallback.
static char dbs_sep(int i, char fallback)
{
    char c = dbs_server->properties.separators[i];
    return c ? c : fallback;
}

// Writes the DBMS columns of one request column next to each other, starting at *at, and moves *at
// behind them. Later code relies on this order, because it steps from a part to the next record.
// On failure the columns already written stay, and the caller gives up the whole dictionary.
static int map_column(const DbsDDInfoRequest *r, const DbsDDColumnRecord &c, const DbsMapLimits &l, DbsColumn *cols,
                      int *at, int capacity)
{
    char base[16];
    dbs_base_name(c, base, sizeof base);
    bool array = dbs_is_array(c);
    bool compressed = (c.flags & 0x20) || (array && l.array_mode == 1);
    // The length is what one DBMS column would have to hold before splitting: all the bytes of a
    // compressed array, one element of a plain array, or the whole column.
    int length = compressed ? c.size : array ? c.size / c.depth : c.size;
    int type = compressed ? DBS_T_RAW : dbs_map_type(c.type);
    int limit = type == DBS_T_RAW ? l.max_raw : l.max_string;
    uint16_t flag80 = (c.flags & 0x80) ? DBS_C_FLAG80 : 0;
    int first = *at;
    dbs_debug("\nmap column '%s': flag 0%o, compr %d, c_type 0%o, type 0%o, size %d.", c.name, c.flags,
              compressed ? 1 : 0, c.type, type, c.size);
    // Hands out the next free record with the fields common to all parts. Null means the reserved
    // room is used up, which the callers turn into DBS_CORRUPT_DD instead of writing behind the
    // array.
    auto next_column = [&]() -> DbsColumn * {
        if (*at >= capacity)
            return nullptr;
        DbsColumn *col = &cols[(*at)++];
        std::snprintf(col->name, sizeof col->name, "%s", c.name);
        col->type = static_cast<uint8_t>(type);
        col->row_type = static_cast<uint8_t>(dbs_map_vdb_type(c.type));
        col->digits_before = c.digits_before;
        col->digits_after = c.digits_after;
        return col;
    };
    bool binary = column_contains_binary_data(r->table, c.name) != 0;
    if (array && !compressed) {
        int element = length;
        for (int e = 1; e <= c.depth; ++e) {
            // An element is not split over several columns, so one longer than the limit ends the
            // build.
            if (element > limit) {
                dbs_exception(__FILE__, __LINE__, 65, 2, 3, "array element too long", 1, element);
                return -1;
            }
            DbsColumn *col = next_column();
            if (!col)
                return dbs_errno = DBS_CORRUPT_DD, -1;
            char name[24];
            // Elements are numbered from 1, so the base name "t$a" gives "t$a_1", "t$a_2" and so
            // on with the fallback separator.
            std::snprintf(name, sizeof name, "%s%c%d", base, dbs_sep(0, '_'), e);
            dbs_set_dbms_name(col, name);
            col->size = static_cast<uint16_t>(element);
            // For a column at offset 20 with 4-byte elements the third element starts at 20 + 2 *
            // 4 = 28.
            col->offset = static_cast<uint16_t>(c.offset + (e - 1) * element);
            col->element_type = static_cast<uint8_t>(type);
            col->depth = c.depth;
            col->element = static_cast<uint16_t>(e);
            // The first element gets 0x40 in addition to the bits that the others have, and the
            // request's 0x80 mark is carried by the first element alone.
            col->flags = e == 1 ? static_cast<uint16_t>(0x0049 | flag80) : 0x0009;
            if (binary)
                col->flags |= DBS_C_BINARY;
            if (dbs_layer_map_column(&c, col) < 0)
                return -1;
        }
    } else {
        int part_limit = type == DBS_T_ZSTRING ? limit - 3 : limit;
        // The decision uses the full limit and the cutting uses part_limit. With a limit of 100 a
        // ZSTRING of 100 bytes stays whole, while one of 101 becomes parts of 97 and 4.
        bool split = length > limit;
        int done = 0, part = 1;
        do {
            DbsColumn *col = next_column();
            if (!col)
                return dbs_errno = DBS_CORRUPT_DD, -1;
            int size = split ? std::min(length - done, part_limit) : length;
            if (split) {
                char name[24];
                std::snprintf(name, sizeof name, "%s%c%d", base, dbs_sep(2, '_'), part);
                dbs_set_dbms_name(col, name);
                col->flags = part == 1 ? static_cast<uint16_t>(0x004A | flag80) : 0x000A;
            } else {
                dbs_set_dbms_name(col, base);
                col->flags = static_cast<uint16_t>(0x0040 | flag80);
            }
            col->size = static_cast<uint16_t>(size);
            // done counts the bytes of the row covered so far, so each part begins where the one
            // before it ended.
            col->offset = static_cast<uint16_t>(c.offset + done);
            if (compressed) {
                // The column is stored as raw, so the type and length of a single element are kept
                // beside it. The comparison and the float conversion need them to walk through the
                // values.
                col->flags |= 0x0005;
                col->depth = c.depth;
                col->element_type = static_cast<uint8_t>(dbs_map_type(c.type));
                col->element = static_cast<uint16_t>(c.depth ? c.size / c.depth : c.size);
            }
            if (binary)
                col->flags |= DBS_C_BINARY;
            // The DBMS layer is shown the part with three bytes more, and the addition is taken
            // back after the call, so that the stored size again matches the bytes in the row.
            if (type == DBS_T_ZSTRING && split)
                col->size = static_cast<uint16_t>(col->size + 3);
            int rc = dbs_layer_map_column(&c, col);
            if (type == DBS_T_ZSTRING && split)
                col->size = static_cast<uint16_t>(col->size - 3);
            if (rc < 0)
                return -1;
            done += size;
            ++part;
        } while (split && done < length);
    }
    // The last part must not be marked as continued. Code that collects the parts moves to the
    // next record while the mark is set and would otherwise run into the next column.
    cols[*at - 1].flags &= static_cast<uint16_t>(~DBS_C_CONTINUED);
    for (int i = first; i < *at; ++i)
        dbs_debug("\n\tdbs column : size %d, type 0%o, flag 0%o, dept %d, el_type 0%o, element %d", cols[i].size,
                  cols[i].type, cols[i].flags, cols[i].depth, cols[i].element_type, cols[i].element);
    return 0;
}

// ---------------------------------------------------------------- names

static int dbs_name_cmp(const char *a, const char *b)
{
    // The first characters are compared as signed and the rest by strcmp, so a first byte of 0x80
    // or more sorts before the ASCII letters. The base list is sorted with this same function, and
    // search_column depends on the two agreeing.
    signed char fa = static_cast<signed char>(a[0]), fb = static_cast<signed char>(b[0]);
    if (fa != fb)
        return fa < fb ? -1 : 1;
    if (!fa)
        return 0;
    return std::strcmp(a + 1, b + 1);
}

// Binary search in base_columns, which must already be sorted by dbs_name_cmp. For a split column
// or an array the result is its first part; a null dictionary, a null name or an unknown name
// gives null.
DbsColumn *search_column(const DbsTableDD *dd, const char *name)
{
    if (!dd || !name)
        return nullptr;
    int lo = 0, hi = dd->base_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = dbs_name_cmp(name, dd->base_columns[mid]->name);
        if (c == 0)
            return dd->base_columns[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Takes the index by its place in the list, counted from 1, so n = 1 gives the first entry.
// Numbers outside the list give null, and an inactive index is returned as well, with no parts.
DbsIndex *search_index(const DbsTableDD *dd, int n)
{
    if (!dd || n < 1 || n > dd->index_count)
        return nullptr;
    return &dd->indexes[n - 1];
}

// The combined columns are in request order and not sorted, hence the linear search.
DbsCombinedColumn *search_combined(const DbsTableDD *dd, const char *name)
{
    for (int i = 0; dd && i < dd->combined_count; ++i)
        if (std::strcmp(dd->combined[i].name, name) == 0)
            return &dd->combined[i];
    return nullptr;
}

// Has three answers: 1 when duplicates are allowed, 0 when they are not, and -1 when there is no
// such index. The result cannot be used as a plain yes or no.
int is_dupl_index(const DbsTableDD *dd, int n)
{
    const DbsIndex *x = search_index(dd, n);
    return x ? (x->duplicates ? 1 : 0) : -1;
}

// The base column of request column number n (an index into the request's list).
static DbsColumn *dbs_request_base(const DbsTableDD *dd, const DbsDDInfoRequest *r, int n)
{
    // The number counts the request's columns, while base_columns is sorted by name and real
    // columns may be split, so the way from one to the other goes through the name.
    if (n < 0 || n >= r->column_count)
        return nullptr;
    return search_column(dd, r->columns[n].name);
}

// ---------------------------------------------------------------- sizes

int get_column_size(const DbsColumn *c)
{
    // Gives the length of one value. A compressed column or an array answers with a single
    // element, and a split column with the sum of its parts, so parts of 97, 97 and 56 give 250.
    if (c->flags & DBS_C_COMPRESSED)
        return c->element;
    if (c->flags & DBS_C_ARRAY)
        return c->size;
    int size = c->size;
    // The parts are neighbours in the column array, so c has to point into that array and to the
    // first part for the sum to be complete.
    for (const DbsColumn *p = c; p->flags & DBS_C_CONTINUED;) {
        ++p;
        size += p->size;
    }
    return size;
}

// The bytes that the column takes up in the row: 10 elements of 8 bytes give 80. Whole-column
// copies and comparisons use this length.
int get_base_column_size(const DbsColumn *c)
{
    int size = get_column_size(c);
    return (c->flags & DBS_C_ARRAY) && c->depth ? size * c->depth : size;
}

// Elements count from 1 and the offset is relative to the start of the column, so element 3 of
// 4-byte values is at 8. For a non-array or an element out of range it returns -1 and leaves the
// outputs as they were.
int get_array_element_detail(const DbsColumn *c, int element, int *offset, int *size)
{
    if (!(c->flags & DBS_C_ARRAY) || element < 1 || element > c->depth)
        return -1;
    int s = get_column_size(c);
    *size = s;
    *offset = (element - 1) * s;
    return 0;
}

// Keeps one entry per column by dropping continuation parts and further array elements. It writes
// a null behind the last entry, so out needs room for count + 1 pointers.
int list_base_columns(DbsColumn **out, DbsColumn *const *parts, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (parts[i]->flags & DBS_C_BASE)
            out[n++] = parts[i];
    out[n] = nullptr;
    return n;
}

// ---------------------------------------------------------------- indexes

static int dbs_column_hash_size(const DbsColumn *c)
{
    // The number of bytes each column adds to the hash size. For float types it comes from the
    // digits: 10 before and 2 after the point give (10 + 2 + 2) / 2 = 7.
    switch (c->type) {
    case DBS_T_BYTE: return 1;
    case DBS_T_SHORT: return 3;
    case DBS_T_LONG: return 5;
    case DBS_T_FLOAT: case DBS_T_DOUBLE: return (c->digits_before + c->digits_after + 2) / 2;
    case DBS_T_STRING: case DBS_T_RAW: case DBS_T_ZSTRING: return c->size;
    case DBS_T_DATE: return 4;
    case DBS_T_TIME: return 7;
    default:
        log_mesg(__FILE__, __LINE__, "Illegal Column", 0, "Illegal column type 0%o for '%s'.", c->type, c->name);
        return 0;
    }
}

static int dbs_parts_hash_size(DbsColumn *const *parts, int n)
{
    int size = 0;
    for (int i = 0; i < n; ++i)
        size += dbs_column_hash_size(parts[i]);
    return size;
}

// Replaces each column number of the index by all the DBMS columns it was mapped to. It needs the
// sorted base list, and an unknown number makes the dictionary corrupt.
static int get_keyparts(DbsTableDD *dd, const DbsDDInfoRequest *r, const DbsDDIndexRecord &x, DbsIndex *index)
{
    dbs_debug("\nGetting keyparts index %d : ", x.number);
    std::vector<DbsColumn *> parts;
    for (int k = 0; k < x.part_count; ++k) {
        DbsColumn *c = dbs_request_base(dd, r, x.parts[k]);
        if (!c)
            return dbs_errno = DBS_CORRUPT_DD, -1;
        DbsColumn *p = c;
        // Marks and collects every part of the column, from the first one to the part without the
        // continued mark.
        for (;;) {
            p->flags |= DBS_C_KEY_PART;
            if (x.number == 1)
                p->flags |= DBS_C_PRIMARY;
            parts.push_back(p);
            if (!(p->flags & DBS_C_CONTINUED))
                break;
            ++p;
        }
    }
    // The extra entry stays null, so the list can also be walked without its count.
    index->parts = dbs_dd_new<DbsColumn *>(parts.size() + 1);
    std::copy(parts.begin(), parts.end(), index->parts);
    index->part_count = static_cast<uint16_t>(parts.size());
    dbs_debug("\nget_keyparts index %d done.", x.number);
    return 0;
}

// Creates the one or two hash columns of an index and the record that describes their input. The
// index's key parts must be known already. The primary index should have been handled first, as
// its stored hash size is reused.
static int get_hashinfo(DbsTableDD *dd, DbsIndex *index, DbsColumn *cols, int *at, int capacity)
{
    auto *h = dbs_dd_new<DbsHashInfo>(1);
    h->key_hash_size = dbs_parts_hash_size(index->parts, index->part_count);
    // An index with duplicates also hashes the primary key, which tells rows with equal index
    // values apart. The two sizes are added for the hash column.
    if (index->duplicates && dd->index_count >= 1 && dd->indexes[0].number == 1) {
        DbsIndex *primary = &dd->indexes[0];
        h->primary_parts = primary->parts;
        h->primary_part_count = primary->part_count;
        // key_info holds hash information only for a hashed index, so the options are checked
        // before the cast. When nothing is stored yet the size is worked out from the parts.
        if (primary != index && get_idxopt_info(primary->options, 0) && primary->key_info)
            h->primary_hash_size = static_cast<DbsHashInfo *>(primary->key_info)->key_hash_size;
        else
            h->primary_hash_size = dbs_parts_hash_size(primary->parts, primary->part_count);
    }
    const char *prefix = dbs_server->properties.hash_prefix[0] ? dbs_server->properties.hash_prefix : "hash";
    for (int second = 0; second < 2; ++second) {
        if (second && !get_idxopt_info(index->options, 2))
            break;
        if (*at >= capacity)
            return dbs_errno = DBS_CORRUPT_DD, -1;
        DbsColumn *c = &cols[(*at)++];
        // With prefix "hash" and index 2 the columns are called "hash2" and "hash2d".
        std::snprintf(c->name, sizeof c->name, second ? "%.4s%dd" : "%.5s%d", prefix, index->number);
        c->dbms_name = c->name;
        c->type = DBS_T_RAW;
        c->size = static_cast<uint16_t>(h->key_hash_size + h->primary_hash_size);
        c->flags = second ? 0x0030 : 0x0010;
        c->element = index->number;
        if (dbs_layer_map_column(nullptr, c) < 0)
            return -1;
        (second ? h->hash_column2 : h->hash_column) = c;
        ++dd->hash_count;
    }
    // Marks the columns whose values go into a hash.
    for (int i = 0; i < index->part_count; ++i)
        index->parts[i]->flags |= DBS_C_HASH_INPUT;
    index->key_info = h;
    return 0;
}

// Lists what must be added to an index with duplicates to make its entries unique: the primary key
// parts it does not already contain. An index on (city, id) with primary key (id) adds nothing,
// while one on (city) adds id.
static void get_uniqinfo(DbsTableDD *dd, DbsIndex *index, DbsColumn *cols)
{
    auto *u = dbs_dd_new<DbsUniqueInfo>(1);
    std::vector<DbsColumn *> list;
    if (dd->index_count >= 1) {
        const DbsIndex &primary = dd->indexes[0];
        for (int i = 0; i < primary.part_count; ++i) {
            DbsColumn *p = primary.parts[i];
            bool in_this = std::find(index->parts, index->parts + index->part_count, p) != index->parts + index->part_count;
            if (!in_this)
                list.push_back(p);
        }
    }
    // The first pseudo column stands directly behind the real and hash columns, so both counts
    // must be final and the pseudo columns built before this runs.
    if ((dbs_server->properties.capabilities & 0x20) && dd->pseudo_count)
        list.push_back(&cols[dd->real_count + dd->hash_count]);
    u->columns = dbs_dd_new<DbsColumn *>(list.size() + 1);
    std::copy(list.begin(), list.end(), u->columns);
    u->count = static_cast<int32_t>(list.size());
    index->key_info = u;
}

// The pseudo columns behind the hash columns (capability bit 0x1).
static int get_pseudo_column_info(DbsTableDD *dd, DbsColumn *cols, int *at, int capacity)
{
    // Counting starts again from zero, because a dictionary copy arrives here with the count of
    // its original.
    dd->pseudo_count = 0;
    uint32_t cap = dbs_server->properties.capabilities;
    if (!(cap & 0x1))
        return 0;
    for (int k = 0; k < 2; ++k) {
        if (!(cap & (k == 0 ? 0x2 : 0x4)))
            continue;
        if (*at >= capacity)
            return dbs_errno = DBS_CORRUPT_DD, -1;
        DbsColumn *c = &cols[(*at)++];
        // A name from the driver's properties has priority over the built-in one.
        const char *name = dbs_server->properties.pseudo_names[k];
        std::snprintf(c->name, sizeof c->name, "%s", name[0] ? name : (k == 0 ? "rowid" : "seq"));
        c->dbms_name = c->name;
        c->type = k == 0 ? DBS_T_ROWID : DBS_T_SEQ;
        c->size = k == 0 ? (dbs_server->properties.pseudo_size ? dbs_server->properties.pseudo_size : 4) : 4;
        c->flags = DBS_C_PSEUDO;
        ++dd->pseudo_count;
    }
    return 0;
}

// Hash columns, unique information and pseudo columns behind the real columns.
static int dbs_build_behind_real(DbsTableDD *dd, DbsColumn *cols, int capacity)
{
    // The order matters. The hash columns come straight behind the real ones, then the pseudo
    // columns, and only after that the unique information, which points at a pseudo column by its
    // position. It serves both a new build and the copies made by dbms_dup_dd.
    int at = dd->real_count;
    dd->hash_count = 0;
    bool audit = dbs_is_audit_server();
    if (!audit) {
        for (int i = 0; i < dd->index_count; ++i) {
            DbsIndex *x = &dd->indexes[i];
            // An inactive index has no parts, so there is nothing to hash.
            if (!x->status)
                continue;
            if (get_idxopt_info(x->options, 0)) {
                if (get_hashinfo(dd, x, cols, &at, capacity) < 0)
                    return -1;
            }
        }
    }
    dd->pseudo_count = 0;
    if (!audit && get_pseudo_column_info(dd, cols, &at, capacity) < 0)
        return -1;
    uint32_t cap = dbs_server->properties.capabilities;
    // Bit 0x40 asks for unique information. Hashed indexes are left out, because their key_info
    // already points to the hash record.
    if (!audit && (cap & 0x40)) {
        for (int i = 0; i < dd->index_count; ++i) {
            DbsIndex *x = &dd->indexes[i];
            if (x->status && x->duplicates && !get_idxopt_info(x->options, 0))
                get_uniqinfo(dd, x, cols);
        }
    }
    dd->column_count = static_cast<uint16_t>(dd->real_count + dd->hash_count + dd->pseudo_count);
    return 0;
}

// An inactive index still gets its entry with number and options, so the places in the list stay
// in step with the request; status 0 and an empty part list mark it.
static int get_index_info(DbsTableDD *dd, const DbsDDInfoRequest *r, const DbsStorageInfo &st)
{
    dbs_debug("\nGetting index info (%d indexes).", r->index_count);
    bool audit = dbs_is_audit_server();
    // On an audit server the options stay 0, so its indexes do not count as hashed.
    if (!audit)
        dd->table_options = st.words[1];
    dd->index_count = r->index_count;
    dd->indexes = dbs_dd_new<DbsIndex>(r->index_count + 1u);
    for (int i = 0; i < r->index_count; ++i) {
        const DbsDDIndexRecord &x = r->indexes[i];
        DbsIndex *index = &dd->indexes[i];
        index->number = x.number;
        index->duplicates = x.duplicates;
        if (!audit)
            index->options = dbs_index_option_word(st, x.number);
        if (!x.active)
            continue;
        index->status = 1;
        if (get_keyparts(dd, r, x, index) < 0)
            return -1;
    }
    dbs_debug("\nget_index_info done.");
    return 0;
}

// ---------------------------------------------------------------- the other records

static int get_combined_info(DbsTableDD *dd, const DbsDDInfoRequest *r)
{
    // Builds the combined columns, each as a list of pointers to the base columns of its parts.
    // The reference code looks them up later, so this must come before it.
    dd->combined_count = r->combined_count;
    dd->combined = dbs_dd_new<DbsCombinedColumn>(r->combined_count + 1u);
    for (int i = 0; i < r->combined_count; ++i) {
        const DbsDDCombinedRecord &m = r->combined[i];
        DbsCombinedColumn &c = dd->combined[i];
        std::snprintf(c.name, sizeof c.name, "%s", m.name);
        c.part_count = m.part_count;
        c.parts = dbs_dd_new<DbsColumn *>(m.part_count + 1u);
        for (int k = 0; k < m.part_count; ++k) {
            c.parts[k] = dbs_request_base(dd, r, m.parts[k]);
            if (!c.parts[k]) {
                dbs_errno = DBS_CORRUPT_DD;
                dbs_new_message(__FILE__, __LINE__, "get_combined_info");
                dbs_mesg("\nColumn '%s' [%d] in table '%s' not found.", m.name, k, dd->table);
                dbs_mesg("\nError %d in combined info : [%d, %d, %d] ", dbs_errno, i, k, m.parts[k]);
                dbs_flush_message(__FILE__, __LINE__);
                // The error is set again after the messages, so the caller gets this code whatever
                // the message calls did to it.
                dbs_errno = DBS_CORRUPT_DD;
                return -1;
            }
        }
    }
    return 0;
}

// The relations come as a flat list of words: the number of relations, then for each one its
// length and that many column numbers. The words 2, 2, 0, 1, 1, 4 describe the relations {0, 1}
// and {4}. Without any, srv_row_changed_and_merge_rows checks each column for itself.
static int get_relation_info(DbsTableDD *dd, const DbsDDInfoRequest *r)
{
    if (dbs_is_audit_server())
        return 0;
    if (r->relation_words == 0) {
        dbs_debug("\nNo relations specified.");
        return 0;
    }
    const uint16_t *w = r->relations;
    int count = w[0];
    dbs_debug("\nRelations : %d ", count);
    dd->relations = dbs_dd_new<DbsColumnRelation>(static_cast<size_t>(count) + 1);
    dd->relation_count = static_cast<uint16_t>(count);
    int at = 1;
    for (int i = 0; i < count; ++i) {
        // at runs through the whole list, over all relations, and stands on the next length when a
        // relation is finished.
        int n = w[at++];
        dd->relations[i].count = n;
        dd->relations[i].columns = dbs_dd_new<DbsColumn *>(static_cast<size_t>(n) + 1);
        for (int k = 0; k < n; ++k) {
            int number = w[at++];
            dbs_debug("{%d}", number);
            DbsColumn *c = dbs_request_base(dd, r, number);
            if (!c) {
                dbs_errno = DBS_CORRUPT_DD;
                dbs_new_message(__FILE__, __LINE__, "get_relation_info");
                dbs_mesg("\nError %d in relation info : [%d, %d, %d] ", dbs_errno, i, k, number);
                dbs_flush_message(__FILE__, __LINE__);
                dbs_errno = DBS_CORRUPT_DD;
                return -1;
            }
            dd->relations[i].columns[k] = c;
        }
    }
    return 0;
}

// Collects the base columns of a float type. With client format 2 or on an audit server the list
// stays null and the count 0.
static void get_float_conversion_info(DbsTableDD *dd)
{
    if (dbs_is_audit_server() || !dbs_server || dbs_server->client_float_format == 2)
        return;
    std::vector<DbsColumn *> list;
    for (int i = 0; i < dd->base_count; ++i)
        if (dd->base_columns[i]->type == DBS_T_FLOAT || dd->base_columns[i]->type == DBS_T_DOUBLE)
            list.push_back(dd->base_columns[i]);
    dd->float_columns = dbs_dd_new<DbsColumn *>(list.size() + 1);
    std::copy(list.begin(), list.end(), dd->float_columns);
    dd->float_count = static_cast<uint16_t>(list.size());
}

// The low byte of the flags is the mode. The two counter columns are looked up in any case, so
// their pointers may be null when the mode is 0; with another mode a missing one ends the build.
static int get_reference_info(DbsTableDD *dd, const DbsDDInfoRequest *r)
{
    dd->reference_mode = static_cast<uint8_t>(r->reference_flags & 0xff);
    dd->refcntu = search_column(dd, "Refcntu");
    dd->refcntd = search_column(dd, "Refcntd");
    // Only a table whose deletes or key changes its counters guard needs
    // them; a table that only references others writes none of its own.
    if (dd->reference_mode == 0)
        return 0;
    for (const char *name : {"Refcntu", "Refcntd"})
        if (!search_column(dd, name)) {
            log_mesg(__FILE__, __LINE__, "Reference", 0, "\nReference column %s not found table '%s', mode %d.", name,
                     dd->table, dd->reference_mode);
            dbs_errno = DBS_CORRUPT_DD;
            return -1;
        }
    return 0;
}

// This table's own column of a reference, named "table.column" (or the
// column alone): a base column, else a combined column, which stands for its
// part when it has one (kind 1) and for all its parts otherwise (kind 2).
static int dbs_reference_column(DbsTableDD *dd, const char *full, void **column, uint8_t *kind)
{
    // Only the part behind the dot is used: "abc.item" and "item" both look for "item".
    const char *dot = std::strchr(full, '.');
    const char *name = dot ? dot + 1 : full;
    if (DbsColumn *c = search_column(dd, name)) {
        *column = c;
        *kind = 1;
        return 0;
    }
    // A combined column without parts is treated as not found.
    if (DbsCombinedColumn *m = search_combined(dd, name); m && m->part_count > 0) {
        if (m->part_count == 1) {
            *column = m->parts[0];
            *kind = 1;
        } else {
            *column = m;
            *kind = 2;
        }
        return 0;
    }
    log_mesg(__FILE__, __LINE__, "Corrupt DD", 0, "Column %s not found for dd %s", name, dd->key);
    return dbs_errno = DBS_CORRUPT_DD, -1;
}

static int get_reference_nodes(DbsTableDD *dd, const DbsDDInfoRequest *r)
{
    // Tables referencing this one (item 7: the referencing column
    // "table.column" and the reference's modes); the driver follows those
    // whose rows a delete or key change cascades to, nullifies or checks.
    dd->to_count = r->reference_count;
    dd->to_refs = dbs_dd_new<DbsToReference>(r->reference_count + 1u);
    // The referencing tables point at this table's key. A primary key of one part is stored as
    // that column with kind 1; otherwise the combined column "_index1" stands for it with kind 2,
    // so the combined columns must exist by now.
    const DbsIndex *primary = search_index(dd, 1);
    for (int i = 0; i < r->reference_count; ++i) {
        DbsToReference &t = dd->to_refs[i];
        t.table = dbs_dd_strsave(r->references[i].table);
        t.flags = r->references[i].mode;
        if (primary && primary->part_count == 1) {
            t.key_column = primary->parts[0];
            t.kind = 1;
        } else if (DbsCombinedColumn *c = search_combined(dd, "_index1")) {
            t.key_column = c;
            t.kind = 2;
        } else {
            dbs_errno = DBS_CORRUPT_DD;
            return -1;
        }
    }
    // References from this table (item 8: this table's column, the
    // referenced key "table.column" and the modes): the parent checks and
    // the parents' reference counters follow them.
    dd->from_count = r->counter_count;
    dd->from_refs = dbs_dd_new<DbsFromReference>(r->counter_count + 1u);
    for (int i = 0; i < r->counter_count; ++i) {
        DbsFromReference &f = dd->from_refs[i];
        f.referenced = dbs_dd_strsave(r->counters[i].second);
        f.flags = r->counters[i].value;
        // The request field called table holds the name of this table's own column here, and
        // second holds the referenced key.
        if (dbs_reference_column(dd, r->counters[i].table, &f.column, &f.kind) < 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- float formats

void dbs_convert_flt_col(const DbsColumn *c, unsigned char *row, int from, int to)
{
    // Array elements lie one after the other in the row, whether compressed or not, so one base
    // column and its depth are enough to reach all values. Each value is converted in place.
    int type = (c->flags & DBS_C_COMPRESSED) ? c->element_type : c->type;
    int element = type == DBS_T_FLOAT ? 4 : 8;
    int n = (c->flags & DBS_C_ARRAY) && c->depth ? c->depth : 1;
    for (int i = 0; i < n; ++i) {
        unsigned char *p = row + c->offset + i * element;
        if (type == DBS_T_FLOAT)
            al_convert_float(p, from, to);
        else
            al_convert_double(p, from, to);
    }
}

static void dbs_convert_list(const DbsTableDD *dd, const uint16_t *list, unsigned char *row, int from, int to)
{
    // The entries are places in base_columns and 0xFFFF ends the list. A null list, as in a
    // dictionary built when no conversion was needed, does nothing.
    for (int i = 0; list && list[i] != 0xFFFF; ++i)
        if (list[i] < dd->base_count)
            dbs_convert_flt_col(dd->base_columns[list[i]], row, from, to);
}

// Converts the float columns of the primary key, while dbs_convert_flt_rest takes the others. For
// a full row both have to be called, and calling one twice would convert its values twice.
void dbs_convert_flt_key(const DbsTableDD *dd, unsigned char *row, int from, int to)
{
    dbs_convert_list(dd, dd->float_key_list, row, from, to);
}

void dbs_convert_flt_rest(const DbsTableDD *dd, unsigned char *row, int from, int to)
{
    dbs_convert_list(dd, dd->float_rest_list, row, from, to);
}

// ---------------------------------------------------------------- building

static void dbs_get_storage(DbsSession *session, DbsDDInfoRequest *r, DbsStorageInfo *st)
{
    // The words are cleared first, so without a storage function every option and the refresh time
    // read as 0.
    std::memset(st, 0, sizeof *st);
    if (auto f = dbs_server->functions.get_dd_storage)
        f(session, r, st);
}

// Finds the physical company behind the logical one and then all logical companies that share it.
// dbs_dd_duplicate uses that list to make a dictionary for each.
void dbs_fill_company_data(DbsTableDD *dd, int logical)
{
    char lower[9];
    std::snprintf(lower, sizeof lower, "%s", dd->table);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    CompnrMapping *m = compnrGetCompnrData(lower);
    dd->logical_company = static_cast<int16_t>(logical);
    dd->physical_company = static_cast<int16_t>(compnrLogicToPhysic(m, logical));
    // The list has room for 1000 entries, one for each company from 0 to 999.
    int16_t list[1000];
    int n = compnrGetLogicCompnrs(m, dd->physical_company, list, 1000);
    dd->logical_count = static_cast<int16_t>(n);
    dd->logical_companies = dbs_dd_new<int16_t>(static_cast<size_t>(n) + 1);
    std::copy(list, list + n, dd->logical_companies);
}

// Counts first and fills afterwards, since the list is allocated at its final size. Name lookups
// work only once the list has been sorted here.
static int dbs_build_base_list(DbsTableDD *dd)
{
    int n = 0;
    for (int i = 0; i < dd->real_count; ++i)
        n += (dd->columns[i].flags & DBS_C_BASE) ? 1 : 0;
    dd->base_columns = dbs_dd_new<DbsColumn *>(static_cast<size_t>(n) + 1);
    int k = 0;
    for (int i = 0; i < dd->real_count; ++i)
        if (dd->columns[i].flags & DBS_C_BASE)
            dd->base_columns[k++] = &dd->columns[i];
    std::stable_sort(dd->base_columns, dd->base_columns + n,
                     [](const DbsColumn *a, const DbsColumn *b) { return dbs_name_cmp(a->name, b->name) < 0; });
    dd->base_count = static_cast<uint16_t>(n);
    return 0;
}

static int dbs_layer_handle_ddinfo(DbsSession *session, DbsTableDD *dd, DbsStorageInfo *st)
{
    // A missing function counts as success.
    auto f = dbs_server->functions.handle_ddinfo;
    return f ? f(session, dd, st) : 0;
}

// Writes the places of the float columns into two lists, one for the primary key and one for the
// rest. The key parts must be marked before this, or the key columns would end up in the second
// list.
void dbs_make_convert_flt(DbsTableDD *dd)
{
    std::vector<uint16_t> key, rest;
    for (int i = 0; i < dd->base_count; ++i) {
        const DbsColumn *c = dd->base_columns[i];
        int t = (c->flags & DBS_C_COMPRESSED) ? c->element_type : c->type;
        if (t != DBS_T_FLOAT && t != DBS_T_DOUBLE)
            continue;
        ((c->flags & DBS_C_PRIMARY) ? key : rest).push_back(static_cast<uint16_t>(i));
    }
    key.push_back(0xFFFF);
    rest.push_back(0xFFFF);
    dd->float_key_list = dbs_dd_new<uint16_t>(key.size());
    std::copy(key.begin(), key.end(), dd->float_key_list);
    dd->float_rest_list = dbs_dd_new<uint16_t>(rest.size());
    std::copy(rest.begin(), rest.end(), dd->float_rest_list);
}

static DbsTableDD *dbs_build(DbsSession *session, DbsDDInfoRequest *r, DbsTableDD *dd)
{
    // The steps below build on each other: column count and compression, the real columns, the
    // sorted base list, the indexes, then the columns behind the real ones, and finally the
    // records that search for columns by name. A null result leaves a partly filled dd, which
    // dbs_handle_ddinfo unlinks.
    DbsMapLimits l = dbs_limits();
    // The company mapping and storage information belong to the lower-case name.
    bool upper = std::isupper(static_cast<unsigned char>(dd->table[0])) != 0;
    if (upper)
        dd->table[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(dd->table[0])));
    dbs_fill_company_data(dd, r->company);
    DbsStorageInfo st;
    char request_name[9];
    // The request's table name is replaced just for the storage question and put back afterwards,
    // because map_column reads it later on.
    std::memcpy(request_name, r->table, sizeof request_name);
    std::memcpy(r->table, dd->table, sizeof r->table);
    dbs_get_storage(session, r, &st);
    std::memcpy(r->table, request_name, sizeof r->table);
    // dbs_compare_dd compares this time with the current one to see whether the dictionary is out
    // of date.
    dd->refresh_time = st.words[66];
    if (upper)
        dd->table[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(dd->table[0])));

    int real, hash, pseudo;
    int total = get_no_columns(r, l, &real, &hash, &pseudo, st);
    dbs_debug("\nNumber of columns : %d ", total);
    // The compression sets marks in the request and lowers total, so the number of real columns
    // has to be worked out again from it.
    if (total > l.max_columns) {
        if (assign_array_compression(r, l, &total, hash, pseudo, dd->table) < 0)
            return nullptr;
        real = total - hash - pseudo;
    }
    // Room for what the mapping writes: compressed arrays are split by the
    // raw limit, which the count above already used.
    int capacity = 0;
    for (int i = 0; i < r->column_count; ++i)
        capacity += dbs_mapped_columns_of(r->columns[i], l);
    // Taking the larger count and adding the hash and pseudo columns keeps room for everything
    // that is written behind the real columns.
    capacity = std::max(capacity, real) + hash + pseudo;
    dbs_debug("\nGetting real column info (%d columns).", capacity);
    dd->columns = dbs_dd_new<DbsColumn>(static_cast<size_t>(capacity) + 1);
    int at = 0;
    for (int i = 0; i < r->column_count; ++i)
        if (map_column(r, r->columns[i], l, dd->columns, &at, capacity) < 0)
            return nullptr;
    // at is the number of columns actually written, which may be smaller than the reserved
    // capacity. The hash columns start at this place.
    dd->real_count = static_cast<uint16_t>(at);
    // Must come before the indexes, whose column numbers are resolved by a search in this list.
    dbs_build_base_list(dd);
    if (get_index_info(dd, r, st) < 0)
        return nullptr;
    if (dbs_build_behind_real(dd, dd->columns, capacity) < 0)
        return nullptr;
    if (dd->real_count) {
        const DbsColumn &last = dd->columns[dd->real_count - 1];
        // The row ends where the farthest column ends, and that need not be the last one. A column
        // at offset 10 with size 20 gives 30 even if the last one ends at 10.
        dd->row_length = static_cast<uint16_t>(last.offset + last.size);
        for (int i = 0; i < dd->real_count; ++i)
            dd->row_length = std::max<uint16_t>(dd->row_length,
                                                static_cast<uint16_t>(dd->columns[i].offset + dd->columns[i].size));
    }
    if (get_combined_info(dd, r) < 0 || get_relation_info(dd, r) < 0)
        return nullptr;
    get_float_conversion_info(dd);
    if (get_reference_info(dd, r) < 0 || get_reference_nodes(dd, r) < 0)
        return nullptr;
    if (dbs_convert_flt_necessary())
        dbs_make_convert_flt(dd);
    // The DBMS layer names the physical table after the table code: a new
    // layout lives in the table of the lower-case name (the upper-case
    // letter only tells the two dictionaries apart).
    if (upper)
        dd->table[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(dd->table[0])));
    int completed = dbs_layer_handle_ddinfo(session, dd, &st);
    if (upper)
        dd->table[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(dd->table[0])));
    // A failure of the DBMS layer that left no error code is reported as DBS_ILLEGAL_STATE, so
    // that the caller never sees a failure with error 0.
    if (completed < 0) {
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return nullptr;
    }
    if (log_level & DBSLOG_DICT)
        dbs_log_dict(dd);
    dbs_debug("\ndbs_handle_ddinfo done.");
    return dd;
}

// Builds and registers a table's dictionary, then makes the copies for the companies that share
// it. Any failure after the link unlinks the record again; its memory stays in the server's group
// until that is released.
DbsTableDD *dbs_handle_ddinfo(DbsSession *session, DbsDDInfoRequest *r)
{
    if (!dbs_server)
        return dbs_errno = DBS_ILLEGAL_STATE, nullptr;
    dbs_debug("\nHandle DD of '%s' compnr %03d.", r->table, r->company);
    // Longer names would be cut in the key and larger companies would lose a digit, so different
    // tables could end up under one key.
    if (std::strlen(r->table) > 8 || r->company > 999) {
        dbs_errno = DBS_CORRUPT_DD;
        return nullptr;
    }
    auto *dd = dbs_dd_new<DbsTableDD>(1);
    dd->mal_id = dbs_dd_mal_id();
    std::memcpy(dd->table, r->table, sizeof dd->table);
    dbs_dd_make_key(dd->key, r->table, r->company);
    // Linked before it is built, so a lookup of the same table during the build reaches this
    // record.
    dbs_dd_link(dd);
    dd->physical_name = dd->table;
    if (!dbs_build(session, r, dd)) {
        dbs_dd_unlink(dd);
        if (!dbs_errno)
            dbs_errno = DBS_CORRUPT_DD;
        return nullptr;
    }
    if (dbs_dd_duplicate(dd) < 0) {
        dbs_dd_unlink(dd);
        return nullptr;
    }
    if (dbs_validate_roles(dd) < 0) {
        dbs_dd_unlink(dd);
        dbs_errno = 217;
        return nullptr;
    }
    // A name with an upper-case first letter is a new layout of the table:
    // the stored one must not be found again. Other builds are shared.
    if (std::isupper(static_cast<unsigned char>(dd->table[0]))) {
        char lower[9];
        std::snprintf(lower, sizeof lower, "%s", dd->table);
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        dbsShmInvalidateDbsDD(lower);
    } else {
        // Saving the dictionary for others is optional: an error there must not turn this finished
        // build into a failure, so the earlier error code is put back.
        int32_t saved = dbs_errno;
        dbsShmSaveDbsDD(dd);
        dbs_errno = saved;
    }
    return dd;
}

// ---------------------------------------------------------------- copies

int dbms_dup_dd(DbsTableDD *old_dd, DbsTableDD *dd)
{
    // The copy gets index records of its own, because the options may differ per company. The part
    // lists they point to are still those of the original until the columns are rebuilt below.
    dd->indexes = dbs_dd_new<DbsIndex>(old_dd->index_count + 1u);
    std::copy(old_dd->indexes, old_dd->indexes + old_dd->index_count, dd->indexes);
    DbsStorageInfo st;
    DbsDDInfoRequest r = {};
    // A request with just the name, the company and the number of indexes is enough for the
    // storage question.
    std::snprintf(r.table, sizeof r.table, "%s", dd->table);
    r.table[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r.table[0])));
    r.company = static_cast<uint16_t>(dd->physical_company);
    r.index_count = dd->index_count;
    dbs_get_storage(nullptr, &r, &st);
    dd->refresh_time = st.words[66];
    dd->table_options = st.words[1];
    bool change = false;
    int hash = 0;
    for (int i = 0; i < dd->index_count; ++i) {
        DbsIndex &x = dd->indexes[i];
        const DbsIndex &o = old_dd->indexes[i];
        x.options = dbs_index_option_word(st, x.number);
        bool hashed = x.status && get_idxopt_info(x.options, 0);
        bool was = o.status && get_idxopt_info(o.options, 0);
        // Notes a change when an index became hashed, stopped being hashed or has another number
        // of hash columns. The hash columns stand between real and pseudo columns, so any of these
        // moves what is behind them.
        if (hashed) {
            int n = get_idxopt_info(x.options, 3);
            hash += n;
            if (!was || get_idxopt_info(o.options, 3) != n)
                change = true;
        } else if (was) {
            change = true;
        }
    }
    int total = dd->real_count + hash + dd->pseudo_count;
    // With the same hash layout the copy goes on using the column array of the original; otherwise
    // it gets its own.
    if (change || total != old_dd->column_count) {
        int capacity = total;
        DbsColumn *cols = dbs_dd_new<DbsColumn>(static_cast<size_t>(capacity) + 1);
        std::copy(old_dd->columns, old_dd->columns + old_dd->real_count, cols);
        // The copied dbms_name still points into the old record, so it is set to the same field of
        // the new one.
        for (int i = 0; i < dd->real_count; ++i)
            if (old_dd->columns[i].dbms_name == old_dd->columns[i].name)
                cols[i].dbms_name = cols[i].name;
            else
                cols[i].dbms_name = cols[i].dbms_name_buf;
        // Moves a pointer to the same position in the new array: the fifth old column becomes the
        // fifth new one. Null stays null.
        auto repoint = [&](DbsColumn *c) { return c ? cols + (c - old_dd->columns) : nullptr; };
        for (int i = 0; i < dd->index_count; ++i) {
            DbsIndex &x = dd->indexes[i];
            DbsColumn **parts = dbs_dd_new<DbsColumn *>(x.part_count + 1u);
            for (int k = 0; k < x.part_count; ++k)
                parts[k] = repoint(x.parts[k]);
            x.parts = parts;
            // The old record describes the columns of the original, so it is dropped here and
            // dbs_build_behind_real makes a new one where the index needs it.
            x.key_info = nullptr;
        }
        DbsColumn **base = dbs_dd_new<DbsColumn *>(dd->base_count + 1u);
        for (int i = 0; i < dd->base_count; ++i)
            base[i] = repoint(old_dd->base_columns[i]);
        dd->base_columns = base;
        dd->refcntd = repoint(old_dd->refcntd);
        dd->refcntu = repoint(old_dd->refcntu);
        dd->columns = cols;
        if (dbs_build_behind_real(dd, cols, capacity) < 0)
            return -1;
    } else {
        dd->hash_count = old_dd->hash_count;
    }
    DbsStorageInfo copy = st;
    return dbs_layer_handle_ddinfo(nullptr, dd, &copy) < 0 ? -1 : 0;
}

// Starts from a plain copy of the record and replaces what depends on the company. Lists that do
// not depend on it are shared with the original, which works because both live in the same memory
// group.
DbsTableDD *get_copy_dd(DbsTableDD *dd, int company)
{
    dbs_debug("\nDuplicating '%s' to compnr %03d.", dd->key, company);
    auto *copy = dbs_dd_new<DbsTableDD>(1);
    *copy = *dd;
    // A copy starts without attachments or state, so its references are checked again for its own
    // company.
    copy->attached = nullptr;
    copy->state = 0;
    copy->logical_company = static_cast<int16_t>(company);
    char lower[9];
    std::snprintf(lower, sizeof lower, "%s", dd->table);
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    CompnrMapping *m = compnrGetCompnrData(lower);
    copy->physical_company = static_cast<int16_t>(compnrLogicToPhysic(m, company));
    int16_t list[1000];
    int n = compnrGetLogicCompnrs(m, copy->physical_company, list, 1000);
    copy->logical_count = static_cast<int16_t>(n);
    copy->logical_companies = dbs_dd_new<int16_t>(static_cast<size_t>(n) + 1);
    std::copy(list, list + n, copy->logical_companies);
    dbs_dd_make_key(copy->key, dd->table, company);
    // Runs before the copy is linked, so a failed one cannot be found by a lookup.
    if (dbms_dup_dd(dd, copy) < 0) {
        dbs_debug("\nDuplication error %d.", dbs_errno);
        return nullptr;
    }
    copy->copy_word = 0;
    copy->hash_link = nullptr;
    dbs_dd_link(copy);
    dbs_debug("\nDuplication done.");
    return copy;
}

// Makes the dictionaries for the physical company and the logical ones that share it. Companies
// already in the hash are skipped, which also skips dd itself once it is linked. The first failing
// copy stops the loop, and those made before it remain.
int dbs_dd_duplicate(DbsTableDD *dd)
{
    std::vector<int> companies;
    companies.push_back(dd->physical_company);
    for (int i = 0; i < dd->logical_count; ++i)
        companies.push_back(dd->logical_companies[i]);
    for (int c : companies) {
        if (c < 0 || c > 999 || dbs_dd_lookup(dd->table, c))
            continue;
        if (!get_copy_dd(dd, c))
            return -1;
    }
    return 0;
}

// Tries the cheapest source first: the hash, then shared memory, then a copy from another
// company's dictionary of the same table. If none has it, the error is DBS_DD_NOT_FOUND, the value
// for which the reply writers add the list of missing tables.
DbsTableDD *search_or_create_dd(const char *table, int company)
{
    if (!table || std::strlen(table) > 8 || company < 0 || company > 999) {
        dbs_exception(__FILE__, __LINE__, 64, 2, 3, table ? table : "", 1, company);
        return nullptr;
    }
    if (DbsTableDD *dd = dbs_dd_lookup(table, company))
        return dd;
    if (DbsTableDD *dd = dbsShmGetDbsDD(table, company)) {
        // The result is not tested: the wanted dictionary is there even if a copy for another
        // company could not be made.
        dbs_dd_duplicate(dd);
        return dd;
    }
    dbs_debug("\nSearching for DD with other compnr: ");
    if (dd_hash_made)
        for (DbsTableDD *b : dd_buckets)
            for (DbsTableDD *d = b; d; d = d->hash_link)
                if (std::strncmp(d->table, table, 8) == 0) {
                    dbs_debug("found: '%s'; copying: ", d->key);
                    // get_copy_dd links the copy into the chains being walked here, so the loops
                    // are left at once, with the copy or with null.
                    DbsTableDD *copy = get_copy_dd(d, company);
                    dbs_debug(copy ? "dd '%s' created." : "Error during copy.", copy ? copy->key : "");
                    if (!copy && !dbs_errno)
                        dbs_errno = DBS_CORRUPT_DD;
                    return copy;
                }
    dbs_debug("not found");
    dbs_errno = DBS_DD_NOT_FOUND;
    return nullptr;
}

// ---------------------------------------------------------------- search keys

static std::vector<DbsColumn *> dbs_index_bases(const DbsIndex *x)
{
    // Continuation parts are left out, so the list matches what callers give as columns, one entry
    // for each.
    std::vector<DbsColumn *> v;
    for (int i = 0; i < x->part_count; ++i)
        if (x->parts[i]->flags & DBS_C_BASE)
            v.push_back(x->parts[i]);
    return v;
}

// Says how well the given columns match the start of the index. For an index (a, b, c): a, b, c
// gives 1, or 2 with duplicates; a, b gives 3, as all given columns are used; a, d gives 4, as
// only a fits; and b alone gives 5.
int get_index_mode(const DbsIndex *x, DbsColumn *const *columns, int n)
{
    std::vector<DbsColumn *> bases = dbs_index_bases(x);
    int m = 0;
    // The comparison is by pointer, so the columns must come from the same dictionary as the
    // index.
    while (m < static_cast<int>(bases.size()) && m < n && bases[static_cast<size_t>(m)] == columns[m])
        ++m;
    if (m == 0)
        return 5;
    if (m == static_cast<int>(bases.size()))
        return x->duplicates ? 2 : 1;
    return m == n ? 3 : 4;
}

// Picks the index that fits the null-terminated column list best, where a lower mode is better.
// The modes mean the same as in get_index_mode, and for a full match *matched is the number of
// given columns.
int get_srch_key(const DbsTableDD *dd, DbsColumn *const *columns, int *mode, int *matched, DbsIndex **index)
{
    int n = 0;
    while (columns && columns[n])
        ++n;
    *mode = 5;
    *matched = 0;
    *index = nullptr;
    for (int i = 0; i < dd->index_count; ++i) {
        DbsIndex *x = &dd->indexes[i];
        // While nothing has matched, index 1 is offered as the fallback together with mode 5.
        if (*mode == 5 && x->number == 1)
            *index = x;
        std::vector<DbsColumn *> bases = dbs_index_bases(x);
        int m = 0;
        while (m < static_cast<int>(bases.size()) && m < n && bases[static_cast<size_t>(m)] == columns[m])
            ++m;
        if (m == 0)
            continue;
        int this_mode;
        if (m < static_cast<int>(bases.size()))
            this_mode = m == n ? 3 : 4;
        else if (x->duplicates)
            this_mode = 2, m = n;
        else {
            *mode = 1;
            *matched = n;
            *index = x;
            // A unique index matched in full outranks the rest. The loop still goes on, so a later
            // unique match takes the place of this one, but weaker matches are skipped below.
            continue;
        }
        if (*mode == 1)
            continue;
        // With equal modes 3 or 4 the index that matches more columns wins; between two full
        // matches with duplicates the first one stays.
        if (this_mode < *mode || (this_mode == *mode && (this_mode == 3 || this_mode == 4) && m > *matched)) {
            *mode = this_mode;
            *matched = m;
            *index = x;
        }
    }
    if (*mode == 5 && !*index)
        *index = const_cast<DbsIndex *>(search_index(dd, 1));
    return 0;
}

// ---------------------------------------------------------------- comparing

static int32_t be_get(const unsigned char *p, int n)
{
    // Reads the highest byte first, whatever the byte order of the machine. Two bytes get their
    // sign extended, so FF FE becomes -2 and not 65534.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    if (n == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

static int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

static int dbs_cmp_one(int type, const unsigned char *a, const unsigned char *b, int size)
{
    switch (type) {
    case DBS_T_BYTE: return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0;
    case DBS_T_SHORT: { int x = be_get(a, 2), y = be_get(b, 2); return x < y ? -1 : x > y ? 1 : 0; }
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: {
        int32_t x = be_get(a, 4), y = be_get(b, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case DBS_T_FLOAT: {
        // memcpy is used because values in a row need not be aligned for their type. Floats are
        // read in the machine's own format.
        float x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case DBS_T_DOUBLE: {
        double x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case DBS_T_STRING: case DBS_T_ZSTRING: {
        int c = std::memcmp(a, b, static_cast<size_t>(size));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default:
        log_mesg(__FILE__, __LINE__, "_compare_cols", 0, "unknown type in compare cols 0%o\n", type);
        return 0;
    }
}

static int dbs_part_bytes(const DbsColumn *c)
{
    return (c->flags & DBS_C_ARRAY) && !(c->flags & DBS_C_COMPRESSED) ? c->size : c->size;
}

// Both inputs are packed: the values follow each other without gaps, so a long behind a short
// starts at byte 2. The column offsets are not used, and the first difference decides, which makes
// the order of the parts the sort order.
int dbs_compare_cols(const unsigned char *a, const unsigned char *b, DbsColumn *const *parts, int count)
{
    for (int i = 0; i < count; ++i) {
        const DbsColumn *c = parts[i];
        int size = dbs_part_bytes(c);
        int r = dbs_cmp_one(c->type, a, b, size);
        if (r)
            return r;
        a += size;
        b += size;
    }
    return 0;
}

// Expects two keys in the packed form that dbs_extract_key writes for this same index.
int dbs_compare_key(const unsigned char *a, const unsigned char *b, const DbsIndex *x)
{
    return dbs_compare_cols(a, b, x->parts, x->part_count);
}

// Indexed by the digits behind the point: the first table is one unit of the last digit, the
// second half a unit.
static const double double_tolerance[10] = {1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
static const double half_precision[10] = {0.5, 5e-2, 5e-3, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9, 5e-10};

// Bit 0x10 reduces the result for integer types to 0 or 1, and bit 0x20 lets floats be equal
// within their digits. Bad digits or types give -2, which callers that test for nonzero see as a
// difference.
int dbs_data_compare(int mode, const unsigned char *a, const unsigned char *b, int type, int size, int digits)
{
    switch (type) {
    case DBS_T_BYTE: case DBS_T_SHORT: case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: {
        int r = dbs_cmp_one(type, a, b, size);
        return (mode & 0x10) ? (r != 0) : r;
    }
    case DBS_T_FLOAT: case DBS_T_DOUBLE: {
        // The range must be checked first, because digits is the index into the two tables of ten
        // entries.
        if (digits > 9 || digits < 0) {
            dbs_exception(__FILE__, __LINE__, 64, 1, 1, digits);
            return -2;
        }
        if (std::memcmp(a, b, type == DBS_T_FLOAT ? 4 : 8) == 0)
            return 0;
        double x, y;
        if (type == DBS_T_FLOAT) {
            float fx, fy;
            std::memcpy(&fx, a, 4);
            std::memcpy(&fy, b, 4);
            x = fx, y = fy;
        } else {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
        }
        // The bytes already differ here, so without the tolerance bit the result is -1 or 1 and
        // never 0.
        if (!(mode & 0x20))
            return y > x ? -1 : 1;
        double d = x - y;
        if (std::fabs(d) > double_tolerance[digits])
            return sign(d);
        double scale = std::pow(10.0, digits);
        // Example with 2 digits: 1.004 against 1.00 rounds to 1.00 and is equal, while 1.006
        // rounds to 1.01, which is 0.01 away and more than the allowed 0.005, so the result is 1.
        double rounded = std::round(x * scale) / scale;
        if (std::fabs(rounded - y) > half_precision[digits])
            return sign(d);
        return 0;
    }
    case DBS_T_STRING: case DBS_T_ZSTRING:
        return dbs_cmp_one(type, a, b, size);
    default:
        dbs_exception(__FILE__, __LINE__, 64, 1, 1, type);
        return -2;
    }
}

// Compares all elements of a float column and gives 1 at the first real difference. *size is the
// length of the whole column even when the loop ends early.
int dbs_floatingpoint_compare(const DbsColumn *c, const unsigned char *a, const unsigned char *b, int *size)
{
    int type = (c->flags & DBS_C_COMPRESSED) ? c->element_type : c->type;
    int element = type == DBS_T_FLOAT ? 4 : 8;
    int n = (c->flags & DBS_C_ARRAY) && c->depth ? c->depth : 1;
    *size = element * n;
    for (int i = 0; i < n; ++i, a += element, b += element) {
        if (std::memcmp(a, b, static_cast<size_t>(element)) == 0)
            continue;
        double x, y;
        if (type == DBS_T_FLOAT) {
            float fx, fy;
            std::memcpy(&fx, a, 4);
            std::memcpy(&fy, b, 4);
            x = fx, y = fy;
        } else {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
        }
        // A small quotient means far apart: 1 and 1.1 give 2.1 / 0.1 = 21, well under the limit,
        // so they differ. Plus and minus zero give 0 / 0, which is not below any limit, so they
        // count as equal.
        double q = std::fabs((x + y) / (x - y));
        if (q < (type == DBS_T_FLOAT ? 4e7 : 4e15))
            return 1;
    }
    return 0;
}

// Bits 0x02 and 0x08 say that a or b is packed instead of laid out as a row. Bit 0x10 without 0x20
// selects the quick equality test with result 0 or 1; otherwise the first nonzero result of
// dbs_data_compare is returned.
int dbs_base_column_compare(int mode, const unsigned char *a, const unsigned char *b, DbsColumn *const *columns,
                            int count)
{
    bool a_packed = mode & 0x02, b_packed = mode & 0x08;
    const unsigned char *pa = a, *pb = b;
    for (int i = 0; i < count; ++i) {
        const DbsColumn *c = columns[i];
        const unsigned char *va = a_packed ? pa : a + c->offset;
        const unsigned char *vb = b_packed ? pb : b + c->offset;
        int whole = get_base_column_size(c);
        int type = (c->flags & DBS_C_COMPRESSED) ? c->element_type : c->type;
        // Compares the base column as a whole, with its split parts or array elements, so the list
        // should name each column once by its base entry.
        if ((mode & 0x30) == 0x10) {
            if (type == DBS_T_FLOAT || type == DBS_T_DOUBLE) {
                int covered;
                if (dbs_floatingpoint_compare(c, va, vb, &covered))
                    return 1;
            } else if (std::memcmp(va, vb, static_cast<size_t>(whole)) != 0) {
                return 1;
            }
            // These positions matter for packed input only; row input is found by offset again in
            // each round.
            pa += whole;
            pb += whole;
            continue;
        }
        int n = (c->flags & DBS_C_ARRAY) && c->depth ? c->depth : 1;
        // The size of a compressed column covers the whole array, so the length of one value is
        // taken from element.
        int element = (c->flags & DBS_C_COMPRESSED) ? c->element : c->size;
        for (int e = 0; e < n; ++e) {
            int r = dbs_data_compare(mode, va + e * element, vb + e * element, type, element, c->digits_after);
            if (r)
                return r;
        }
        int advance = (c->flags & DBS_C_SPLIT) ? c->size : n * element;
        pa += advance;
        pb += advance;
    }
    return 0;
}

// ---------------------------------------------------------------- extracting

static int dbs_part_copy_size(const DbsColumn *c)
{
    return (c->flags & DBS_C_ARRAY) && !(c->flags & DBS_C_COMPRESSED) ? c->size : c->size;
}

// Packs the values one behind the other and returns the position behind the last one, so that a
// caller can append more. The caller must provide the room.
unsigned char *dbs_extract_cols(unsigned char *out, const unsigned char *row, DbsColumn *const *columns, int count)
{
    for (int i = 0; i < count; ++i) {
        int n = dbs_part_copy_size(columns[i]);
        std::memcpy(out, row + columns[i]->offset, static_cast<size_t>(n));
        out += n;
    }
    return out;
}

// The output needs dbs_key_size bytes for the same index. Here the parts are the DBMS columns, so
// a split key column is copied part by part.
unsigned char *dbs_extract_key(unsigned char *out, const unsigned char *row, const DbsIndex *x)
{
    return dbs_extract_cols(out, row, x->parts, x->part_count);
}

// The reverse of dbs_extract_cols: the columns must be given in the same order, since the packed
// data has no marks of its own. Bytes of the row outside these columns stay as they are.
void dbs_set_cols(unsigned char *row, const unsigned char *packed, DbsColumn *const *columns, int count)
{
    for (int i = 0; i < count; ++i) {
        int n = dbs_part_copy_size(columns[i]);
        std::memcpy(row + columns[i]->offset, packed, static_cast<size_t>(n));
        packed += n;
    }
}

void dbs_set_key(unsigned char *row, const unsigned char *packed, const DbsIndex *x)
{
    dbs_set_cols(row, packed, x->parts, x->part_count);
}

// The length of a packed key; a null index gives 0.
int dbs_key_size(const DbsIndex *x)
{
    int n = 0;
    for (int i = 0; x && i < x->part_count; ++i)
        n += dbs_part_copy_size(x->parts[i]);
    return n;
}

// Works on two rows of the same layout and copies the full column, because split parts and array
// elements lie next to each other in the row.
void dbs_base_column_copy(unsigned char *to, const unsigned char *from, const DbsColumn *c)
{
    int n = get_base_column_size(c);
    std::memcpy(to + c->offset, from + c->offset, static_cast<size_t>(n));
}

void dbs_key_copy(unsigned char *to, const unsigned char *from, const DbsIndex *x)
{
    // The copy of a base entry already covers its continuation parts, so those are skipped.
    for (int i = 0; i < x->part_count; ++i)
        if (x->parts[i]->flags & DBS_C_BASE)
            dbs_base_column_copy(to, from, x->parts[i]);
}

// Returns 1 when no part of the packed key is empty and 0 at the first empty one. Empty means zero
// for numbers and dates, blanks for strings and zero bytes for raw columns; other types count as
// filled.
int dbs_chk_key_filled(DbsColumn *const *parts, const unsigned char *p, int count)
{
    for (int i = 0; i < count; ++i) {
        const DbsColumn *c = parts[i];
        int n = dbs_part_copy_size(c);
        bool empty = false;
        switch (c->type) {
        case DBS_T_BYTE: empty = p[0] == 0; break;
        case DBS_T_SHORT: empty = be_get(p, 2) == 0; break;
        case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: empty = be_get(p, 4) == 0; break;
        case DBS_T_FLOAT: { float f; std::memcpy(&f, p, 4); empty = f == 0.0f; break; }
        case DBS_T_DOUBLE: { double d; std::memcpy(&d, p, 8); empty = d == 0.0; break; }
        case DBS_T_STRING: case DBS_T_ZSTRING:
            empty = std::all_of(p, p + n, [](unsigned char ch) { return ch == ' '; });
            break;
        case DBS_T_RAW: empty = std::all_of(p, p + n, [](unsigned char ch) { return ch == 0; }); break;
        default: break;
        }
        if (empty)
            return 0;
        p += n;
    }
    return 1;
}

// Gives two maxima over the indexes, which may come from different ones: the key length in row
// bytes and the length recorded for the DBMS. A table without indexes gives 0 for both.
int dbs_max_key_size(const DbsTableDD *dd, int *longest, int *longest_dbms)
{
    *longest = 0;
    *longest_dbms = 0;
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        int n = 0;
        for (int k = 0; k < x.part_count; ++k)
            if (x.parts[k]->flags & DBS_C_BASE)
                n += get_base_column_size(x.parts[k]);
        *longest = std::max(*longest, n);
        *longest_dbms = std::max<int>(*longest_dbms, x.dbms_key_length);
    }
    return 0;
}

// ---------------------------------------------------------------- references

static void dbs_add_pending(DbsTableDD *dd)
{
    auto **head = reinterpret_cast<DbsPendingDD **>(&dbs_server->pending_dictionaries);
    // A dictionary is queued once, however often its references are found incomplete.
    for (DbsPendingDD *p = *head; p; p = p->next)
        if (p->dictionary == dd) {
            dbs_debug("\nadd_dd_to_pending(%s) (already present)", dd->key);
            return;
        }
    // Allocated with calloc, since dbs_remove_dd_hash_list frees these records one by one. If
    // memory runs out the dictionary is just not queued.
    auto *p = static_cast<DbsPendingDD *>(std::calloc(1, sizeof(DbsPendingDD)));
    if (!p)
        return;
    p->dictionary = dd;
    p->next = *head;
    *head = p;
    dbs_debug("\nadd_dd_to_pending(%s) (added)", dd->key);
}

static DbsTableDD *dbs_resolve_ref(const char *name, int company)
{
    char table[9];
    // The name may be "table.column": "abc.item" is cut at the dot and "abc" is looked up.
    std::snprintf(table, sizeof table, "%.8s", name);
    if (char *dot = std::strchr(table, '.'))
        *dot = 0;
    // A table that cannot be found is a normal answer here, so the error set by the search is
    // taken back.
    int32_t saved = dbs_errno;
    DbsTableDD *dd = dbs_dd_lookup(table, company);
    if (!dd)
        dd = search_or_create_dd(table, company);
    dbs_errno = saved;
    return dd;
}

// Resolves the references of dd that are still open and follows some of them into the referencing
// tables. The result is remembered in the state when everything was found; otherwise the
// dictionary is queued as pending.
static bool check_dd_references_complete_for_update_recursive(DbsTableDD *dd, int depth)
{
    bool complete = true;
    for (int i = 0; i < dd->to_count; ++i) {
        DbsToReference &t = dd->to_refs[i];
        if (!t.dictionary)
            t.dictionary = dbs_resolve_ref(t.table, dd->logical_company);
        if (!t.dictionary) {
            // A missing table does not count once the dictionary has been marked as complete.
            if (!(dd->state & REFERENCES_COMPLETE)) {
                dbs_debug("\n%*smissing ref %s -> %s", depth, "", dd->key, t.table);
                complete = false;
            }
            continue;
        }
        if (t.kind != 2 && t.kind != 3)
            continue;
        if (t.flags & 0x200) {
            dbs_debug("\n%*sref %s -> %s already visited", depth, "", dd->key, t.table);
            continue;
        }
        // The mark shows that this reference is on the path being followed, which ends the
        // recursion when tables reference each other in a circle. It is taken away afterwards, so
        // a later check starts clean.
        t.flags |= 0x200;
        // The call stands before "&&" so that it also runs when something was already missing;
        // each pass then resolves as much as possible.
        complete = check_dd_references_complete_for_update_recursive(t.dictionary, depth + 1) && complete;
        t.flags &= static_cast<uint16_t>(~0x200);
    }
    if (!(dd->state & REFERENCES_COMPLETE))
        for (int i = 0; i < dd->from_count; ++i) {
            DbsFromReference &f = dd->from_refs[i];
            if (!f.dictionary)
                f.dictionary = dbs_resolve_ref(f.referenced, dd->logical_company);
            if (!f.dictionary) {
                dbs_debug("\n%*smissing ref %s", depth, "", f.referenced);
                complete = false;
            }
        }
    if (complete)
        dd->state |= REFERENCES_COMPLETE;
    else
        dbs_add_pending(dd);
    return complete;
}

// A positive answer is kept in the state and returned at once next time. A negative one is not
// kept, so the check runs again and can succeed after the missing dictionaries have arrived.
int check_dd_references_complete_for_update(DbsTableDD *dd)
{
    if (dd->state & REFERENCES_COMPLETE_FOR_UPDATE)
        return 1;
    bool ok = check_dd_references_complete_for_update_recursive(dd, 0);
    if (ok)
        dd->state |= REFERENCES_COMPLETE_FOR_UPDATE;
    dbs_debug(ok ? "\ncheck_dd_references_complete_for_update(%s): REFERENCES_COMPLETE_FOR_UPDATE"
                 : "\ncheck_dd_references_complete_for_update(%s): _not_ REFERENCES_COMPLETE_FOR_UPDATE",
              dd->key);
    return ok ? 1 : 0;
}

// Returns 1 when the stored dictionary is out of date, that is, when the refresh time or an index
// option has changed in the storage information. Columns are not compared.
int dbs_compare_dd(DbsSession *session, DbsDDInfoRequest *r, const DbsTableDD *dd)
{
    DbsStorageInfo st;
    dbs_get_storage(session, r, &st);
    if (st.words[66] != dd->refresh_time)
        return 1;
    for (int i = 0; i < r->index_count && i < dd->index_count; ++i)
        if (dbs_index_option_word(st, dd->indexes[i].number) != dd->indexes[i].options)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- listing

void dbs_log_dict(const DbsTableDD *dd)
{
    if (!(log_level & DBSLOG_DICT) || !dd)
        return;
    // The lock is taken after the early return and released by the call with 2 at the end, so the
    // listing stays in one piece. A return added in between would leave the log locked.
    dbs_lock_log(1);
    dbs_printf("\n<%d> ----- Dictionary for %s compnr %03d -----\n", static_cast<int>(dbs_server ? dbs_server->pid : 0),
               dd->table, dd->logical_company);
    if (dd->physical_name)
        dbs_printf("\nPhysical table name : '%s'", dd->physical_name);
    if (dd->mapped_physical_name)
        dbs_printf("\nMapped physical table name : '%s'", dd->mapped_physical_name);
    dbs_printf("\nNumber of total columns : %d", dd->column_count);
    dbs_printf("\nNumber of real columns : %d", dd->real_count);
    dbs_printf("\nNumber of hash columns : %d", dd->hash_count);
    dbs_printf("\nNumber of pseudo columns : %d", dd->pseudo_count);
    dbs_printf("\nNumber of base columns : %d", dd->base_count);
    dbs_printf("\nNumber of combined columns : %d", dd->combined_count);
    dbs_printf("\nNumber of column relations : %d", dd->relation_count);
    dbs_printf("\nNumber of column conversions : %d", dd->float_count);
    dbs_printf("\nNumber of indexes : %d", dd->index_count);
    dbs_printf("\nRefresh Time: %d ", static_cast<int>(dd->refresh_time));
    dbs_printf("\nTable idxopt: 0%o ", dd->table_options);
    dbs_printf("\nn    Column   Type Size Dept Elem  Flag Digv Diga DbName");
    for (int i = 0; i < dd->column_count; ++i) {
        const DbsColumn &c = dd->columns[i];
        dbs_printf("\n%-4d %-8s %4o %4d %4d %4d %5d %4d %4d ", i + 1, c.name, c.type, c.size, c.depth, c.element,
                   c.flags, c.digits_before, c.digits_after);
        // The DBMS name is printed if there is one, otherwise the column's own name.
        dbs_printf("%s ", c.dbms_name ? c.dbms_name : c.name);
    }
    dbs_printf("\n\nCombined columns: ");
    dbs_printf("\nName     Parts");
    for (int i = 0; i < dd->combined_count; ++i) {
        dbs_printf("\n%-8s ", dd->combined[i].name);
        for (int k = 0; k < dd->combined[i].part_count; ++k)
            dbs_printf("%-8s ", dd->combined[i].parts[k]->name);
    }
    dbs_printf("\n\nIndexes: ");
    dbs_printf("\nI  Dupl Opt Status Parts");
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        dbs_printf("\n%-2d %4d %3o %6d ", x.number, x.duplicates, x.options, x.status);
        for (int k = 0; k < x.part_count; ++k)
            dbs_printf("%-8s ", x.parts[k]->name);
    }
    dbs_printf("\n\t--------------------------------\n");
    dbs_lock_log(2);
}

void dbs_log_uniqinfo(const DbsTableDD *dd)
{
    if (!(log_level & DBSLOG_DEBUG) || !dd)
        return;
    dbs_lock_log(1);
    dbs_printf("\n--------------------------------\n");
    dbs_printf("\n\nUnique parts for Dupl. indexes: ");
    dbs_printf("\nI  Parts");
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        bool hashed = get_idxopt_info(x.options, 0) != 0;
        if (!x.duplicates && !hashed)
            continue;
        dbs_printf("\n%-2d ", x.number);
        // key_info points to unique information only when the index is not hashed, so that test
        // has to come before the cast.
        if (x.duplicates && !hashed && x.key_info) {
            auto *u = static_cast<const DbsUniqueInfo *>(x.key_info);
            for (int k = 0; k < u->count; ++k)
                dbs_printf("%s ", u->columns[k]->name);
        }
    }
    dbs_printf("\n--------------------------------\n");
    dbs_lock_log(2);
}
