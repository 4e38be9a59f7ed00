// The console's secrets on disk, sessions and the login limiter.
#include "web_auth.h"

#include <sys/stat.h>

#include <cstdlib>

#include "web_limiter.h"
#include "web_sessions.h"
#include "web_test_server.h"

namespace yrconsole {
namespace {

// Checks the secrets LoadOrMakeAuth keeps on disk, the SessionTable and the LoginLimiter. The
// store tests share a fixture with a folder of its own and a cleared environment; calling Load
// again on the same folder plays the part of a restart, and the results are compared with the
// files and their modes. The session and limiter tests use no files, and where time has to pass
// they move a FakeClock by hand instead of waiting.
int ModeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Returns the file's bytes with any final newline, so callers that want a bare token must drop it.
// A file that can't be opened gives an empty string.
std::string Slurp(const std::string &path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class AuthStoreTest : public ::testing::Test {
  protected:
    // A password inherited from the shell would be taken before the random one or the file, so the
    // variable is cleared before each test as well as after it.
    void SetUp() override {
        ::unsetenv("YRCONSOLE_PASSWORD");
        // Neither "deep" nor "data" exists yet, so loading also has to make the folders on the
        // way.
        o.data_dir = dir.path + "/deep/data";
    }
    void TearDown() override { ::unsetenv("YRCONSOLE_PASSWORD"); }
    AuthSecrets Load(std::string *printed) {
        AuthSecrets s;
        std::string error;
        EXPECT_TRUE(LoadOrMakeAuth(o, &s, printed, &error)) << error;
        return s;
    }
    TempDir dir;
    Options o;
};

TEST_F(AuthStoreTest, RandomPasswordIsMadeAndShownOnlyOnce) {
    std::string printed;
    AuthSecrets s = Load(&printed);
    // Stops the test here if nothing was printed: searching the stored text for an empty string
    // would find it at 0 and tell nothing.
    ASSERT_GE(printed.size(), 16u);
    EXPECT_TRUE(PasswordMatches(s, printed));
    EXPECT_FALSE(PasswordMatches(s, printed + "x"));
    EXPECT_EQ(ModeOf(o.data_dir + "/console-auth.json"), 0600);
    EXPECT_EQ(ModeOf(o.data_dir + "/api-token"), 0600);
    // Neither file holds a secret as given.
    std::string stored = Slurp(o.data_dir + "/console-auth.json");
    std::string token = Slurp(o.data_dir + "/api-token");
    // The newline that ends the file is not part of the token. Left on, the search below could
    // miss a token that is stored as given.
    token.pop_back();
    EXPECT_EQ(stored.find(printed), std::string::npos);
    EXPECT_EQ(stored.find(token), std::string::npos);
    EXPECT_TRUE(TokenMatches(s, token));
    EXPECT_FALSE(TokenMatches(s, token.substr(1)));
    EXPECT_FALSE(TokenMatches(s, ""));

    // Starts with a value so that the check below proves the second load emptied it, not merely
    // left it alone.
    std::string again = "unset";
    AuthSecrets s2 = Load(&again);
    EXPECT_EQ(again, "");
    EXPECT_TRUE(PasswordMatches(s2, printed));
    EXPECT_TRUE(TokenMatches(s2, token));
}

TEST_F(AuthStoreTest, GivenPasswordWinsEnvironmentFirst) {
    o.password_file = dir.path + "/pw";
    std::ofstream(o.password_file) << "from the file\n";
    std::string printed;
    AuthSecrets s = Load(&printed);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(PasswordMatches(s, "from the file"));

    ::setenv("YRCONSOLE_PASSWORD", "from the environment", 1);
    // The folder already holds the file's password and password_file is still set, yet the
    // environment replaces both.
    s = Load(&printed);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(PasswordMatches(s, "from the environment"));
    EXPECT_FALSE(PasswordMatches(s, "from the file"));

    // Once stored it stays without either.
    ::unsetenv("YRCONSOLE_PASSWORD");
    // With both sources gone, only what the previous load stored can answer, and that is the
    // password from the environment.
    o.password_file.clear();
    s = Load(&printed);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(PasswordMatches(s, "from the environment"));
}

TEST_F(AuthStoreTest, FilesOpenedToOthersAreMadePrivateAgain) {
    std::string printed;
    Load(&printed);
    ::chmod((o.data_dir + "/console-auth.json").c_str(), 0644);
    ::chmod((o.data_dir + "/api-token").c_str(), 0666);
    // The first load made the files; this one finds them with wider modes and has to narrow them
    // to 0600.
    Load(&printed);
    EXPECT_EQ(ModeOf(o.data_dir + "/console-auth.json"), 0600);
    EXPECT_EQ(ModeOf(o.data_dir + "/api-token"), 0600);
}

TEST_F(AuthStoreTest, MissingOrEmptyPasswordFileOrNoDataDirIsAnError) {
    AuthSecrets s;
    std::string printed, error;
    o.password_file = dir.path + "/absent";
    EXPECT_FALSE(LoadOrMakeAuth(o, &s, &printed, &error));
    EXPECT_NE(error.find("absent"), std::string::npos);
    // A lone newline counts as an empty password. That is an error, with no random password made
    // in its place, hence the check that nothing was printed.
    std::ofstream(dir.path + "/empty") << "\n";
    o.password_file = dir.path + "/empty";
    EXPECT_FALSE(LoadOrMakeAuth(o, &s, &printed, &error));
    EXPECT_EQ(printed, "");
    o.password_file.clear();
    o.data_dir.clear();
    EXPECT_FALSE(LoadOrMakeAuth(o, &s, &printed, &error));
    EXPECT_EQ(printed, "");
}

TEST_F(AuthStoreTest, LostTokenFileGivesANewToken) {
    std::string printed;
    Load(&printed);
    std::string old = Slurp(o.data_dir + "/api-token");
    // Only the token's file goes. The password's record stays, so the password survives while the
    // old token stops matching.
    std::filesystem::remove(o.data_dir + "/api-token");
    AuthSecrets s = Load(&printed);
    std::string now = Slurp(o.data_dir + "/api-token");
    EXPECT_NE(now, old);
    now.pop_back();
    old.pop_back();
    EXPECT_TRUE(TokenMatches(s, now));
    EXPECT_FALSE(TokenMatches(s, old));
    EXPECT_EQ(printed, "") << "the password is kept";
}

// Time that moves only when a test adds to t. Fn's result points back at this object, so the clock
// must outlive the table or limiter that uses it.
struct FakeClock {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> Fn() {
        return [this] { return t; };
    }
};

TEST(SessionTableTest, IdsAreRandomAndExpireWhenIdle) {
    FakeClock clock;
    SessionTable table(std::chrono::seconds(60), clock.Fn());
    auto a = table.Create(), b = table.Create();
    EXPECT_EQ(a.id.size(), 64u);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.csrf, b.csrf);
    EXPECT_EQ(table.Find(a.id), a.csrf);
    // A prefix one character short must not match, nor may the csrf value stand in for the id.
    EXPECT_EQ(table.Find(a.id.substr(0, 63)), std::nullopt);
    EXPECT_EQ(table.Find(a.csrf), std::nullopt);
    EXPECT_EQ(table.Find(""), std::nullopt);

    // The limit is 60 s idle. At 50 s only a is used, so at 100 s a has been idle for 50 s and is
    // kept, while b has been idle for 100 s and is gone.
    clock.t += std::chrono::seconds(50);
    EXPECT_TRUE(table.Find(a.id));  // use keeps it alive
    clock.t += std::chrono::seconds(50);
    EXPECT_TRUE(table.Find(a.id));
    EXPECT_FALSE(table.Find(b.id));
    table.Remove(a.id);
    EXPECT_FALSE(table.Find(a.id));
}

TEST(LoginLimiterTest, DelayGrowsPerAddressAndSuccessResets) {
    FakeClock clock;
    LoginLimiter limiter(clock.Fn());
    using std::chrono::seconds;
    // One whole failed attempt: Begin must answer 0, meaning go ahead, and Done ends it.
    auto fail = [&](const std::string &a) {
        EXPECT_EQ(limiter.Begin(a), seconds(0));
        limiter.Done(a, false);
    };
    fail("127.0.0.1");
    fail("127.0.0.1");
    // Two failures cost nothing; the third attempt waits 1 s, and further failures make it 2 s,
    // then 4 s. A Begin that answers with a wait opens no attempt, so no Done follows it.
    EXPECT_EQ(limiter.Begin("127.0.0.1"), seconds(1));
    EXPECT_EQ(limiter.Begin("127.0.0.2"), seconds(0)) << "another address is not held up";
    limiter.Done("127.0.0.2", true);
    clock.t += seconds(1);
    fail("127.0.0.1");
    EXPECT_EQ(limiter.Begin("127.0.0.1"), seconds(2));
    clock.t += seconds(2);
    fail("127.0.0.1");
    EXPECT_EQ(limiter.Begin("127.0.0.1"), seconds(4));
    // Thirty more doublings from 4 s would reach 2^32 s, so this shows that the delay stops at
    // kMaxDelay.
    for (int i = 0; i < 30; ++i) {
        clock.t += LoginLimiter::kMaxDelay;
        fail("127.0.0.1");
    }
    EXPECT_EQ(limiter.Begin("127.0.0.1"), LoginLimiter::kMaxDelay);
    clock.t += LoginLimiter::kMaxDelay;
    EXPECT_EQ(limiter.Begin("127.0.0.1"), seconds(0));
    limiter.Done("127.0.0.1", true);
    fail("127.0.0.1");
    EXPECT_EQ(limiter.Begin("127.0.0.1"), seconds(0)) << "the count began again";
}

TEST(LoginLimiterTest, OneAttemptAtATimePerAddress) {
    LoginLimiter limiter;
    EXPECT_EQ(limiter.Begin("127.0.0.1"), std::chrono::seconds(0));
    // Nothing has failed yet; the wait comes only from the first attempt still being open. Done
    // frees the address at once.
    EXPECT_GT(limiter.Begin("127.0.0.1"), std::chrono::seconds(0));
    limiter.Done("127.0.0.1", true);
    EXPECT_EQ(limiter.Begin("127.0.0.1"), std::chrono::seconds(0));
}

}  // namespace
}  // namespace yrconsole
