// Name searches, match patterns and the comparison of node lists.
//
// Searches consider element-like nodes only and compare names and values
// bytewise. A pattern is compiled into a chain of steps in a work area of
// the call (fixed limits, nothing allocated), then matched by walking the
// steps recursively over lists of nodes; every match is handed to a
// visitor that either stops (first match) or records it (enumerations).
#include "lib/xml/xml_search.h"

#include <cstdio>
#include <cstring>

namespace {

bool xs_element(const XmlNode *n) { return n && (n->kind & XML_ELEMENT_LIKE); }

// The nodes of a list in order: from first through last, or to the chain
// end when last is null or not met.
XmlNode *xs_next(const XmlNode *n, const XmlNode *last) { return n == last ? nullptr : n->next; }

// Turns a pair of handles into the node range the walkers take. It returns false when either check
// sets its failure flag or when no first node results, so after true *f is not null. *l may still
// be null, which the walkers read as "to the end of the chain".
bool xs_resolve(int32_t first, int32_t last, const char *operation, XmlNode **f, XmlNode **l)
{
    bool f1, f2;
    *f = xml_check(first, operation, &f1);
    *l = xml_check(last, operation, &f2);
    // The flags tell a failed check from a null node; a null last node alone is no reason to give
    // up.
    if (f1 || f2) return false;
    *f = xml_list_first(*f, *l);
    return *f != nullptr;
}

// Walks in document order: a node is tested before its children, and its whole subtree before its
// next sibling. Only the outermost list is bounded by last; child lists are searched to their end.
// A node that is not element-like is skipped together with anything below it.
XmlNode *xs_find_first(XmlNode *first, XmlNode *last, const char *name)
{
    for (XmlNode *n = first; n; n = xs_next(n, last)) {
        if (!xs_element(n)) continue;
        if (std::strcmp(n->text, name) == 0) return n;
        if (XmlNode *f = xs_find_first(n->firstChild, nullptr, name)) return f;
    }
    return nullptr;
}

// An enumeration element with its TYPE, or null.
XmlNode *xs_enumeration(XmlContext *ctx, const char *type, XmlNode *parent)
{
    // Without a parent the handle passed is 0, which makes the enumeration the top of its own
    // tree.
    int32_t e = xmlNewElement("Enumeration", parent ? parent->handle : 0, ctx);
    if (!e || xmlSetAttribute(e, "TYPE", type, ctx) < 0) {
        // An element that could not get its TYPE is deleted again, so a null result leaves nothing
        // behind in the context.
        if (e) xmlDeleteList(e, e, ctx);
        return nullptr;
    }
    return xml_node_of(e);
}

// Records one hit as a data element. With k = 3 and a found node whose handle is 17 it adds an
// element e3 holding "17".
bool xs_entry(XmlContext *ctx, XmlNode *parent, int k, const XmlNode *found)
{
    char name[32], value[32];
    std::snprintf(name, sizeof name, "e%d", k);
    std::snprintf(value, sizeof value, "%d", int(found->handle));
    return xmlNewDataElement(name, value, parent->handle, ctx) != 0;
}

// State shared by all levels of one collecting walk. A limit of 0 means unlimited. Both full() and
// failed are tested in each loop, so the recursion unwinds without adding further entries. After a
// failure the enumeration is incomplete and the public function deletes it.
struct XsCollect {
    XmlContext *ctx;
    XmlNode *enumeration;
    const char *name;
    int limit;
    int count;
    bool failed;
    bool full() const { return limit != 0 && count >= limit; }
};

// Collects hits in document order, the start node included. A hit does not end the descent, so a
// matching element inside another matching element is listed too.
void xs_find_nodes(XmlNode *n, XsCollect &c)
{
    if (c.full() || c.failed || !xs_element(n)) return;
    if (std::strcmp(n->text, c.name) == 0) {
        // The running count doubles as the entry number, so entries are numbered without gaps over
        // the whole tree. It goes up only after the entry exists.
        if (!xs_entry(c.ctx, c.enumeration, c.count, n)) {
            c.failed = true;
            return;
        }
        c.count++;
    }
    for (XmlNode *k = n->firstChild; k && !c.full() && !c.failed; k = k->next) xs_find_nodes(k, c);
}

// Handles one sibling chain in two passes: first the hits of the chain itself go into one group,
// then each child chain is visited one level deeper. The groups of a parent chain therefore
// precede those below it. The limit counts nodes over all groups, not groups.
void xs_find_siblings(XmlNode *chain, int depth, XsCollect &c)
{
    XmlNode *group = nullptr;
    int k = 0;
    for (XmlNode *n = chain; n && !c.full() && !c.failed; n = n->next) {
        if (!xs_element(n) || std::strcmp(n->text, c.name) != 0) continue;
        // The group is made at the first hit, so a chain without hits leaves no empty group.
        if (!group) {
            char gname[32];
            // The wrapper element is named after the depth of the chain; the entries inside its
            // inner enumeration are numbered from 0 for each group.
            std::snprintf(gname, sizeof gname, "e%d", depth);
            int32_t g = xmlNewElement(gname, c.enumeration->handle, c.ctx);
            group = g ? xs_enumeration(c.ctx, "InMemory XmlNodeId", xml_node_of(g)) : nullptr;
            if (!group) {
                // A wrapper left without its inner enumeration needs no cleanup here, because it
                // hangs below c.enumeration, which the caller deletes on failure.
                c.failed = true;
                return;
            }
        }
        if (!xs_entry(c.ctx, group, k++, n)) {
            c.failed = true;
            return;
        }
        c.count++;
    }
    for (XmlNode *n = chain; n && !c.full() && !c.failed; n = n->next)
        if (xs_element(n) && n->firstChild) xs_find_siblings(n->firstChild, depth + 1, c);
}

// ----------------------------------------------------------- patterns

constexpr int XS_MAX_STEPS = 64;
constexpr int XS_MAX_ATTRS = 64;
constexpr int XS_TEXT_BYTES = 2048;

// A compiled pattern. The step and attribute links, names and values point into the arrays of this
// same object, so it must stay where it was compiled: a copy would still refer to the original's
// arrays. Once ok is false the pattern must not be run.
struct XsPattern {
    XmlMatchStep steps[XS_MAX_STEPS];
    XmlMatchAttr attrs[XS_MAX_ATTRS];
    char text[XS_TEXT_BYTES];
    int nsteps = 0, nattrs = 0, ntext = 0;
    XmlMatchStep *first = nullptr, *last = nullptr;
    bool ok = true;

    const char *save(const char *p, size_t n)
    {
        // The terminator is counted too: with 2040 bytes used, a text of 7 characters fills the
        // area exactly and one of 8 no longer fits.
        if (size_t(ntext) + n + 1 > sizeof text) return nullptr;  // dropped from its test
        char *t = text + ntext;
        std::memcpy(t, p, n);
        t[n] = '\0';
        ntext += int(n) + 1;
        return t;
    }
    XmlMatchStep *add(int32_t type)
    {
        // Clearing ok is what ends the loop in xs_compile, so callers there may ignore the null
        // result unless they need the step.
        if (nsteps >= XS_MAX_STEPS) {
            ok = false;
            return nullptr;
        }
        XmlMatchStep *s = &steps[nsteps++];
        *s = {type, nullptr, nullptr, nullptr};
        if (last) {
            last->next = s;
        } else {
            first = s;
        }
        last = s;
        return s;
    }
    void add_attr(XmlMatchStep *s, const char *name, const char *value)
    {
        if (nattrs >= XS_MAX_ATTRS) {
            ok = false;
            return;
        }
        XmlMatchAttr *a = &attrs[nattrs++];
        *a = {nullptr, name, value};
        // Appends at the tail, so the tests are later tried in the order in which they were
        // written.
        XmlMatchAttr **link = &s->attrs;
        while (*link) link = &(*link)->next;
        *link = a;
    }
};

// Quotes and dots do not end a token, so an element or attribute name may contain a dot.
bool xs_token_end(char c) { return c == '\0' || c == ' ' || c == '=' || c == '>'; }

// Reads a tag test after "<" into step s; returns the position after it.
const char *xs_tag(XsPattern &pt, XmlMatchStep *s, const char *p)
{
    const char *t = p;
    while (!xs_token_end(*p)) ++p;
    // The first token is the element name unless "=" follows it. In <TYPE="x"> it is an attribute
    // name, kept pending for the first round of the loop below, and the element name stays unset.
    const char *pending_name = nullptr;
    bool have_pending = false;
    if (*p == '=') {
        // With nothing before "=", as in <="x">, the test is for the value alone, under any
        // attribute name.
        pending_name = p > t ? pt.save(t, size_t(p - t)) : nullptr;
        have_pending = true;
    } else if (p > t) {
        s->name = pt.save(t, size_t(p - t));
    } else {
        s->name = nullptr;
    }
    for (;;) {
        const char *aname = nullptr;
        bool named = false;
        if (have_pending) {
            aname = pending_name;
            named = pending_name != nullptr;
            have_pending = false;
        } else {
            while (*p == ' ') ++p;
            // The end of the pattern closes the tag as well, so "<A" compiles like "<A>".
            if (*p == '\0') return p;
            if (*p == '>') return p + 1;
            const char *a = p;
            while (!xs_token_end(*p)) ++p;
            if (p > a) {
                aname = pt.save(a, size_t(p - a));
                named = true;
            }
        }
        if (*p != '=') {
            if (named) pt.add_attr(s, aname, nullptr);
            continue;
        }
        ++p;  // '='
        if (*p != '"') {
            // Not a value: the text before it is a name-only test.
            if (named) pt.add_attr(s, aname, nullptr);
            // The scan goes on right after "=", so <A b=c> yields two name-only tests, b and c.
            continue;
        }
        const char *v = ++p;
        while (*p && *p != '"') ++p;
        if (*p != '"') {
            // A value without its closing quote makes the whole pattern invalid, unlike a missing
            // ">".
            pt.ok = false;
            return p;
        }
        const char *value = pt.save(v, size_t(p - v));
        ++p;
        if (*p == '=') {
            pt.ok = false;
            return p;
        }
        pt.add_attr(s, named ? aname : nullptr, value);
    }
}

// Bit 64 is set in the types that test a tag: 65, 199, 200 and 201. Moves such as XML_MATCH_FCHILD
// (4) lack it.
bool xs_carries_tag(const XmlMatchStep *s) { return s && (s->type & 64); }
// Bit 128 is set only in the three searches; 199, for instance, is 128 + 64 + 7, while a plain tag
// is 65.
bool xs_is_search(const XmlMatchStep *s) { return s && (s->type & 128); }

// Matches a whole word only: "left" is taken in "left.right" and "left<A>" but not in "leftmost".
// Reading p[n] stays inside the string, because the n characters before it have just matched and
// none of them is the terminator.
bool xs_keyword(const char *p, const char *word, size_t *len)
{
    size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return false;
    char after = p[n];
    if (after != '.' && after != '<' && after != '\0') return false;
    *len = n;
    return true;
}

// Turns the text into steps from left to right. Two tag tests in a row get a move to the first
// child between them, so "<A><B>" compiles to three steps, the same as "<A>.fChild<B>". Characters
// that begin nothing known are skipped without an error.
void xs_compile(XsPattern &pt, const char *pattern)
{
    static const struct {
        const char *word;
        int32_t type;
    } words[] = {
        {"fChild", XML_MATCH_FCHILD}, {"lChild", XML_MATCH_LCHILD}, {"left", XML_MATCH_LEFT},
        {"right", XML_MATCH_RIGHT},   {"parent", XML_MATCH_PARENT},
    };
    const char *p = pattern ? pattern : "";
    while (*p && pt.ok) {
        if (*p == '<') {
            XmlMatchStep *s;
            // A tag written after a search belongs to that search: "?<A>" is one step that looks
            // for A, not a search followed by a test.
            if (xs_is_search(pt.last)) {
                s = pt.last;
            } else {
                if (xs_carries_tag(pt.last) && !pt.add(XML_MATCH_FCHILD)) break;
                s = pt.add(XML_MATCH_TAG);
                if (!s) break;
            }
            p = xs_tag(pt, s, p + 1);
            continue;
        }
        if (*p == '?' || *p == '-' || *p == '^') {
            int32_t type = *p == '?' ? XML_MATCH_DEPTH_FIRST : *p == '-' ? XML_MATCH_SIBLINGS_FIRST : XML_MATCH_ANCESTORS;
            // A search after a tag starts among the children of the matched node, hence the
            // implied move here as well.
            if (xs_carries_tag(pt.last) && !pt.add(XML_MATCH_FCHILD)) break;
            pt.add(type);
            ++p;
            continue;
        }
        bool matched = false;
        for (const auto &w : words) {
            size_t len;
            if (xs_keyword(p, w.word, &len)) {
                pt.add(w.type);
                p += len;
                matched = true;
                break;
            }
        }
        if (!matched) ++p;  // "." and anything else
    }
    // A null or empty pattern, or one made of dots only, produces no step and counts as not
    // compiled.
    if (!pt.first) pt.ok = false;
}

// Every attribute test must be met by some attribute of the node, and name and value of one test
// must fit the same attribute. A test without a value asks only that the attribute exists.
bool xs_passes(const XmlMatchStep *s, const XmlNode *n)
{
    if (!xs_element(n)) return false;
    if (s->name && std::strcmp(s->name, n->text) != 0) return false;
    for (const XmlMatchAttr *t = s->attrs; t; t = t->next) {
        bool found = false;
        for (const XmlAttribute *a = n->attributes; a && !found; a = a->next) {
            if (t->name && std::strcmp(t->name, a->name) != 0) continue;
            if (t->value && std::strcmp(t->value, a->value) != 0) continue;
            found = t->name || t->value;
        }
        if (!found) return false;
    }
    return true;
}

// Receives the nodes at which a pattern ends. When enumerating, emit asks for a stop only if an
// entry could not be made; the entries recorded before that remain.
struct XsVisitor {
    bool first_only;
    XmlNode *found = nullptr;
    XmlContext *ctx = nullptr;
    XmlNode *enumeration = nullptr;
    int count = 0;
    // true: stop the walk
    bool emit(XmlNode *n)
    {
        if (first_only) {
            found = n;
            return true;
        }
        if (!xs_entry(ctx, enumeration, count, n)) return true;
        count++;
        return false;
    }
};

bool xs_run(const XmlMatchStep *s, XmlNode *first, XmlNode *last, XsVisitor &v);

// Tries each node before its children. When the steps after a fitting node fail, the walk simply
// goes on, which gives the matcher its backtracking.
bool xs_depth_first(const XmlMatchStep *s, XmlNode *first, XmlNode *last, XsVisitor &v)
{
    for (XmlNode *n = first; n; n = xs_next(n, last)) {
        if (!xs_element(n)) continue;
        if (xs_passes(s, n) && xs_run(s->next, n, nullptr, v)) return true;
        if (xs_depth_first(s, n->firstChild, nullptr, v)) return true;
    }
    return false;
}

// Tests the whole list before going below any of its nodes. This is not level by level over the
// tree: the subtree of the first sibling is finished before that of the second is entered.
bool xs_siblings_first(const XmlMatchStep *s, XmlNode *first, XmlNode *last, XsVisitor &v)
{
    for (XmlNode *n = first; n; n = xs_next(n, last))
        if (xs_passes(s, n) && xs_run(s->next, n, nullptr, v)) return true;
    for (XmlNode *n = first; n; n = xs_next(n, last))
        if (xs_element(n) && xs_siblings_first(s, n->firstChild, nullptr, v)) return true;
    return false;
}

// Runs the chain from step s on a list. False means "carry on", either because nothing matched or
// because the visitor wants more; true unwinds every level at once. When no steps remain, only the
// head of the list is handed to the visitor.
bool xs_run(const XmlMatchStep *s, XmlNode *first, XmlNode *last, XsVisitor &v)
{
    if (!first) return false;
    if (!s) return v.emit(first);
    switch (s->type) {
    case XML_MATCH_TAG:
        for (XmlNode *n = first; n; n = xs_next(n, last))
            if (xs_passes(s, n) && xs_run(s->next, n, nullptr, v)) return true;
        return false;
    case XML_MATCH_FCHILD:
        // Looks at the head of the list only, and passes on its whole child list for the next step
        // to choose from.
        return xs_element(first) && xs_run(s->next, first->firstChild, nullptr, v);
    case XML_MATCH_LCHILD:
        for (XmlNode *n = first; n; n = xs_next(n, last))
            if (xs_element(n) && n->lastChild && xs_run(s->next, n->lastChild, nullptr, v)) return true;
        return false;
    case XML_MATCH_RIGHT:
    case XML_MATCH_LEFT:
    case XML_MATCH_PARENT:
        for (XmlNode *n = first; n; n = xs_next(n, last)) {
            XmlNode *m = s->type == XML_MATCH_RIGHT ? n->next : s->type == XML_MATCH_LEFT ? n->prev : n->parent;
            if (m && xs_run(s->next, m, nullptr, v)) return true;
        }
        return false;
    case XML_MATCH_DEPTH_FIRST: return xs_depth_first(s, first, last, v);
    case XML_MATCH_SIBLINGS_FIRST: return xs_siblings_first(s, first, last, v);
    case XML_MATCH_ANCESTORS:
        // Begins with the node itself, so it can be its own match, and then climbs; last plays no
        // part.
        for (XmlNode *a = first; a; a = a->parent)
            if (xs_passes(s, a) && xs_run(s->next, a, nullptr, v)) return true;
        return false;
    default: return false;
    }
}

// ----------------------------------------------------------- comparison

bool xs_same_attributes(const XmlNode *a, const XmlNode *b)
{
    const XmlAttribute *x = a->attributes, *y = b->attributes;
    // Attributes are compared pairwise in list order, so the same set in a different order counts
    // as different.
    for (; x && y; x = x->next, y = y->next)
        if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->value, y->value) != 0) return false;
    return !x && !y;
}

int xs_cmp(const XmlNode *a, const XmlNode *a_last, const XmlNode *b, const XmlNode *b_last, int depth, int flags);

int xs_cmp_children(const XmlNode *a, const XmlNode *b, int depth, int flags)
{
    if (!a->firstChild && !b->firstChild) return 0;
    if (!a->firstChild || !b->firstChild) return 1;
    return xs_cmp(a->firstChild, nullptr, b->firstChild, nullptr, depth, flags);
}

// Returns 0 for equal and 1 for different. Flag 1 ignores the text of nodes that are not
// element-like, flag 2 ignores attributes, and flag 64 compares a complete list before descending.
// Depth counts levels: with 1 only the lists themselves are compared.
int xs_cmp(const XmlNode *a, const XmlNode *a_last, const XmlNode *b, const XmlNode *b_last, int depth, int flags)
{
    const XmlNode *a0 = a, *b0 = b;
    for (;;) {
        if (!a || !b) {
            if (a || b) return 1;
            break;
        }
        if (a->kind != b->kind) return 1;
        if (a->kind & XML_ELEMENT_LIKE) {
            if (std::strcmp(a->text, b->text) != 0) return 1;
            if (!(flags & 2) && !xs_same_attributes(a, b)) return 1;
            if (!(flags & 64) && depth > 1 && xs_cmp_children(a, b, depth - 1, flags)) return 1;
        } else if (!(flags & 1) && std::strcmp(a->text, b->text) != 0) {
            return 1;
        }
        // Both ranges have to arrive at their given last nodes in the same round.
        bool a_end = a == a_last, b_end = b == b_last;
        if (a_end || b_end) {
            if (a_end != b_end) return 1;
            break;
        }
        a = a->next;
        b = b->next;
    }
    if ((flags & 64) && depth > 1) {
        // The first pass has shown that both lists agree in kind node by node, so testing the kind
        // of a is enough.
        for (a = a0, b = b0; a && b; a = a == a_last ? nullptr : a->next, b = b == b_last ? nullptr : b->next)
            if ((a->kind & XML_ELEMENT_LIKE) && xs_cmp_children(a, b, depth - 1, flags)) return 1;
    }
    return 0;
}

}  // namespace

int32_t xmlFindFirstInList(int32_t first, int32_t last, const char *name)
{
    XmlNode *f, *l;
    if (!name || !xs_resolve(first, last, "xmlFindFirstInList", &f, &l)) return 0;
    XmlNode *n = xs_find_first(f, l, name);
    return n ? n->handle : 0;
}

int32_t xmlFindFirst(int32_t node, const char *name)
{
    XmlNode *n = xml_check(node, "xmlFindFirst", nullptr);
    if (!n || !name) return 0;
    // Passing the node as first and last confines the search to it and its subtree; its siblings
    // are not looked at.
    XmlNode *r = xs_find_first(n, n, name);
    return r ? r->handle : 0;
}

int32_t xmlFindNodes(int32_t node, const char *name, int limit, int *count, XmlContext *ctx)
{
    // Cleared before any check, so the caller reads 0 after every kind of failure.
    if (count) *count = 0;
    XmlNode *n = xml_check(node, "xmlFindNodes", nullptr);
    if (!n || !name || !ctx) return 0;
    XmlNode *e = xs_enumeration(ctx, "InMemory XmlNodes", nullptr);
    if (!e) return 0;
    XsCollect c{ctx, e, name, limit < 0 ? 0 : limit, 0, false};
    xs_find_nodes(n, c);
    // No hits and a failed entry look the same to the caller: the enumeration is deleted and 0
    // returned.
    if (c.failed || c.count == 0) {
        xml_delete_nodes(e, e);
        return 0;
    }
    if (count) *count = c.count;
    return e->handle;
}

int32_t xmlFindSetOfSiblingNodes(int32_t node, const char *name, int limit, int *count, XmlContext *ctx)
{
    if (count) *count = 0;
    XmlNode *n = xml_check(node, "xmlFindSetOfSiblingNodes", nullptr);
    if (!n || !name || !ctx) return 0;
    XmlNode *e = xs_enumeration(ctx, "Enumeration", nullptr);
    if (!e) return 0;
    XsCollect c{ctx, e, name, limit < 0 ? 0 : limit, 0, false};
    // The chain starts at the given node, so its later siblings take part but its earlier ones do
    // not.
    xs_find_siblings(n, 0, c);
    if (c.failed || c.count == 0) {
        xml_delete_nodes(e, e);
        return 0;
    }
    if (count) *count = c.count;
    return e->handle;
}

int32_t xmlFindFirstMatchInList(int32_t first, int32_t last, const char *pattern)
{
    XmlNode *f, *l;
    if (!xs_resolve(first, last, "xmlFindFirstMatchInList", &f, &l)) return 0;
    XsPattern pt;
    xs_compile(pt, pattern);
    if (!pt.ok) return 0;
    XsVisitor v{true};
    xs_run(pt.first, f, l, v);
    return v.found ? v.found->handle : 0;
}

int32_t xmlFindFirstMatch(int32_t node, const char *pattern)
{
    XmlNode *n = xml_check(node, "xmlFindFirstMatch", nullptr);
    if (!n) return 0;
    return xmlFindFirstMatchInList(node, 0, pattern);
}

int32_t xmlFindMatchInList(int32_t first, int32_t last, const char *pattern, XmlContext *ctx)
{
    XmlNode *f, *l;
    if (!xs_resolve(first, last, "xmlFindMatchInList", &f, &l) || !ctx) return 0;
    XmlNode *e = xs_enumeration(ctx, "InMemory XmlNodes", nullptr);
    if (!e) return 0;
    XsPattern pt;
    xs_compile(pt, pattern);
    if (pt.ok) {
        XsVisitor v{false};
        v.ctx = ctx;
        v.enumeration = e;
        xs_run(pt.first, f, l, v);
    }
    // Unlike xmlFindNodes, this returns the enumeration even when it is empty, which is also the
    // answer to a pattern that does not compile.
    return e->handle;
}

int32_t xmlFindMatch(int32_t node, const char *pattern, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlFindMatch", nullptr);
    if (!n) return 0;
    return xmlFindMatchInList(node, 0, pattern, ctx);
}

int xmlListCmp(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int depth, int flags)
{
    XmlNode *a, *al, *b, *bl;
    // Unresolved lists give -1, distinct from the 1 that means different.
    if (!xs_resolve(first1, last1, "xmlListCmp", &a, &al) || !xs_resolve(first2, last2, "xmlListCmp", &b, &bl))
        return -1;
    if (depth <= 0) depth = 99999;
    return xs_cmp(a, al, b, bl, depth, flags);
}

// Implied moves are counted: "<A><B>" gives 3 and "?<A>" gives 1.
int xml_pattern_steps(const char *pattern)
{
    XsPattern pt;
    xs_compile(pt, pattern);
    return pt.ok ? pt.nsteps : -1;
}
