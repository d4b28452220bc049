#!/usr/bin/env python3
# Random tables, queries and row changes of the database road, with the
# answers Python's sqlite3 gives on the same rows.
#
#   random_sql.py gen SEED DIR [COUNT]   writes into DIR: the dictionary dumps
#       (domains, dd/<table>), load.4gl (fills the tables through db.insert),
#       query.4gl (one function per query, run from QFROM to QTO; COUNT
#       queries, 300 by default, none with 0),
#       queries.json (per query its texts, tags, layout and expected rows),
#       change.4gl and change.out (random row changes with commits and
#       aborts, and the messages a model database says it must log).
#   random_sql.py check DIR MESSAGES FIRSTS   compares the messages a run of
#       query.4gl logged (one per line) with queries.json; FIRSTS lists the
#       queries that were the first of a VM session. Prints one JSON object
#       per query that differs.
#   random_sql.py check-change DIR MESSAGES [SUFFIX]   the same for
#       change.4gl, whose messages must be those of change.out (run with
#       SQL_CHANGES=1) or change.out.nosql (without its SQL updates and
#       deletes); change.totals[.nosql] holds the count and sums of the
#       table at the end, for a look at the database file.
#
# The expected answers follow the 4GL's own rules where they differ from
# SQL's: texts compare without their trailing blanks; "/" divides as doubles;
# AVG over an integer column is the integer sum divided by the count,
# truncated; aggregates without GROUP BY over no row give one row of zeros;
# a scalar subquery without row is the null value, which no comparison
# holds for; a LIKE pattern is a regular expression matched against the
# whole value padded to the column's width. A query whose answer would
# depend on whether doubles are compared rounded to their digits is not
# generated.
import json
import math
import random
import re
import sqlite3
import sys

# ---------------------------------------------------------------------------
# Tables

# kind: L long, D double (2 decimals), F float (4 bytes), S text of width n,
# T date (day count)
TABLES = {
    'itm': dict(code='tqitm000', cols=[('id', 'L'), ('grp', 'L'), ('val', 'L'), ('wt', 'D'), ('tag', 'S', 6),
                                       ('dt', 'T'), ('name', 'S', 12)],
                indexes=[(1, 0, ['id']), (2, 1, ['grp']), (3, 1, ['tag'])]),
    'grp': dict(code='tqgrp000', cols=[('grp', 'L'), ('label', 'S', 8), ('lim', 'L'), ('dt', 'T'), ('rate', 'D')],
                indexes=[(1, 0, ['grp']), (2, 1, ['dt'])]),
    'det': dict(code='tqdet000', cols=[('id', 'L'), ('item', 'L'), ('qty', 'L'), ('amt', 'D'), ('code', 'S', 4)],
                indexes=[(1, 0, ['id']), (2, 1, ['item'])]),
    # the table of the row changes
    'mov': dict(code='tqmov000', cols=[('id', 'L'), ('grp', 'L'), ('qty', 'L'), ('amt', 'D'), ('note', 'S', 10),
                                       ('dt', 'T'), ('flt', 'F')],
                indexes=[(1, 0, ['id']), (2, 1, ['grp'])]),
}
QUERY_TABLES = ['itm', 'grp', 'det']
N_ITM, N_GRP, N_DET = 1200, 40, 2000


def col_kind(table, name):
    for c in TABLES[table]['cols']:
        if c[0] == name:
            return c[1]
    raise KeyError(name)


def col_width(table, name):
    for c in TABLES[table]['cols']:
        if c[0] == name:
            return c[2] if len(c) > 2 else 0
    raise KeyError(name)


def domain_name(c):
    kind = c[1]
    return {'L': 'tqlong', 'D': 'tqdbl', 'T': 'tqdate', 'F': 'tqflt'}.get(kind) or 'tqs%d' % c[2]


def domains_text():
    out = 'D\n:NAME:tqlong\n:TYPE:l\nD\n:NAME:tqdbl\n:TYPE:d\n:DIGV:8\n:DIGA:2\nD\n:NAME:tqdate\n:TYPE:t\n'
    out += 'D\n:NAME:tqflt\n:TYPE:f\n'
    for n in sorted({c[2] for t in TABLES.values() for c in t['cols'] if c[1] == 'S'}):
        out += 'D\n:NAME:tqs%d\n:TYPE:s\n:CLEN:%d\n' % (n, n)
    return out


def nm(name):
    return name.ljust(17)


def dump_text(table):
    t = TABLES[table]
    out = ''
    for c in t['cols']:
        out += 'F\n:NAME:%s.%s\n:DOMA:%s\n' % (t['code'], c[0], domain_name(c))
    for no, dup, keys in t['indexes']:
        out += 'I\n:IDNO:%03d\n:ACTI:1\n:DUPL:%d\n:KEYF:%s\n' % (no, dup, ''.join(nm(t['code'] + '.' + k) for k in keys))
    return out


def sqlite_schema(db):
    for name, t in TABLES.items():
        cols = []
        for c in t['cols']:
            cols.append(c[0] + {'L': ' INTEGER', 'T': ' INTEGER', 'D': ' REAL', 'F': ' REAL',
                                'S': ' TEXT COLLATE RTRIM'}[c[1]])
        db.execute('CREATE TABLE %s (%s)' % (name, ', '.join(cols)))
        for no, dup, keys in t['indexes']:
            db.execute('CREATE INDEX %s_%d ON %s (%s)' % (name, no, name, ', '.join(keys)))


# ---------------------------------------------------------------------------
# Rows

TAGS = ['', 'a', 'ab', 'ab', 'abc', 'Ab', 'AB', 'b c', 'bcd', 'zz', 'x1', 'abcdef', 'm', 'Mq', 'ba']
WORDS = ['alpha', 'beta', 'gamma', 'Delta', 'eps', 'zeta', 'eta', 'theta', 'iota', 'kappa']
CODES = ['', 'A1', 'B2', 'c3', 'D4', 'zz', 'a', 'A1x']
DAY0 = 739000


def make_rows(rnd):
    rows = {}
    ids = list(range(1, N_ITM + 1))
    rnd.shuffle(ids)
    big = [rnd.randint(1, 45) for _ in range(4)]
    itm = []
    for i in ids:
        grp = rnd.choice(big) if rnd.random() < 0.3 else rnd.randint(1, 45)
        val = rnd.randint(-400, 400) if rnd.random() < 0.8 else rnd.choice([0, 7, -7, 14, -14, 21, 100])
        wt = rnd.randint(-500, 9999) / 100.0
        name = rnd.choice(WORDS)
        if rnd.random() < 0.4:
            name = (name + ' ' + rnd.choice(WORDS))[:12]
        itm.append((i, grp, val, wt, rnd.choice(TAGS), DAY0 + rnd.randint(0, 400), name))
    rows['itm'] = itm
    grp = []
    for g in range(1, N_GRP + 1):
        grp.append((g, rnd.choice(WORDS)[:8], rnd.randint(-100, 300), DAY0 + rnd.randint(0, 400),
                    rnd.randint(0, 2000) / 100.0))
    rnd.shuffle(grp)
    rows['grp'] = grp
    ids = list(range(1, N_DET + 1))
    rnd.shuffle(ids)
    det = []
    for i in ids:
        det.append((i, rnd.randint(1, N_ITM + 60), rnd.randint(0, 50), rnd.randint(0, 50000) / 100.0,
                    rnd.choice(CODES)))
    rows['det'] = det
    return rows


def lit4(kind, v):
    """A value as a 4GL literal."""
    if kind == 'S':
        return '"%s"' % v
    if kind in 'DF':
        return '%.2f' % v
    return str(v)


def load_program(rows):
    out = []
    for t in QUERY_TABLES:
        out.append('table t%s\n' % TABLES[t]['code'])
    out.append('long r, n, bad\n')
    for t in QUERY_TABLES:
        code = TABLES[t]['code']
        params, body = [], []
        for i, c in enumerate(TABLES[t]['cols']):
            decl = {'L': 'long p%d', 'T': 'long p%d', 'D': 'double p%d', 'S': 'string p%d(%d)'}[c[1]]
            params.append(decl % ((i,) + ((c[2],) if c[1] == 'S' else ())))
            body.append('  %s.%s = p%d\n' % (code, c[0], i))
        out.append('function %s(%s)\n{\n%s  r = db.insert(t%s)\n  if r <> 0 then\n'
                   '    bad = bad + 1\n    vsh.mesg$(sprintf$("insert %s %%d: %%d", p0, r))\n  endif\n}\n'
                   % (t, ', '.join(params), ''.join(body), code, t))
    # the rows in parts of 200, a function and a commit each
    parts = []
    for t in QUERY_TABLES:
        kinds = [c[1] for c in TABLES[t]['cols']]
        for start in range(0, len(rows[t]), 200):
            parts.append('part%d' % (len(parts) + 1))
            out.append('function %s()\n{\n' % parts[-1])
            for row in rows[t][start:start + 200]:
                out.append('  %s(%s)\n' % (t, ', '.join(lit4(k, v) for k, v in zip(kinds, row))))
            out.append('  r = commit.transaction()\n  if r <> 0 then\n'
                       '    vsh.mesg$(sprintf$("commit %s %%d", r))\n  endif\n}\n' % parts[-1])
    out.append('function main()\n{\n  bad = 0\n')
    for t in QUERY_TABLES:
        out.append('  r = db.create.table(t%s)\n  vsh.mesg$(sprintf$("create %s %%d", r))\n' % (TABLES[t]['code'], t))
    for p in parts:
        out.append('  %s()\n' % p)
    for t in QUERY_TABLES:
        out.append('  select count(*):n from %s\n  selectdo\n    vsh.mesg$(sprintf$("rows %s %%d", n))\n'
                   '  selecterror\n    vsh.mesg$(sprintf$("count error %%d", e))\n  endselect\n' % (TABLES[t]['code'], t))
    out.append('  vsh.mesg$(sprintf$("bad %d", bad))\n  exit()\n}\n')
    return ''.join(out)


def load_messages():
    out = ['create %s 0' % t for t in QUERY_TABLES]
    out += ['rows itm %d' % N_ITM, 'rows grp %d' % N_GRP, 'rows det %d' % N_DET, 'bad 0']
    return out


# ---------------------------------------------------------------------------
# Reference functions of the sqlite side


def b_round(x, digits):
    if x is None:
        return None
    if digits < 0:
        digits = 6
    f = 10.0 ** digits
    return math.copysign(math.floor(abs(x) * f + 0.5) / f, x)


def like4(value, width, pattern):
    if value is None:
        return None
    text = value.ljust(width)
    p = pattern
    if not p.startswith('^'):
        p = '^' + p
    if not p.endswith('$'):
        p = p + '$'
    return 1 if re.match(p, text, re.S) else 0


def reference_db():
    db = sqlite3.connect(':memory:')
    db.create_function('b_round', 2, b_round, deterministic=True)
    db.create_function('like4', 3, like4, deterministic=True)
    sqlite_schema(db)
    return db


# ---------------------------------------------------------------------------
# Expressions: each is (4GL text, {variant: SQL text}, kind, digits)
#   kind L long (dates too), D double, S text; digits of a double (6 for longs)
# variant 'r': doubles compared rounded to their digits; 'p': plain; 'z': a
# scalar subquery without row counts as 0 (to tell where that matters).

VARIANTS = ('r', 'p', 'z')


class E:
    def __init__(self, t4, sql, kind, digits=6, width=0):
        self.t4 = t4
        self.sql = sql if isinstance(sql, dict) else {v: sql for v in VARIANTS}
        self.kind = kind
        self.digits = digits
        self.width = width


def col(alias, table, name):
    k = col_kind(table, name)
    kind = {'T': 'L'}.get(k, k)
    return E('%s.%s' % (alias, name), '%s.%s' % (alias, name), kind, 2 if k == 'D' else 6, col_width(table, name))


def num(v):
    if isinstance(v, float):
        return E(repr(v) if v >= 0 else repr(v), repr(v), 'D', 6)
    return E(str(v), str(v), 'L', 6)


def text_lit(s):
    return E('"%s"' % s, "'%s'" % s.replace("'", "''"), 'S')


def binop(l, op, r):
    sql = {}
    for v in VARIANTS:
        a, b = l.sql[v], r.sql[v]
        if op == '/':
            sql[v] = '(CAST(%s AS REAL) / %s)' % (a, b)
        elif op == '\\':
            sql[v] = '(%s %% %s)' % (a, b)
        else:
            sql[v] = '(%s %s %s)' % (a, op, b)
    kind = 'D' if op == '/' or 'D' in (l.kind, r.kind) else 'L'
    return E('(%s %s %s)' % (l.t4, op, r.t4), sql, kind, min(l.digits, r.digits))


NEGATE = {'=': '<>', '<>': '=', '<': '>=', '>=': '<', '>': '<=', '<=': '>'}


def compare(l, op, r):
    """A comparison as 4GL text and SQL variants."""
    sql = {}
    for v in VARIANTS:
        a, b = l.sql[v], r.sql[v]
        if l.kind == 'S':
            sql[v] = '(%s COLLATE RTRIM %s %s)' % (a, op, b)
        elif v != 'p' and 'D' in (l.kind, r.kind):
            d = min(l.digits, r.digits)
            sql[v] = '(b_round(%s, %d) %s b_round(%s, %d))' % (a, d, op, b, d)
        else:
            sql[v] = '(%s %s %s)' % (a, op, b)
    return ('%s %s %s' % (l.t4, op, r.t4), sql)


def sql_map(f, *conds):
    return {v: f(*[c[1][v] for c in conds]) for v in VARIANTS}


# ---------------------------------------------------------------------------
# The query generator


class Query:
    def __init__(self):
        self.tags = set()
        self.hosts = []       # (name, kind, value) set before the query
        self.select4 = []     # select items (4GL text)
        self.selsql = []      # select items (SQL)
        self.kinds = []       # output kinds
        self.order = []       # (position 0-based, desc)
        self.from4 = ''
        self.fromsql = ''
        self.where = None     # (4GL text, {variant: SQL})
        self.group4 = ''
        self.groupsql = ''
        self.having = None
        self.dynamic = False
        self.aggregates_only = False

    def texts(self, variant):
        items4 = []
        for i, (t, k) in enumerate(zip(self.select4, self.kinds)):
            items4.append('%s:%s' % (t, VARS[k][sum(1 for kk in self.kinds[:i] if kk == k)]))
        t4 = 'select %s from %s' % (', '.join(items4), self.from4)
        sql = 'SELECT %s FROM %s' % (', '.join(s if isinstance(s, str) else s[variant] for s in self.selsql),
                                     self.fromsql)
        if self.where:
            t4 += ' where ' + self.where[0]
            sql += ' WHERE ' + self.where[1][variant]
        if self.group4:
            t4 += ' group by ' + self.group4
            sql += ' GROUP BY ' + self.groupsql
        if self.having:
            t4 += ' having ' + self.having[0]
            sql += ' HAVING ' + self.having[1][variant]
        if self.order:
            t4 += ' order by ' + ', '.join(o[2] + (' desc' if o[1] else '') for o in self.order)
            sql += ' ORDER BY ' + ', '.join('%d%s' % (o[0] + 1, ' DESC' if o[1] else '') for o in self.order)
        return t4, sql


# the 4GL variables that receive each kind of output column
VARS = {'L': ['v%d' % i for i in range(1, 9)], 'D': ['d%d' % i for i in range(1, 9)],
        'S': ['s%d' % i for i in range(1, 9)]}
HOSTS = {'L': ['hl1', 'hl2'], 'D': ['hd1', 'hd2'], 'S': ['hs1', 'hs2']}

ALIAS = {'itm': 'a', 'grp': 'b', 'det': 'c'}
SUB_ALIAS = {'itm': 'w', 'grp': 'g', 'det': 'u'}


class Gen:
    def __init__(self, rnd, rows):
        self.r = rnd
        self.rows = rows
        self.in_subquery = False
        self.values = {}

    # values of a column, to pick constants that hit rows
    def some_value(self, table, name):
        i = [c[0] for c in TABLES[table]['cols']].index(name)
        return self.r.choice(self.rows[table])[i]

    def const_for(self, table, name, q):
        k = col_kind(table, name)
        r = self.r
        v = self.some_value(table, name)
        if k == 'S':
            width = col_width(table, name)
            choice = r.random()
            if choice < 0.15:
                s = v + ' ' * r.randint(1, 3)          # trailing blanks
                q.tags.add('text_trailing_blanks')
            elif choice < 0.27:
                # longer than the column, its first characters a stored value
                s = v.ljust(width) + 'XYZ'[:r.randint(1, 3)]
                q.tags.add('text_longer_than_column')
            else:
                s = v
            if r.random() < 0.2:
                return self.host(q, 'S', s)
            return text_lit(s)
        if k == 'D':
            if r.random() < 0.3:
                v = round(v + r.choice([-1, 1]) * r.randint(1, 300) / 100.0, 2)
            if r.random() < 0.15:
                return self.host(q, 'D', v)
            if r.random() < 0.3:
                return num(int(v))
            if v != int(v) and v in self.stored(table, name):
                q.tags.add('double_literal_stored')
            return num(float(v))
        if k == 'T' and r.random() < 0.3:
            v += r.randint(-5, 5)
        elif k == 'L' and r.random() < 0.1:
            # a real, never equal to an integer
            self.real_vs_long(table, name, q)
            return num(v + r.choice([0.37, -0.37, 0.5, -0.5]))
        elif k == 'L' and r.random() < 0.3:
            v += r.randint(-20, 20)
        if r.random() < 0.15:
            return self.host(q, 'L', v)
        return num(v)

    def real_vs_long(self, table, name, q):
        q.tags.add('real_vs_long')
        if any(ix[2][0] == name for ix in TABLES[table]['indexes']):
            q.tags.add('real_vs_indexed_long')

    def stored(self, table, name):
        key = (table, name)
        if key not in self.values:
            i = [c[0] for c in TABLES[table]['cols']].index(name)
            self.values[key] = {row[i] for row in self.rows[table]}
        return self.values[key]

    def host(self, q, kind, value):
        names = HOSTS[kind]
        used = [h for h in q.hosts if h[1] == kind]
        if len(used) >= len(names):
            return E(lit4(kind, value), lit4(kind, value).replace('"', "'"), kind)
        name = names[len(used)]
        q.hosts.append((name, kind, value))
        q.tags.add('host_variable')
        if self.in_subquery:
            q.tags.add('host_variable_in_subquery')
        sqlv = "'%s'" % value if kind == 'S' else repr(value)
        return E(':' + name, sqlv, kind, 6)

    def numeric_expr(self, tables, q):
        """An arithmetic expression over the columns of the query's tables."""
        r = self.r
        t, alias = r.choice(tables)
        numeric = [c[0] for c in TABLES[t]['cols'] if c[1] in 'LDT']
        name = r.choice(numeric)
        e = col(alias, t, name)
        k = col_kind(t, name)
        shape = r.random()
        if shape < 0.45:
            return e, t, name, False
        q.tags.add('arithmetic')
        if k == 'T':
            # the query server evaluates these at Level 2 too
            q.tags |= {'date_arithmetic', 'server_evaluates'}
        if shape < 0.6:
            e = binop(e, r.choice(['+', '-']), num(r.randint(1, 50)))
        elif shape < 0.7:
            e = binop(e, '*', num(r.randint(2, 5)))
        elif shape < 0.82:
            e = binop(e, '/', num(r.choice([2, 3, 7, 4])))
            q.tags.add('division')
        elif shape < 0.9 and k in 'LT':
            e = binop(e, '\\', num(r.choice([3, 5, 7])))
            q.tags.add('remainder')
        else:
            t2, alias2 = r.choice(tables)
            other = r.choice([c[0] for c in TABLES[t2]['cols'] if c[1] in 'LD'])
            e = binop(e, r.choice(['+', '-']), col(alias2, t2, other))
        return e, t, name, True

    def predicate(self, tables, q, depth):
        r = self.r
        choice = r.random()
        t, alias = r.choice(tables)
        if choice < 0.30:
            e, t, name, arith = self.numeric_expr(tables, q)
            op = r.choice(['=', '<>', '<', '<=', '>', '>='])
            if arith and e.t4.count('/') and r.random() < 0.5:
                # an exact quotient that a truncating division misses
                rhs = num(r.choice([-2, -3, 2, 3, 1, 0, 5]))
                op = r.choice(['=', '<', '>='])
            elif arith:
                base = self.some_value(t, name)
                if e.kind == 'D':
                    rhs = num(round(base / 3.0, 2))
                else:
                    rhs = num(int(base) // 2 if isinstance(base, int) else int(base))
            else:
                rhs = self.const_for(t, name, q)
            if col_kind(t, name) == 'T':
                q.tags.add('date_compare')
            return compare(e, op, rhs)
        if choice < 0.42:
            texts = [c[0] for c in TABLES[t]['cols'] if c[1] == 'S']
            name = r.choice(texts)
            e = col(alias, t, name)
            op = r.choice(['=', '<>', '<', '<=', '>', '>='])
            q.tags.add('text_compare')
            return compare(e, op, self.const_for(t, name, q))
        if choice < 0.52:
            name = r.choice([c[0] for c in TABLES[t]['cols']])
            e = col(alias, t, name)
            lo, hi = self.const_for(t, name, q), self.const_for(t, name, q)
            neg = r.random() < 0.3
            q.tags.add('not_between' if neg else 'between')
            if e.kind == 'S':
                q.tags.add('text_between')
            kw = 'not between' if neg else 'between'
            sql = {}
            for v in VARIANTS:
                if e.kind == 'S':
                    a, b, c = e.sql[v] + ' COLLATE RTRIM', lo.sql[v], hi.sql[v]
                elif v != 'p' and 'D' in (e.kind, lo.kind, hi.kind):
                    d = min(e.digits, lo.digits, hi.digits)
                    a, b, c = 'b_round(%s, %d)' % (e.sql[v], d), 'b_round(%s, %d)' % (lo.sql[v], d), \
                        'b_round(%s, %d)' % (hi.sql[v], d)
                else:
                    a, b, c = e.sql[v], lo.sql[v], hi.sql[v]
                sql[v] = '(%s %s %s AND %s)' % (a, kw.upper(), b, c)
            return ('%s %s %s and %s' % (e.t4, kw, lo.t4, hi.t4), sql)
        if choice < 0.64:
            name = r.choice([c[0] for c in TABLES[t]['cols']])
            k = col_kind(t, name)
            e = col(alias, t, name)
            consts = []
            for _ in range(r.randint(1, 5)):
                c = self.const_for(t, name, q)
                if c.t4.startswith(':'):      # IN lists take constants only
                    q.hosts.pop()
                    c = num(int(c.sql['r'].strip("'"))) if k in 'LT' else (
                        num(float(c.sql['r'])) if k == 'D' else text_lit(c.sql['r'].strip("'")))
                if c.kind != 'S' and c.t4.startswith('-'):     # and no sign
                    c = num(-int(c.sql['r']) if c.kind == 'L' else -float(c.sql['r']))
                consts.append(c)
            neg = r.random() < 0.35
            q.tags.add('not_in_list' if neg else 'in_list')
            longer = [c.sql['r'][1:-1] for c in consts if k == 'S' and len(c.sql['r']) - 2 > col_width(t, name)]
            if any(v.rstrip() != v[:col_width(t, name)].rstrip() for v in longer):
                q.tags.add('in_list_text_longer')
            elif longer:
                q.tags.add('in_list_text_longer_blanks')
            q.tags.add('in_list_' + {'L': 'long', 'T': 'date', 'D': 'double', 'S': 'text'}[k])
            kw = 'not in' if neg else 'in'
            sql = {}
            for v in VARIANTS:
                lhs = e.sql[v] + (' COLLATE RTRIM' if k == 'S' else '')
                if k == 'D' and v != 'p':
                    lhs = 'b_round(%s, 2)' % e.sql[v]
                    items = ', '.join('b_round(%s, 2)' % c.sql[v] for c in consts)
                elif k in 'LT':
                    # a real in a long set is truncated toward zero
                    items = ', '.join(str(int(float(c.sql[v]))) for c in consts)
                else:
                    items = ', '.join(c.sql[v] for c in consts)
                sql[v] = '(%s %s (%s))' % (lhs, kw.upper(), items)
            return ('%s %s (%s)' % (e.t4, kw, ', '.join(c.t4 for c in consts)), sql)
        if choice < 0.72:
            texts = [c[0] for c in TABLES[t]['cols'] if c[1] == 'S']
            name = r.choice(texts)
            e = col(alias, t, name)
            pat = self.pattern(t, name)
            neg = r.random() < 0.3
            q.tags.add('not_like' if neg else 'like')
            q.tags |= {'any_like', 'server_evaluates'}
            if not pat.endswith('.*'):
                q.tags.add('like_anchored')
            if '[' in pat:
                q.tags.add('like_class')
            w = col_width(t, name)
            sql = {v: "(like4(%s, %d, '%s') = %d)" % (e.sql[v], w, pat, 0 if neg else 1) for v in VARIANTS}
            return ('%s %s "%s"' % (e.t4, 'not like' if neg else 'like', pat), sql)
        if choice < 0.82 and depth < 2:
            return self.subquery_predicate(tables, q)
        # a comparison of two columns
        t2, alias2 = r.choice(tables)
        k = r.choice(['L', 'S'])
        c1 = [c[0] for c in TABLES[t]['cols'] if (c[1] in 'LT') == (k == 'L') and c[1] != 'D']
        c2 = [c[0] for c in TABLES[t2]['cols'] if (c[1] in 'LT') == (k == 'L') and c[1] != 'D']
        if not c1 or not c2:
            return self.predicate(tables, q, depth)
        a, b = col(alias, t, r.choice(c1)), col(alias2, t2, r.choice(c2))
        return compare(a, r.choice(['=', '<>', '<', '>=']), b)

    def pattern(self, table, name):
        r = self.r
        v = self.some_value(table, name).rstrip() or 'a'
        shape = r.random()
        if shape < 0.35:
            return v[:r.randint(1, len(v))] + '.*'
        if shape < 0.55:
            i = r.randrange(len(v))
            return '.*' + v[i] + '.*'
        if shape < 0.7:
            p = v[:2]
            return (p[0] + '.' + '.*') if len(p) > 1 else p + '.*'
        if shape < 0.82:
            return '[a-c].*'
        if shape < 0.9:
            return v[:1].upper() + '.*'
        return v.ljust(col_width(table, name)) if r.random() < 0.5 else v

    def condition(self, tables, q, depth=0):
        r = self.r
        shape = r.random()
        if shape < 0.45 or depth >= 2:
            return self.predicate(tables, q, depth)
        if shape < 0.60:
            c = self.condition(tables, q, depth + 1)
            q.tags.add('not')
            return ('not (%s)' % c[0], sql_map(lambda a: '(NOT %s)' % a, c))
        a = self.condition(tables, q, depth + 1)
        b = self.condition(tables, q, depth + 1)
        op = r.choice(['and', 'or'])
        q.tags.add('nested_and_or' if depth else op)
        return ('(%s %s %s)' % (a[0], op, b[0]), sql_map(lambda x, y: '(%s %s %s)' % (x, op.upper(), y), a, b))

    def subquery_predicate(self, tables, q):
        r = self.r
        t, alias = r.choice(tables)
        shape = r.random()
        inner = r.choice([x for x in QUERY_TABLES])
        ia = SUB_ALIAS[inner]
        inner_tables = [(inner, ia)]
        cond = None
        correlated = False
        # a correlation through a matching column
        links = {('itm', 'det'): ('id', 'item'), ('det', 'itm'): ('item', 'id'), ('itm', 'grp'): ('grp', 'grp'),
                 ('grp', 'itm'): ('grp', 'grp'), ('det', 'det'): ('item', 'item'), ('itm', 'itm'): ('grp', 'grp'),
                 ('grp', 'grp'): ('grp', 'grp')}
        if (t, inner) in links and r.random() < 0.55:
            oc, ic = links[(t, inner)]
            cond = compare(col(ia, inner, ic), '=', col(alias, t, oc))
            correlated = True
        self.in_subquery = True
        extra = self.predicate(inner_tables, q, 2)
        self.in_subquery = False
        cond = extra if cond is None else ('%s and %s' % (cond[0], extra[0]),
                                           sql_map(lambda a, b: '(%s AND %s)' % (a, b), cond, extra))
        q.tags.add('correlated' if correlated else 'uncorrelated')
        from4 = '%s %s' % (TABLES[inner]['code'], ia)
        fromsql = '%s %s' % (inner, ia)
        if shape < 0.3:
            # IN / NOT IN
            pairs = [(oc, ic) for (a_, b_), (oc, ic) in links.items() if a_ == t and b_ == inner]
            if pairs and r.random() < 0.7:
                oc, ic = pairs[0]
            else:
                oc = r.choice([c[0] for c in TABLES[t]['cols'] if c[1] == 'L'])
                ic = r.choice([c[0] for c in TABLES[inner]['cols'] if c[1] == 'L'])
            neg = r.random() < 0.4
            q.tags.add('not_in_subquery' if neg else 'in_subquery')
            kw = 'not in' if neg else 'in'
            t4 = '%s.%s %s (select %s.%s from %s where %s)' % (alias, oc, kw, ia, ic, from4, cond[0])
            sql = {v: '(%s.%s %s (SELECT %s.%s FROM %s WHERE %s))' % (alias, oc, kw.upper(), ia, ic, fromsql,
                                                                      cond[1][v]) for v in VARIANTS}
            return (t4, sql)
        if shape < 0.6:
            neg = r.random() < 0.4
            q.tags.add('not_exists' if neg else 'exists')
            kw = 'not exists' if neg else 'exists'
            first = TABLES[inner]['cols'][0][0]
            t4 = '%s (select %s.%s from %s where %s)' % (kw, ia, first, from4, cond[0])
            sql = {v: '(%s (SELECT %s.%s FROM %s WHERE %s))' % (kw.upper(), ia, first, fromsql, cond[1][v])
                   for v in VARIANTS}
            return (t4, sql)
        # a scalar subquery: an aggregate, or a column of at most one row
        q.tags.add('scalar_subquery')
        numeric = [c[0] for c in TABLES[inner]['cols'] if c[1] in 'LD']
        ic = r.choice(numeric)
        fn = r.choice(['min', 'max', 'sum', 'avg'])
        ik = col_kind(inner, ic)
        q.tags.add('scalar_' + fn)
        if fn == 'avg' and ik == 'L':
            agg = 'SUM(%s.%s) / COUNT(%s.%s)' % (ia, ic, ia, ic)
        else:
            agg = '%s(%s.%s)' % (fn.upper(), ia, ic)
        oc = r.choice([c[0] for c in TABLES[t]['cols'] if c[1] in 'LD'])
        op = r.choice(['=', '<', '>', '>=', '<>'])
        okind = col_kind(t, oc)
        skind = 'D' if ik == 'D' else 'L'
        if ik == 'D' and fn != 'sum' and okind == 'L':
            self.real_vs_long(t, oc, q)
        if fn == 'avg' and ik == 'L':
            q.tags.add('scalar_avg_long')
        digits = min(2 if okind == 'D' else 6, 2 if ik == 'D' else 6)
        sql = {}
        for v in VARIANTS:
            s = '(SELECT %s FROM %s WHERE %s)' % (agg, fromsql, cond[1][v])
            if v == 'z':
                s = 'COALESCE(%s, 0)' % s
            lhs = '%s.%s' % (alias, oc)
            if v != 'p' and 'D' in (okind, skind):
                sql[v] = '(b_round(%s, %d) %s b_round(%s, %d))' % (lhs, digits, op, s, digits)
            else:
                sql[v] = '(%s %s %s)' % (lhs, op, s)
        t4 = '%s.%s %s (select %s(%s.%s) from %s where %s)' % (alias, oc, op, fn, ia, ic, from4, cond[0])
        return (t4, sql)

    # -- whole queries

    def tables_for(self, family):
        if family == 'join2':
            pair = self.r.choice([('itm', 'grp'), ('det', 'itm'), ('det', 'grp')])
            return [(t, ALIAS[t]) for t in pair]
        if family == 'join3':
            return [('itm', 'a'), ('grp', 'b'), ('det', 'c')]
        return [self.single_table()]

    def single_table(self):
        t = self.r.choice(['itm', 'itm', 'det', 'grp'])
        return (t, ALIAS[t])

    def join_condition(self, tables):
        names = [t for t, _ in tables]
        parts = []
        if 'itm' in names and 'grp' in names:
            parts.append(compare(col('a', 'itm', 'grp'), '=', col('b', 'grp', 'grp')))
        if 'det' in names and 'itm' in names:
            parts.append(compare(col('c', 'det', 'item'), '=', col('a', 'itm', 'id')))
        if 'det' in names and 'grp' in names and 'itm' not in names:
            parts.append(compare(col('c', 'det', 'qty'), '=', col('b', 'grp', 'grp')))
        if self.r.random() < 0.2 and len(parts) == 1:
            # the equality the other way round
            t4, sql = parts[0]
            l, op, rr = t4.split(' ')
            parts[0] = ('%s = %s' % (rr, l), sql)
        return parts

    def plain(self, family):
        q = Query()
        q.tags.add(family)
        tables = self.tables_for(family)
        r = self.r
        q.from4 = ', '.join('%s %s' % (TABLES[t]['code'], a) for t, a in tables)
        q.fromsql = ', '.join('%s %s' % (t, a) for t, a in tables)
        cols = [(t, a, c[0]) for t, a in tables for c in TABLES[t]['cols']]
        picked = r.sample(cols, r.randint(1, min(5, len(cols))))
        # the key of the first table, so that rows are told apart
        key = (tables[0][0], tables[0][1], TABLES[tables[0][0]]['cols'][0][0])
        if key not in picked and r.random() < 0.7:
            picked.insert(0, key)
        for t, a, c in picked:
            e = col(a, t, c)
            q.select4.append(e.t4)
            q.selsql.append(e.sql['r'])
            q.kinds.append(e.kind)
        conds = self.join_condition(tables)
        if family == 'subquery':
            conds.append(self.subquery_predicate(tables, q))
            if r.random() < 0.5:
                conds.append(self.condition(tables, q, 1))
        elif r.random() < 0.92:
            conds.append(self.condition(tables, q))
        if conds:
            q.where = (' and '.join(c[0] for c in conds),
                       {v: ' AND '.join(c[1][v] for c in conds) for v in VARIANTS})
        if r.random() < 0.75:
            positions = r.sample(range(len(picked)), r.randint(1, min(3, len(picked))))
            for p in positions:
                by_number = r.random() < 0.3
                q.order.append((p, r.random() < 0.3, str(p + 1) if by_number else q.select4[p]))
                if by_number:
                    q.tags.add('order_by_number')
            q.tags.add('order_by')
            if len(q.order) > 1:
                first = picked[q.order[0][0]]
                if any(first[2] in ix[2][:1] and ix[1] for ix in TABLES[first[0]]['indexes']):
                    q.tags.add('order_by_indexed_then_more')
            if any(o[1] for o in q.order):
                q.tags.add('order_by_desc')
        return q

    def grouped(self, family):
        q = Query()
        q.tags.add(family)
        r = self.r
        if r.random() < 0.3:
            tables = self.tables_for('join2')
            q.tags.add('group_join')
        else:
            tables = [self.single_table()]
        q.from4 = ', '.join('%s %s' % (TABLES[t]['code'], a) for t, a in tables)
        q.fromsql = ', '.join('%s %s' % (t, a) for t, a in tables)
        cols = [(t, a, c[0]) for t, a in tables for c in TABLES[t]['cols']]
        ungrouped = family == 'aggregate'
        groups = [] if ungrouped else r.sample(cols, r.randint(1, 2))
        items = []
        for t, a, c in groups:
            e = col(a, t, c)
            items.append((e.t4, e.sql['r'], e.kind, None))
        aggs = []
        numeric = [(t, a, c) for t, a, c in cols if col_kind(t, c) in 'LD']
        for _ in range(r.randint(1, 4)):
            fn = r.choice(['count', 'sum', 'avg', 'min', 'max'])
            if fn == 'count':
                t4, sql, kind = 'count(*)', 'COUNT(*)', 'L'
            elif fn in ('sum', 'avg'):
                t, a, c = r.choice(numeric)
                k = col_kind(t, c)
                t4 = '%s(%s.%s)' % (fn, a, c)
                kind = 'D' if k == 'D' else 'L'
                if fn == 'avg' and k != 'D':
                    sql = 'SUM(%s.%s) / COUNT(%s.%s)' % (a, c, a, c)
                    q.tags.add('avg_long')
                else:
                    sql = '%s(%s.%s)' % (fn.upper(), a, c)
                    q.tags.add('%s_%s' % (fn, 'double' if k == 'D' else 'long'))
            else:
                t, a, c = r.choice(cols)
                k = col_kind(t, c)
                t4 = '%s(%s.%s)' % (fn, a, c)
                kind = {'T': 'L'}.get(k, k)
                sql = '%s(%s.%s)' % (fn.upper(), a, c)
                q.tags.add('%s_%s' % (fn, {'L': 'long', 'T': 'date', 'D': 'double', 'S': 'text'}[k]))
            q.tags.add('agg_' + fn)
            if ungrouped:
                zero = "''" if kind == 'S' else '0'
                sql = 'COALESCE(%s, %s)' % (sql, zero)
            if any(i[0] == t4 for i in items):
                continue
            items.append((t4, sql, kind, fn))
            aggs.append((t4, sql, kind, fn))
        r.shuffle(items)
        for t4, sql, kind, fn in items:
            q.select4.append(t4)
            q.selsql.append(sql)
            q.kinds.append(kind)
        conds = self.join_condition(tables)
        if r.random() < 0.7:
            conds.append(self.condition(tables, q))
        if conds:
            q.where = (' and '.join(c[0] for c in conds),
                       {v: ' AND '.join(c[1][v] for c in conds) for v in VARIANTS})
        if groups:
            q.group4 = ', '.join('%s.%s' % (a, c) for t, a, c in groups)
            q.groupsql = ', '.join('%s.%s' % (a, c) for t, a, c in groups)
            if r.random() < 0.45:
                q.having = self.having(groups, aggs, q)
            if r.random() < 0.8:
                q.tags.add('order_by')
                for p in r.sample(range(len(items)), r.randint(1, min(2, len(items)))):
                    desc = r.random() < 0.4
                    is_agg = items[p][3] is not None
                    by_number = is_agg or r.random() < 0.5
                    q.order.append((p, desc, str(p + 1) if by_number else items[p][0]))
                    if is_agg:
                        q.tags.add('order_by_aggregate')
                        q.tags.add('order_by_' + items[p][3])
                    if by_number:
                        q.tags.add('order_by_number')
                    if desc:
                        q.tags.add('order_by_desc')
                q.tags.add('grouped_order_by')
        else:
            q.aggregates_only = True
        return q

    def having(self, groups, aggs, q):
        r = self.r
        parts = []
        for _ in range(r.randint(1, 2)):
            choice = r.random()
            if choice < 0.35 or not aggs:
                op = r.choice(['>', '<', '>=', '='])
                n = r.choice([1, 2, 3, 5, 10, 30])
                parts.append(('count(*) %s %d' % (op, n), 'COUNT(*) %s %d' % (op, n)))
                q.tags.add('having_count')
            elif choice < 0.75:
                t4, sql, kind, fn = r.choice(aggs)
                if fn == 'count':
                    continue
                if kind == 'S':
                    q.tags.add('having_text_aggregate')
                    v = r.choice(TAGS + CODES) or 'a'
                    parts.append(('%s > "%s"' % (t4, v), "%s COLLATE RTRIM > '%s'" % (sql, v)))
                else:
                    op = r.choice(['>', '<', '>='])
                    dated = re.match(r'(min|max)\((\w)\.(\w+)\)', t4)
                    if dated and col_kind({'a': 'itm', 'b': 'grp', 'c': 'det'}[dated.group(2)], dated.group(3)) == 'T':
                        n = DAY0 + r.randint(0, 400)
                        parts.append(('%s %s %d' % (t4, op, n), '%s %s %d' % (sql, op, n)))
                        q.tags.add('having_date')
                    elif 'D' == kind:
                        n = round(r.uniform(-10, 200), 2)
                        parts.append(('%s %s %s' % (t4, op, n), 'b_round(%s, 2) %s %s' % (sql, op, n)))
                    else:
                        n = r.randint(-50, 500)
                        parts.append(('%s %s %d' % (t4, op, n), '%s %s %d' % (sql, op, n)))
                q.tags.add('having_' + fn)
            else:
                t, a, c = r.choice(groups)
                v = self.some_value(t, c)
                k = col_kind(t, c)
                if k == 'S':
                    parts.append(('%s.%s < "%s"' % (a, c, v), "%s.%s COLLATE RTRIM < '%s'" % (a, c, v)))
                elif k == 'D':
                    parts.append(('%s.%s < %.2f' % (a, c, v), 'b_round(%s.%s, 2) < %.2f' % (a, c, v)))
                else:
                    parts.append(('%s.%s < %d' % (a, c, v), '%s.%s < %d' % (a, c, v)))
                q.tags.add('having_group_column')
                if k == 'T':
                    q.tags.add('having_date')
        if not parts:
            parts.append(('count(*) > 1', 'COUNT(*) > 1'))
            q.tags.add('having_count')
        op = r.choice(['and', 'or'])
        return ((' %s ' % op).join(p[0] for p in parts),
                {v: (' %s ' % op.upper()).join(p[1] for p in parts) for v in VARIANTS})


FAMILIES = ['single'] * 24 + ['join2'] * 14 + ['join3'] * 7 + ['group'] * 22 + ['aggregate'] * 6 + \
    ['subquery'] * 22 + ['dynamic'] * 5


def make_queries(rnd, rows, count):
    db = reference_db()
    for t in QUERY_TABLES:
        n = len(TABLES[t]['cols'])
        db.executemany('INSERT INTO %s VALUES (%s)' % (t, ', '.join('?' * n)), rows[t])
    gen = Gen(rnd, rows)
    out = []
    tries = 0
    while len(out) < count:
        tries += 1
        family = rnd.choice(FAMILIES)
        base = 'single' if family == 'dynamic' else family
        if base in ('group', 'aggregate'):
            q = gen.grouped(base)
        else:
            q = gen.plain(base)
        if family == 'dynamic':
            q.dynamic = True
            q.tags.add('dynamic')
        t4, sql = q.texts('r')
        try:
            answers = {v: db.execute(q.texts(v)[1]).fetchall() for v in VARIANTS}
        except sqlite3.Error as e:
            raise SystemExit('reference failed on %s: %s' % (sql, e))
        if sorted(map(repr, answers['r'])) != sorted(map(repr, answers['p'])):
            continue        # depends on how doubles are compared
        if sorted(map(repr, answers['r'])) != sorted(map(repr, answers['z'])):
            q.tags.add('scalar_empty_matters')
        rows_out = answers['r']
        limit = 1500 if family == 'single' and not q.where else 200
        if len(rows_out) > limit:
            continue
        if len(t4) > 2000:
            continue
        if not rows_out:
            q.tags.add('no_rows')
        n = len(out) + 1
        out.append(dict(n=n, family=family, tags=sorted(q.tags), text=t4, sql=sql, kinds=q.kinds,
                        order=[[p, d] for p, d, _ in q.order], hosts=q.hosts, dynamic=q.dynamic,
                        aggregates_only=q.aggregates_only,
                        rows=[list(r) for r in rows_out]))
    return out


def fmt_for(kind):
    return {'L': '%d', 'D': '%.6f', 'S': '%s'}[kind]


def query_program(queries):
    # errors come back to the program in e
    # A parsed query finds its variables by name: the select and host
    # variables are external, as an object keeps the names of those (plain
    # globals are named only in an object compiled for debugging).
    out = ['extern long error.bypass\nlong qfrom, qto, h, rc\n',
           'extern long %s\n' % ', '.join(VARS['L']),
           'extern double %s\n' % ', '.join(VARS['D']),
           'extern string %s\n' % ', '.join(v + '(16)' for v in VARS['S']),
           'extern long %s\nextern double %s\nextern string %s\n' % (', '.join(HOSTS['L']), ', '.join(HOSTS['D']),
                                                 ', '.join(h + '(16)' for h in HOSTS['S']))]
    for q in queries:
        n = q['n']
        counts = {'L': 0, 'D': 0, 'S': 0}
        args = []
        for k in q['kinds']:
            v = VARS[k][counts[k]]
            counts[k] += 1
            args.append('strip$(%s)' % v if k == 'S' else v)
        fmt = 'R|' + '|'.join(fmt_for(k) for k in q['kinds'])
        row = '    vsh.mesg$(sprintf$("%s", %s))\n' % (fmt, ', '.join(args))
        body = ['function q%d()\n{\n' % n]
        for name, kind, value in q['hosts']:
            body.append('  %s = %s\n' % (name, lit4(kind, value)))
        body.append('  vsh.mesg$("Q|%d")\n' % n)
        if q['dynamic']:
            text = q['text'].replace('"', "'")
            body.append('  h = sql.parse("%s")\n' % text)
            body.append('  if h = 0 then\n    vsh.mesg$(sprintf$("X|%d|parse %%d", e))\n  else\n' % n)
            body.append('    rc = sql.exec(h)\n')
            body.append('    if rc = 0 then\n      rc = sql.fetch(h)\n      while rc = 0\n  '
                        + row.replace('\n', '') + '\n')
            body.append('        rc = sql.fetch(h)\n      endwhile\n    endif\n')
            body.append('    if rc = 111 then\n      vsh.mesg$("E|%d")\n    else\n' % n)
            body.append('      if rc <> 110 then\n        vsh.mesg$(sprintf$("X|%d|%%d %%d", rc, e))\n'
                        '      endif\n    endif\n' % n)
            body.append('    rc = sql.close(h)\n  endif\n')
        else:
            body.append('  %s\n' % q['text'])
            body.append('  selectdo\n' + row)
            body.append('  selectempty\n    vsh.mesg$("E|%d")\n' % n)
            body.append('  selecterror\n    vsh.mesg$(sprintf$("X|%d|%%d", e))\n  endselect\n' % n)
        body.append('  vsh.mesg$("Z|%d")\n}\n' % n)
        out.append(''.join(body))
    out.append('function main()\n{\n  error.bypass = 1\n  qfrom = lval(getenv$("QFROM"))\n'
               '  qto = lval(getenv$("QTO"))\n')
    for q in queries:
        out.append('  if qfrom <= %d and %d <= qto then\n    q%d()\n  endif\n' % (q['n'], q['n'], q['n']))
    out.append('  vsh.mesg$("DONE")\n  exit()\n}\n')
    return ''.join(out)


# ---------------------------------------------------------------------------
# Row changes: inserts, updates and deletes by key, SQL updates and deletes,
# in transactions that end in a commit or an abort, against the same
# statements on sqlite3; the counts and sums after each transaction and the
# rows at the end.

N_MOV, N_TRANS = 300, 40
NOTES = ['', 'new', 'old', 'x y', 'Upd', 'zzz', 'note1234']


def mov_row(rnd, key):
    return (key, rnd.randint(1, 12), rnd.randint(0, 99), rnd.randint(0, 99999) / 100.0, rnd.choice(NOTES),
            DAY0 + rnd.randint(0, 400), rnd.randint(-200, 200) + rnd.choice([0.0, 0.5, 0.25, 0.75]))


def mov_line(row):
    return 'F|%d|%d|%d|%.6f|%s|%d|%.6f' % row


def change_ops(rnd):
    """The initial rows and the transactions, chosen on a model that runs
    the SQL statements too. Within a transaction no key is changed twice and
    an SQL statement's group holds no row changed by key, so that the
    outcome does not depend on when buffered changes reach the database."""
    db = reference_db()
    db.isolation_level = None
    keys = list(range(1, N_MOV + 1))
    rnd.shuffle(keys)
    initial = [mov_row(rnd, k) for k in keys]
    db.executemany('INSERT INTO mov VALUES (?, ?, ?, ?, ?, ?, ?)', initial)
    transactions = []
    next_key = N_MOV + 1
    for t in range(1, N_TRANS + 1):
        ops = []
        db.execute('BEGIN')
        touched, touched_grps, sql_grps = set(), set(), set()
        present = {k: g for k, g in db.execute('SELECT id, grp FROM mov')}
        for _ in range(rnd.randint(2, 9)):
            op = rnd.random()
            if op < 0.3:
                row = mov_row(rnd, next_key)
                while row[1] in sql_grps:
                    row = mov_row(rnd, next_key)
                next_key += 1
                ops.append(('ins', row))
                db.execute('INSERT INTO mov VALUES (?, ?, ?, ?, ?, ?, ?)', row)
                touched.add(row[0])
                touched_grps.add(row[1])
            elif op < 0.65:
                # a key that exists, or now and then one that does not
                candidates = [k for k, g in present.items() if k not in touched and g not in sql_grps]
                k = rnd.choice(candidates) if candidates and rnd.random() < 0.9 else next_key + 500 + t
                if k in touched:
                    continue
                if op < 0.5:
                    row = mov_row(rnd, k)
                    while row[1] in sql_grps:
                        row = mov_row(rnd, k)
                    ops.append(('upd', k, row))
                    if k in present:
                        touched_grps |= {present[k], row[1]}
                else:
                    ops.append(('del', k))
                    if k in present:
                        touched_grps.add(present[k])
                touched.add(k)
            else:
                free = [g for g in range(1, 13) if g not in touched_grps and g not in sql_grps]
                if not free:
                    continue
                g = rnd.choice(free)
                sql_grps.add(g)
                if op < 0.85:
                    ops.append(('su', len(ops), rnd.randint(0, 99), rnd.choice(NOTES), g))
                else:
                    ops.append(('sd', len(ops), rnd.randint(20, 99), g))
            apply_op(db, ops[-1], True)
        ops.append(('commit' if rnd.random() < 0.7 else 'abort', t))
        apply_op(db, ops[-1], True)
        transactions.append(ops)
    return initial, transactions


def apply_op(db, op, with_sql):
    """Applies one operation to the model; the messages the program logs."""
    kind = op[0]
    if kind == 'ins':
        db.execute('INSERT INTO mov VALUES (?, ?, ?, ?, ?, ?, ?)', op[1])
        return ['I|%d|0' % op[1][0]]
    if kind in ('upd', 'del'):
        k = op[1]
        row = db.execute('SELECT * FROM mov WHERE id = ?', (k,)).fetchone()
        found = row is not None
        read = ['O' + mov_line(row)[1:]] if found else []
        if found and kind == 'upd':
            db.execute('UPDATE mov SET grp = ?, qty = ?, amt = ?, note = ?, dt = ?, flt = ? WHERE id = ?',
                       op[2][1:] + (k,))
        elif found:
            db.execute('DELETE FROM mov WHERE id = ?', (k,))
        return read + ['%s|%d|%d' % ('U' if kind == 'upd' else 'D', k, 0 if found else 111)]
    if kind in ('su', 'sd'):
        if not with_sql:
            return []
        if kind == 'su':
            c = db.execute('UPDATE mov SET qty = ?, note = ? WHERE grp = ?', op[2:5]).rowcount
        else:
            c = db.execute('DELETE FROM mov WHERE qty > ? AND grp = ?', op[2:4]).rowcount
        tag = kind.upper()
        return (['%s|%d|empty' % (tag, op[1])] if not c else []) + ['%s|%d|end' % (tag, op[1])]
    if kind == 'commit':
        db.execute('COMMIT')
        return ['C|%d|0' % op[1]]
    db.execute('ROLLBACK')
    return ['A|%d|0' % op[1]]


def change_program(initial, transactions):
    kinds = [c[1] for c in TABLES['mov']['cols']]
    out = ['table ttqmov000\n', 'long r, n, t, sqlok, hl1, hl2, v1, v2, v3, v4\n',
           'double d1, d2\nstring s1(16), hs1(16)\n']
    cols = TABLES['mov']['cols']
    params = ', '.join({'L': 'long p%d', 'T': 'long p%d', 'D': 'double p%d', 'F': 'double p%d',
                        'S': 'string p%d(10)'}[c[1]] % i for i, c in enumerate(cols))
    sets = [('tqmov000.%s = p%d' % (c[0], i)) for i, c in enumerate(cols)]
    out.append('function ins(%s)\n{\n%s  r = db.insert(ttqmov000)\n'
               '  vsh.mesg$(sprintf$("I|%%d|%%d", p0, r))\n}\n' % (params, ''.join('  %s\n' % x for x in sets)))
    # the row as db.eq read it
    old = ('    vsh.mesg$(sprintf$("O|%d|%d|%d|%.6f|%s|%d|%.6f", tqmov000.id, tqmov000.grp, tqmov000.qty, '
           'tqmov000.amt, strip$(tqmov000.note), tqmov000.dt, tqmov000.flt))\n')
    out.append('function upd(%s)\n{\n  tqmov000.id = p0\n  r = db.eq(ttqmov000, 1)\n  if r = 0 then\n%s'
               '%s    r = db.update(ttqmov000)\n  endif\n  vsh.mesg$(sprintf$("U|%%d|%%d", p0, r))\n}\n'
               % (params, old, ''.join('    %s\n' % x for x in sets[1:])))
    out.append('function del(long k)\n{\n  tqmov000.id = k\n  r = db.eq(ttqmov000, 1)\n  if r = 0 then\n%s'
               '    r = db.delete(ttqmov000)\n  endif\n  vsh.mesg$(sprintf$("D|%%d|%%d", k, r))\n}\n' % old)
    out.append('function state(long t)\n{\n'
               '  select count(*):v1, sum(tqmov000.qty):v2, sum(tqmov000.id):v3 from tqmov000\n'
               '  selectdo\n    vsh.mesg$(sprintf$("S|%d|%d|%d|%d", t, v1, v2, v3))\n'
               '  selecterror\n    vsh.mesg$(sprintf$("S|%d|error %d", t, e))\n  endselect\n}\n')

    def args(row):
        return ', '.join(lit4(k, v) for k, v in zip(kinds, row))

    for part in range(0, N_MOV, 100):
        out.append('function fill%d()\n{\n' % part)
        out += ['  ins(%s)\n' % args(row) for row in initial[part:part + 100]]
        out.append('  r = commit.transaction()\n  vsh.mesg$(sprintf$("C|0|%d", r))\n}\n')
    for t, ops in enumerate(transactions, 1):
        body = []
        for op in ops:
            kind = op[0]
            if kind == 'ins':
                body.append('  ins(%s)\n' % args(op[1]))
            elif kind == 'upd':
                body.append('  upd(%s)\n' % args(op[2]))
            elif kind == 'del':
                body.append('  del(%d)\n' % op[1])
            elif kind == 'su':
                n, qty, note, g = op[1:]
                body.append('  if sqlok then\n    hl1 = %d\n    hl2 = %d\n    hs1 = "%s"\n' % (qty, g, note))
                body.append('    update tqmov000 set qty = :hl1, note = :hs1 where tqmov000.grp = :hl2\n'
                            '    updateempty\n      vsh.mesg$("SU|%d|empty")\n    updateerror\n'
                            '      vsh.mesg$(sprintf$("SU|%d|error %%d", e))\n    endupdate\n'
                            '    vsh.mesg$("SU|%d|end")\n  endif\n' % (n, n, n))
            elif kind == 'sd':
                n, limit, g = op[1:]
                body.append('  if sqlok then\n    hl1 = %d\n    hl2 = %d\n' % (limit, g))
                body.append('    delete from tqmov000 where tqmov000.qty > :hl1 and tqmov000.grp = :hl2\n'
                            '    deleteempty\n      vsh.mesg$("SD|%d|empty")\n    deleteerror\n'
                            '      vsh.mesg$(sprintf$("SD|%d|error %%d", e))\n    enddelete\n'
                            '    vsh.mesg$("SD|%d|end")\n  endif\n' % (n, n, n))
            elif kind == 'commit':
                body.append('  r = commit.transaction()\n  vsh.mesg$(sprintf$("C|%d|%%d", r))\n' % t)
            else:
                body.append('  r = abort.transaction()\n  vsh.mesg$(sprintf$("A|%d|%%d", r))\n' % t)
        body.append('  state(%d)\n' % t)
        out.append('function t%d()\n{\n%s}\n' % (t, ''.join(body)))
    out.append('function final()\n{\n  select tqmov000.id:v1, tqmov000.grp:v2, tqmov000.qty:v3, tqmov000.amt:d1, '
               'tqmov000.note:s1, tqmov000.dt:v4, tqmov000.flt:d2 from tqmov000 order by tqmov000.id\n'
               '  selectdo\n    vsh.mesg$(sprintf$("F|%d|%d|%d|%.6f|%s|%d|%.6f", v1, v2, v3, d1, strip$(s1), v4, d2))\n'
               '  selecterror\n    vsh.mesg$(sprintf$("F|error %d", e))\n  endselect\n}\n')
    out.append('function main()\n{\n  sqlok = lval(getenv$("SQL_CHANGES"))\n'
               '  r = db.create.table(ttqmov000)\n  vsh.mesg$(sprintf$("create %d", r))\n')
    out += ['  fill%d()\n' % p for p in range(0, N_MOV, 100)]
    out += ['  t%d()\n' % t for t in range(1, len(transactions) + 1)]
    out.append('  final()\n  vsh.mesg$("DONE")\n  exit()\n}\n')
    return ''.join(out)


def change_expected(initial, transactions, with_sql):
    """The messages of change.4gl and the table's count and sums at the end."""
    db = reference_db()
    db.isolation_level = None
    expect = ['create 0']
    db.execute('BEGIN')
    for n, row in enumerate(initial):
        expect += apply_op(db, ('ins', row), with_sql)
        if n % 100 == 99:
            db.execute('COMMIT')
            db.execute('BEGIN')
            expect.append('C|0|0')
    db.execute('COMMIT')
    for t, ops in enumerate(transactions, 1):
        db.execute('BEGIN')
        for op in ops:
            expect += apply_op(db, op, with_sql)
        n, q, i = db.execute('SELECT COUNT(*), COALESCE(SUM(qty), 0), COALESCE(SUM(id), 0) FROM mov').fetchone()
        expect.append('S|%d|%d|%d|%d' % (t, n, q, i))
    expect += [mov_line(r) for r in db.execute('SELECT * FROM mov ORDER BY id')]
    expect.append('DONE')
    totals = db.execute('SELECT COUNT(*), COALESCE(SUM(id), 0), COALESCE(SUM(qty), 0) FROM mov').fetchone()
    return expect, '%d|%d|%d' % totals


def check_change(directory, messages_path, suffix):
    expect = open(directory + '/change.out' + suffix).read().split('\n')[:-1]
    got = [l for l in open(messages_path, errors='replace').read().split('\n') if l]
    shown = 0
    i = 0
    for n in range(max(len(expect), len(got))):
        w = expect[n] if n < len(expect) else '(nothing)'
        g = got[n] if n < len(got) else '(nothing)'
        if w == g:
            continue
        tags = ['change']
        if w[:2] in ('F|', 'O|') and w[:2] == g[:2]:
            a, b = w.split('|'), g.split('|')
            if len(a) == len(b) and a[:-1] == b[:-1]:
                tags.append('float_column_only')
        if shown < 25:
            context = '\n'.join('    ' + x for x in got[max(0, n - 3):n + 1])
            print(json.dumps(dict(n=n + 1, tags=tags, problem='message %d differs' % (n + 1), text=w, sql='',
                                  want='    ' + w, got=context)))
        shown += 1
        if not ('float_column_only' in tags) and w[:2] != g[:2]:
            break       # out of step: the rest says nothing more


# ---------------------------------------------------------------------------
# Comparison


def parse_value(kind, text):
    if kind == 'L':
        return int(text)
    if kind == 'D':
        return float(text)
    return text.rstrip(' ')


def norm_expected(kind, v):
    if kind == 'D':
        return float(v)
    if kind == 'S':
        return (v or '').rstrip(' ')
    return int(v)


def same_value(kind, a, b):
    if kind == 'D':
        return abs(a - b) <= 1e-5 + 1e-9 * max(abs(a), abs(b))
    return a == b


def same_row(kinds, a, b):
    return len(a) == len(b) and all(same_value(k, x, y) for k, x, y in zip(kinds, a, b))


def canon(kinds, row):
    return tuple(('%.3f' % v) if k == 'D' else v for k, v in zip(kinds, row))


def same_multiset(kinds, got, want):
    if len(got) != len(want):
        return False
    a = sorted(got, key=lambda r: repr(canon(kinds, r)))
    b = sorted(want, key=lambda r: repr(canon(kinds, r)))
    if all(same_row(kinds, x, y) for x, y in zip(a, b)):
        return True
    left = list(want)
    for row in got:
        for i, w in enumerate(left):
            if same_row(kinds, row, w):
                del left[i]
                break
        else:
            return False
    return True


def check_rows(q, got):
    """None when the rows are the expected ones, else why not."""
    kinds = q['kinds']
    want = [[norm_expected(k, v) for k, v in zip(kinds, row)] for row in q['rows']]
    if not same_multiset(kinds, got, want):
        return 'different rows'
    if q['order']:
        kk = [kinds[p] for p, _ in q['order']]
        gk = [[r[p] for p, _ in q['order']] for r in got]
        wk = [[r[p] for p, _ in q['order']] for r in want]
        if not all(same_row(kk, a, b) for a, b in zip(gk, wk)):
            return 'rows in another order'
    return None


def show_rows(rows, limit=12):
    text = '\n'.join('    ' + '|'.join(str(v) for v in r) for r in rows[:limit])
    if len(rows) > limit:
        text += '\n    ... (%d rows)' % len(rows)
    return text or '    (no row)'


def read_runs(messages):
    """Per query: ('rows', [rows]) / ('empty',) / ('error', text) / ('ended', text) / None (not run)."""
    results = {}
    current = None
    rows = []
    state = None
    for line in messages:
        if line.startswith('Q|'):
            current = int(line[2:])
            rows, state = [], None
        elif current is None:
            continue
        elif line.startswith('R|'):
            rows.append(line[2:].split('|'))
        elif line.startswith('E|'):
            state = ('empty',)
        elif line.startswith('X|'):
            state = ('error', line)
        elif line.startswith('Z|'):
            results[current] = state or ('rows', rows)
            current = None
        elif line.startswith('ENDED|'):
            results[current] = ('ended', line[6:])
            current = None
    return results


def check(directory, messages_path, firsts_path):
    queries = json.load(open(directory + '/queries.json'))
    messages = open(messages_path, errors='replace').read().split('\n')
    firsts = {int(x) for x in open(firsts_path).read().split()}
    results = read_runs(messages)
    for q in queries:
        n = q['n']
        tags = list(q['tags']) + (['first_in_session'] if n in firsts else [])
        res = results.get(n)
        problem, got_text = None, ''
        kinds = q['kinds']
        if res is None:
            problem = 'not run'
        elif res[0] in ('error', 'ended'):
            if res[0] == 'error':
                problem = 'the query failed with error %s' % res[1].split('|')[2].split(' ')[-1]
            else:
                problem = 'the VM session ended in the query'
            got_text = '    ' + res[1]
        else:
            rows = res[1] if res[0] == 'rows' else []
            try:
                got = [[parse_value(k, v) for k, v in zip(kinds, r)] for r in rows]
                if any(len(r) != len(kinds) for r in rows):
                    raise ValueError('columns')
            except ValueError:
                got = None
                problem = 'unreadable rows'
            if got is not None:
                problem = check_rows(q, got)
            got_text = show_rows(rows)
        if problem:
            print(json.dumps(dict(n=n, tags=tags, problem=problem, text=q['text'], sql=q['sql'],
                                  want=show_rows(q['rows']), got=got_text)))


# ---------------------------------------------------------------------------


def main():
    if sys.argv[1] == 'gen':
        seed, directory = int(sys.argv[2]), sys.argv[3]
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 300
        rnd = random.Random(seed)
        rows = make_rows(rnd)
        import os
        os.makedirs(directory + '/dd', exist_ok=True)
        open(directory + '/domains', 'w').write(domains_text())
        for t in TABLES:
            open('%s/dd/%s' % (directory, TABLES[t]['code']), 'w').write(dump_text(t))
        open(directory + '/load.4gl', 'w').write(load_program(rows))
        open(directory + '/load.out', 'w').write('\n'.join(load_messages()) + '\n')
        initial, transactions = change_ops(random.Random(seed * 11 + 3))
        open(directory + '/change.4gl', 'w').write(change_program(initial, transactions))
        for suffix, with_sql in (('', True), ('.nosql', False)):
            expect, totals = change_expected(initial, transactions, with_sql)
            open(directory + '/change.out' + suffix, 'w').write('\n'.join(expect) + '\n')
            open(directory + '/change.totals' + suffix, 'w').write(totals + '\n')
        if count == 0:
            return
        queries = make_queries(random.Random(seed * 7 + 1), rows, count)
        json.dump(queries, open(directory + '/queries.json', 'w'), indent=0)
        open(directory + '/query.4gl', 'w').write(query_program(queries))
    elif sys.argv[1] == 'count':
        for q in json.load(open(sys.argv[2] + '/queries.json')):
            print(q['n'])
    elif sys.argv[1] == 'check-change':
        check_change(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else '')
    elif sys.argv[1] == 'check':
        check(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit('usage: random_sql.py gen SEED DIR | check DIR MESSAGES FIRSTS')


if __name__ == '__main__':
    main()
