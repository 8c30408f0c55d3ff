#include "station/ScreenPlacement.h"

#include <algorithm>

namespace tavro {
namespace {

// The column's free vertical runs [top, bottom), from the top of the work area down.
std::vector<std::pair<int, int>> FreeRuns(const ScreenRect& workArea,
                                          const std::optional<ScreenRect>& keepClear,
                                          const ScreenRect& column) {
  std::vector<std::pair<int, int>> runs;
  if (keepClear && keepClear->Intersects(column)) {
    runs.emplace_back(column.y, keepClear->y);
    runs.emplace_back(keepClear->Bottom(), column.Bottom());
  } else {
    runs.emplace_back(workArea.y, workArea.Bottom());
  }
  for (auto& run : runs) {
    run.first = std::max(run.first, workArea.y);
    run.second = std::min(run.second, workArea.Bottom());
  }
  std::erase_if(runs, [](const auto& run) { return run.second <= run.first; });
  return runs;
}

ScreenRect Column(const ScreenRect& workArea, int width) {
  int w = std::min(width, workArea.width);
  return {workArea.Right() - w, workArea.y, w, workArea.height};
}

}  // namespace

ScreenRect TitleButtonsArea(const ScreenRect& window) {
  int w = std::min(kTitleButtonsWidth, window.width);
  return {window.Right() - w, window.y, w, std::min(kTitleBarHeight, window.height)};
}

std::vector<ScreenRect> AlertSlots(const ScreenRect& workArea,
                                   const std::optional<ScreenRect>& keepClear, int width,
                                   int height) {
  std::vector<ScreenRect> slots;
  const ScreenRect column = Column(workArea, width);
  if (column.width < width || height <= 0) return slots;
  for (const auto& [top, bottom] : FreeRuns(workArea, keepClear, column)) {
    for (int y = top; y + height <= bottom; y += height)
      slots.push_back({column.x, y, width, height});
  }
  return slots;
}

ScreenRect MergedAlertPlace(const ScreenRect& workArea, const std::optional<ScreenRect>& keepClear,
                            int width, int wantedHeight) {
  const ScreenRect column = Column(workArea, width);
  const auto runs = FreeRuns(workArea, keepClear, column);
  if (runs.empty()) return {column.x, workArea.y, column.width, 0};
  auto chosen = std::find_if(runs.begin(), runs.end(), [&](const auto& run) {
    return run.second - run.first >= wantedHeight;
  });
  if (chosen == runs.end()) {
    chosen = std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
      return a.second - a.first < b.second - b.first;
    });
  }
  return {column.x, chosen->first, column.width,
          std::min(wantedHeight, chosen->second - chosen->first)};
}

ScreenRect WorkingWindowPlace(const ScreenRect& screen, const ScreenRect& workArea, int width,
                              int height) {
  ScreenRect r;
  r.width = std::min(width, workArea.width);
  r.height = std::min(height, workArea.height);
  r.x =
      std::clamp(screen.x + screen.width / 2 - r.width / 2, workArea.x, workArea.Right() - r.width);
  r.y = std::clamp(screen.y + screen.height / 2 - r.height / 2, workArea.y,
                   workArea.Bottom() - r.height);
  return r;
}

}  // namespace tavro
