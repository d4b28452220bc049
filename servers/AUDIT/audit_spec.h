// Trail parameters and audit set: the two text files below the
// installation root that configure new trails ("lib/audit_spec": ring end,
// sequence size, security per table and company) and what unchanged
// columns an update record carries ("lib/audit_set").
//
// Invariants: the parameters file is read once per process and applied only
// when an info file is created; the audit set is read once, at attach, and a
// table's mode is fixed the first time an update record asks for it. No
// problem of the audit set ever fails an operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/AUDIT/audit_both.h"

// Defaults and limits of the trail parameters.
constexpr int AUDIT_DEFAULT_TOSEQ = 999;
constexpr int AUDIT_DEFAULT_SECURITY = 4;
constexpr uint32_t AUDIT_DEFAULT_MAXSEQSIZE = 2097152;
constexpr uint32_t AUDIT_MIN_MAXSEQSIZE = 1048576;
constexpr uint32_t AUDIT_MAX_MAXSEQSIZE = 20971520;

// A table's update-record mode from the audit set.
enum AuditSetMode : int {
    AUDIT_SET_UNKNOWN = 0,       // not determined yet
    AUDIT_SET_CHANGED_ONLY = 1,  // only changed columns (and the key)
    AUDIT_SET_ALL = 2,           // every audited column always
    AUDIT_SET_BITMAP = 3,        // per column, by `bitmap`
    AUDIT_SET_FAILED = 4,        // could not be determined: changed only
};

// The audit-set part of a table's audit information: the table, its
// company and its audited columns in audit order, and the mode derived.
struct AuditSetColumns {
    std::string table;
    int compnr = 0;
    std::vector<std::string> columns;
    int mode = AUDIT_SET_UNKNOWN;
    std::vector<uint8_t> bitmap;   // one byte a column: 1 always logged
};

// Fills the trail parameters (to sequence, maximum size, security) of
// a new info header whose table and company are set: 0, also with the
// defaults when the file cannot be read; 1 with dbs_errno 251 on an invalid
// value (the header then holds what was evaluated before it).
int audit_get_spec(AuditInfoFile *info);
// Forgets the parameters read (tests; an installation reads them once).
void audit_reset_spec(void);

// Reads "lib/audit_set" once per process.
void audit_read_auditset(void);
// Forgets the audit set (tests and detach).
void audit_reset_auditset(void);
// Whether the unchanged column at `position` of the audit order is logged
// in update records.
bool audit_is_column_always_logged(AuditSetColumns *table, int position);
// Fixes the table's mode from the audit set (first use).
void init_auditset_column_info(AuditSetColumns *table);
