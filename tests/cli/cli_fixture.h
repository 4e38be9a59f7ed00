// One in-process simulated terminal (yrsim_lib) and a root folder per test.
#pragma once

#include "cli_util.h"
#include "sim/fleet.h"

namespace clitest {

class CliTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        yrsim::TerminalConfig c;
        c.address = "127.0.0.2";
        c.port = 0;
        t_ = &fleet_.Add(c);
        ep_ = t_->endpoint();
    }
    Result Run(std::vector<std::string> args) { return Yrctl(args, root_.path()); }
    std::string Path(const std::string &name) const { return root_.path() + "/" + name; }

    RootDir root_;
    yrsim::Fleet fleet_;
    yrsim::Terminal *t_ = nullptr;
    std::string ep_;
};

}  // namespace clitest
