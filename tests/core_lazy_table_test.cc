// A record of the lazy table is built, and given its defaults, once, at its
// first use; a reset reaches exactly the records built so far.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/lazy_table.h"

namespace {

int g_inits = 0;

struct Record {
    int value = 1;
    int init_value = 0;
};

struct CountedInit {
    void operator()(Record &r) const { r.init_value = ++g_inits; }
};

TEST(CoreLazyTable, BuildsEachRecordOnceAtFirstUse) {
    g_inits = 0;
    static yr::LazyTable<Record, 8, CountedInit> table;
    std::vector<int> seen;
    table.ForEachMade([&](Record &r) { seen.push_back(r.value); });
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(table[5].value, 1);
    EXPECT_EQ(table[5].init_value, 1);
    table[5].value = 50;
    table[2].value = 20;
    EXPECT_EQ(table[5].value, 50);  // kept, not built again
    EXPECT_EQ(g_inits, 2);

    table.ForEachMade([&](Record &r) { seen.push_back(r.value); });
    EXPECT_EQ(seen, (std::vector<int>{20, 50}));  // index order, built ones only
}

// Many threads reaching a record at once see one record, built once.
TEST(CoreLazyTable, ConcurrentFirstUseBuildsOnce) {
    g_inits = 0;
    static yr::LazyTable<Record, 4, CountedInit> table;
    std::vector<std::thread> threads;
    std::vector<Record *> got(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = &table[3]; });
    for (auto &t : threads) t.join();
    EXPECT_EQ(g_inits, 1);
    for (Record *r : got) EXPECT_EQ(r, got[0]);
}

}  // namespace
