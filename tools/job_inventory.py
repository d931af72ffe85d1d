#!/usr/bin/env python3
"""Inventory of the database jobs: where each job struct lives, which folders
use it, and which functions of database_pool/ only send one job under another
name (forwarders). Run from the repository root: python3 tools/job_inventory.py [--detail]"""
import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCES = [p for d in ("src", "tests", "bench") for p in (ROOT / d).rglob("*") if p.suffix in (".cpp", ".hpp")]
TEXT = {p: p.read_text(errors="replace") for p in SOURCES}
# The code alone: a job named in a comment (a header's account of where its
# neighbours went) is no use of it.
CODE = {p: re.sub(r"//[^\n]*", "", t) for p, t in TEXT.items()}

JOB_RE = re.compile(r"struct\s+(\w+)\s*(?:final\s*)?(?::[^{]*)?\{\s*\n\s*static constexpr (?:database_pool::)?Worker worker")
FUNC_RE = re.compile(r"^(?:core::Task<[^\n]*?>|[\w:<>, ]+?)\s+(\w+)\(([^)]*)\)\s*\{\n(.*?)^\}", re.S | re.M)


def folder(p: Path) -> str:
    rel = p.relative_to(ROOT).parts
    return rel[0] + "/" + rel[1] if rel[0] in ("src", "tests") and len(rel) > 2 else rel[0]


def users(name: str, home: Path, call=False):
    pat = re.compile(r"(?<!database::)\b" + re.escape(name) + (r"\(" if call else r"\b"))
    found = defaultdict(int)
    for p, t in CODE.items():
        if p == home or (call and folder(p) in ("src/database", "tests/database")):
            continue
        n = len(pat.findall(t))
        if n:
            found[folder(p)] += n
    return dict(found)


def jobs():
    out = []
    for p, t in TEXT.items():
        if "src" not in p.parts:
            continue
        for m in JOB_RE.finditer(t):
            out.append((m.group(1), p))
    return out


def statements(body: str):
    body = re.sub(r"//[^\n]*", "", body)
    return [s.strip() for s in body.split(";") if s.strip()]


def forwarders():
    """Functions defined in database_pool/*.cpp whose whole body sends one job
    and hands back its answer unchanged."""
    out = []
    for p, t in TEXT.items():
        if p.parent.name != "database_pool" or p.suffix != ".cpp" or "src" not in p.parts:
            continue
        for m in FUNC_RE.finditer(t):
            name, body = m.group(1), m.group(3)
            st = statements(body)
            is_fwd = (
                len(st) == 2
                and re.fullmatch(r"auto (\w+) = pool\.(request|queue_request)\((\w+)\{[^{}]*\}\)", st[0], re.S)
                and re.match(r"co_return co_await std::move\(\w+\)$", st[1])
            )
            job = re.match(r"auto \w+ = pool\.\w+\((\w+)", st[0]).group(1) if is_fwd else None
            out.append((name, p, bool(is_fwd), job))
    return out


def main():
    detail = "--detail" in sys.argv
    js = jobs()
    in_pool = [(n, p) for n, p in js if p.parent.name == "database_pool"]
    print(f"jobs: {len(js)} in all, {len(in_pool)} in src/database_pool/")
    if detail:
        for n, p in sorted(in_pool, key=lambda x: (str(x[1]), x[0])):
            u = users(n, p)
            print(f"  {p.relative_to(ROOT)}: {n} <- {', '.join(f'{k}({v})' for k, v in sorted(u.items())) or '-'}")
    fs = forwarders()
    fwd = [f for f in fs if f[2]]
    print(f"functions defined in src/database_pool/*.cpp: {len(fs)}, pure forwarders: {len(fwd)}")
    by_file = defaultdict(lambda: [0, 0])
    for name, p, is_fwd, _ in fs:
        by_file[p.name][0] += 1
        by_file[p.name][1] += is_fwd
    for f, (n, k) in sorted(by_file.items()):
        print(f"  {f}: {k} of {n}")
    if detail:
        for name, p, is_fwd, job in fs:
            if is_fwd:
                u = users(name, p, call=True)
                print(f"  forwarder {p.name}: {name} -> {job} <- {', '.join(f'{k}({v})' for k, v in sorted(u.items())) or '-'}")


if __name__ == "__main__":
    main()
