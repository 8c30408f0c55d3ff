// One figure for the table scripts/bench prints at the end, as a line of its own:
//   figure|KEY|VALUE|UNIT|REFERENCE|RATIO
// REFERENCE is the reference's figure measured in the same run (with what it is), RATIO > 1 means
// ours is better; "-" where there is none. The goals live in scripts/bench, next to the keys.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace tavro::bench {

// Whole numbers from 100 up, three significant digits below.
inline std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, std::fabs(v) >= 100 ? "%.0f" : "%.3g", v);
  return buf;
}

inline void PrintFigure(const char* key, double value, const char* unit,
                        const std::string& reference = "-", double ratio = NAN) {
  std::printf("figure|%s|%s|%s|%s|%s\n", key, Number(value).c_str(), unit, reference.c_str(),
              std::isnan(ratio) ? "-" : Number(ratio).c_str());
}

inline std::string Ref(double value, const char* unit, const char* what) {
  return Number(value) + " " + unit + " " + what;
}

}  // namespace tavro::bench
