// What the database benchmarks share: a temporary directory that is removed
// afterwards, and a runtime: an io_context on two threads (as small as the
// real one gets) or on as many as the running agent gives its own.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/asio.hpp"
#include "core/number_text.hpp"

namespace vexarin::bench {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexarin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class Runtime {
public:
    explicit Runtime(unsigned threads = 2) : work_(asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    asio::io_context& io() { return io_; }

    // Runs `task` on the runtime and waits for its result on this thread.
    template <typename T>
    T run(core::Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A count given by the environment variable `name` (1 to `max`), else
// `fallback`: lets a run be made longer or shorter without rebuilding.
inline int env_count(const char* name, int fallback, int max) {
    if (const char* text = std::getenv(name)) {
        if (auto n = core::parse_i64(text); n && *n > 0 && *n <= max) return static_cast<int>(*n);
    }
    return fallback;
}

}  // namespace vexarin::bench
