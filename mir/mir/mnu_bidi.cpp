// The writing direction of a language (see mnu_bidi.h).
#include "mir/mir/mnu_bidi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/mb/zss_alloc.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/value.h"

namespace {

constexpr const char *BIDI_TABLE = "xqaad110";
// The key (the language code, one character) and the direction flag.
constexpr const char *BIDI_CLAN = "xqaad110.clan";
constexpr const char *BIDI_BIDI = "xqaad110.bidi";
// "Database error %d while opening xqaad110 in company 000" of the
// multibyte layer's message table.
constexpr int BIDI_OPEN_ERROR = 53;
// vdb_exec_row: the row whose key equals the buffer's key fields.
constexpr int BIDI_FIND_EQUAL = 13;

struct BidiMemory {
    bool found_once = false;
    int language = -1;
    int answer = 0;
};
BidiMemory bidi_memory;

// A column's integer in the row (record integers are most significant
// byte first).
int32_t bidi_int(const unsigned char *p, const DdColumn *c)
{
    switch (c->type) {
    case 1:
    case 11: return p[0];
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    case 3: case 7: case 8: case 9: case 10: case 12:
        return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    case 6:
    case 14: return p[0] == '1' ? 1 : 0;   // a one-character text column
    default: return 0;
    }
}

// Ends the session (and the cursor) on every path.
struct BidiSession {
    int id = 0;
    DbCursor *cursor = nullptr;
    ~BidiSession()
    {
        if (cursor) vdb_close(cursor);
        if (id) vdb_stop_session(id);
    }
};

int bidi_open_failed(int error)
{
    zss_error("ZSSislang_bidi", ZSS_WARNING, BIDI_OPEN_ERROR, error);
    return -1;
}

}  // namespace

int ZSSislang_bidi(int language)
{
    language &= 0xff;
    if (bidi_memory.found_once && bidi_memory.language == language) return bidi_memory.answer;
    DdTable *table = ddtable(BIDI_TABLE);
    if (!table) return bidi_open_failed(vdb_errno ? vdb_errno : 215);
    DdColumn *clan = ddcolumn_by_ddtable(table, std::strchr(BIDI_CLAN, '.') + 1);
    DdColumn *bidi = ddcolumn_by_ddtable(table, std::strchr(BIDI_BIDI, '.') + 1);
    if (!clan || !bidi) return bidi_open_failed(215);
    BidiSession session;
    session.id = vdb_start_session("vshell(bidi)");
    if (!session.id) return bidi_open_failed(vdb_errno ? vdb_errno : 525);
    std::vector<unsigned char> row(size_t(table->int_len) + 1, 0);
    if (vdb_open_record(&session.cursor, BIDI_TABLE, 0, row.data(), session.id) != 0 || !session.cursor) {
        session.cursor = nullptr;
        return bidi_open_failed(vdb_errno ? vdb_errno : 215);
    }
    if (clan->offset < table->int_len && clan->length > 0) {
        std::memset(row.data() + clan->offset, ' ', clan->length);
        row[clan->offset] = static_cast<unsigned char>(language);
    }
    int answer = 0;
    if (vdb_exec_row(session.cursor, BIDI_FIND_EQUAL, 0, 0) == 0) {
        if (bidi->offset + std::max(1, std::min(int(bidi->length), 4)) <= int(table->int_len))
            answer = bidi_int(row.data() + bidi->offset, bidi) == 1 ? 1 : 0;
        bidi_memory.found_once = true;
    }
    bidi_memory.language = language;
    bidi_memory.answer = answer;
    return answer;
}

void ZSSislang_bidi_forget(void) { bidi_memory = BidiMemory{}; }

int zss_isbidilanguage(int argc)
{
    char text[16] = "";
    if (argc >= 1) _get_sval(vm_arg(1), text, int(sizeof text), 1);
    vm_result_long(ZSSislang_bidi(static_cast<unsigned char>(text[0])));
    return 1;
}
