// The main of every test program: each test runs on a process state of its
// own, built before its fixture and destroyed after it, so nothing one test
// installs or leaves behind reaches the next.
#include <gtest/gtest.h>

#include <optional>

#include "core/process_state.hpp"

namespace {

class FreshStatePerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { scope_.emplace(); }
    void OnTestEnd(const testing::TestInfo&) override { scope_.reset(); }

    std::optional<vexarin::core::ProcessStateScope> scope_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshStatePerTest);
    return RUN_ALL_TESTS();
}
