// The shared library exports exactly the YR_* names the header declares.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_util.h"

TEST(Symbols, ExportsExactlyTheHeaderNames) {
    std::ifstream in(YR_HEADER);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string header = ss.str();
    std::set<std::string> declared;
    std::regex decl(R"(YR_API[^;(\n]*\b(YR_\w+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), decl), end; it != end; ++it)
        declared.insert((*it)[1]);
    ASSERT_FALSE(declared.empty());

    std::string out;
    ASSERT_EQ(yrtest::RunCommand(std::string("nm -D --defined-only ") + YR_SHARED_LIBRARY, &out),
              0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string addr, type, name;
        f >> addr >> type >> name;
        if (name.empty()) continue;
        // Only code and data of ours count; the linker's own markers do not.
        if (type == "T" || type == "D" || type == "B" || type == "R" || type == "W" || type == "V")
            exported.insert(name);
    }
    for (const auto &n : declared) EXPECT_TRUE(exported.count(n)) << "missing export " << n;
    for (const auto &n : exported) EXPECT_TRUE(declared.count(n)) << "extra export " << n;
}
