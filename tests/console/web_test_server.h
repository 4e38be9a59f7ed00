// A WebServer on 127.0.0.1 over a FakeBackend, logged in or not.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "web_server.h"

namespace yrconsole {

// SetUp writes this to the password file and LogIn sends it. The TLS test repeats it inside a JSON
// literal, so change both together.
inline constexpr char kTestPassword[] = "correct horse";

// A fresh directory under the temporary one, removed with the object.
struct TempDir {
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "yrc-web-XXXXXX").string();
        // mkdtemp overwrites the six X characters in its argument, so it needs the writable buffer
        // of t and not a literal.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

struct WebLogin {
    std::string cookie;  // "yrc_session=..."
    std::string csrf;
};

class WebTest : public ::testing::Test {
  protected:
    // Configure runs after the defaults are set and before the secrets and the server are made, so
    // an override can change any option and still be obeyed.
    void SetUp() override {
        Options o;
        o.data_dir = dir.path + "/data";
        o.password_file = dir.path + "/password";
        std::ofstream(o.password_file) << kTestPassword << "\n";
        o.bind = "127.0.0.1";
        // Port 0 lets the system pick a free port; Client asks the server for the real one.
        o.port = 0;
        Configure(o);
        std::string printed, error;
        ASSERT_TRUE(LoadOrMakeAuth(o, &secrets, &printed, &error)) << error;
        std::ifstream(o.data_dir + "/api-token") >> token;
        server = std::make_unique<WebServer>(backend, o, secrets);
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when server may still be null.
        if (server) server->Stop();
    }
    virtual void Configure(Options &) {}

    httplib::Client Client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(5, 0);
        return c;
    }

    using Login = WebLogin;
    Login LogIn() {
        auto c = Client();
        auto r = c.Post("/api/login", nlohmann::json{{"password", kTestPassword}}.dump(),
                        "application/json");
        EXPECT_TRUE(r && r->status == 200);
        // An ASSERT cannot be used in a function that returns a value, so a failed login is
        // recorded above and gives empty strings.
        if (!r || r->status != 200) return {};
        std::string set = r->get_header_value("Set-Cookie");
        // Only the name=value part goes back in a Cookie header: "yrc_session=ab; HttpOnly" is cut
        // to "yrc_session=ab".
        return {set.substr(0, set.find(';')), nlohmann::json::parse(r->body)["csrf"]};
    }
    httplib::Headers As(const Login &l, bool with_csrf = true) {
        httplib::Headers h{{"Cookie", l.cookie}};
        if (with_csrf) h.emplace("X-CSRF-Token", l.csrf);
        return h;
    }

    // Members are destroyed in reverse order, so server goes before the backend it was given, and
    // the directory goes last.
    TempDir dir;
    FakeBackend backend;
    AuthSecrets secrets;
    std::string token;
    std::unique_ptr<WebServer> server;
};

}  // namespace yrconsole
