// One figure for the table scripts/bench prints at the end, as a line of its own:
//   figure|KEY|VALUE|UNIT|REFERENCE|RATIO
// REFERENCE is the reference's figure measured in the same run (with what it is), RATIO > 1 means
// ours is better; "-" where there is none. The goals live in scripts/bench, next to the keys.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace tavro::bench {

inline void PrintFigure(const char* key, double value, const char* unit,
                        const std::string& reference = "-", double ratio = NAN) {
  char r[32] = "-";
  if (!std::isnan(ratio)) std::snprintf(r, sizeof r, "%.3g", ratio);
  std::printf("figure|%s|%.4g|%s|%s|%s\n", key, value, unit, reference.c_str(), r);
}

inline std::string Ref(double value, const char* unit, const char* what) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%.4g %s %s", value, unit, what);
  return buf;
}

}  // namespace tavro::bench
