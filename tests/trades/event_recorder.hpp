// A delivery for the trade announcements that records every event in order
// and refuses the ones the test names, as a page connection that broke would.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "trades/trade_announcements.hpp"

namespace vexarin::trades::test {

class EventRecorder {
public:
    struct Sent {
        std::string name;
        core::Json payload;
        bool refused;
    };

    // Every event is recorded, refused or not; a refused one answers "page gone".
    EventDelivery delivery() {
        return [this](const std::shared_ptr<shell::AppHandle>&, const events::Event& e) -> core::Status {
            std::lock_guard lock(mutex_);
            const bool refused = refusing_.count(std::string(e.name)) > 0;
            sent_.push_back({std::string(e.name), e.payload, refused});
            if (refused) return core::Status::failure("page gone");
            return core::Status::success();
        };
    }
    void refuse(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        refusing_ = std::move(names);
    }
    // Forgets what was sent and refuses nothing any more.
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
        refusing_.clear();
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Sent& s : sent()) out.push_back(s.name);
        return out;
    }
    core::Json payload(const std::string& name) const {
        for (const Sent& s : sent()) {
            if (s.name == name) return s.payload;
        }
        return nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::set<std::string> refusing_;
};

}  // namespace vexarin::trades::test
