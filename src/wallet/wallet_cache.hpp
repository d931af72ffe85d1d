// The wallet lock state: the one place the unlocked wallet lives in memory.
// Two process-wide caches, each behind its own short lock: the public key
// (base58 text) and the private key (secure memory, wiped when replaced and
// when the wallet is locked). Getters hand out copies; the private key's copy
// is a solana::SecretBytes that wipes itself when released. The cache operations
// print one line each to standard output (never a key).
#pragma once

#include <optional>
#include <string>

#include "solana/secret_bytes.hpp"

namespace vexarin::wallet {

// The wallet's address as last known: restored from the settings at start-up
// or cached by an unlock. Enough to read the chain by; it says nothing about
// the lock state.
std::optional<std::string> get_cached_public_key();
void set_cached_public_key(std::string public_key);

std::optional<solana::SecretBytes> get_cached_private_key();

// The lock state, the one every command reads: the public key of a wallet
// unlocked for trading (both keys are cached), nothing while it is locked. A
// public key restored at start-up without an unlock gives nothing, so the page
// is asked for the password and no balance or trade pretends otherwise.
std::optional<std::string> get_unlocked_public_key();
// Takes the key over; the key cached before is wiped.
void set_cached_private_key(solana::SecretBytes private_key);

// Caches both keys of a successful unlock, the private key first.
void cache_unlocked_keys(solana::SecretBytes private_key, std::string public_key);

// Empties both caches (the public key first), wiping the private key.
void lock_wallet();

}  // namespace vexarin::wallet
