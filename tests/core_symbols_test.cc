// The shared library exports exactly the YR_* names the header declares.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "test_util.h"

TEST(Symbols, ExportsExactlyTheHeaderNames) {
    std::ifstream in(YR_HEADER);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string header = ss.str();
    // Every "YR_API <type> YR_Name(" line declares one export.
    std::set<std::string> declared;
    std::istringstream header_lines(header);
    std::string text;
    while (std::getline(header_lines, text)) {
        size_t api = text.find("YR_API ");
        if (api == std::string::npos) continue;
        size_t paren = text.find('(', api);
        if (paren == std::string::npos) continue;
        size_t name = text.rfind("YR_", paren);
        if (name == std::string::npos || name <= api) continue;
        std::string id = text.substr(name, paren - name);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        declared.insert(id);
    }
    ASSERT_FALSE(declared.empty());

    std::string out;
    std::string cmd = "nm -D --defined-only ";
    cmd += YR_SHARED_LIBRARY;
    ASSERT_EQ(yrtest::RunCommand(cmd, &out), 0);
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
