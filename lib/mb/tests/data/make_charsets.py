#!/usr/bin/env python3
"""Writes charsets.txt, the character-set description of the tests, from the
system's public charmaps (/usr/share/i18n/charmaps).

The ZSS codes are one code space for all sets: a character that ISO 8859-1
has keeps its Latin-1 code in every set (store 0), every other character gets
a four-byte ZSS code of its own font (store 0x9B0000nn). So a character
converted from one set through ZSS into another must agree with iconv.

Sets:
  0 ISO88591  every byte 0x00-0xFF, one font.
  1 ISO88597  Latin-1 characters as in set 0 (font 1); the Greek characters
              in font 2, intrinsic code = native - 0x80, store 0x9B070100.
  2 EUCJP     ASCII (font 1); JIS X 0201 kana 0x8E A1-DF (font 2, intrinsic
              = the JIS X 0201 code, converted by expressions, store
              0x9B0A0100); JIS X 0208 0xA1A1-0xFEFE in runs of defined cells
              (font 3, intrinsic = the JIS code, native - 0x8080, store
              0x9B0C0000). The three-byte JIS X 0212 part (0x8F) is left out.

A four-byte ZSS code never holds a zero byte: the stores keep the bytes after
0x9B non-zero for every intrinsic code of their font.

It also writes nlsinf/ISO88597, the national one-byte table of ISO 8859-7:
the case partners of its letters (Unicode simple case mapping, kept where
both partners are in the set) on top of cleared case tables.

Usage: make_charsets.py   (writes both files beside itself)
"""
import contextlib
import gzip
import os
import re
import sys
import unicodedata

CHARMAPS = "/usr/share/i18n/charmaps/"


def charmap(name):
    """native code -> Unicode code point of one charmap."""
    out = {}
    inside = False
    with gzip.open(CHARMAPS + name + ".gz", "rt", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("CHARMAP"):
                inside = True
                continue
            if line.startswith("END CHARMAP"):
                break
            m = re.match(r"<U([0-9A-Fa-f]+)>\s+((?:/x[0-9a-fA-F]{2})+)", line)
            if not inside or not m:
                continue
            code = 0
            for b in re.findall(r"/x([0-9a-fA-F]{2})", m.group(2)):
                code = code * 256 + int(b, 16)
            out.setdefault(code, int(m.group(1), 16))
    return out


def runs(codes, key):
    """Contiguous runs of codes with the same key: (first, last, key)."""
    result = []
    for c in sorted(codes):
        k = key(c)
        if result and result[-1][1] == c - 1 and result[-1][2] == k:
            result[-1][1] = c
        else:
            result.append([c, c, k])
    return result


def main():
    print("# Character sets of the lib/mb tests, written by make_charsets.py from the")
    print("# system's charmaps. One 'set' line per set:")
    print("#   set <number> <name> <charmap> <description>")
    print("# then its allocations, ascending by native code:")
    print("#   alloc <first> <last> <bytes> <setno> <store> <in kind> <in operand or expression>")
    print("#         <out kind> <out operand or expression>")
    print()

    latin1 = charmap("ISO-8859-1")
    print("set 0 ISO88591 ISO-8859-1 ISO 8859-1 Latin alphabet No. 1")
    print("alloc 0x00 0xff 1 1 0 0 0 0 0")
    print()

    greek = charmap("ISO-8859-7")
    print("set 1 ISO88597 ISO-8859-7 ISO 8859-7 Latin/Greek alphabet")
    for first, last, own in runs(greek, lambda c: greek[c] != c):
        if own:
            print("alloc 0x%02x 0x%02x 1 2 0x9b070100 1 0x80 2 0x80" % (first, last))
        else:
            print("alloc 0x%02x 0x%02x 1 1 0 0 0 0 0" % (first, last))
    print()

    euc = charmap("EUC-JP")
    print("set 2 EUCJP EUC-JP EUC-JP: ASCII, JIS X 0201 kana, JIS X 0208")
    ascii_codes = [c for c in euc if c < 0x80 and euc[c] == c]
    assert len(ascii_codes) == 128
    print("alloc 0x00 0x7f 1 1 0 0 0 0 0")
    kana = [c for c in euc if 0x8EA1 <= c <= 0x8EDF]
    assert len(kana) == 0x3F
    print("alloc 0x8ea1 0x8edf 2 2 0x9b0a0100 5 $$-36352 5 $$+36352")
    jis = [c for c in euc if 0xA1A1 <= c <= 0xFEFE and (c & 0xFF) >= 0xA1]
    for first, last, row in runs(jis, lambda c: c >> 8):
        print("alloc 0x%04x 0x%04x 2 3 0x9b0c0000 1 0x8080 2 0x8080" % (first, last))


def greek_shift_table():
    print("# ISO 8859-7 national table: case partners of the letters.")
    print("(shift)")
    print("(clear)")
    for b in range(256):
        try:
            ch = bytes([b]).decode("iso8859_7")
        except UnicodeDecodeError:
            continue
        up = ch.upper()
        # Simple case pairs only: a lower-case letter with one capital.
        if unicodedata.category(ch) != "Ll" or len(up) != 1 or unicodedata.category(up) != "Lu":
            continue
        try:
            ub = up.encode("iso8859_7")[0]
        except UnicodeEncodeError:
            continue
        # Lower-case form first, then its upper-case partner; a later line
        # for the same capital (final sigma before sigma) gives its lower form.
        print("\\0x%02x \\0x%02x" % (b, ub))
    print("(end)")


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "charsets.txt"), "w") as f, contextlib.redirect_stdout(f):
    main()
os.makedirs(os.path.join(here, "nlsinf"), exist_ok=True)
with open(os.path.join(here, "nlsinf", "ISO88597"), "w") as f, contextlib.redirect_stdout(f):
    greek_shift_table()
