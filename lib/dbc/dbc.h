// Database client and data dictionary: the dictionary records and the
// permission checks the virtual machine calls.
//
// Without a database (no driver attached, no dictionary loaded) every
// session may run in every company.
#pragma once

// A domain: its type code (1..14) and, for strings, its length.
struct DdDomain {
    const char *name;
    int type;
    int length;
};

// A column: its type code (1..14; 11 enumeration, 12 set, 13 combined),
// its total length, its element count (more than 1 for an array column)
// and, for enumerations and sets, its domain.
struct DdColumn {
    const char *name;
    int type;
    int length;
    int elements;
    const DdDomain *domain;
};

// Non-zero when `session` may run in `company`.
int allowed_to_start_session_in_company(const char *session, int company);
