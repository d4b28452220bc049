#!/usr/bin/env python3
"""Writes the terminal library's description of a terminal type from the
system terminal database (`infocmp -1` and `tput` of ncurses-bin).

Usage: convert.py TYPE... (run in this folder; writes <first letter>/<type>).

The result holds only what the library needs: no padding and no name line;
attribute strings from `sgr` with the attribute parameters alone (the
line-drawing switch is gr_on/gr_off), and on colour terminals as explicit
on and off codes that keep the colours; drawing characters from `acsc`;
colours as fg_/bg_; keys in keypad form, without duplicates and without a
key for Escape alone; `init` sets the state the file assumes and `reset`
undoes it. The library's own keys get the sequences listed in OWN_KEYS.
"""
import os
import re
import subprocess
import sys

# The library's and the display server's own keys: Escape followed by a
# lower-case letter, which no terminal key here begins with.
OWN_KEYS = [("kre", b"\x1br"), ("kcs", b"\x1bs"), ("knextdisp", b"\x1bn"),
            ("kprevdisp", b"\x1bp"), ("kmenu", b"\x1bm"), ("kswitch", b"\x1bw"),
            ("kkill", b"\x1bk"), ("kprocess", b"\x1bi")]

# Library name <- terminfo name, for strings sent as they are.
PLAIN = [("home", "home"), ("bell", "bel"), ("clear", "clear"), ("el", "el"),
         ("es", "ed"), ("cadr", "hpa"), ("ladr", "vpa"), ("cup", "cup"),
         ("cud1", "cud1"), ("cub1", "cub1"), ("cuf1", "cuf1"), ("cuu1", "cuu1"),
         ("cud", "cud"), ("cub", "cub"), ("cuf", "cuf"), ("cuu", "cuu"),
         ("inch", "ich1"), ("delch", "dch1"), ("inli", "il1"), ("delli", "dl1"),
         ("sc", "sc"), ("rc", "rc"), ("csr", "csr"), ("flash", "flash"), ("ri", "ri"),
         ("screen0", "smcup"), ("screen1", "rmcup"), ("gr_on", "smacs"),
         ("gr_off", "rmacs"), ("cu_on", "cnorm"), ("cu_off", "civis")]

# Drawing characters in the library's order and their acsc letters.
GRAFIC = [("ctl", "l"), ("ctr", "k"), ("cbl", "m"), ("cbr", "j"), ("ut", "w"),
          ("rt", "u"), ("lt", "t"), ("dt", "v"), ("hb", "q"), ("vb", "x"), ("kr", "n")]

COLOURS = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]

# Keys: library name <- terminfo name.
KEYS = [("ku", "kcuu1"), ("kd", "kcud1"), ("kl", "kcub1"), ("kf", "kcuf1"),
        ("khome", "khome"), ("kend", "kend"), ("kbs", "kbs"), ("kdc", "kdch1"), ("kbtab", "kcbt"),
        ("khlp", "khlp"), ("kfind", "kfnd"), ("kselect", "kslt"),
        ("kinshere", "kich1"), ("kpscreen", "kpp"), ("knscreen", "knp")]
KEYS += [("k%d" % n, "kf%d" % n) for n in range(1, 21)]
KEYS += [("k%ds" % n, "kf%d" % (n + 12)) for n in range(1, 13)]
KEYS += [("k%dc" % n, "kf%d" % (n + 24)) for n in range(1, 13)]
KEYS += [("k%dsc" % n, "kf%d" % (n + 36)) for n in range(1, 13)]


def decode(text):
    """Bytes of a terminfo string value, padding removed."""
    text = re.sub(r"\$<[0-9.*/]*>", "", text)
    out = bytearray()
    i = 0
    simple = {"E": 27, "e": 27, "n": 10, "l": 10, "r": 13, "t": 9, "b": 8, "f": 12,
              "s": 32, "^": 94, "\\": 92, ",": 44, ":": 58, "0": 0}
    while i < len(text):
        c = text[i]
        if c == "^" and i + 1 < len(text):
            out.append(ord(text[i + 1]) & 31 if text[i + 1] != "?" else 127)
            i += 2
        elif c == "\\" and i + 1 < len(text):
            m = re.match(r"[0-7]{3}", text[i + 1:])
            if m:
                out.append(int(m.group(0), 8) & 255)
                i += 4
            else:
                out.append(simple.get(text[i + 1], ord(text[i + 1])))
                i += 2
        else:
            out.append(ord(c))
            i += 1
    return bytes(out)


def encode(data):
    """The description-file notation of a byte string."""
    s = []
    for b in data:
        if b == 27:
            s.append("\\E")
        elif b == 32:
            s.append("\\s")
        elif b < 32:
            s.append("^" + chr(b + 64))
        elif b in (44, 35, 61, 64):   # , # = @ never as themselves
            s.append("\\0%o" % b)
        elif b == 92:
            s.append("\\\\")
        elif b == 94:
            s.append("\\^")
        elif b >= 127:
            s.append("\\0x%02x" % b)
        else:
            s.append(chr(b))
    return "".join(s)


def terminfo(name):
    text = subprocess.run(["infocmp", "-1", name], check=True, capture_output=True,
                          text=True).stdout
    caps = {}
    for line in text.splitlines():
        if not line.startswith("\t"):
            continue
        entry = line.strip()[:-1]
        if "=" in entry:
            k, v = entry.split("=", 1)
            caps[k] = decode(v)
        elif "#" in entry:
            k, v = entry.split("#", 1)
            caps[k] = int(v, 0)
        else:
            caps[entry] = True
    return caps


def tput(name, *args):
    return subprocess.run(["tput", "-T", name] + [str(a) for a in args], check=True,
                          capture_output=True).stdout


def convert(name):
    ti = terminfo(name)
    lines = ["# %s: written by convert.py from the system terminal database" % name]
    booleans = []
    if ti.get("xenl"):
        booleans.append("vt100")
    if ti.get("msgr"):
        booleans.append("mcf")
    if "setaf" in ti and "setab" in ti:
        booleans.append("color_sep")
    lines += ["%s," % b for b in booleans]
    lines.append("lines=%d," % ti.get("lines", 24))
    lines.append("cols=%d," % ti.get("cols", 80))

    def put(our, data):
        if data:
            lines.append("%s=%s," % (our, encode(data)))

    for our, theirs in PLAIN:
        value = ti.get(theirs)
        if isinstance(value, bytes):
            put(our, value)
    # The state the file assumes: line-drawing set designated, keypad
    # transmitting, the alternate page when screen0/screen1 switch pages.
    init = ti.get("enacs", b"") + ti.get("smkx", b"") + ti.get("smcup", b"")
    reset = ti.get("rmcup", b"") + ti.get("rmkx", b"")
    put("init", init)
    put("reset", reset)

    acs = ti.get("acsc", b"")
    pairs = {chr(acs[i]): acs[i + 1:i + 2] for i in range(0, len(acs) - 1, 2)}
    for our, letter in GRAFIC:
        put(our, pairs.get(letter, b""))

    if "setaf" in ti and "setab" in ti:
        # On a colour terminal an attribute string must leave the colours
        # alone (they are set apart): each attribute is switched on or off.
        for index in range(16):
            bold, blink, rev, under = (index >> 0) & 1, (index >> 1) & 1, (index >> 2) & 1, (index >> 3) & 1
            codes = ["1" if bold else "22", "4" if under else "24", "5" if blink else "25",
                     "7" if rev else "27"]
            suffix = "".join(l for bit, l in enumerate("dbru") if index >> bit & 1) or "n"
            put("cf_" + suffix, ("\x1b[" + ";".join(codes) + "m").encode())
    elif "sgr" in ti:
        letters = "dbru"
        for index in range(16):
            bold, blink, rev, under = (index >> 0) & 1, (index >> 1) & 1, (index >> 2) & 1, (index >> 3) & 1
            # sgr parameters: standout underline reverse blink dim bold invis protect acs
            data = tput(name, "sgr", 0, under, rev, blink, 0, bold, 0, 0, 0)
            for strip in (b"\x0e", b"\x0f", b"\x1b(B", b"\x1b(0"):
                data = data.replace(strip, b"")
            suffix = "".join(l for bit, l in enumerate(letters) if index >> bit & 1) or "n"
            put("cf_" + suffix, data)
    if "setaf" in ti and "setab" in ti:
        for n, colour in enumerate(COLOURS):
            put("fg_" + colour, tput(name, "setaf", n))
            put("bg_" + colour, tput(name, "setab", n))

    seen = set(seq for _, seq in OWN_KEYS)
    lines.append("ktab=^I,")
    seen.add(b"\t")
    for our, theirs in KEYS:
        seq = ti.get(theirs)
        if not isinstance(seq, bytes) or not seq or seq == b"\x1b" or seq in seen:
            continue
        # A Backspace that sends DEL is left out: the byte then arrives as
        # itself (127), the code the field editor deletes with, rather than
        # as kbs (8), which moves left.
        if our == "kbs" and seq == b"\x7f":
            continue
        seen.add(seq)
        put(our, seq)
    for our, seq in OWN_KEYS:
        put(our, seq)

    path = os.path.join(name[0], name)
    os.makedirs(name[0], exist_ok=True)
    text = "\n".join(lines) + "\n"
    if len(text) > 8191:
        sys.exit("%s: description longer than 8191 bytes" % name)
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    for n in sys.argv[1:]:
        convert(n)
