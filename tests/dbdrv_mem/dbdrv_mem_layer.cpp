// DBMS layer of the test driver over tables in memory.
//
// The call log is the file named by DBDRV_MEM_LOG (none when unset), one
// line per slot call: the slot's name and its arguments. Level 1 (driver
// level 65), 64 sessions; the exec_server slot hands every code to the
// framework's generic operation. The program's build also takes whole SQL
// statements when DBDRV_MEM_SQL asks for it (dbdrv_mem_sql).
//
// Tables live in memory by physical name ("t" table name and the physical
// company), rows by their primary key, each row's bytes in one record of
// its table's arena (rows of one table may differ in length: a row written
// before its table's dictionary grew reads with zero bytes for the rest);
// they are dropped when the server detaches. A transaction keeps an undo list of the rows it changed, so an
// abort puts every row back. Level-1 cursors open only on tables that
// exist (506 otherwise). The limits of string, raw and column counts come
// from DBDRV_MEM_MAX_STRING, DBDRV_MEM_MAX_RAW and DBDRV_MEM_MAX_COLUMNS;
// DBDRV_MEM_HASHED ("table:index,..." ) marks indexes as hashed.
//
// Reads go in the order of the cursor's index (the primary index until a
// change of order): by the index's key, rows of equal keys by their primary
// key. An index's order is built at its first read and from then on kept up
// to date with every write, row by row. Each cursor remembers the row it stands on, so next and prev go on
// from there and a keyed read (gt, gteq, equal, less, eqle) takes its key
// from the cursor's row. Every row action is logged with the index, the key
// it was given and its outcome ("=> 0" or "=> <error>").
//
// Test switches, each "table:n,m;table2:k" with 1-based row numbers in
// primary-key order (of any company): DBDRV_MEM_LOCKED rows answer every
// read that reaches them with 107 and the cursor stays before them (a read
// again meets the lock again); DBDRV_MEM_DENIED rows answer 208 and the
// cursor stands on the refused row, so the next read goes on after it.
// DBDRV_MEM_SLOW makes every read wait that many milliseconds.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

namespace {

// A row's place: its record in its table's arena, in units of 8 bytes
// (32 GB of rows at most).
using MemPlace = uint32_t;
constexpr size_t MEM_UNIT = 8;

// The rows of a table, one record each in one arena: a header word (the
// row's length, the primary key's length), the row's bytes, the primary
// key's bytes, each record on a unit's boundary. A record stays where it is
// while its row keeps its length, so that the orders can name rows by their
// place; a row rewritten at another length or gone leaves its record
// unused, and the arena is packed again once half of it is unused.
struct MemArena {
    std::vector<char> bytes;
    size_t unused = 0;

    static size_t record_size(size_t primary, size_t length)
    {
        return (MEM_UNIT + length + primary + MEM_UNIT - 1) / MEM_UNIT * MEM_UNIT;
    }
    uint32_t word(size_t at) const
    {
        uint32_t n;
        std::memcpy(&n, bytes.data() + at, 4);
        return n;
    }
    const char *row(MemPlace p) const { return bytes.data() + size_t{p} * MEM_UNIT + MEM_UNIT; }
    char *row(MemPlace p) { return bytes.data() + size_t{p} * MEM_UNIT + MEM_UNIT; }
    size_t length(MemPlace p) const { return word(size_t{p} * MEM_UNIT); }
    std::string_view primary(MemPlace p) const
    {
        return std::string_view(row(p) + length(p), word(size_t{p} * MEM_UNIT + 4));
    }
    std::string text(MemPlace p) const { return std::string(row(p), length(p)); }
    MemPlace store(std::string_view primary, const char *row, size_t length)
    {
        const size_t at = bytes.size();
        bytes.resize(at + record_size(primary.size(), length));
        const auto n = static_cast<uint32_t>(length), k = static_cast<uint32_t>(primary.size());
        std::memcpy(bytes.data() + at, &n, 4);
        std::memcpy(bytes.data() + at + 4, &k, 4);
        if (length)
            std::memcpy(bytes.data() + at + MEM_UNIT, row, length);
        if (!primary.empty())
            std::memcpy(bytes.data() + at + MEM_UNIT + length, primary.data(), primary.size());
        return static_cast<MemPlace>(at / MEM_UNIT);
    }
    void release(MemPlace p) { unused += record_size(primary(p).size(), length(p)); }
};

using MemRows = std::map<std::string, MemPlace>;   // primary key -> the row's place

// A place in an order: the entry `at` of block `block`; the end has
// `block` at the number of blocks.
struct MemAt {
    size_t block = 0, at = 0;
};

// A key to look for: with a primary key it names one place among rows of
// equal keys, without one it stands before (lower) or after (upper) all of
// them.
struct MemProbe {
    const unsigned char *key;
    bool has_primary = false;
    std::string_view primary;
};

// The rows of a table in the order of one index (by the index's key, rows
// of equal keys by their primary key), kept up to date with every change
// of the table: sorted blocks of a few hundred entries, each entry the key
// packed at the key width, the row's place and (for short rows) a copy of
// the row's bytes right behind it, and the last key of every block packed
// again, so that a keyed read reads a few cache lines (the last keys of the
// blocks, then one or two of a block, the row with its key) and a change
// moves few bytes. Every change of a row's bytes reaches the copies. It keeps its own copy of the index's key columns (types,
// sizes, offsets), so that it outlives the dictionary it was built from.
// Keys of integers and strings are kept with the sign bit of each integer
// turned over, so that their byte order is their order and a compare is a
// memcmp; keys with other types are kept as they are and compared column
// by column.
constexpr size_t MEM_BLOCK = 256;
constexpr size_t MEM_COPY_MAX = 64;

// Versions of the orders, from one counter: an order built again after its
// table was cleared never takes up a version a cursor still remembers.
uint64_t mem_versions = 0;

struct MemBlock {
    std::string data;   // the entries: key, then place
    size_t n = 0;
};

struct MemOrder {
    std::vector<DbsColumn> columns;
    std::vector<DbsColumn *> parts;
    DbsIndex shape{};
    size_t width = 0;
    size_t copy = 0;     // the row bytes an entry keeps a copy of
    size_t stride = 0;   // an entry: the key, the row's place, the copy
    size_t extent = 0;   // the row bytes the key is taken from
    const MemArena *arena;
    std::vector<MemBlock> blocks;
    std::string lasts;       // the last key of each block
    uint64_t version = ++mem_versions;   // new whenever an entry comes or goes

    MemOrder(const DbsIndex *index, const MemArena *rows, size_t copied)
        : columns(index->part_count), parts(index->part_count), copy(copied), arena(rows)
    {
        for (size_t i = 0; i < columns.size(); ++i) {
            columns[i] = *index->parts[i];
            columns[i].dbms_name = nullptr;
            parts[i] = &columns[i];
        }
        shape.parts = parts.data();
        shape.part_count = index->part_count;
        shape.number = index->number;
        width = static_cast<size_t>(dbs_key_size(&shape));
        stride = width + sizeof(MemPlace) + copy;
        size_t at = 0;
        encoded = true;
        for (const DbsColumn &c : columns) {
            switch (c.type) {
            case DBS_T_SHORT: encoded = encoded && c.size == 2; signs.push_back(at); break;
            case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME:
                encoded = encoded && c.size == 4;
                signs.push_back(at);
                break;
            case DBS_T_BYTE: encoded = encoded && c.size == 1; break;
            case DBS_T_STRING: case DBS_T_ZSTRING: break;
            default: encoded = false; break;
            }
            at += c.size;
            extent = std::max(extent, static_cast<size_t>(c.offset) + static_cast<size_t>(c.size));
        }
        encoded = encoded && at == width;
    }
    MemOrder(const MemOrder &) = delete;
    MemOrder &operator=(const MemOrder &) = delete;

    bool encoded = false;
    std::vector<size_t> signs;   // where the integers' first bytes are

    // Between a key as the index has it and as the order keeps it (either
    // way: turning the sign bits over twice gives the key back).
    void flip(std::string &key) const
    {
        if (encoded)
            for (size_t at : signs) key[at] = static_cast<char>(static_cast<unsigned char>(key[at]) ^ 0x80u);
    }
    std::string kept(const std::string &key) const
    {
        std::string k = key;
        k.resize(width);
        flip(k);
        return k;
    }
    // The key of a row of `length` bytes; a row shorter than the key's
    // columns (written before its table grew) gives zero bytes for what it
    // lacks.
    void key_of(const char *row, size_t length, std::string &key) const
    {
        if (length < extent) {
            std::string &padded = short_row();
            padded.assign(row, length);
            padded.resize(extent, '\0');
            row = padded.data();
        }
        key.resize(width);
        // One integer column: its bytes as they stand, the sign turned over.
        if (encoded && columns.size() == 1 && signs.size() == 1) {
            std::memcpy(key.data(), row + columns[0].offset, width);
            key[0] = static_cast<char>(static_cast<unsigned char>(key[0]) ^ 0x80u);
            return;
        }
        dbs_extract_key(reinterpret_cast<unsigned char *>(key.data()), reinterpret_cast<const unsigned char *>(row),
                        &shape);
        flip(key);
    }
    void key_of(MemPlace p, std::string &key) const { key_of(arena->row(p), arena->length(p), key); }
    static std::string &short_row()
    {
        static std::string padded;
        return padded;
    }
    int compare(const unsigned char *a, const unsigned char *b) const
    {
        return encoded ? bytes_compare(a, b, width) : dbs_compare_key(a, b, &shape);
    }
    // memcmp's answer for short keys, eight bytes at a time in byte order:
    // a search compares a key at every step, and most keys are a few bytes.
    static int bytes_compare(const unsigned char *a, const unsigned char *b, size_t n)
    {
        for (; n >= 8; n -= 8, a += 8, b += 8) {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y)
                return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        if (n >= 4) {
            uint32_t x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            if (x != y)
                return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
            n -= 4, a += 4, b += 4;
        }
        for (; n; --n, ++a, ++b)
            if (*a != *b)
                return *a < *b ? -1 : 1;
        return 0;
    }
    const unsigned char *key_at(const MemBlock &b, size_t i) const
    {
        return reinterpret_cast<const unsigned char *>(b.data.data()) + i * stride;
    }
    const unsigned char *key_at(MemAt p) const { return key_at(blocks[p.block], p.at); }
    MemPlace place_at(const MemBlock &b, size_t i) const
    {
        MemPlace r;
        std::memcpy(&r, b.data.data() + i * stride + width, sizeof r);
        return r;
    }
    MemPlace place_at(MemAt p) const { return place_at(blocks[p.block], p.at); }
    const char *entry_at(MemAt p) const { return blocks[p.block].data.data() + p.at * stride; }
    // An entry's copy of its row's first bytes, zero behind a shorter row.
    void fill_copy(char *to, MemPlace place) const
    {
        if (!copy)
            return;
        const size_t n = std::min(copy, arena->length(place));
        std::memcpy(to, arena->row(place), n);
        std::memset(to + n, 0, copy - n);
    }
    // After the row's bytes changed in its record.
    void refresh(MemAt p)
    {
        MemBlock &b = blocks[p.block];
        fill_copy(b.data.data() + p.at * stride + width + sizeof(MemPlace), place_at(b, p.at));
    }
    const unsigned char *last_of(size_t b) const
    {
        return reinterpret_cast<const unsigned char *>(lasts.data()) + b * width;
    }
    bool at_end(MemAt p) const { return p.block >= blocks.size(); }
    MemAt begin() const { return MemAt{}; }
    MemAt end() const { return MemAt{blocks.size(), 0}; }
    MemAt next(MemAt p) const
    {
        if (++p.at < blocks[p.block].n)
            return p;
        return MemAt{p.block + 1, 0};
    }
    // The entry before p; p is not the first.
    MemAt prev(MemAt p) const
    {
        if (p.at > 0)
            return MemAt{p.block, p.at - 1};
        return MemAt{p.block - 1, blocks[p.block - 1].n - 1};
    }
    bool is_begin(MemAt p) const { return p.block == 0 && p.at == 0; }

    // A key of four or eight bytes in byte order as one number.
    template <typename W> static W word(const unsigned char *k)
    {
        W x;
        std::memcpy(&x, k, sizeof x);
        if constexpr (sizeof(W) == 4)
            return __builtin_bswap32(x);
        else
            return __builtin_bswap64(x);
    }
    // The first place in [lo, hi) whose key comes after k, over keys in
    // ascending order (key(i) the key at place i). Any place in the range is
    // a sound step of the search; the first two are guessed from the keys'
    // values, so that evenly spread keys (numbered rows) are found in a few
    // steps over a few cache lines, and halving takes over from there.
    template <typename W, bool Upper, typename Key> static size_t word_search(size_t lo, size_t hi, W k, Key key)
    {
        for (int guesses = 0; lo < hi;) {
            size_t mid = lo + (hi - lo) / 2;
            if (guesses < 2 && hi - lo > 8) {
                ++guesses;
                const W first = key(lo), last = key(hi - 1);
                if (k <= first)
                    mid = lo;
                else if (k >= last)
                    mid = hi - 1;
                else
                    mid = lo + static_cast<size_t>(static_cast<double>(k - first) / static_cast<double>(last - first) *
                                                   static_cast<double>(hi - 1 - lo));
                if (mid >= hi)
                    mid = hi - 1;
            }
            const W x = key(mid);
            if (Upper ? x > k : x >= k)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    // The first place in [0, n) whose key comes after k (upper) or is not
    // before it (lower), in a block whose last key (`last`) does and the
    // block before whose last key (`before`) does not: the place is guessed
    // from the two, then the search gallops out from the guess, so that
    // evenly spread keys are found reading one or two cache lines of the
    // block.
    template <typename W, bool Upper, typename Key> static size_t word_gallop(size_t n, W k, W before, W last, Key key)
    {
        auto taken = [&](size_t i) {
            const W x = key(i);
            return Upper ? x > k : x >= k;
        };
        size_t g = n - 1;
        if (k < last && last > before) {
            g = static_cast<size_t>(static_cast<double>(k - before) / static_cast<double>(last - before) *
                                    static_cast<double>(n));
            g = g ? std::min(g - 1, n - 1) : 0;
        }
        size_t lo = 0, hi = n - 1;   // the place is in [lo, hi]; hi is taken
        if (taken(g)) {
            hi = g;
            for (size_t step = 1; hi >= step; step *= 2) {
                if (!taken(hi - step)) {
                    lo = hi - step + 1;
                    break;
                }
                hi -= step;
            }
        } else {
            lo = g + 1;
            for (size_t step = 1; lo + step - 1 < n - 1; step *= 2) {
                if (taken(lo + step - 1)) {
                    hi = lo + step - 1;
                    break;
                }
                lo += step;
            }
        }
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (taken(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    // The bound of a probe without a primary key over keys kept as one
    // number each: a step compares two numbers.
    template <typename W, bool Upper> MemAt word_bound(const unsigned char *probe) const
    {
        const W k = word<W>(probe);
        const auto *lasts_at = reinterpret_cast<const unsigned char *>(lasts.data());
        size_t b = word_search<W, Upper>(0, blocks.size(), k,
                                         [lasts_at](size_t i) { return word<W>(lasts_at + i * sizeof(W)); });
        if (b == blocks.size())
            return end();
        const MemBlock &block = blocks[b];
        const auto *keys = reinterpret_cast<const unsigned char *>(block.data.data());
        const size_t step = stride;
        auto key = [keys, step](size_t i) { return word<W>(keys + i * step); };
        if (b == 0)
            return MemAt{b, word_search<W, Upper>(0, block.n, k, key)};
        return MemAt{b, word_gallop<W, Upper>(block.n, k, word<W>(lasts_at + (b - 1) * sizeof(W)),
                                              word<W>(lasts_at + b * sizeof(W)), key)};
    }
    // The first entry not below the probe (lower) or above it (upper).
    template <bool Upper> MemAt bound(const MemProbe &p) const
    {
        if (encoded && !p.has_primary) {
            if (width == 4)
                return word_bound<uint32_t, Upper>(p.key);
            if (width == 8)
                return word_bound<uint64_t, Upper>(p.key);
        }
        // Whether the entry `i` of block `b` (its key at `key`) stands after
        // the probe (upper) or not before it (lower); the row's primary key
        // is read only between equal keys.
        auto after = [&](const unsigned char *key, const MemBlock &b, size_t i) {
            if (int r = compare(key, p.key))
                return r > 0;
            if (!p.has_primary)
                return !Upper;
            const std::string_view primary = arena->primary(place_at(b, i));
            return Upper ? p.primary < primary : !(primary < p.primary);
        };
        size_t lo = 0, hi = blocks.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (after(last_of(mid), blocks[mid], blocks[mid].n - 1))
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo == blocks.size())
            return end();
        const MemBlock &b = blocks[lo];
        size_t l = 0, h = b.n;
        while (l < h) {
            size_t mid = l + (h - l) / 2;
            if (after(key_at(b, mid), b, mid))
                h = mid;
            else
                l = mid + 1;
        }
        return MemAt{lo, l};
    }
    MemAt lower(const MemProbe &p) const { return bound<false>(p); }
    MemAt upper(const MemProbe &p) const { return bound<true>(p); }

    void set_last(size_t b)
    {
        std::memcpy(lasts.data() + b * width, key_at(blocks[b], blocks[b].n - 1), width);
    }
    // A block's entries as they are built in order.
    void append(const unsigned char *key, MemPlace place)
    {
        if (blocks.empty() || blocks.back().n == MEM_BLOCK) {
            blocks.emplace_back();
            blocks.back().data.reserve(MEM_BLOCK * stride);
            lasts.append(width, '\0');
        }
        MemBlock &b = blocks.back();
        b.data.append(reinterpret_cast<const char *>(key), width);
        b.data.append(reinterpret_cast<const char *>(&place), sizeof place);
        b.data.append(copy, '\0');
        fill_copy(b.data.data() + b.data.size() - copy, place);
        ++b.n;
    }
    void insert(const std::string &key, MemPlace place)
    {
        version = ++mem_versions;
        MemAt p = upper(MemProbe{reinterpret_cast<const unsigned char *>(key.data()), true, arena->primary(place)});
        if (blocks.empty()) {
            blocks.emplace_back();
            lasts.append(width, '\0');
            p = MemAt{};
        } else if (at_end(p)) {
            p = MemAt{blocks.size() - 1, blocks.back().n};
        }
        MemBlock &b = blocks[p.block];
        b.data.insert(p.at * stride, stride, '\0');
        std::memcpy(b.data.data() + p.at * stride, key.data(), width);
        std::memcpy(b.data.data() + p.at * stride + width, &place, sizeof place);
        fill_copy(b.data.data() + p.at * stride + width + sizeof place, place);
        ++b.n;
        if (b.n >= 2 * MEM_BLOCK) {
            MemBlock half;
            half.data.assign(b.data, MEM_BLOCK * stride, std::string::npos);
            half.n = b.n - MEM_BLOCK;
            b.data.resize(MEM_BLOCK * stride);
            b.n = MEM_BLOCK;
            blocks.insert(blocks.begin() + static_cast<long>(p.block) + 1, std::move(half));
            lasts.insert((p.block + 1) * width, width, '\0');
            set_last(p.block + 1);
        }
        set_last(p.block);
    }
    void erase(MemAt p)
    {
        version = ++mem_versions;
        MemBlock &b = blocks[p.block];
        b.data.erase(p.at * stride, stride);
        if (--b.n == 0) {
            blocks.erase(blocks.begin() + static_cast<long>(p.block));
            lasts.erase(p.block * width, width);
        } else {
            set_last(p.block);
        }
    }
    // The place of a row's entry, found by its key and primary key.
    // Keys kept as one number: among the first few rows of the key, by
    // their places (a unique key has one), else by the primary key.
    MemAt find(const std::string &key, MemPlace row) const
    {
        const auto *k = reinterpret_cast<const unsigned char *>(key.data());
        if (encoded && (width == 4 || width == 8)) {
            MemAt p = width == 4 ? word_bound<uint32_t, false>(k) : word_bound<uint64_t, false>(k);
            for (int i = 0; i < 8 && !at_end(p) && std::memcmp(key_at(p), k, width) == 0; ++i, p = next(p))
                if (place_at(p) == row)
                    return p;
        }
        MemAt p = lower(MemProbe{k, true, arena->primary(row)});
        return !at_end(p) && place_at(p) == row ? p : end();
    }
    // After the arena was packed: every entry names its row's new place
    // (the order itself stays as it is).
    void moved(const std::vector<MemPlace> &to)
    {
        for (MemBlock &b : blocks)
            for (size_t i = 0; i < b.n; ++i) {
                char *at = b.data.data() + i * stride + width;
                MemPlace p;
                std::memcpy(&p, at, sizeof p);
                std::memcpy(at, &to[p], sizeof p);
            }
    }
};

struct MemTable {
    MemRows rows;
    MemArena arena;
    std::map<int, MemOrder> orders;   // by index number, from the first read in that order
    MemOrder *last_order = nullptr;   // the order read last (map nodes stay until the orders go)
};
std::map<std::string, MemTable> mem_tables;

// Where a cursor stands: the entry of the row read last, by its place
// while its order has had no entry come or go, else by the row's key and
// primary key. The primary key is read at the row's record while the row
// is there at that place (a read notes no more than the place), copied
// when it goes or moves. A read notes only the entry's place
// (`key_at_place`): the key is copied from there before any change of the
// table's rows (mem_settle), so a scan copies no key per row.
struct MemPosition {
    bool valid = false;
    bool key_at_place = false;
    const MemTable *table = nullptr;
    int index = 0;
    uint64_t version = 0;
    MemAt at;
    std::string key;
    bool on_row = false;
    MemPlace row = 0;
    std::string primary;
};
std::map<const DbsCursor *, MemPosition> mem_positions;

// The positions of the cursors read last: a join reads its tables' cursors
// in turn, many times. Map nodes stay put until erased, and every erase
// forgets them.
constexpr int MEM_POSITION_RECENT = 4;
struct MemPositionRecent {
    const DbsCursor *cursor = nullptr;
    MemPosition *position = nullptr;
} mem_position_recent[MEM_POSITION_RECENT];
int mem_position_next = 0;

void mem_forget_recent_positions()
{
    for (MemPositionRecent &r : mem_position_recent) r = MemPositionRecent{};
}

MemPosition &mem_position_of(const DbsCursor *c)
{
    for (const MemPositionRecent &r : mem_position_recent)
        if (r.cursor == c && r.position)
            return *r.position;
    MemPosition &p = mem_positions[c];
    mem_position_recent[mem_position_next] = MemPositionRecent{c, &p};
    mem_position_next = (mem_position_next + 1) % MEM_POSITION_RECENT;
    return p;
}

std::string_view mem_primary(const MemPosition &pos)
{
    return pos.on_row ? pos.table->arena.primary(pos.row) : std::string_view(pos.primary);
}

// The key of a position that noted only its place, copied from there (as
// the index has it) while the place still holds its entry.
void mem_settle(MemPosition &pos)
{
    if (!pos.key_at_place)
        return;
    pos.key_at_place = false;
    auto o = pos.table ? pos.table->orders.find(pos.index) : decltype(pos.table->orders.end()){};
    if (!pos.table || o == pos.table->orders.end() || o->second.version != pos.version || o->second.at_end(pos.at)) {
        pos.valid = false;   // cannot happen: every change settles first
        return;
    }
    pos.key.assign(reinterpret_cast<const char *>(o->second.key_at(pos.at)), o->second.width);
    o->second.flip(pos.key);
}

// Before a table's rows or orders change: the positions on it keep their
// keys themselves.
void mem_settle(const MemTable &t)
{
    for (auto &[cursor, pos] : mem_positions)
        if (pos.key_at_place && pos.table == &t)
            mem_settle(pos);
}

// Before a row's record goes or moves (or all of a table's): the positions
// on it keep their own copy of its primary key.
void mem_leaving(const MemTable &t, std::optional<MemPlace> row)
{
    for (auto &[cursor, pos] : mem_positions)
        if (pos.on_row && pos.table == &t && (!row || pos.row == *row)) {
            pos.primary.assign(mem_primary(pos));
            pos.on_row = false;
        }
}

void mem_forget_position(const DbsCursor *c)
{
    mem_positions.erase(c);
    mem_forget_recent_positions();
}

// The arena packed again once at least half of it is unused (and that half
// is worth a pass): every row's record copied in primary-key order, the
// orders' entries told the new places.
void mem_pack(MemTable &t)
{
    MemArena &a = t.arena;
    if (a.unused < (64u << 10) || a.unused * 2 < a.bytes.size())
        return;
    mem_settle(t);
    mem_leaving(t, std::nullopt);
    MemArena packed;
    packed.bytes.reserve(a.bytes.size() - a.unused);
    std::vector<MemPlace> to(a.bytes.size() / MEM_UNIT);
    for (auto &[primary, place] : t.rows) {
        const MemPlace n = packed.store(primary, a.row(place), a.length(place));
        to[place] = n;
        place = n;
    }
    for (auto &[number, o] : t.orders) o.moved(to);
    a.bytes.swap(packed.bytes);
    a.unused = 0;
}

// The table's rows change only here, each order along with them: a row
// comes (`bytes` for a primary key not there yet), changes (`bytes` for
// one that is) or goes (no bytes). `row` is the primary key's entry, or
// the end when there is none.
void mem_put(MemTable &t, MemRows::iterator row, const std::string &primary, const char *bytes, size_t length)
{
    mem_settle(t);
    std::string key;
    if (row == t.rows.end()) {
        if (!bytes)
            return;
        const MemPlace place = t.arena.store(primary, bytes, length);
        t.rows.emplace_hint(row, primary, place);
        for (auto &[number, o] : t.orders) {
            o.key_of(place, key);
            o.insert(key, place);
        }
        return;
    }
    const MemPlace old = row->second;
    if (!bytes) {
        for (auto &[number, o] : t.orders) {
            o.key_of(old, key);
            MemAt p = o.find(key, old);
            if (!o.at_end(p))
                o.erase(p);
        }
        mem_leaving(t, old);
        t.arena.release(old);
        t.rows.erase(row);
        mem_pack(t);
        return;
    }
    // The keys before the change; an entry whose key and place stay as
    // they were stays as it is. A row of the same length is rewritten in
    // its record, one of another length gets a record of its own.
    std::vector<std::string> old_keys;
    old_keys.reserve(t.orders.size());
    for (auto &[number, o] : t.orders) {
        old_keys.emplace_back();
        o.key_of(old, old_keys.back());
    }
    MemPlace place = old;
    if (length == t.arena.length(old)) {
        std::memmove(t.arena.row(old), bytes, length);
    } else {
        // `bytes` may lie in the arena only as the caller's own copy.
        place = t.arena.store(primary, bytes, length);
    }
    size_t i = 0;
    for (auto &[number, o] : t.orders) {
        const std::string &old_key = old_keys[i++];
        o.key_of(place, key);
        if (key == old_key && place == old) {
            if (o.copy) {
                MemAt p = o.find(key, old);
                if (!o.at_end(p))
                    o.refresh(p);
            }
            continue;
        }
        MemAt p = o.find(old_key, old);
        if (!o.at_end(p))
            o.erase(p);
        o.insert(key, place);
    }
    if (place != old) {
        mem_leaving(t, old);
        t.arena.release(old);
        row->second = place;
        mem_pack(t);
    }
}

void mem_put(MemTable &t, const std::string &primary, const std::string *bytes)
{
    mem_put(t, t.rows.find(primary), primary, bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0);
}

void mem_clear(MemTable &t)
{
    mem_settle(t);
    mem_leaving(t, std::nullopt);
    t.orders.clear();
    t.last_order = nullptr;
    t.rows.clear();
    t.arena = MemArena{};
}
struct MemUndo {
    std::string table, key;
    std::optional<std::string> before;   // none: the row did not exist
};
std::map<DbsSession *, std::vector<MemUndo>> mem_undo;

int mem_log_fd = -2;   // -2 not opened yet, -1 none
std::string mem_log_path;   // the DBDRV_MEM_LOG it was opened for

// Whether the call log is open (following DBDRV_MEM_LOG).
bool mem_logging(bool follow = true);

// One line per slot call into the call log; nothing is formatted without one.
void mem_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mem_call(const char *format, ...)
{
    if (!mem_logging(false))
        return;

    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = static_cast<int>(sizeof line) - 2;
    line[n] = '\n';
    ssize_t w = write(mem_log_fd, line, static_cast<size_t>(n) + 1);
    (void)w;
}

// Whether the log is open; `follow` reads the variable again (every slot
// but the row actions: a process that serves several logs in turn, tests
// in process, follows it without a look at it per row).
bool mem_logging(bool follow)
{
    if (!follow && mem_log_fd != -2)
        return mem_log_fd >= 0;
    const char *path = std::getenv("DBDRV_MEM_LOG");
    if (mem_log_fd == -2 || mem_log_path != (path ? path : "")) {
        if (mem_log_fd >= 0)
            close(mem_log_fd);
        mem_log_path = path ? path : "";
        mem_log_fd = path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    }
    return mem_log_fd >= 0;
}

int mem_env(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string mem_physical(const DbsTableDD *dd)
{
    char name[24];
    std::snprintf(name, sizeof name, "t%s%03d", dd->table, dd->physical_company);
    // A new layout (upper-case first letter) lives in the table's own table.
    name[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])));
    return name;
}

const DbsTableDD *mem_dd(DbsCursor *c) { return c && c->table ? c->table->dictionary : nullptr; }

// The physical name and table of a dictionary, kept for the row actions
// (they come by the million); forgotten whenever a table goes or comes.
struct MemNamed {
    std::string name;
    MemTable *table;
};
std::map<const DbsTableDD *, MemNamed> mem_named;
// The entries looked up last (a join reads several tables in turn),
// cleared with the map.
constexpr int MEM_NAMED_RECENT = 4;
struct MemNamedRecent {
    const DbsTableDD *dd = nullptr;
    const MemNamed *named = nullptr;
} mem_named_recent[MEM_NAMED_RECENT];
int mem_named_next = 0;

void mem_forget_named()
{
    mem_named.clear();
    for (MemNamedRecent &r : mem_named_recent) r = MemNamedRecent{};
}

const MemNamed &mem_named_of(const DbsTableDD *dd)
{
    for (const MemNamedRecent &r : mem_named_recent)
        if (r.dd == dd && r.named)
            return *r.named;
    auto it = mem_named.find(dd);
    if (it == mem_named.end()) {
        std::string name = mem_physical(dd);
        auto t = mem_tables.find(name);
        it = mem_named.insert_or_assign(dd, MemNamed{name, t == mem_tables.end() ? nullptr : &t->second}).first;
    }
    mem_named_recent[mem_named_next] = MemNamedRecent{dd, &it->second};
    mem_named_next = (mem_named_next + 1) % MEM_NAMED_RECENT;
    return it->second;
}

std::string mem_key(DbsCursor *c, const unsigned char *row)
{
    const DbsIndex *primary = search_index(mem_dd(c), 1);
    std::string key(static_cast<size_t>(dbs_key_size(primary)), '\0');
    if (primary)
        dbs_extract_key(reinterpret_cast<unsigned char *>(key.data()), row, primary);
    return key;
}

void mem_remember(DbsSession *s, const std::string &table, const MemTable &t, MemRows::const_iterator row,
                  const std::string &key)
{
    mem_undo[s].push_back(MemUndo{table, key, row == t.rows.end() ? std::nullopt : std::optional(t.arena.text(row->second))});
}

void mem_remember(DbsSession *s, const std::string &table, const MemTable &t, const std::string &key)
{
    mem_remember(s, table, t, t.rows.find(key), key);
}

// The switches as last read: at every read that starts a scan (not next or
// prev), so that a scan sees one setting throughout.
struct MemSwitches {
    std::string locked, denied;
    int slow = 0;
} mem_switches;

// One pass over the environment for the three switches (reads come by the
// million), and only when the environment changed in a way that can touch
// them. setenv, putenv and unsetenv add an entry at the end, replace an
// entry's text in its place or move the entries after a removed one down:
// each changes the array, the number of entries, the last entry or the
// entry of a switch. Those are compared, a few words, instead of the array.
struct MemEnvSeen {
    bool read = false;
    char **array = nullptr;
    size_t count = 0;
    char *last = nullptr;
    size_t slots[3] = {};
    char *texts[3] = {};
    int switches = 0;
} mem_env_seen;

bool mem_env_unchanged()
{
    const MemEnvSeen &e = mem_env_seen;
    if (!e.read || environ != e.array)
        return false;
    if (!environ)
        return true;
    if (e.count == 0 ? environ[0] != nullptr : environ[e.count - 1] != e.last || environ[e.count] != nullptr)
        return false;
    for (int i = 0; i < e.switches; ++i)
        if (environ[e.slots[i]] != e.texts[i])
            return false;
    return true;
}

void mem_read_switches()
{
    if (mem_env_unchanged())
        return;
    MemEnvSeen &seen = mem_env_seen;
    seen = MemEnvSeen{};
    seen.read = true;
    seen.array = environ;
    while (environ && environ[seen.count])
        ++seen.count;
    seen.last = seen.count ? environ[seen.count - 1] : nullptr;
    const char *l = nullptr, *d = nullptr, *w = nullptr;
    for (char **e = environ; e && *e; ++e) {
        // The first byte turns nearly every variable away before a compare.
        if (**e != 'D' || std::strncmp(*e, "DBDRV_MEM_", 10) != 0)
            continue;
        const char *rest = *e + 10;
        const char **value = nullptr;
        if (std::strncmp(rest, "LOCKED=", 7) == 0)
            l = rest + 7, value = &l;
        else if (std::strncmp(rest, "DENIED=", 7) == 0)
            d = rest + 7, value = &d;
        else if (std::strncmp(rest, "SLOW=", 5) == 0)
            w = rest + 5, value = &w;
        if (value && seen.switches < 3) {
            seen.slots[seen.switches] = static_cast<size_t>(e - environ);
            seen.texts[seen.switches++] = *e;
        }
    }
    if (!l)
        mem_switches.locked.clear();
    else if (mem_switches.locked != l)
        mem_switches.locked = l;
    if (!d)
        mem_switches.denied.clear();
    else if (mem_switches.denied != d)
        mem_switches.denied = d;
    mem_switches.slow = w && *w ? std::atoi(w) : 0;
}

int mem_attach_server(DbsServer *)
{
    mem_logging(true);
    mem_call("attach_server");
    return 0;
}
int mem_detach_server(DbsServer *)
{
    mem_call("detach_server");
    mem_tables.clear();
    mem_forget_named();
    mem_undo.clear();
    mem_positions.clear();
    mem_forget_recent_positions();
    return 0;
}
int mem_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    mem_call("exec_server code %d length %u", code, static_cast<unsigned>(*length));
    return vdb_exec_server(server, code, block, length);
}
int mem_attach_session(DbsSession *s) { mem_call("attach_session %d", s->id); return 0; }
int mem_detach_session(DbsSession *s) { mem_call("detach_session %d", s->id); return 0; }
int mem_open_session(DbsSession *s)
{
    mem_logging(true);
    mem_call("open_session %d", s->id);
    return 0;
}
int mem_close_session(DbsSession *s)
{
    mem_call("close_session %d", s->id);
    mem_undo.erase(s);
    return 0;
}

int mem_exec_session(DbsSession *s, int32_t action)
{
    mem_call("exec_session %d action %d", s->id, action);
    int a = action & 0xff;
    if (a == DB_ABORT_TRANS) {
        auto &undo = mem_undo[s];
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            mem_put(mem_tables[it->table], it->key, it->before ? &*it->before : nullptr);
        }
        undo.clear();
    } else if (a == DB_COMMIT_TRANS) {
        mem_undo[s].clear();
    }
    return 0;
}

int mem_exec_table(DbsCursor *c, int32_t action, int32_t *argument)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    mem_logging(true);
    mem_read_switches();
    mem_call("exec_table %s action %d argument %d", name.c_str(), action, argument ? *argument : 0);
    auto it = mem_tables.find(name);
    switch (action & 0xff) {
    case DBS_T_CREATE_TABLE:
        if (it != mem_tables.end())
            return dbs_errno = 507, -1;
        mem_tables[name];
        mem_forget_named();
        return 0;
    case DBS_T_DROP_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        mem_settle(it->second);
        mem_leaving(it->second, std::nullopt);
        mem_tables.erase(it);
        mem_forget_named();
        return 0;
    case DBS_T_CLEAR_TABLE:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        for (auto row = it->second.rows.begin(); row != it->second.rows.end(); ++row)
            mem_remember(c->session, name, it->second, row, row->first);
        mem_clear(it->second);
        return 0;
    case 8:
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        if (argument)
            *argument = static_cast<int32_t>(it->second.rows.size());
        return 0;
    case 3:
        // The framework takes the index as the cursor's order once this
        // succeeds; reads then start afresh in that order.
        if (it == mem_tables.end())
            return dbs_errno = 506, -1;
        if (!argument || !search_index(dd, *argument))
            return dbs_errno = 512, -1;
        mem_forget_position(c);
        return 0;
    default:
        return 0;
    }
}

int mem_open_cursor(DbsCursor *c)
{
    const DbsTableDD *dd = mem_dd(c);
    std::string name = dd ? mem_physical(dd) : "";
    mem_logging(true);
    mem_read_switches();
    mem_call("open_cursor %s", name.c_str());
    if (!mem_tables.count(name))
        return dbs_errno = 506, -1;
    return 0;
}
int mem_close_cursor(DbsCursor *c)
{
    mem_call("close_cursor %d", c->id);
    mem_forget_position(c);
    return 0;
}

std::string mem_hex(const std::string &bytes)
{
    std::string hex;
    for (unsigned char ch : bytes) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    return hex;
}

std::string mem_index_key(const DbsIndex *index, const unsigned char *row)
{
    std::string key(static_cast<size_t>(dbs_key_size(index)), '\0');
    dbs_extract_key(reinterpret_cast<unsigned char *>(key.data()), row, index);
    return key;
}

// The rows of a table in the order of one index, built at its first read
// and kept up to date from then on.
MemOrder &mem_order(MemTable &t, const DbsIndex *index, const DbsTableDD *dd)
{
    if (t.last_order && t.last_order->shape.number == index->number)
        return *t.last_order;
    auto it = t.orders.find(index->number);
    if (it != t.orders.end())
        return *(t.last_order = &it->second);
    // Rows of a few cache lines at most are copied into the order's
    // entries, so that a keyed read finds the row in the line of its key.
    const size_t copy = dd->row_length <= MEM_COPY_MAX ? dd->row_length : 0;
    MemOrder &o = t.orders.try_emplace(index->number, index, &t.arena, copy).first->second;
    std::string keys(t.rows.size() * o.width, '\0');
    std::vector<std::pair<size_t, MemPlace>> sorted;
    sorted.reserve(t.rows.size());
    std::string key;
    for (const auto &r : t.rows) {
        o.key_of(r.second, key);
        std::memcpy(keys.data() + sorted.size() * o.width, key.data(), o.width);
        sorted.push_back({sorted.size(), r.second});
    }
    // Rows come in primary-key order: a stable sort keeps it among equal keys.
    auto key_of = [&](size_t i) { return reinterpret_cast<const unsigned char *>(keys.data()) + i * o.width; };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto &x, const auto &y) { return o.compare(key_of(x.first), key_of(y.first)) < 0; });
    for (const auto &[at, place] : sorted)
        o.append(key_of(at), place);
    for (size_t b = 0; b < o.blocks.size(); ++b)
        o.set_last(b);
    return o;
}

// Whether the switch variable names this row: its 1-based place in
// primary-key order among the rows of a table of that name.
bool mem_switched(const std::string &s, const DbsTableDD *dd, const MemTable &t, std::string_view primary)
{
    if (s.empty())
        return false;
    long place = -1;
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(';', at);
        std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = part.find(':');
        if (colon != std::string::npos && part.substr(0, colon) == dd->table) {
            if (place < 0) {
                auto it = t.rows.find(std::string(primary));
                place = it == t.rows.end() ? 0 : std::distance(t.rows.begin(), it) + 1;
            }
            for (size_t p = colon + 1; p < part.size();) {
                if (std::atol(part.c_str() + p) == place)
                    return true;
                size_t comma = part.find(',', p);
                if (comma == std::string::npos)
                    break;
                p = comma + 1;
            }
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// A read in index order: the entry it lands on, or none (110 when the
// order runs out, 111 when a keyed read finds nothing).
int mem_read(DbsCursor *c, const DbsTableDD *dd, MemTable &t, const DbsIndex *index, int action)
{
    const MemOrder &o = mem_order(t, index, dd);
    MemPosition &pos = mem_position_of(c);
    // The remembered row's place (its key as the order keeps it).
    std::string here;
    auto place = [&]() {
        mem_settle(pos);
        here = o.kept(pos.key);
        return MemProbe{reinterpret_cast<const unsigned char *>(here.data()), true, mem_primary(pos)};
    };
    // The searched key as the order keeps it, taken from the cursor's row
    // (the buffer keeps its room between reads); next and prev need none.
    static std::string probe;
    const int step = (action + 1) / 2 * 2 - 1;
    if (step > 7)
        o.key_of(reinterpret_cast<const char *>(c->row), dd->row_length, probe);
    MemProbe k{reinterpret_cast<const unsigned char *>(probe.data()), false, {}};
    MemAt hit = o.end();
    int missing = 111;
    // Next and prev from a row whose place in this order is still known.
    bool known = pos.valid && pos.table == &t && pos.version == o.version && pos.index == index->number &&
                 !o.at_end(pos.at);
    switch (step) {
    case 1: hit = o.begin(); missing = 110; break;
    case 3: if (!o.blocks.empty()) hit = o.prev(o.end()); missing = 110; break;
    case 5:
        hit = known ? o.next(pos.at) : pos.valid ? o.upper(place()) : o.begin();
        missing = 110;
        break;
    case 7: {
        MemAt it = known ? pos.at : pos.valid ? o.lower(place()) : o.end();
        if (!o.is_begin(it) && !o.blocks.empty()) hit = o.prev(it);
        missing = 110;
        break;
    }
    case 9: hit = o.upper(k); break;
    case 11: hit = o.lower(k); break;
    case 13: {
        MemAt it = o.lower(k);
        if (!o.at_end(it) && o.compare(k.key, o.key_at(it)) >= 0)
            hit = it;
        break;
    }
    case 17: {
        MemAt it = o.lower(k);
        if (!o.is_begin(it) && !o.blocks.empty()) hit = o.prev(it);
        break;
    }
    case 19: {
        MemAt it = o.upper(k);
        if (!o.is_begin(it) && !o.blocks.empty()) hit = o.prev(it);
        break;
    }
    default: return dbs_errno = 102, -1;
    }
    if (o.at_end(hit))
        return dbs_errno = missing, -1;
    // The entry: key, place, copy.
    const char *entry = o.entry_at(hit);
    MemPlace row;
    std::memcpy(&row, entry + o.width, sizeof row);
    // A locked row stays where it is: a read again (the framework's lock
    // wait) meets it again.
    if (!mem_switches.locked.empty() && mem_switched(mem_switches.locked, dd, t, t.arena.primary(row)))
        return dbs_errno = 107, -1;
    pos.valid = true;
    pos.key_at_place = true;
    pos.on_row = true;
    pos.row = row;
    pos.table = &t;
    pos.version = o.version;
    pos.index = index->number;
    pos.at = hit;
    if (!mem_switches.denied.empty() && mem_switched(mem_switches.denied, dd, t, t.arena.primary(row)))
        return dbs_errno = 208, -1;
    // A row written before its table grew fills the rest with zero bytes.
    const size_t wanted = dd->row_length;
    if (wanted <= o.copy) {
        std::memcpy(c->row, entry + o.width + sizeof row, wanted);
        return 0;
    }
    const size_t length = t.arena.length(row);
    if (length >= wanted) {
        std::memcpy(c->row, t.arena.row(row), wanted);
    } else {
        std::memcpy(c->row, t.arena.row(row), length);
        std::memset(c->row + length, 0, wanted - length);
    }
    return 0;
}

int mem_exec_row(DbsCursor *c, int32_t action, int32_t argument)
{
    const DbsTableDD *dd = mem_dd(c);
    const MemNamed *named = dd ? &mem_named_of(dd) : nullptr;
    if (!named || !named->table) {
        mem_call("exec_row %s action %d argument %d => 506", named ? named->name.c_str() : "", action, argument);
        return dbs_errno = 506, -1;
    }
    const std::string &name = named->name;
    size_t len = dd->row_length;
    MemTable &t = *named->table;
    int rc = 0;
    if (action >= 1 && action <= 20) {
        const DbsIndex *index = c->index ? c->index : search_index(dd, 1);
        if (!index) {
            mem_call("exec_row %s action %d argument %d => 512", name.c_str(), action, argument);
            return dbs_errno = 512, -1;
        }
        int step = (action + 1) / 2 * 2 - 1;
        if (step != 5 && step != 7)
            mem_read_switches();
        if (mem_switches.slow > 0)
            usleep(static_cast<useconds_t>(mem_switches.slow) * 1000u);
        // Next and prev go on from the cursor's place: their key is built
        // only for the log.
        if (!mem_logging(false))
            return mem_read(c, dd, t, index, action);
        std::string key = mem_index_key(index, c->row);
        rc = mem_read(c, dd, t, index, action);
        mem_call("exec_row %s action %d argument %d index %d key %s => %d", name.c_str(), action, argument,
                 index->number, mem_hex(key).c_str(), rc < 0 ? dbs_errno : 0);
        return rc;
    }
    std::string key = mem_key(c, c->row);
    auto row = t.rows.find(key);
    switch (action) {
    case 22:
        if (row != t.rows.end()) {
            dbs_errno = 100, rc = -1;
            break;
        }
        mem_remember(c->session, name, t, row, key);
        mem_put(t, row, key, reinterpret_cast<const char *>(c->row), len);
        break;
    case 21:
        if (row == t.rows.end()) {
            dbs_errno = 111, rc = -1;
            break;
        }
        mem_remember(c->session, name, t, row, key);
        mem_put(t, row, key, nullptr, 0);
        break;
    case 23: {
        // The old image is at the row, the new one right behind it.
        if (row == t.rows.end()) {
            dbs_errno = 111, rc = -1;
            break;
        }
        std::string new_key = mem_key(c, c->row + len);
        // A key change onto another row's key is a duplicate, as for an
        // insert: the row there stays, and so does the one being moved.
        if (new_key != key && t.rows.count(new_key)) {
            dbs_errno = 100, rc = -1;
            break;
        }
        mem_remember(c->session, name, t, row, key);
        if (new_key != key) {
            mem_remember(c->session, name, t, new_key);
            mem_put(t, row, key, nullptr, 0);
            row = t.rows.find(new_key);
        }
        mem_put(t, row, new_key, reinterpret_cast<const char *>(c->row + len), len);
        break;
    }
    default:
        break;
    }
    if (mem_logging(false))
        mem_call("exec_row %s action %d argument %d key %s => %d", name.c_str(), action, argument,
                 mem_hex(key).c_str(), rc < 0 ? dbs_errno : 0);
    return rc;
}

int mem_handle_ddinfo(void *, void *dictionary, void *)
{
    auto *dd = static_cast<DbsTableDD *>(dictionary);
    mem_call("handle_ddinfo %s compnr %03d phys %03d columns %d", dd->table, dd->logical_company,
             dd->physical_company, dd->column_count);
    return 0;
}

int mem_map_column(void *, void *column, void *)
{
    auto *c = static_cast<DbsColumn *>(column);
    c->dbms_length = c->size;
    return 0;
}

// Index options from DBDRV_MEM_HASHED: "table:n,m;table2:k" marks those
// indexes hashed (option 1).
int mem_get_dd_storage(void *, void *request, void *storage)
{
    auto *r = static_cast<DbsDDInfoRequest *>(request);
    auto *st = static_cast<DbsStorageInfo *>(storage);
    const char *hashed = std::getenv("DBDRV_MEM_HASHED");
    if (!hashed)
        return 0;
    std::string s(hashed);
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find(';', at);
        std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = part.find(':');
        if (colon != std::string::npos && part.substr(0, colon) == r->table) {
            std::string list = part.substr(colon + 1);
            for (size_t p = 0; p < list.size();) {
                int n = std::atoi(list.c_str() + p);
                if (n >= 1 && n <= 64)
                    st->words[1 + n] = 1;
                size_t comma = list.find(',', p);
                if (comma == std::string::npos)
                    break;
                p = comma + 1;
            }
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return 0;
}

int mem_idxopt_info(uint32_t options, int query)
{
    switch (query) {
    case 0: return options & 1;
    case 2: return (options & 2) ? 1 : 0;
    case 3: return (options & 2) ? 2 : 1;
    default: return 0;
    }
}

}  // namespace

// The SQL slots of the driver, when its build has them (dbdrv_mem_sql).
int mem_sql_install(DbsServer *server) __attribute__((weak));
// The alter-table slots, when its build has them (dbdrv_mem_alter).
int mem_alter_install(DbsServer *server) __attribute__((weak));

// What the SQL slots read of the layer: a table's rows, and the call log.
void dbdrv_mem_each_row(const DbsTableDD *dd, void (*each)(const std::string &row, void *arg), void *arg)
{
    auto it = mem_tables.find(mem_physical(dd));
    if (it == mem_tables.end())
        return;
    for (const auto &[primary, place] : it->second.rows)
        each(it->second.arena.text(place), arg);
}
void dbdrv_mem_call(const char *text) { mem_call("%s", text); }

int db_initialize_driver(DbsServer *server)
{
    DriverFunctionTable &f = server->functions;
    f.attach_server = mem_attach_server;
    f.detach_server = mem_detach_server;
    f.exec_server = mem_exec_server;
    f.attach_session = mem_attach_session;
    f.detach_session = mem_detach_session;
    f.open_session = mem_open_session;
    f.close_session = mem_close_session;
    f.exec_session = mem_exec_session;
    f.exec_table = mem_exec_table;
    f.open_cursor = mem_open_cursor;
    f.close_cursor = mem_close_cursor;
    f.exec_row = mem_exec_row;
    f.handle_ddinfo = mem_handle_ddinfo;
    f.map_column = mem_map_column;
    f.get_dd_storage = mem_get_dd_storage;
    DbsDriverProperties &p = server->properties;
    p.max_sessions = 64;
    p.key_encoding = 1;
    p.max_string_length = mem_env("DBDRV_MEM_MAX_STRING", 255);
    p.max_raw_length = mem_env("DBDRV_MEM_MAX_RAW", 255);
    p.max_columns = mem_env("DBDRV_MEM_MAX_COLUMNS", 1000);
    p.array_mode = 2;
    std::memcpy(p.separators, "_._", 3);
    std::memcpy(p.hash_prefix, "hash", 5);
    p.idxopt_info = mem_idxopt_info;
    // The profile and statistics resources of this driver: MEMPROF, MEMSTAT.
    std::snprintf(server->prof_resource, sizeof server->prof_resource, "memprof");
    std::snprintf(server->stat_resource, sizeof server->stat_resource, "memstat");
    if (mem_sql_install)
        mem_sql_install(server);
    if (mem_alter_install)
        mem_alter_install(server);
    return 1;
}
