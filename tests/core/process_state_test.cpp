#include "core/process_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vexarin::core {
namespace {

// Each kind of state notes its own destruction in the shared log.
std::vector<std::string>* g_destroyed = nullptr;

template <char Name>
struct Noted {
    int value = 0;
    ~Noted() {
        if (g_destroyed) g_destroyed->push_back(std::string(1, Name));
    }
};

TEST(ProcessStateTest, HoldsOneObjectPerTypeAndDestroysThemInReverseOrderOfCreation) {
    std::vector<std::string> destroyed;
    g_destroyed = &destroyed;
    {
        ProcessState owner;
        EXPECT_FALSE(owner.holds<Noted<'a'>>());
        owner.get<Noted<'b'>>().value = 2;
        owner.get<Noted<'a'>>().value = 1;
        owner.get<Noted<'c'>>().value = 3;
        EXPECT_EQ(owner.get<Noted<'a'>>().value, 1);  // the same object again
        EXPECT_EQ(&owner.get<Noted<'b'>>(), &owner.get<Noted<'b'>>());
        EXPECT_TRUE(owner.holds<Noted<'a'>>());
        EXPECT_EQ(owner.size(), 3u);
        EXPECT_TRUE(destroyed.empty());
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "a", "b"}));
    g_destroyed = nullptr;
}

// Scopes nest: each installs its owner, and its end puts the one before back.
TEST(ProcessStateTest, AScopeInstallsItsOwnerAndPutsThePreviousOneBack) {
    state<Noted<'x'>>().value = 1;
    ProcessState kept;
    {
        const ProcessStateScope outer(kept);
        EXPECT_EQ(&process_state(), &kept);
        state<Noted<'x'>>().value = 2;
        {
            const ProcessStateScope fresh;
            EXPECT_NE(&process_state(), &kept);
            EXPECT_EQ(state<Noted<'x'>>().value, 0);
            state<Noted<'x'>>().value = 3;
        }
        EXPECT_EQ(state<Noted<'x'>>().value, 2);
    }
    EXPECT_EQ(state<Noted<'x'>>().value, 1);
    EXPECT_EQ(kept.get<Noted<'x'>>().value, 2);
}

// Threads that ask for a type at once all get the one object.
TEST(ProcessStateTest, FirstUsesFromManyThreadsShareOneObject) {
    ProcessState owner;
    std::vector<Noted<'t'>*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] { seen[i] = &owner.get<Noted<'t'>>(); });
        }
    }
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_EQ(owner.size(), 1u);
}

}  // namespace
}  // namespace vexarin::core
