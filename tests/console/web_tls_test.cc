// The server under TLS: the session cookie is Secure there, and files that
// are not a certificate and key stop the start.
#include <cstdlib>

#include "web_test_server.h"

namespace yrconsole {
namespace {

class WebTlsTest : public WebTest {
  protected:
    // SetUp calls this before it creates the server, so the certificate and key are already on
    // disk when Start needs them.
    void Configure(Options &o) override {
        o.tls_cert = dir.path + "/cert.pem";
        o.tls_key = dir.path + "/key.pem";
        // The certificate is self-signed and -nodes leaves the key without a passphrase, so the
        // command runs without asking for input.
        std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-keyout " +
            o.tls_key + " -out " + o.tls_cert + " >/dev/null 2>&1";
        have_openssl = std::system(cmd.c_str()) == 0;
        // Both are cleared together because a lone certificate or key stops the start. The server
        // then comes up without TLS, SetUp passes, and the test can skip itself.
        if (!have_openssl) o.tls_cert = o.tls_key = "";
    }
    bool have_openssl = false;
};

TEST_F(WebTlsTest, CookieIsSecureUnderTls) {
    if (!have_openssl) GTEST_SKIP() << "no openssl command to make a certificate";
    httplib::SSLClient c("127.0.0.1", server->port());
    // No authority has signed the certificate, so verification would end the handshake before the
    // login.
    c.enable_server_certificate_verification(false);
    auto r = c.Post("/api/login", R"({"password":"correct horse"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string set = r->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("; Secure"), std::string::npos) << set;
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
    // Plain HTTP gets nothing from it.
    auto plain = Client().Get("/api/session");
    // Either outcome will do: no response at all, or one with a status other than 200.
    EXPECT_TRUE(!plain || plain->status != 200);
}

TEST(WebTlsStartTest, BadCertificateOrLoneKeyStopsTheStart) {
    TempDir dir;
    std::ofstream(dir.path + "/junk.pem") << "not a certificate\n";
    FakeBackend backend;
    // The pairs are unreadable content, missing files, a certificate without a key, and a key
    // without a certificate.
    struct Case {
        std::string cert, key;
    } const kCases[] = {
        {dir.path + "/junk.pem", dir.path + "/junk.pem"},
        {dir.path + "/absent.pem", dir.path + "/absent.pem"},
        {dir.path + "/junk.pem", ""},
        {"", dir.path + "/junk.pem"},
    };
    for (const auto &k : kCases) {
        Options o;
        o.port = 0;
        o.tls_cert = k.cert;
        o.tls_key = k.key;
        WebServer s(backend, o, AuthSecrets{});
        std::string error;
        EXPECT_FALSE(s.Start(&error)) << k.cert << " " << k.key;
        // A refused start must also explain itself, so a bare false is not enough.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace yrconsole
