// Internals shared by the dictionary's modules: its memory pool, its text
// store and its two caches.
#pragma once

#include "lib/qpd/qpd.h"

#include <string>

// Zero-filled memory of the dictionary (the allocator of dd_info); never
// freed one piece at a time.
void *qpd_alloc(size_t size);
// A stored copy of text (one shared empty text).
const char *qpd_text(const std::string &text);
const char *qpd_empty_attributes(void);

// The cached list of package read in mode bits `mode` that has domains, or
// null; qpd_find_list_any also finds the empty entry of an absent dump.
DdDomainList *qpd_find_list(const char *package, int mode);
DdDomainList *qpd_find_list_any(const char *package, int mode);
void qpd_enter_list(DdDomainList *list);
DdTableNode *qpd_enter_table(DdTable *table);

uint16_t qpd_ref_mode(const char *mode);
// The domains of the hidden columns "_dlock" and "_compnr" (which 0 or 1),
// once per dictionary.
const DdDomain *qpd_hidden_domain(int which);
// Binary search of a domain by the name without its package code.
DdDomain *qpd_search_domain(DdDomainList *list, const char *part);
