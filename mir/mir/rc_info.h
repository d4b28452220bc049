// The session record: the definition of a session (its objects, kind, main
// table, keys, forms, subjects and text fields) as the company table
// "xqadv999" holds it, read into the process at session start and read back
// by the rdi.session.* built-ins.
//
// A session whose record is missing (or a root without the company table),
// and every object ("o...") or report ("r...") session, runs on the default
// record: eighteen "|", all fields empty.
//
// The VM keeps one record per 4GL process beside its process header,
// filled by `rc_info_load` (the session start) or, when the start did not
// load one, the first time a built-in asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mir/mir/process.h"

// One form of field 7: "f" and 14 characters of name, two digits.
struct RcForm {
    int number;             // from 1
    char name[16];          // "f%.14s"
    char digit1, digit2;
    bool last;              // the last form of the session
    std::string description;   // filled when the user interface loads the form
};

struct RcSession {
    std::string objects;        // field 1 (an empty field: the session code)
    char object_name[17];       // the first object, at most 16 characters
    char kind_letter, kind_digit;   // field 2; blanks when it was empty
    uint8_t kind_flags;         // the digit ORed with 64 (kind letter "1") or 128
    std::string main_table;     // field 3
    long field4, field5;
    std::string keys;           // field 6: 4-character entries
    std::vector<RcForm> forms;  // field 7
    std::string subjects_reports, subjects_other;   // fields 8 and 9
    std::string text_fields;    // field 10: 18-character entries
};

// The default record of a session without one.
inline constexpr const char *RC_DEFAULT_RECORD = "||||||||||||||||||";

// The part of a session record that applies: after "{group}" when group is
// set and the record holds that mark, up to the next "{" in every case.
std::string rc_record_variant(const std::string &record, const char *group);

// Splits a record (already cut to its variant) into a session's fields.
// 0, or 1 when the record is corrupt (fewer than 10 fields, or a forms field
// shorter than one form), logged with its message.
int rc_parse_session(const std::string &record, const char *session, RcSession *out);

// The record of a session in the company table of the user's package
// combination, its continuation records appended: 0, or 111 when there is
// none (or no company table, or the session is an object or a report).
// *module_flag gets the first character of the module record, 0 without one.
int rc_read_session_record(const char *session, std::string *record, char *module_flag);

// The session start's record part: the session's record (or the default
// one) read and stored for the process; a module record starting with "0"
// clears the process's status-bar flags. 0 started, 1 refused.
int rc_info_load(ProcessHeader *process, const char *session);

// The record of the process (loaded on first use for its session code), or
// null without a process or when its record is corrupt.
const RcSession *rc_session(ProcessHeader *process);

// Forgets the record of a process (at its end).
void rc_info_release(ProcessHeader *process);
