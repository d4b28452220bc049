// The session record of a process: read from the company table, split into
// its fields and kept beside the process header for the rdi.session.*
// built-ins.
#include "mir/mir/rc_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/vdb_compnr.h"

namespace {

// Characters of a record after its continuation mark.
constexpr size_t RC_RECORD_TEXT = 79;
constexpr size_t RC_FORM_ENTRY = 18;
constexpr int RC_MAX_FIELDS = 32;
// Entries of one record: the key counts them with two digits.
constexpr int RC_MAX_ENTRIES = 99;

std::unordered_map<int32_t, RcSession> rc_records;

std::string rc_trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool rc_is_default_session(const char *session)
{
    return session && (session[0] == 'o' || session[0] == 'r');
}

}  // namespace

std::string rc_record_variant(const std::string &record, const char *group)
{
    size_t from = 0;
    if (group && *group) {
        std::string mark = std::string("{") + group + "}";
        size_t at = record.find(mark);
        if (at != std::string::npos) from = at + mark.size();
    }
    size_t end = record.find('{', from);
    return record.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int rc_parse_session(const std::string &record, const char *session, RcSession *out)
{
    std::vector<std::string> fields;
    size_t from = 0;
    while (int(fields.size()) < RC_MAX_FIELDS - 1) {
        size_t bar = record.find('|', from);
        if (bar == std::string::npos) break;
        fields.push_back(record.substr(from, bar - from));
        from = bar + 1;
    }
    fields.push_back(record.substr(from));
    if (fields.size() < 10) {
        log_mesg(__FILE__, __LINE__, "Corrupt record", LOG_DEST_FILE, "Corrupted session record in table adv999");
        return 1;
    }
    const std::string &forms = fields[6];
    if (!forms.empty() && forms.size() < RC_FORM_ENTRY) {
        log_mesg(__FILE__, __LINE__, "Corrupt Form", LOG_DEST_FILE, "Formname is to short; [%s]", forms.c_str());
        return 1;
    }
    RcSession s{};
    std::string code = rc_trimmed(session ? session : "");
    s.objects = fields[0].empty() ? code.substr(0, code.find(' ')) : fields[0];
    std::string first = s.objects.substr(0, s.objects.find(':'));
    first = rc_trimmed(first.substr(0, first.find(' ')).substr(0, 16));
    std::snprintf(s.object_name, sizeof s.object_name, "%s", first.c_str());
    s.kind_letter = s.kind_digit = ' ';
    if (!fields[1].empty()) {
        s.kind_letter = fields[1][0];
        s.kind_digit = fields[1].size() > 1 ? fields[1][1] : ' ';
        uint8_t digit = s.kind_digit >= '0' && s.kind_digit <= '9' ? uint8_t(s.kind_digit - '0') : 0;
        s.kind_flags = uint8_t(digit | (s.kind_letter == '1' ? 64 : 128));
    }
    s.main_table = rc_trimmed(fields[2]);
    s.field4 = std::strtol(fields[3].c_str(), nullptr, 10);
    s.field5 = std::strtol(fields[4].c_str(), nullptr, 10);
    s.keys = fields[5];
    for (size_t at = 0; at + RC_FORM_ENTRY <= forms.size(); at += RC_FORM_ENTRY) {
        RcForm f{};
        f.number = int(s.forms.size()) + 1;
        std::snprintf(f.name, sizeof f.name, "f%.14s", forms.c_str() + at + 2);
        f.digit1 = forms[at + 16];
        f.digit2 = forms[at + 17];
        s.forms.push_back(f);
    }
    if (!s.forms.empty()) s.forms.back().last = true;
    s.subjects_reports = fields[7];
    s.subjects_other = fields[8];
    s.text_fields = fields[9];
    *out = std::move(s);
    return 0;
}

int rc_read_session_record(const char *session, std::string *record, char *module_flag)
{
    if (module_flag) *module_flag = 0;
    record->clear();
    if (!session || rc_is_default_session(session)) return 111;
    // A root without the company table runs every session on the default
    // record; asking the dictionary must not disturb the caller's error.
    int saved = vdb_errno;
    DdTable *table = ddtable("xqadv999");
    vdb_errno = saved;
    if (!table) return 111;
    char *value = nullptr;
    if (tadv999_io(&value, TADV_FIND, "        modu%.5s", session) == 0 && value && module_flag)
        *module_flag = value[0];
    // The entries of a record are numbered from "01" in the last two
    // characters of the key; each continuation is read by its own key, so
    // the entry of another session is never taken for one.
    int rc = 0;
    for (int n = 1; n <= RC_MAX_ENTRIES; ++n) {
        int found = tadv999_io(&value, TADV_FIND, "%-8.8sprog%-13.13s   %02d", user_info.pacc, session, n);
        if (found != 0 || !value) {
            // A missing first entry means no record; a missing continuation
            // ends the record where it is.
            if (n == 1) rc = found ? found : 111;
            break;
        }
        const char *text = value + (value[0] ? 1 : 0);
        std::string part(text, strnlen(text, RC_RECORD_TEXT));
        part.resize(RC_RECORD_TEXT, ' ');
        *record += part;
        if (value[0] != '1') break;
    }
    vdb_errno = saved;
    return rc == 0 ? 0 : 111;
}

int rc_info_load(ProcessHeader *process, const char *session)
{
    std::string record;
    char module_flag = 0;
    std::string text = RC_DEFAULT_RECORD;
    if (rc_read_session_record(session, &record, &module_flag) == 0) {
        text = rc_trimmed(rc_record_variant(record, std::getenv("VORN_SCM_GRP")));
    }
    if (module_flag == '0' && process) process->status_bar_flags = 0;
    RcSession s;
    if (rc_parse_session(text, session, &s) != 0) return 1;
    if (process) rc_records[process->pid] = std::move(s);
    return 0;
}

const RcSession *rc_session(ProcessHeader *process)
{
    if (!process) return nullptr;
    auto it = rc_records.find(process->pid);
    if (it == rc_records.end()) {
        // Until a session start names the session, the process runs its
        // object under the object's name.
        const char *name = process->session_code[0] ? process->session_code : process->object_name;
        char code[PROC_NAME_SIZE + 1];
        std::snprintf(code, sizeof code, "%.*s", PROC_NAME_SIZE, name);
        if (rc_info_load(process, rc_trimmed(code).c_str()) != 0) return nullptr;
        it = rc_records.find(process->pid);
    }
    return it == rc_records.end() ? nullptr : &it->second;
}

void rc_info_release(ProcessHeader *process)
{
    if (process) rc_records.erase(process->pid);
}
