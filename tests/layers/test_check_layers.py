#!/usr/bin/env python3
"""The layering check on small made-up graphs: each fault it must find, and
a clean graph it must pass."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def run(top, rows):
    path = os.path.join(top, "targets.tsv")
    with open(path, "w") as f:
        for r in rows:
            f.write("\t".join(r + [""] * (8 - len(r))) + "\n")
    p = subprocess.run([sys.executable, CHECK, path, top], capture_output=True, text=True)
    return p.returncode, p.stdout


def write(top, name, text=""):
    path = os.path.join(top, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as top:
        write(top, "low/low.cpp")
        write(top, "low/low.h")
        write(top, "high/high.cpp", '#include "low/low.h"\n')
        write(top, "high/high.h")
        write(top, "low/up.cpp", '#ifdef SERVER_BUILD\n#include "high/high.h"\n#endif\n')
        write(top, "low/tests/test_low.cpp")
        low, high = os.path.join(top, "low"), os.path.join(top, "high")
        cases = [
            ("clean", [["low", "STATIC_LIBRARY", low, "low.cpp"],
                       ["high", "STATIC_LIBRARY", high, "high.cpp", "low"]], 0, ""),
            ("circle", [["low", "STATIC_LIBRARY", low, "low.cpp", "high"],
                        ["high", "STATIC_LIBRARY", high, "high.cpp", "low"]], 1, "circle of links: high low"),
            ("include upward", [["low", "STATIC_LIBRARY", low, "low.cpp|up.cpp", "", "", "", "SERVER_BUILD"],
                                ["high", "STATIC_LIBRARY", high, "high.cpp", "low"]], 1,
             "library low includes high/high.h of high, which it does not link"),
            ("include in a branch the build does not take",
             [["low", "STATIC_LIBRARY", low, "low.cpp|up.cpp"],
              ["high", "STATIC_LIBRARY", high, "high.cpp", "low"]], 0, ""),
            ("test linking above", [["low", "STATIC_LIBRARY", low, "low.cpp"],
                                    ["high", "STATIC_LIBRARY", high, "high.cpp", "low"],
                                    ["low_test_low", "EXECUTABLE", low, "tests/test_low.cpp", "low|high"]], 1,
             "test low_test_low of low links high, which is above it"),
            ("multiplicity and repeats", [["low", "STATIC_LIBRARY", low, "low.cpp", "", "", "3"],
                                          ["high", "STATIC_LIBRARY", high, "high.cpp", "low|low"]], 1,
             "low: link multiplicity 3"),
            ("whole archive in a program", [["low", "STATIC_LIBRARY", low, "low.cpp"],
                                            ["prog", "EXECUTABLE", high, "high.cpp",
                                             "-Wl,--whole-archive|low|-Wl,--no-whole-archive"]], 1,
             "prog: --whole-archive in a executable"),
        ]
        for name, rows, want_rc, want_text in cases:
            rc, out = run(top, rows)
            if rc != want_rc or want_text not in out:
                failures.append("%s: exit %d, output:\n%s" % (name, rc, out))
        rc, out = run(top, cases[5][1])
        if "high: links low more than once" not in out:
            failures.append("repeats: output:\n" + out)
    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
