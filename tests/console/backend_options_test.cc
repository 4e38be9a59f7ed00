// The command line and the config file.
#include <gtest/gtest.h>

#include <fstream>

#include "backend_test_util.h"
#include "options.h"

namespace yrconsole {
namespace {

struct Parsed {
    bool ok = false, help = false;
    std::string error;
    Options o;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "yrconsole");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), p.o, p.help, p.error);
    return p;
}

TEST(BackendOptions, Flags) {
    Parsed p = Parse({"--port",          "9090",         "--bind=0.0.0.0",
                      "--data",          "/srv/yrc",     "--terminal",
                      "127.0.0.2",       "--user",       "u",
                      "--password",      "pw",           "--terminal",
                      "127.0.0.3:4000",  "--no-archive", "--tls-cert",
                      "c.pem",           "--tls-key",    "k.pem",
                      "--password-file", "/run/pw"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.o.port, 9090);
    EXPECT_EQ(p.o.bind, "0.0.0.0");
    EXPECT_EQ(p.o.data_dir, "/srv/yrc");
    ASSERT_EQ(p.o.terminals.size(), 2u);
    // Credentials apply to the terminals after them.
    EXPECT_EQ(p.o.terminals[0].user, "admin");
    EXPECT_EQ(p.o.terminals[0].port, 12345);
    EXPECT_EQ(p.o.terminals[0].name, "127.0.0.2:12345");
    EXPECT_EQ(p.o.terminals[1].user, "u");
    EXPECT_EQ(p.o.terminals[1].password, "pw");
    EXPECT_EQ(p.o.terminals[1].port, 4000);
    EXPECT_FALSE(p.o.archive);
    EXPECT_EQ(p.o.tls_cert, "c.pem");
    EXPECT_EQ(p.o.password_file, "/run/pw");

    Parsed h = Parse({"--port", "1", "--help"});
    EXPECT_TRUE(h.ok && h.help);
    EXPECT_NE(std::string(HelpText()).find("--terminal HOST[:PORT]"), std::string::npos);
}

TEST(BackendOptions, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--prot", "1"}, "--prot"},
        {{"--port", "70000"}, "--port"},
        {{"--port", "0"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--terminal", "127.0.0.2:x"}, "127.0.0.2:x"},
        {{"--terminal", ":99"}, "no host"},
        {{"stray"}, "stray"},
        {{"--tls-cert", "c.pem"}, "--tls-key"},
        {{"--config", "/nonexistent/yrc.json"}, "/nonexistent/yrc.json"},
    };
    for (const Case &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.says;
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

TEST(BackendOptions, DataFolderDefaultsBelowTheLibraryRoot) {
    setenv("YRSOCKET_ROOT", "/opt/yrroot", 1);
    Parsed p = Parse({});
    unsetenv("YRSOCKET_ROOT");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.o.data_dir, "/opt/yrroot/console");
}

TEST(BackendOptions, ConfigFile) {
    test::TempDir dir;
    auto write = [&](const std::string &text) {
        std::string path = dir.path() + "/c.json";
        std::ofstream(path) << text;
        return path;
    };
    std::string good = write(R"({"terminals":[{"host":"127.0.0.2","port":12345,"user":"admin",
        "password":"secret","name":"Front desk"},{"host":"127.0.0.9"}],
        "port": 8443, "bind": "127.0.0.1", "data": "/var/lib/yrc", "no-archive": true})");
    Parsed p = Parse({"--config", good, "--port", "9000"});
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.o.terminals.size(), 2u);
    EXPECT_EQ(p.o.terminals[0].name, "Front desk");
    EXPECT_EQ(p.o.terminals[0].password, "secret");
    EXPECT_EQ(p.o.terminals[1].name, "127.0.0.9:12345");
    EXPECT_EQ(p.o.port, 9000);  // the later flag wins
    EXPECT_EQ(p.o.data_dir, "/var/lib/yrc");
    EXPECT_FALSE(p.o.archive);

    Parsed l = Parse({"--config", write(R"({"listen": 12345, "user": "a", "password": "b"})")});
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.o.listen_port, 12345);
    EXPECT_EQ(l.o.listen_user, "a");
    EXPECT_EQ(l.o.listen_password, "b");

    struct Case {
        const char *json, *says;
    } bad[] = {
        {R"({"prot": 1})", "\"prot\""},
        {R"({"terminals":[{"host":"h","colour":"red"}]})", "\"colour\""},
        {R"({"terminals":[{"port":1}]})", "no \"host\""},
        {R"({"terminals":[{"host":"h","port":0}]})", "\"port\""},
        {R"({"port": "eighty"})", "--port"},
        {R"({"port": -1})", "\"port\""},
        {R"({"no-archive": "yes"})", "no-archive"},
        {R"({"config": "x.json"})", "\"config\""},
        {R"([1,2])", "not a JSON object"},
        {R"({"port": )", "not a JSON object"},
    };
    for (const Case &c : bad) {
        Parsed b = Parse({"--config", write(c.json)});
        EXPECT_FALSE(b.ok) << c.json;
        EXPECT_NE(b.error.find(c.says), std::string::npos) << c.json << " -> " << b.error;
    }
}

}  // namespace
}  // namespace yrconsole
