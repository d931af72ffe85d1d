// A page's connection as the event hub hands it every message: it keeps the
// wire text of each, or, broken, fails every delivery as a window that went
// away does ("window is gone"). It counts what it was offered either way.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::events::test {

class WirePage final : public shell::PageEventSink {
public:
    explicit WirePage(bool broken = false) : broken_(broken) {}
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        ++offered;
        if (broken_) throw std::runtime_error("window is gone");
        wires.push_back(*message);
    }
    std::vector<std::string> wires;
    int offered = 0;

private:
    bool broken_;
};

// An application handle whose one page is `page`.
inline std::shared_ptr<shell::AppHandle> app_with(asio::io_context& io, const std::shared_ptr<WirePage>& page) {
    auto hub = std::make_shared<shell::EventHub>(io.get_executor());
    hub->add_page(page);
    return std::make_shared<shell::AppHandle>(io.get_executor(), hub, nullptr, nullptr);
}

}  // namespace vexarin::events::test
