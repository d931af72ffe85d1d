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

Every test-only function needs its reason in JUSTIFIED below. The exit status
is 1 when a function has no caller or a test-only one has no reason, so a new
one is either called, deleted or given its reason.
"""
import argparse
import bisect
import collections
import json
import pathlib
import re
import subprocess
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
NEWLINE = re.compile(r"\n")
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}


# Comments, raw strings, strings and character literals, leftmost first. A
# quote right after a letter or digit is a digit separator (1'000), not a
# character literal; an R right after an identifier character is no raw prefix.
LITERAL = re.compile(
    r"//[^\n]*"
    r"|/\*.*?(?:\*/|\Z)"
    r'|(?<![\w])R"(?P<delim>[^(\s"]*)\(.*?(?:\)(?P=delim)"|\Z)'
    r'|"(?:\\.|[^"\\])*(?:"|\Z)'
    r"|(?<![^\W_])'(?:\\.|[^'\\])*(?:'|\Z)",
    re.DOTALL,
)


def _blank(match):
    text = match.group(0)
    breaks = "\n" * text.count("\n")
    if text.startswith("//"):
        return ""
    if text.startswith("/*"):
        return breaks
    if text.startswith("R"):
        return '""' + breaks
    return text[0] * 2 + breaks


def strip_comments_and_strings(text):
    """Blanks out comments, string and character literals, keeping line breaks."""
    return LITERAL.sub(_blank, text)


def source_files(root):
    return sorted(p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


SEAM = "test seam"      # a hook, counter or observation point the tests need
INTERFACE = "interface"  # what its folder offers, though the agent does not call it today
DEAD = "dead weight"     # to be deleted: kept only until its header's rebuild is batched

# The reason for every function that only tests and benchmarks call.
JUSTIFIED = {
    # core
    "advance": (SEAM, "the virtual clock's step: tests move time with it"),
    "run_for": (SEAM, "runs an io_context through a span of virtual time, deadline by deadline"),
    "reset_config_dir_cache_for_tests": (SEAM, "forgets the cached configuration directory after a test changes HOME"),
    "parse_ordered_json": (SEAM, "reads JSON keeping key order: tests check that written payloads keep field order"),
    # model
    "live_token_data_keys": (SEAM, "the token record's JSON keys in order, that payload tests compare against"),
    "token_metadata_keys": (SEAM, "the metadata record's JSON keys in order, that payload tests compare against"),
    "raw_transaction_keys": (SEAM, "the stored trade's JSON keys in order, that payload tests compare against"),
    "trade_record_keys": (SEAM, "the trade record's JSON keys in order, that event and command tests compare against"),
    # solana, net, shell
    "verify": (INTERFACE, "ed25519 verification, the counterpart of signing: tests and fakes check signatures"),
    "same_origin": (SEAM, "the redirect policy's origin comparison, table-tested on its own"),
    "is_public_address_text": (SEAM, "the outside-address policy on written addresses, table-tested on its own"),
    "request_blocking": (INTERFACE, "the HTTP client's blocking form, for code already on the blocking pool"),
    "connections_in_use": (SEAM, "the IPC server's connections held: tests of its connection limit"),
    "unlisten": (INTERFACE, "ends a native listener, the counterpart of listen"),
    "set_system_opener_for_tests": (SEAM, "the program that opens paths and links, replaced by a recording one"),
    # database
    "forget_schema_setups_for_testing": (SEAM, "lets a test reopen a deleted database file as a new one"),
    "auto_close_blocked_trades": (INTERFACE, "the store's close of every open trade outside a list of mints"),
    "update_trade_record": (INTERFACE, "the store's write of a trade's mutable columns from a whole record"),
    "calculate_obv_for_token": (INTERFACE, "the store's on-balance volume of a token"),
    "calculate_step_sell_amount": (INTERFACE, "the store's token amount of a take-profit step"),
    "get_pending_steps_for_execution": (INTERFACE, "the store's due take-profit steps of a trade"),
    "update_open_trades_live_data": (INTERFACE, "the store's re-price of a token's open trades"),
    "close_open_trade_by_mint_with_snapshot": (INTERFACE, "the store's close of a token's open trades with a snapshot"),
    "close_open_trade_by_mint_with_snapshot_and_reason": (INTERFACE, "the same close with a close reason"),
    "check_and_cleanup_token_trades": (INTERFACE, "the store's close at the buy price of a token without metadata"),
    "cleanup_old_transactions_aggressive": (INTERFACE, "the store's capped purge of the oldest transactions"),
    "cleanup_orphaned_features": (INTERFACE, "the store's purge of tokens quiet for an hour"),
    "get_inactive_tokens_list": (INTERFACE, "the store's inactive-token selection"),
    "get_inactive_tokens_to_delete": (INTERFACE, "the inactive tokens judged dead"),
    "cleanup_inactive_tokens": (INTERFACE, "the number of inactive tokens judged dead"),
    "diagnostic_check_tokens_existence": (INTERFACE, "the store's report of which tokens have metadata and trades"),
    "insert_token_metadata_batch": (INTERFACE, "the store's insert of a batch of token metadata"),
    "load_trading_cache": (INTERFACE, "the store's start-up cache of open trades"),
    "update_all_buy_sell_metrics_1m_at": (INTERFACE, "the store's one-minute buy/sell pass over active tokens, at a given now"),
    "get_live_token_data_by_mint_at": (SEAM, "the token record's assembly at a fixed now instead of the clock"),
    "get_live_tokens_data_with_sol_price_at": (SEAM, "the token list's assembly at a fixed now instead of the clock"),
    "connection_settings": (SEAM, "the rug-pull archive's journal mode and synchronous setting, as opened"),
    # database_pool
    "stop_write_worker_for_testing": (SEAM, "stops the write worker, for requests that find it gone"),
    "wal_checkpointer": (SEAM, "the pool's WAL checkpointer, observed by its tests and benchmarks"),
    "write_health": (SEAM, "the write worker's health, observed by its tests"),
    # runtime
    "orphan_tracker": (INTERFACE, "the process-wide tracker that start-up installs"),
    "register_metadata_task_global": (INTERFACE, "the hand-over point for a started metadata task's handle"),
    "register_background_task_global": (INTERFACE, "the hand-over point for a started background task's handle"),
    # cache
    "copy_newest_first": (SEAM, "the trade window's trades in the store reader's form: tests check the window mirrors the store"),
    "ranked_cached_scores": (INTERFACE, "every cached token's score ranked, the counterpart of ranked_cached_scores_from"),
    "token_cache_bytes": (SEAM, "the bytes the token cache holds: tests of its bound"),
    "listed_mint_count": (SEAM, "the mints in the cache's listing"),
    "last_candle_start": (SEAM, "the candle period of a mint's last \"candle-closed\""),
    "update_token": (INTERFACE, "the cache-trading bridge's write, stamped now"),
    "get_token": (INTERFACE, "the cache-trading bridge's read of a token"),
    "last_update": (INTERFACE, "the cache-trading bridge's stamp of a token"),
    # events
    "find_event": (SEAM, "the event table's entry of a name: tests check every built event is described"),
    # feed
    "process_message": (SEAM, "the message handler with its outcome, which handle_message only logs"),
    "blacklist_entry": (SEAM, "the anti-clone filter's blacklist entry of a mint"),
    "registration_for": (SEAM, "the anti-clone filter's registration of a name and symbol"),
    "is_in_flight": (SEAM, "whether a metadata fetch of the mint is under way"),
    "deferred_metadata_task_count": (SEAM, "the metadata fetches waiting for the runtime"),
    "metadata_cache_sync_running": (SEAM, "whether the metadata cache sync task runs"),
    # radar, strategy, backtest
    "token_update_listener_set": (SEAM, "whether start-up installed the token-update listener"),
    "set_console_sink": (SEAM, "where strategy console lines go; tests and benchmarks capture them"),
    "strategy_candle_store_reads": (SEAM, "counts the strategies' candle reads from the store: tests prove the cache spares them"),
    "bollinger_band_object": (INTERFACE, "the debug snapshot's band object, for the buy's own candle snapshots"),
    "simulate_strategy": (INTERFACE, "the backtest of one strategy set; the optimizer's figures equal it per set"),
    "history_of": (SEAM, "a backtest history from rows in any order, for tests and benchmarks"),
    "seeded_history": (SEAM, "a seeded synthetic backtest history, for tests and benchmarks"),
    # wallet, fees, swap
    "minimum": (SEAM, "the cheapest password-hashing limits, so wallet tests do not spend seconds per key"),
    "messages_read": (SEAM, "counts the messages the SOL price stream read"),
    "get_priority_fee": (INTERFACE, "the fee calculator's priority fee in SOL; the estimate uses its measuring form"),
    "get_network_fee": (INTERFACE, "the fee calculator's network fee in SOL; the estimate uses its measuring form"),
    "set_answer_limit": (SEAM, "the swap client's answer limit on an injected clock, for a service that never answers"),
    "sign_swap_transaction": (SEAM, "the swap's signing step alone, for its test and benchmark"),
    # trades, trading, balances, app
    "from_trade": (INTERFACE, "the figures a trading cache starts an uncached trade at"),
    "remove_trade": (INTERFACE, "drops a closed trade from the trading cache, the counterpart of its insert"),
    "drain_flushes": (SEAM, "the trading cache's queued re-prices, taken out"),
    "pending_flushes": (SEAM, "the re-prices the trading cache's bounded queue holds"),
    "dropped_flushes": (SEAM, "the re-prices pushed out of the full queue"),
    "rebuild_token_cache": (INTERFACE, "the write follow-up of a stored metadata batch"),
    "announce_inactive_removal": (INTERFACE, "the write follow-up announcing inactive tokens' removal"),
    "inactive_tokens_removed": (INTERFACE, "the write follow-up dropping removed inactive tokens from the cache"),
    "in_flight": (SEAM, "whether a buy of the mint is under way"),
    "live_locks": (SEAM, "the balance locks the ledger holds"),
    "get_binance_ws_clone": (INTERFACE, "the registry's getter of the SOL/USD price stream, beside its other getters"),
}


def start_ctags(paths, kinds):
    """Starts Universal Ctags on `paths`; read_tags() collects its tags."""
    cmd = ["ctags", "--output-format=json", f"--kinds-C++={kinds}", "--fields=+nKS",
           "--language-force=C++", "-f", "-"] + [str(p) for p in paths]
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_tags(process):
    out, err = process.communicate()
    if process.returncode != 0:
        raise SystemExit(f"ctags failed: {err.strip()}")
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def line_of(newlines, position):
    return bisect.bisect_right(newlines, position) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exclude", action="append", default=[], help="a folder of src/ whose definitions are not listed")
    parser.add_argument("--verbose", action="store_true",
                        help="name the test files that use each test-only function, and each one's reason")
    args = parser.parse_args()

    src = pathlib.Path("src")
    src_files = source_files(src)
    # The build's own tools (page types, embedded assets) are callers like src/.
    live_files = src_files + source_files(pathlib.Path("tools"))
    other_files = source_files(pathlib.Path("tests")) + source_files(pathlib.Path("bench"))

    # ctags runs while the sources are read and blanked.
    tagging = start_ctags(src_files, "fp")
    live_texts = [(path, strip_comments_and_strings(path.read_text(errors="replace"))) for path in live_files]
    other_texts = [strip_comments_and_strings(path.read_text(errors="replace")) for path in other_files]
    tags = read_tags(tagging)
    excluded = [str(src / folder) + "/" for folder in args.exclude]
    definitions = [t for t in tags if t["kind"] == "function" and t["path"].endswith(".cpp")
                   and not t["name"].startswith("__anon") and not any(t["path"].startswith(e) for e in excluded)]
    # Lines where a function of a name is defined or declared, anywhere in src/.
    own_lines = collections.defaultdict(set)
    for t in tags:
        own_lines[t["name"]].add((t["path"], t["line"]))

    skip = re.compile(r"^(main|operator.*|~.*)$")
    names = {t["name"] for t in definitions if not skip.match(t["name"])}
    names -= {t.get("scope", "").rsplit("::", 1)[-1] for t in definitions}  # constructors

    src_uses = collections.Counter()
    test_uses = collections.defaultdict(set)
    for path, text in live_texts:
        newlines = [m.start() for m in NEWLINE.finditer(text)]
        seen = set()
        for m in IDENT.finditer(text):
            name = m.group(0)
            if name not in names:
                continue
            line = line_of(newlines, m.start())
            if (name, line) in seen:
                continue
            seen.add((name, line))
            if (str(path), line) not in own_lines[name]:
                src_uses[name] += 1
    for path, text in zip(other_files, other_texts):
        for name in set(IDENT.findall(text)) & names:
            test_uses[name].add(str(path))

    where = collections.defaultdict(list)
    for t in definitions:
        if t["name"] in names:
            where[t["name"]].append(f'{t["path"]}:{t["line"]}')

    unused = sorted(n for n in names if src_uses[n] == 0 and not test_uses[n])
    test_only = sorted(n for n in names if src_uses[n] == 0 and test_uses[n])
    justified = [n for n in test_only if n in JUSTIFIED]
    unjustified = [n for n in test_only if n not in JUSTIFIED]
    by_class = collections.Counter(JUSTIFIED[n][0] for n in justified)

    print(f"# no caller: {len(unused)}")
    for n in unused:
        print(f"{n}  {' '.join(where[n])}")
    print(f"# used only by tests or benchmarks: {len(test_only)}, justified: {len(justified)} "
          f"({', '.join(f'{k}: {by_class[k]}' for k in (SEAM, INTERFACE, DEAD))})")
    for n in test_only if args.verbose else []:
        kind, reason = JUSTIFIED.get(n, ("unjustified", ""))
        print(f"{n}  {' '.join(where[n])}  [{kind}] {reason}  <- {' '.join(sorted(test_uses[n]))}")
    if unjustified:
        print(f"# used only by tests or benchmarks without a reason in {pathlib.Path(__file__).name}: {len(unjustified)}")
        for n in unjustified:
            print(f"{n}  {' '.join(where[n])}")
    # A reason whose function is gone or now has a caller in src/: drop it.
    stale = sorted(set(JUSTIFIED) - set(test_only))
    if stale:
        print(f"# reasons no longer needed (the function is gone or has a caller): {' '.join(stale)}")
    return 1 if unused or unjustified else 0


if __name__ == "__main__":
    sys.exit(main())
