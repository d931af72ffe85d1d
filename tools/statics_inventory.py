#!/usr/bin/env python3
"""Inventory of what src/ keeps beyond one call: every function-local static,
every mutable variable at namespace scope and every static data member, each
classed as
  const    an immutable constant or table (stays where it is),
  scratch  a thread_local buffer reused for speed, meaningless between calls,
  state    process state, which belongs in the process state
           (core/process_state.hpp),
  single   a per-process singleton the operating system or the process's end
           imposes (the reason is listed in SINGLETONS below),
and the pieces of state the process state holds (core::state<T>() accessors).
Run from the repository root: python3 tools/statics_inventory.py [--detail]"""
import re
import sys
from collections import Counter
from pathlib import Path

from unused_functions import strip_comments_and_strings as strip

ROOT = Path(__file__).resolve().parent.parent

# "file:name" -> why it stays one per process.
SINGLETONS = {
    "core/process_state.cpp:g_installed": "the root through which every part reaches the installed process state",
    "core/process_state.cpp:next": "numbers the state types: part of the type system, the same in every owner",
    "core/process_state.cpp:fallback": "the owner of a program that installs none (benchmarks, tools)",
    "core/log.cpp:out": "the log sink: written until the process's last static destructor",
    "core/log_rate_limiter.cpp:limiter": "the log's companion: used by log lines until the process ends",
    "core/wall_clock.cpp:offset": "the clock correction every timestamp reads, also before start and after the end",
    "core/clock.cpp:clock": "the system's steady clock, stateless",
    "core/blocking_pool.cpp:pool": "threads that must outlive every task handed to them, until the process ends",
    "net/http_client.cpp:once": "the TLS library's one initialisation per process",
    "database/sqlite_library.cpp:once": "SQLite's library-wide configuration, once per process before any connection",
    "database/sqlite_library.cpp:applied": "SQLite's library-wide configuration, once per process",
    "solana/secret_bytes.cpp:ready": "libsodium's one initialisation per process",
    "balances/balance_service.cpp:crypto_ready": "libsodium's one initialisation per process",
    "app/run.cpp:flag": "set from the signal handler: the process is ending",
    "app/run.cpp:shutdown_recorded": "the process's one shutdown record, for every window's close",
    "app/time_sync_status.cpp:state": "the wall clock correction's companion, written as long as the clock is corrected",
    "app/time_sync_service.cpp:output": "standard output: one per process",
    "strategy/strategy_text.cpp:sink": "standard output: one per process",
    "app/settings.cpp:m": "the lock around the one settings file: every owner in the process shares the file",
    "ai/key_box.cpp:m": "the lock around the one key file: every owner in the process shares the file",
    "database/rugpull_archive.cpp:m": "the lock around opening the one archive file, shared by every owner",
    "core/config_dir.cpp:g_cache_mutex": "the configuration directory: one per process, like the log file in it",
    "core/config_dir.cpp:g_cache": "the configuration directory: one per process, like the log file in it",
    "cache/trade_window.cpp:sequence": "window versions never repeat over the process's life, whichever owner",
    "fees/fee_requests.cpp:http": "an immutable client whose requests on the blocking pool may finish after the run's state is gone",
    "fees/fee_tables.cpp:tables": "counted by requests on the blocking pool, which may finish after the run's state is gone",
    "events/event_table.cpp:all": "the payload forms the event table points to: built with it, read-only after, and destroyed after it",
    "fees/simulation_fee_stats.cpp:stats": "counted by simulations on the blocking pool, which may finish after the run's state is gone",
}
# "file:name" -> a pool of buffers reused for speed, like a thread_local one.
SCRATCH = {"cache/token_rebuild.cpp:lists"}


DECL_START = re.compile(r"^(using|typedef|template|friend|return|namespace|extern|class|struct|enum|union|case|default|public|private|protected|#)\b")


def scope_kind(head: str) -> str:
    h = head.strip()
    if re.search(r"\bnamespace\b", h):
        return "ns"
    if re.search(r"\benum\b", h):
        return "enum"
    if re.search(r"\b(class|struct|union)\b[^()=]*$", h):
        return "class"
    if re.search(r"\b(else|do|try)\s*$", h):
        return "fn"
    if re.search(r"(=|\w|>)\s*$", h) and not re.search(r"\)\s*(const|noexcept|override|final|mutable|->.*)?\s*$", h):
        return "init"  # a braced initialiser
    return "fn"


def declarations(text: str):
    """(line, scope, statement) for every statement, with the scope it stands in."""
    s = strip(text)
    stack = ["ns"]
    start = 0
    line_at = lambda pos: s.count("\n", 0, pos) + 1
    i = 0
    while i < len(s):
        c = s[i]
        if c == "#" and (i == 0 or s[i - 1] == "\n"):
            i = s.find("\n", i)
            i = len(s) if i < 0 else i
            start = i
            continue
        if c in "{;}":
            stmt = s[start:i]
            kind_here = next((k for k in reversed(stack) if k != "init"), "ns")
            if c == "{":
                kind = scope_kind(stmt)
                if re.match(r"\s*(static|thread_local)\b", stmt) and kind_here != "class":
                    kind = "init"  # a static built by a lambda or a braced list
                if kind == "init":
                    # the declaration goes on to its closing ';'
                    depth, j = 1, i + 1
                    while j < len(s) and depth:
                        depth += {"{": 1, "}": -1}.get(s[j], 0)
                        j += 1
                    after = re.match(r"\s*(.)", s[j:], re.S)
                    if not after or after.group(1) != ";":
                        # a braced expression (a member initialiser, a temporary): read on
                        i = j
                        continue
                    end = s.find(";", j)
                    end = len(s) if end < 0 else end
                    yield line_at(start + len(stmt) - len(stmt.lstrip())), kind_here, s[start:end]
                    i = end + 1
                    start = i
                    continue
                stack.append(kind)
            elif c == ";":
                yield line_at(start + len(stmt) - len(stmt.lstrip())), kind_here, stmt
            else:
                if len(stack) > 1:
                    stack.pop()
            start = i + 1
        i += 1


def variable(stmt: str):
    """The declared name when the statement declares a variable, else None."""
    st = " ".join(stmt.split())
    if not st or DECL_START.match(st):
        return None
    head = re.split(r"=|\{", st, maxsplit=1)[0]
    if "(" in head:
        # a function, or an object built with parentheses: `T name(args)`
        m = re.match(r"^(?:static\s+|thread_local\s+|inline\s+|const\s+)*[\w:<>,\s\*&]+?[\s\*&](\w+)\s*\((.*)$", head)
        if not m or not re.match(r"^\s*(\[|\w+\s*\(|[\w:]+\{|\d|&|\")", m.group(2)):
            return None
        return m.group(1)
    m = re.match(r"^(?:static\s+|thread_local\s+|inline\s+|const\s+|constexpr\s+|mutable\s+)*[\w:<>,\s\*&]+?[\s\*&](\w+)\s*(\[[^\]]*\])?\s*$", head)
    if not m or m.group(1) in ("const", "override", "noexcept", "final"):
        return None
    return m.group(1)


def classify(rel: str, scope: str, stmt: str, name: str):
    st = " ".join(stmt.split())
    key = f"{rel}:{name}"
    if key in SINGLETONS or rel in SINGLETONS:
        return "single"
    if "thread_local" in st or key in SCRATCH:
        return "scratch"
    if re.search(r"\bconstexpr\b", st):
        return "const"
    head = re.split(r"=|\{", st, maxsplit=1)[0]
    is_const = re.match(r"^(static\s+|inline\s+)*const\b", head) or re.search(r"\*\s*const\s+\w+\s*$", head)
    if is_const:
        mutable_inside = re.search(r"make_shared<(?!const)|\bnew\b|shared_ptr<(?!const)", st)
        return "state" if mutable_inside else "const"
    if re.search(r"\bLogger\b", head):
        return "const"
    return "state"


def inventory():
    rows = []
    owned = []
    for p in sorted((ROOT / "src").rglob("*")):
        if p.suffix not in (".cpp", ".hpp"):
            continue
        rel = str(p.relative_to(ROOT / "src"))
        text = p.read_text(errors="replace")
        for m in re.finditer(r"core::state<([^>]+(?:<[^>]*>)?)>\(\)", strip(text)):
            owned.append((rel, m.group(1)))
        for line, scope, stmt in declarations(text):
            st = " ".join(stmt.split())
            if scope == "fn":
                if not re.match(r"^(static|thread_local)\b", st) or re.match(r"^static_assert\b", st):
                    continue
            elif scope == "class":
                if not re.match(r"^(static|inline static|static inline)\b", st):
                    continue
            elif scope != "ns":
                continue
            if scope == "fn":
                # inside a function only variables are declared static
                m = re.match(r"^[^=({\[]*?(\w+)\s*(\(|\{|=|\[|$)", st)
                name = m.group(1) if m else None
            else:
                name = variable(stmt)
            if not name:
                continue
            where = {"fn": "function-local", "class": "static member", "ns": "namespace"}[scope]
            rows.append((rel, line, where, name, classify(rel, scope, stmt, name)))
    return rows, owned


def main():
    detail = "--detail" in sys.argv
    rows, owned = inventory()
    counts = Counter(c for *_, c in rows)
    kept = [r for r in rows if r[4] != "const"]
    print(f"statics and globals in src/: {len(rows)}; not constant: {len(kept)}")
    for c in ("const", "scratch", "state", "single"):
        print(f"  {c}: {counts.get(c, 0)}")
    types = sorted({t for _, t in owned})
    print(f"held by the process state: {len(types)} types through {len(owned)} accessors")
    if detail:
        for rel, line, where, name, c in rows:
            if c == "const":
                continue
            why = SINGLETONS.get(f"{rel}:{name}", SINGLETONS.get(rel, ""))
            print(f"  {c:7} {rel}:{line} {where} {name}{'  (' + why + ')' if why else ''}")
        for rel, t in owned:
            print(f"  owned   {rel}: {t}")


if __name__ == "__main__":
    main()
