// The command line and the config file.
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(BackendOptions, FleetSettings) {
    const std::string pg = "postgresql://yrc:Secret-77@db.example/yr";
    Parsed p =
        Parse({"--db", pg, "--node-name", "node-1.a_b", "--url", "https://c1.example:8443/",
               "--max-terminals", "120", "--lease-seconds", "30", "--terminal", "127.0.0.2"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.o.db, pg);
    EXPECT_EQ(p.o.node_name, "node-1.a_b");
    EXPECT_EQ(p.o.url, "https://c1.example:8443/");
    EXPECT_EQ(p.o.max_terminals, 120);
    EXPECT_EQ(p.o.lease_seconds, 30);

    // Unset: the host name, and the page at it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    Parsed d = Parse({"--port", "9001", "--db", "sqlite:/tmp/x.sqlite"});
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.o.node_name, std::string(host).substr(0, 64));
    EXPECT_EQ(d.o.url, "http://" + std::string(host) + ":9001/");
    EXPECT_EQ(d.o.max_terminals, 300);
    EXPECT_EQ(d.o.lease_seconds, 15);
    // Harmless with SQLite: only shown.
    EXPECT_TRUE(Parse({"--node-name", "solo", "--url", "http://solo:8080/"}).ok);

    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--db", "mysql://u:Secret-77@h/d"}, "--db"},
        {{"--node-name", "bad name"}, "--node-name"},
        {{"--node-name", "../etc"}, "--node-name"},
        {{"--node-name", std::string(65, 'n')}, "--node-name"},
        {{"--url", "javascript:alert(1)"}, "--url"},
        {{"--url", "http://a\"onclick=x"}, "--url"},
        {{"--db", pg, "--max-terminals", "0"}, "1..300"},
        {{"--db", pg, "--max-terminals", "301"}, "1..300"},
        {{"--db", pg, "--lease-seconds", "2"}, "3..3600"},
        {{"--db", pg, "--lease-seconds", "3601"}, "3..3600"},
        {{"--max-terminals", "10"}, "PostgreSQL"},
        {{"--lease-seconds", "20"}, "PostgreSQL"},
        {{"--db", pg, "--listen", "12345"}, "--listen"},
    };
    for (const Case &c : cases) {
        Parsed b = Parse(c.args);
        EXPECT_FALSE(b.ok) << c.says;
        EXPECT_NE(b.error.find(c.says), std::string::npos) << b.error;
        EXPECT_EQ(b.error.find("Secret-77"), std::string::npos) << b.error;
    }
    EXPECT_NE(std::string(HelpText()).find("--lease-seconds"), std::string::npos);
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
        "port": 8443, "bind": "127.0.0.1", "data": "/var/lib/yrc", "no-archive": true,
        "db": "postgresql://yrc@/yr?host=/run/postgresql", "node-name": "c2",
        "lease-seconds": 20, "max-terminals": 50})");
    Parsed p = Parse({"--config", good, "--port", "9000"});
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.o.terminals.size(), 2u);
    EXPECT_EQ(p.o.terminals[0].name, "Front desk");
    EXPECT_EQ(p.o.terminals[0].password, "secret");
    EXPECT_EQ(p.o.terminals[1].name, "127.0.0.9:12345");
    EXPECT_EQ(p.o.port, 9000);  // the later flag wins
    EXPECT_EQ(p.o.data_dir, "/var/lib/yrc");
    EXPECT_FALSE(p.o.archive);
    EXPECT_EQ(p.o.db, "postgresql://yrc@/yr?host=/run/postgresql");
    EXPECT_EQ(p.o.node_name, "c2");
    EXPECT_EQ(p.o.lease_seconds, 20);
    EXPECT_EQ(p.o.max_terminals, 50);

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
