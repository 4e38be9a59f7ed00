// The fleet's parts that need no database: the key file and sealed terminal
// passwords, the checks of a terminal to add, and the NOTIFY payloads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "backend_test_util.h"
#include "fleet.h"
#include "fleet_events.h"
#include "terminal_secret.h"

namespace yrconsole::test {
namespace {

// Seals, checks and packs with real objects but no database or console. The key tests work on
// temporary folders, where Load makes fleet.key on first use and reads the same key back later.
// The terminal checks run a table of values through CheckNewTerminal and compare the start of the
// reason. The event tests drain one queue through Pack and hand each payload to Unpack twice, as
// its sender and as another node, collecting what reaches the callback.
TEST(FleetSecret, SealedPasswordsOpenOnlyWithTheirKey) {
    TempDir a, b;
    std::string error;
    auto key = TerminalSecret::Load(a.path(), &error);
    ASSERT_TRUE(key) << error;
    struct stat st {};
    ASSERT_EQ(stat((a.path() + "/fleet.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file is the bare key: a header, a text encoding or a trailing newline would change this
    // size.
    EXPECT_EQ(st.st_size, crypto_secretbox_KEYBYTES);

    for (const std::string &password :
         std::vector<std::string>{"", "admin", "pässwörd with spaces", std::string(64, 'x')}) {
        std::string sealed = key->Seal(password);
        // An empty string is found at position 0 of any string, so this check would fail for the
        // empty password.
        if (!password.empty()) {
            EXPECT_EQ(sealed.find(password), std::string::npos);
        }
        EXPECT_EQ(key->Open(sealed), password);
        // A fresh nonce each time: the same password does not seal alike.
        EXPECT_NE(key->Seal(password), sealed);
        // One flipped bit in the last byte must fail authentication, not open as a slightly
        // different password. Even an empty password seals to some bytes, so back() has one to
        // flip.
        std::string bent = sealed;
        bent.back() ^= 1;
        EXPECT_FALSE(key->Open(bent));
    }
    // Five bytes cannot hold a secretbox nonce and tag, so Open has to test the length before it
    // splits the input.
    EXPECT_FALSE(key->Open("short"));
    // Read again, the same key; another folder, another key.
    auto again = TerminalSecret::Load(a.path(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Open(key->Seal("admin")), "admin");
    auto other = TerminalSecret::Load(b.path(), &error);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->Open(key->Seal("admin")));
}

TEST(FleetSecret, ConsolesStartingTogetherAgreeOnOneKey) {
    TempDir d;
    constexpr int kNodes = 8;
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing reallocates under them.
    std::vector<std::optional<TerminalSecret>> keys(kNodes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i)
        threads.emplace_back([&, i] { keys[i] = TerminalSecret::Load(d.path(), nullptr); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_TRUE(keys[i]) << i;
        // Opening with key 0 what key i sealed compares the keys without reading their bytes.
        EXPECT_EQ(keys[0]->Open(keys[i]->Seal("pw")), "pw") << i;
    }
    // No leftovers of the race.
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(d.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(FleetSecret, ACutKeyFileIsRefused) {
    TempDir d;
    {
        // The inner block closes the stream, so the nine bytes are in the file before Load reads
        // it.
        std::ofstream out(d.path() + "/fleet.key");
        out << "too short";
    }
    std::string error;
    // Refusing matters more than recovering: a new key written over this file could not open
    // passwords sealed before.
    EXPECT_FALSE(TerminalSecret::Load(d.path(), &error));
    EXPECT_NE(error.find("not a fleet key"), std::string::npos) << error;
}

TEST(FleetAdd, ValuesOfANewTerminal) {
    struct Case {
        NewTerminal t;
        bool ok;
        // The start of the expected reason, which names the field at fault; empty for accepted
        // values.
        const char *why;
    } cases[] = {
        {{"127.0.0.2", 12345, "admin", "admin", ""}, true, ""},
        {{"rec-7.example.org", 1, "u", "", "Front desk"}, true, ""},
        {{"", 12345, "admin", "admin", ""}, false, "host"},
        {{"127.0.0.2; rm -rf /", 12345, "admin", "admin", ""}, false, "host"},
        {{"host/../x", 12345, "admin", "admin", ""}, false, "host"},
        {{std::string(254, 'a'), 12345, "admin", "admin", ""}, false, "host"},
        {{"127.0.0.2", 0, "admin", "admin", ""}, false, "port"},
        {{"127.0.0.2", 12345, "", "admin", ""}, false, "user"},
        {{"127.0.0.2", 12345, "ad\nmin", "admin", ""}, false, "user"},
        {{"127.0.0.2", 12345, "admin", std::string(65, 'p'), ""}, false, "password"},
        {{"127.0.0.2", 12345, "admin", "admin", "a\x1b[2Jb"}, false, "name"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(CheckNewTerminal(c.t, &why), c.ok) << c.t.host << " " << c.t.name;
        // rfind from position 0 matches only a prefix, and an empty prefix matches any text, so
        // accepted rows leave the reason unchecked.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        // A refused row needs a non-empty password here, since an empty one would be found in any
        // reason.
        if (!c.ok) {
            EXPECT_EQ(why.find(c.t.password), std::string::npos);
        }
    }
}

struct Relayed {
    int terminal, line;
    std::string kind, data;
    int64_t at;
};

TEST(FleetEventsPayload, BatchesStayUnderTheLimitAndKeepTheirOrder) {
    std::deque<BoardEvent> queue;
    const int kEvents = 500;
    for (int i = 0; i < kEvents; ++i) {
        BoardEvent e;
        e.terminal = i % 7 + 1;
        e.line = i % 3 - 1;
        e.kind = i % 3 == 0 ? "identity" : "CID";
        // Long data, quotes and control-looking bytes to escape, a UTF-8
        // sequence across the cut.
        e.data = std::to_string(i) + ":" + std::string(150, '"') + std::string(60, 'x') + "é";
        e.at_ms = 1798106400000 + i;
        queue.push_back(e);
    }
    std::vector<Relayed> got;
    auto apply = [&](int t, int l, const std::string &k, const std::string &d, int64_t at) {
        got.push_back({t, l, k, d, at});
    };
    int batches = 0;
    // If each Pack takes at least one event, 500 rounds are enough; the bound ends the loop should
    // Pack ever take none.
    while (!queue.empty() && batches < kEvents) {
        size_t before = queue.size();
        std::string payload = FleetEvents::Pack("node-a", queue);
        ++batches;
        EXPECT_LE(payload.size(), FleetEvents::kMaxPayload);
        EXPECT_LT(queue.size(), before);
        EXPECT_FALSE(FleetEvents::Unpack(payload, "node-a", apply));  // its own: ignored
        EXPECT_TRUE(FleetEvents::Unpack(payload, "node-b", apply));
    }
    EXPECT_GT(batches, 10);  // the data is long: many batches
    // Also shows that the sender's own payloads never reached apply, which would have doubled the
    // count.
    ASSERT_EQ(got.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(got[i].at, 1798106400000 + i);
        EXPECT_EQ(got[i].terminal, i % 7 + 1);
        EXPECT_EQ(got[i].line, i % 3 - 1);
        // Only the front is compared, because the tail may be cut; the quote after the colon shows
        // that escaping was undone.
        EXPECT_EQ(got[i].data.rfind(std::to_string(i) + ":\"", 0), 0u);
        EXPECT_LE(got[i].data.size(), FleetEvents::kMaxData);
    }
}

TEST(FleetEventsPayload, MalformedPayloadsAreDropped) {
    int applied = 0;
    auto apply = [&](int, int, const std::string &, const std::string &, int64_t) { ++applied; };
    for (const char *p :
         {"", "not json", "[]", R"({"n":"b"})", R"({"n":1,"e":[]})", R"({"n":"b","e":{}})"})
        EXPECT_FALSE(FleetEvents::Unpack(p, "a", apply)) << p;
    // Entries of the wrong shape are skipped, the rest applied.
    EXPECT_TRUE(FleetEvents::Unpack(
        R"({"n":"b","e":[[1,0,"RING","1"],["1",0,"RING","1",5],[1,0,"RING","1",5]]})", "a", apply));
    // The first entry has four items and the second a string for its terminal, so only the third
    // counts. The payloads refused above share this counter and must add nothing.
    EXPECT_EQ(applied, 1);
}

}  // namespace
}  // namespace yrconsole::test
