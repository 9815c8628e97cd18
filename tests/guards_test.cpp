// The command's guards against what a user, a hostile file or the machine
// can throw at it: memory running out on several threads at once, scene
// files nested past reason, scratch files of killed runs, output targets
// that must not be written, standard output that cannot be, names that
// would rewrite the terminal, work too large to start. Each case checks
// the status, the one line on standard error, and what is left on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "guardmain.h"
#include "testutil.h"

namespace {

// ---- Out of memory on many threads at once ---------------------------------

// However many threads run out at the same moment, the reserve is freed
// once: one of them goes on to try again, every other one throws.
TEST(outofmemory, reservefreedonceonanynumberofthreads)
{
    for (int threads : {2, 8, 32}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        guarded::reserve() = static_cast<char *>(std::malloc(64 * 1024));
        std::atomic<int> ready{0}, retried{0}, thrown{0};
        std::vector<std::thread> all;
        for (int t = 0; t < threads; ++t)
            all.emplace_back([&] {
                ++ready;
                while (ready.load() < threads) {
                }
                try {
                    guarded::outofmemory();
                    ++retried;
                } catch (const std::bad_alloc &) {
                    ++thrown;
                }
            });
        for (std::thread &t : all)
            t.join();
        EXPECT_EQ(retried.load(), 1);
        EXPECT_EQ(thrown.load(), threads - 1);
        EXPECT_EQ(guarded::reserve().load(), nullptr);
    }
    guarded::shortofmemory() = false;
}

}  // namespace
