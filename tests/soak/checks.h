// The soak's verdict: one row per check (name, figure, limit, PASS/FAIL)
// and rows that only inform.
#pragma once

#include <string>
#include <vector>

#include "soak.h"

namespace soak {

struct Row {
    std::string name, figure, limit;
    enum Status { kPass, kFail, kInfo } status = kInfo;
};

std::vector<Row> Checks(const Options &o, const Results &r);
// What happened: calls by kind, faults by kind, connections.
std::vector<Row> Activity(const Results &r);
void PrintTable(const std::vector<Row> &rows);
bool AnyFailed(const std::vector<Row> &rows);

}  // namespace soak
