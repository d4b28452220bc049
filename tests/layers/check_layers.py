#!/usr/bin/env python3
"""Checks the link graph of the project's own libraries.

Reads the targets file written at configure time (target, type, folder,
sources, link libraries, interface link libraries, link multiplicity) and
fails on:
  - a circle among the libraries' links;
  - a library that includes a header of another library it does not link,
    directly or below;
  - a link line naming one library twice, a link multiplicity, or a
    --whole-archive outside a shared object.
With --graph it prints the libraries in layer order (layer, library, folder,
what it links).
"""
import collections
import os
import re
import sys

LIB_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY",
             "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
SHARED_TYPES = {"SHARED_LIBRARY", "MODULE_LIBRARY"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
GENEX = re.compile(r"^\$<LINK_ONLY:(.*)>$")


def read_targets(path):
    targets = {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 7:
                continue
            name, kind, folder, srcs, links, ilinks, mult = fields[:7]
            defs = fields[7] if len(fields) > 7 else ""
            split = lambda s: [x for x in s.split("|") if x]
            targets[name] = dict(kind=kind, folder=folder, srcs=split(srcs),
                                 links=split(links), ilinks=split(ilinks),
                                 mult=mult,
                                 defs={d.split("=")[0] for d in split(defs)})
    return targets


CONDITION = re.compile(r"^\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b\s*(.*?)\s*(//.*|/\*.*)?$")
SIMPLE = re.compile(r"^(!)?\s*(?:defined\s*\(\s*(\w+)\s*\)|defined\s+(\w+))$")


def evaluate(expression, defs):
    """True or False for a condition on one macro being defined, None when
    the condition is anything else (both branches then count)."""
    m = SIMPLE.match(expression)
    if not m:
        return None
    value = (m.group(2) or m.group(3)) in defs
    return not value if m.group(1) else value


def includes(path, defs):
    """The project includes of a file as the build with `defs` sees them:
    (line number, included path) of lines in branches that build takes."""
    out, stack = [], []   # per level: [state of this branch, a branch taken]
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            c = CONDITION.match(line)
            if c:
                kind, rest = c.group(1), c.group(2)
                if kind in ("ifdef", "ifndef"):
                    state = (rest.split()[0] in defs) if rest else None
                    if kind == "ifndef" and state is not None:
                        state = not state
                    stack.append([state, state is True])
                elif kind == "if":
                    state = evaluate(rest, defs)
                    stack.append([state, state is True])
                elif kind == "elif" and stack:
                    top = stack[-1]
                    state = False if top[1] else evaluate(rest, defs)
                    stack[-1] = [state, top[1] or state is True]
                elif kind == "else" and stack:
                    top = stack[-1]
                    state = False if top[1] else (None if top[0] is None else not top[0])
                    stack[-1] = [state, True]
                elif kind == "endif" and stack:
                    stack.pop()
                continue
            if any(level[0] is False for level in stack):
                continue
            m = INCLUDE.match(line)
            if m:
                out.append((number, m.group(1)))
    return out


def strip(entry):
    m = GENEX.match(entry)
    return m.group(1) if m else entry


def in_tests(path, top):
    rel = os.path.relpath(path, top)
    return "tests" in rel.split(os.sep)


def test_library(t, top):
    """A library of test programs: in a tests folder, or made only of
    sources from one."""
    if in_tests(t["folder"], top):
        return True
    srcs = [s if os.path.isabs(s) else os.path.join(t["folder"], s) for s in t["srcs"]]
    return bool(srcs) and all(in_tests(s, top) for s in srcs)


def sccs(nodes, edges):
    """Tarjan's strongly connected components, iterative."""
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter[0]; counter[0] += 1
        stack.append(root); on.add(root)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]; counter[0] += 1
                    stack.append(w); on.add(w)
                    work.append((w, iter(sorted(edges[w]))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop(); on.discard(w); comp.append(w)
                    if w == v:
                        break
                out.append(comp)
    return out


def main(argv):
    graph_only = "--graph" in argv
    argv = [a for a in argv if a != "--graph"]
    tsv, top = argv[1], os.path.realpath(argv[2])
    targets = read_targets(tsv)
    libs = {n: t for n, t in targets.items()
            if t["kind"] in LIB_TYPES and os.path.realpath(t["folder"]).startswith(top)
            and not test_library(t, top)}
    # Test support libraries may be linked by libraries' tests, never by
    # libraries, so they stay outside the graph.
    edges = {n: set() for n in libs}
    for n, t in libs.items():
        for e in t["links"] + t["ilinks"]:
            e = strip(e)
            if e in libs:
                edges[n].add(e)
    faults = []

    components = sccs(sorted(libs), edges)
    for comp in components:
        if len(comp) > 1 or comp[0] in edges[comp[0]]:
            faults.append("circle of links: " + " ".join(sorted(comp)))

    below = {}
    def closure(n):
        if n in below:
            return below[n]
        result, todo = set(), list(edges[n])
        while todo:
            m = todo.pop()
            if m in result:
                continue
            result.add(m)
            todo.extend(edges[m])
        below[n] = result
        return result

    # Who owns a header: the library whose sources hold the .cpp of the same
    # name; else the libraries of its folder. The shared header folder's
    # declarations-only headers belong to nobody.
    by_source = collections.defaultdict(set)
    by_folder = collections.defaultdict(set)
    for n, t in libs.items():
        folder = os.path.realpath(t["folder"])
        by_folder[folder].add(n)
        for s in t["srcs"]:
            p = os.path.realpath(s if os.path.isabs(s) else os.path.join(folder, s))
            by_source[os.path.splitext(p)[0]].add(n)
    shared = os.path.realpath(os.path.join(top, "headers"))

    def owners(header):
        stem = os.path.splitext(header)[0]
        if stem in by_source:
            return by_source[stem]
        folder = os.path.dirname(header)
        if folder == shared:
            return set()
        return by_folder.get(folder, set())

    for n in sorted(libs):
        t = libs[n]
        folder = os.path.realpath(t["folder"])
        files = []
        for s in t["srcs"]:
            p = os.path.realpath(s if os.path.isabs(s) else os.path.join(folder, s))
            files.append(p)
            h = os.path.splitext(p)[0] + ".h"
            if os.path.exists(h):
                files.append(h)
        allowed = closure(n) | {n}
        for p in sorted(set(files)):
            if not p.startswith(top) or not os.path.exists(p):
                continue
            for number, name in includes(p, t["defs"]):
                inc = os.path.realpath(os.path.join(top, name))
                if not os.path.exists(inc):
                    inc = os.path.realpath(os.path.join(os.path.dirname(p), name))
                if not os.path.exists(inc) or not inc.startswith(top):
                    continue
                own = owners(inc)
                if own and not (own & allowed):
                    faults.append("%s:%d: library %s includes %s of %s, which it does not link"
                                  % (os.path.relpath(p, top), number, n,
                                     name, "/".join(sorted(own))))

    # A library's own tests (test programs made in its folder) link no
    # library above it, so each layer is tested without the ones above it.
    for n, t in sorted(targets.items()):
        if t["kind"] != "EXECUTABLE":
            continue
        srcs = [s if os.path.isabs(s) else os.path.join(t["folder"], s) for s in t["srcs"]]
        if not srcs or not all(in_tests(s, top) for s in srcs):
            continue
        # Its home: the libraries of its folder it links (or all of them).
        folder_libs = by_folder.get(os.path.realpath(t["folder"]), set())
        home = {strip(e) for e in t["links"]} & folder_libs or folder_libs
        for e in t["links"]:
            e = strip(e)
            if e in libs and e not in home and home & closure(e):
                faults.append("test %s of %s links %s, which is above it"
                              % (n, "/".join(sorted(home)), e))

    for n, t in sorted(targets.items()):
        if not os.path.realpath(t["folder"]).startswith(top):
            continue
        if t["mult"]:
            faults.append("%s: link multiplicity %s" % (n, t["mult"]))
        names = [strip(e) for e in t["links"] if not e.startswith("-")]
        dup = sorted({e for e in names if names.count(e) > 1})
        if dup:
            faults.append("%s: links %s more than once" % (n, " ".join(dup)))
        if any("--whole-archive" in e for e in t["links"] + t["ilinks"]) \
                and t["kind"] not in SHARED_TYPES:
            faults.append("%s: --whole-archive in a %s" % (n, t["kind"].lower()))

    if graph_only:
        # Layer 0 links no library of the project; each other library sits
        # one above the highest it links.
        layer = {}
        def level(n, path=()):
            if n not in layer:
                below_levels = [level(m, path + (n,)) for m in edges[n] if m not in path]
                layer[n] = 1 + max(below_levels) if below_levels else 0
            return layer[n]
        for n in libs:
            level(n)
        for n in sorted(libs, key=lambda n: (layer[n], n)):
            print("%2d %-18s %-22s %s" % (layer[n], n, os.path.relpath(libs[n]["folder"], top),
                                        " ".join(sorted(edges[n]))))
        return 0
    for f in faults:
        print(f)
    print("%d librar%s, %d fault%s" % (len(libs), "y" if len(libs) == 1 else "ies",
                                       len(faults), "" if len(faults) == 1 else "s"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
