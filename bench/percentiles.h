// Percentiles of a set of measurements, for the latency tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace yrbench {

struct Spread {
    size_t count = 0;
    double min = 0, p50 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles; all zero for no measurement.
inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto rank = [&](double q) {
        size_t i = static_cast<size_t>(q * static_cast<double>(v.size()));
        return v[std::min(v.size() - 1, i)];
    };
    s.min = v.front();
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    s.max = v.back();
    return s;
}

}  // namespace yrbench
