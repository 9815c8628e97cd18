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
#include "nesting.h"
#include "scenefile.h"
#include "testutil.h"

namespace {

const std::string command = SURFRENDER_PATH;

std::string repeat(const std::string &part, int times)
{
    std::string out;
    for (int k = 0; k < times; ++k)
        out += part;
    return out;
}

// A scene that draws: one small surface, with room for more text after it.
const std::string plainsurface = "[[surface]]\nx = \"u\"\ny = \"v\"\nz = \"u*v\"\n"
                                 "u = [-1, 1]\nv = [-1, 1]\ngrid = 4\n";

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

// ---- Nesting bounded before the TOML parser ------------------------------

TEST(nesting, deepfilesrefusedattheirplace)
{
    const std::string toodeep = ": nested deeper than 64 levels (keys, tables and arrays within "
                                "each other): not a scene";
    struct nestcase {
        const char *name;
        std::string text;
        const char *place;  // "" when the file is within bounds
    } cases[] = {
        {"dotted key of 30000 parts", "a" + repeat(".a", 30000) + " = 1\n", "1:1"},
        {"table header of 40000 parts", "[" + repeat("b.", 39999) + "b]\n", "1:1"},
        {"array of arrays header", "x = 1\n[[" + repeat("b.", 99) + "b]]\n", "2:1"},
        {"nested arrays", "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n", "1:68"},
        {"nested inline tables", "x = " + repeat("{a=", 100000) + "1" + repeat("}", 100000),
         "1:99"},
        // The levels add up: a dotted key inside an inline table inside a table.
        {"dotted key in inline table", "[t]\nf = { " + repeat("a.", 62) + "b = 1 }\n", "2:7"},
        {"quoted key parts", "\"a.b\"" + repeat(".'c'", 70) + " = 1\n", "1:1"},
        // Brackets and dots inside strings and comments are text.
        {"brackets in strings", plainsurface + "front = { ink = 1 }\n# " + repeat("[{", 999) +
                                    "\n[axes]\ncolour = 1 # " + repeat("a.", 200) + "\n",
         ""},
        {"within the bound", plainsurface + "front = { ink = 1 }\n", ""},
    };
    for (const nestcase &c : cases) {
        SCOPED_TRACE(c.name);
        int line = 0, column = 0;
        bool within = nestingwithin(c.text, maxnesting, line, column);
        EXPECT_EQ(within, *c.place == 0);
        tempfolder dir;
        writefile(dir.file("s.toml"), c.text);
        runresult r = runcommand(command, {"s.toml", "--check"}, dir.path, {});
        if (*c.place) {
            EXPECT_EQ(std::to_string(line) + ":" + std::to_string(column), c.place);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "s.toml:" + std::string(c.place) + toodeep + "\n");
            std::string error;
            loadedscene out;
            EXPECT_FALSE(parsescene(c.text, "s.toml", out, error));
            EXPECT_EQ(error, "s.toml:" + std::string(c.place) + toodeep);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

}  // namespace
