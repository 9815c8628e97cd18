// The pool of threads the pass hands its loops to: every body runs once,
// side by side with the others, on threads kept from one group to the next,
// and groups started from several threads at once each get their own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "workpool.h"

namespace {

TEST(workpool, everybodyrunsonceandthethreadsarekept)
{
    std::set<std::thread::id> first;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::mutex lock;
        std::vector<int> ran(6, 0);
        std::set<std::thread::id> ids;
        std::atomic<int> inside{0};
        bool together = false;
        {
            workgroup g(6, [&](int k) {
                // Every body waits for all six to be running: they run side
                // by side, not one after another.
                ++inside;
                while (inside.load() < 6)
                    std::this_thread::yield();
                std::lock_guard<std::mutex> hold(lock);
                ++ran[size_t(k)];
                ids.insert(std::this_thread::get_id());
                together = true;
            });
            ASSERT_EQ(g.started(), 6);
        }  // the group waits for its bodies as it ends
        EXPECT_EQ(ran, std::vector<int>(6, 1));
        EXPECT_TRUE(together);
        EXPECT_EQ(ids.size(), 6u);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
        if (round == 0)
            first = ids;
        else
            EXPECT_EQ(ids, first) << "the same threads again";
    }
}

TEST(workpool, groupsfromseveralthreadsatonce)
{
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&total] {
            for (int round = 0; round < 50; ++round) {
                workgroup g(3, [&total](int k) { total += k + 1; });
                g.wait();
            }
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(total.load(), 4 * 50 * 6);
}

}  // namespace
