// A stand-in for a service that a test only stores and copies, never uses: a
// pointer that aliases a plain owner, so no implementation is needed.
#pragma once

#include <memory>

namespace vexarin::app::test {

template <typename T>
std::shared_ptr<T> fake_service() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

}  // namespace vexarin::app::test
