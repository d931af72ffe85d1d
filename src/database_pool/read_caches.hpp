// The pool's in-memory answers to its most frequent reads: token metadata
// rows (get_token_metadata), the global trading settings (the timeframe among
// them; get_global_trading_config) and custom configurations (the MACD
// periods among them; get_custom_config). The typed operations answer from
// here without a round trip; the read worker fills what it reads.
//
// The write worker keeps them true: before it runs a write it names what the
// write can touch (begin_write), which forgets those answers at once, and
// after the write it ends that (end_write). While a write that can change
// the answer runs, and when one began after a read started, the read's
// answer is not kept (the generation it saw has moved on), so an answer read
// before a commit can never be kept after it. A metadata answer is refused
// only by writes naming its mint (or a mint sharing its slot among a fixed
// number), all metadata or everything, so the writes of other tokens' rows
// let it be kept; settings answers are refused by any such write. A write
// names precisely what it changes where that is known (one mint's metadata,
// one custom key); free SQL, boxed functions, clears and deletions name
// everything.
//
// Every method is thread-safe. A closed pool's caches answer nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "model/token_records.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

// What one write can change among the cached answers.
struct CacheScope {
    bool everything = false;
    bool all_metadata = false;
    std::vector<std::string> mints;  // their metadata rows
    bool global_config = false;
    std::optional<std::string> custom_key;

    static CacheScope all() { return CacheScope{.everything = true}; }
    bool empty() const {
        return !everything && !all_metadata && mints.empty() && !global_config && !custom_key;
    }
};

inline constexpr std::size_t METADATA_CACHE_BOUND = 20'000;

class ReadCaches {
public:
    using Metadata = std::optional<model::TokenMetadata>;
    using GlobalConfig = std::optional<model::GlobalTradingConfig>;
    using CustomConfig = std::optional<core::Json>;

    // Taken before a read whose answer may be kept.
    std::uint64_t generation() const;

    // The kept answer (which may be "no row"); nullopt when none is kept.
    std::optional<Metadata> metadata(std::string_view mint) const;
    std::optional<GlobalConfig> global_config() const;
    std::optional<CustomConfig> custom_config(std::string_view key) const;

    // Keep an answer read after `seen` was taken: refused while a write that
    // can change it runs or when one began since.
    void keep_metadata(const std::string& mint, const Metadata& value, std::uint64_t seen);
    // Rows of a bulk read (every row of the table, read after `seen`), each
    // kept by the rule above; it fills only room under the bound and never
    // makes room, so a bulk read does not push out the rows kept by lookups.
    void keep_metadata_rows(const std::vector<model::TokenMetadata>& rows, std::uint64_t seen);
    void keep_global_config(const GlobalConfig& value, std::uint64_t seen);
    void keep_custom_config(const std::string& key, const CustomConfig& value, std::uint64_t seen);

    // Around every write of the write worker that can touch a cached row.
    void begin_write(const CacheScope& scope);
    void end_write();

    // The pool has closed: nothing is answered or kept any more.
    void disable();

    // Kept answers, for tests.
    std::size_t kept() const;

private:
    bool accepting(std::uint64_t seen) const { return enabled_ && running_slots_.empty() && generation_ == seen; }
    // The writes that can change the metadata rows of one slot of mints.
    struct WriteMarks {
        std::uint64_t last_change = 0;  // the generation a write began or ended
        int running = 0;
        bool quiet_since(std::uint64_t seen) const { return running == 0 && last_change <= seen; }
    };
    static constexpr std::size_t kMintSlots = 1024;
    static constexpr std::size_t kAllMints = kMintSlots;  // the marks of writes naming every row
    static std::size_t slot_of(std::string_view mint) { return std::hash<std::string_view>{}(mint) % kMintSlots; }
    void mark_locked(const std::vector<std::size_t>& slots, int running);

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    template <typename Value>
    using ByText = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    mutable std::mutex mutex_;
    bool enabled_ = true;
    std::uint64_t generation_ = 0;
    std::array<WriteMarks, kMintSlots + 1> mint_marks_{};
    // The slots each running write named, the newest last: none while no
    // write runs.
    std::vector<std::vector<std::size_t>> running_slots_;
    ByText<Metadata> metadata_;
    std::optional<GlobalConfig> global_config_;
    ByText<CustomConfig> custom_configs_;
};

}  // namespace vexarin::database_pool
