/*
 * Sample vectors are taken by value, so sorting leaves the caller's order alone.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vorla::bench {

double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);
std::int64_t epoch_ms();

}  // namespace vorla::bench
