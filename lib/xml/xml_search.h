// Finding XML nodes by element name and by match patterns, and comparing
// runs of nodes.
//
// Searches that can find several nodes answer with an enumeration: an
// element "Enumeration" whose data elements e0, e1, ... hold the decimal
// handles found, made in the caller's context. A compiled pattern lives in
// a work area of the call: at most 64 steps, 64 attribute tests and 2048
// bytes of names and values.
#pragma once

#include <cstdint>

#include "lib/xml/xml_model.h"

enum XmlMatchType : int32_t {
    XML_MATCH_RIGHT = 2,
    XML_MATCH_LEFT = 3,
    XML_MATCH_FCHILD = 4,
    XML_MATCH_LCHILD = 5,
    XML_MATCH_PARENT = 6,
    XML_MATCH_TAG = 65,
    XML_MATCH_DEPTH_FIRST = 199,
    XML_MATCH_SIBLINGS_FIRST = 200,
    XML_MATCH_ANCESTORS = 201,
};

struct XmlMatchAttr {
    XmlMatchAttr *next;
    const char *name;   // or null
    const char *value;  // or null
};

struct XmlMatchStep {
    int32_t type;
    const char *name;   // null: any element
    XmlMatchAttr *attrs;
    XmlMatchStep *next;
};

int32_t xmlFindFirst(int32_t node, const char *name);
int32_t xmlFindFirstInList(int32_t first, int32_t last, const char *name);
int32_t xmlFindNodes(int32_t node, const char *name, int limit, int *count, XmlContext *ctx);
int32_t xmlFindSetOfSiblingNodes(int32_t node, const char *name, int limit, int *count, XmlContext *ctx);
int32_t xmlFindFirstMatch(int32_t node, const char *pattern);
int32_t xmlFindFirstMatchInList(int32_t first, int32_t last, const char *pattern);
int32_t xmlFindMatch(int32_t node, const char *pattern, XmlContext *ctx);
int32_t xmlFindMatchInList(int32_t first, int32_t last, const char *pattern, XmlContext *ctx);
int xmlListCmp(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int depth, int flags);
// Compiles a pattern for tests: the number of steps, or -1 when it does
// not compile.
int xml_pattern_steps(const char *pattern);
