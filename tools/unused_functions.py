#!/usr/bin/env python3
"""Lists the functions defined in src/**/*.cpp that nothing in src/ or tools/ calls.

Usage: tools/unused_functions.py [--exclude FOLDER ...] [--verbose]
       (run from the repository root; needs Universal Ctags)

A function counts as used when its name appears as an identifier in src/ or
tools/ (comments and string literals left out) anywhere other than on a line
where a function of that name is defined or declared. Functions are matched
by name only, so an overload or a same-named function elsewhere keeps a name
"used": the lists err on the side of keeping. Two lists are printed:
  no caller  - the name is used neither in src/, tools/, tests/ nor bench/
  tests only - the name is used in tests/ or bench/ but not in src/ or tools/
Constructors, destructors, operators, main() and lambdas are left out.
"""
import argparse
import collections
import json
import pathlib
import re
import subprocess
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}


def strip_comments_and_strings(text):
    """Blanks out comments, string and character literals, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(root):
    return sorted(p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def ctags(paths, kinds):
    if not paths:
        return []
    cmd = ["ctags", "--output-format=json", f"--kinds-C++={kinds}", "--fields=+nKS",
           "--language-force=C++", "-f", "-"] + [str(p) for p in paths]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exclude", action="append", default=[], help="a folder of src/ whose definitions are not listed")
    parser.add_argument("--verbose", action="store_true", help="name the test files that use each test-only function")
    args = parser.parse_args()

    src = pathlib.Path("src")
    src_files = source_files(src)
    # The build's own tools (page types, embedded assets) are callers like src/.
    live_files = src_files + source_files(pathlib.Path("tools"))
    other_files = source_files(pathlib.Path("tests")) + source_files(pathlib.Path("bench"))

    defined = [p for p in src_files if p.suffix == ".cpp" and not any(
        p.is_relative_to(src / folder) for folder in args.exclude)]
    definitions = [t for t in ctags(defined, "f") if not t["name"].startswith("__anon")]
    # Lines where a function of a name is defined or declared, anywhere in src/.
    own_lines = collections.defaultdict(set)
    for t in ctags(src_files, "fp"):
        own_lines[t["name"]].add((t["path"], t["line"]))

    skip = re.compile(r"^(main|operator.*|~.*)$")
    names = {t["name"] for t in definitions if not skip.match(t["name"])}
    names -= {t.get("scope", "").rsplit("::", 1)[-1] for t in definitions}  # constructors

    src_uses = collections.Counter()
    test_uses = collections.defaultdict(set)
    for path in live_files:
        for lineno, line in enumerate(strip_comments_and_strings(path.read_text(errors="replace")).split("\n"), 1):
            for name in set(IDENT.findall(line)) & names:
                if (str(path), lineno) not in own_lines[name]:
                    src_uses[name] += 1
    for path in other_files:
        text = strip_comments_and_strings(path.read_text(errors="replace"))
        for name in set(IDENT.findall(text)) & names:
            test_uses[name].add(str(path))

    where = collections.defaultdict(list)
    for t in definitions:
        if t["name"] in names:
            where[t["name"]].append(f'{t["path"]}:{t["line"]}')

    unused = sorted(n for n in names if src_uses[n] == 0 and not test_uses[n])
    test_only = sorted(n for n in names if src_uses[n] == 0 and test_uses[n])
    print(f"# no caller: {len(unused)}")
    for n in unused:
        print(f"{n}  {' '.join(where[n])}")
    print(f"# used only by tests or benchmarks: {len(test_only)}")
    for n in test_only:
        suffix = f"  <- {' '.join(sorted(test_uses[n]))}" if args.verbose else ""
        print(f"{n}  {' '.join(where[n])}{suffix}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
