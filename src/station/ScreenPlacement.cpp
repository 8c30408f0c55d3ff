#include "station/ScreenPlacement.h"

#include <algorithm>

namespace tavro {
namespace {

bool Right(AlertCorner c) {
  return c == AlertCorner::BottomRight || c == AlertCorner::TopRight;
}
bool Bottom(AlertCorner c) {
  return c == AlertCorner::BottomRight || c == AlertCorner::BottomLeft;
}

// Collects places inside the work area that overlap neither each other nor what is in the way.
class Stacker {
 public:
  Stacker(const ScreenRect& area, std::vector<ScreenRect> inTheWay)
      : area_(area), inTheWay_(std::move(inTheWay)) {}

  // A column at `x` from the work area's bottom upwards (or top downwards), stepping past
  // whatever is in the way.
  void Column(int x, int width, int height, bool upwards) {
    if (width > area_.width || height > area_.height || height <= 0) return;
    int y = upwards ? area_.Bottom() - height : area_.y;
    while (y >= area_.y && y + height <= area_.Bottom()) {
      const ScreenRect r{x, y, width, height};
      std::optional<ScreenRect> hit = FirstHit(r);
      if (!hit) {
        slots_.push_back(r);
        y += upwards ? -height : height;
      } else {
        y = upwards ? hit->y - height : hit->Bottom();  // strictly past r: the loop always moves
      }
    }
  }
  // A row at `y` from the work area's right edge leftwards (or left edge rightwards).
  void Row(int y, int width, int height, bool leftwards) {
    if (width > area_.width || height > area_.height || width <= 0) return;
    int x = leftwards ? area_.Right() - width : area_.x;
    while (x >= area_.x && x + width <= area_.Right()) {
      const ScreenRect r{x, y, width, height};
      std::optional<ScreenRect> hit = FirstHit(r);
      if (!hit) {
        slots_.push_back(r);
        x += leftwards ? -width : width;
      } else {
        x = leftwards ? hit->x - width : hit->Right();
      }
    }
  }
  std::vector<ScreenRect>& Slots() { return slots_; }

 private:
  // Of everything `r` overlaps, the one reaching furthest: the next try starts past all of them.
  std::optional<ScreenRect> FirstHit(const ScreenRect& r) const {
    std::optional<ScreenRect> hit;
    ScreenRect span{};
    auto take = [&](const ScreenRect& o) {
      if (!o.Intersects(r)) return;
      if (!hit) {
        hit = o;
        span = o;
        return;
      }
      const int x0 = std::min(span.x, o.x), y0 = std::min(span.y, o.y);
      span = {x0, y0, std::max(span.Right(), o.Right()) - x0,
              std::max(span.Bottom(), o.Bottom()) - y0};
      hit = span;
    };
    for (const ScreenRect& o : inTheWay_) take(o);
    for (const ScreenRect& o : slots_) take(o);
    return hit;
  }

  ScreenRect area_;
  std::vector<ScreenRect> inTheWay_;
  std::vector<ScreenRect> slots_;
};

std::vector<ScreenRect> OutsideSlots(const ScreenRect& area, const ScreenRect& window,
                                     AlertCorner corner, int width, int height) {
  Stacker s(area, {window});
  const int rightX = area.Right() - width, leftX = area.x;
  const int bottomY = area.Bottom() - height, topY = area.y;
  const bool right = Right(corner), bottom = Bottom(corner);
  // The corner's side, the other side only where the corner's has no room: alerts stay near where
  // the owner looks for them, and away from what sits at the far side (a tray, a panel).
  size_t before = s.Slots().size();
  s.Column(right ? rightX : leftX, width, height, bottom);
  if (s.Slots().size() == before) s.Column(right ? leftX : rightX, width, height, bottom);
  before = s.Slots().size();
  s.Row(bottom ? bottomY : topY, width, height, right);
  if (s.Slots().size() == before) s.Row(bottom ? topY : bottomY, width, height, right);
  return std::move(s.Slots());
}

std::vector<ScreenRect> CornerSlots(const ScreenRect& area, const std::optional<ScreenRect>& window,
                                    AlertCorner corner, int width, int height) {
  std::vector<ScreenRect> keepClear;
  if (window) keepClear.push_back(TitleButtonsArea(*window));
  Stacker s(area, std::move(keepClear));
  s.Column(Right(corner) ? area.Right() - width : area.x, width, height, Bottom(corner));
  return std::move(s.Slots());
}

}  // namespace

ScreenRect TitleButtonsArea(const ScreenRect& window) {
  int w = std::min(kTitleButtonsWidth, window.width);
  return {window.Right() - w, window.y, w, std::min(kTitleBarHeight, window.height)};
}

AlertPlaces AlertSlots(const ScreenRect& workArea, const std::optional<ScreenRect>& window,
                       AlertCorner corner, int width, int height) {
  AlertPlaces places;
  if (window) places.slots = OutsideSlots(workArea, *window, corner, width, height);
  places.outside = !places.slots.empty();
  if (!places.outside) places.slots = CornerSlots(workArea, window, corner, width, height);
  return places;
}

ScreenRect MergedAlertPlace(const ScreenRect& workArea, const std::optional<ScreenRect>& window,
                            AlertCorner corner, int width, int wantedHeight, int minHeight) {
  if (window) {
    for (int h : {wantedHeight, minHeight}) {
      auto slots = OutsideSlots(workArea, *window, corner, width, h);
      if (!slots.empty()) return slots.front();
    }
  }
  auto slots = CornerSlots(workArea, window, corner, width, wantedHeight);
  if (!slots.empty()) return slots.front();
  // A work area lower than the list: all of its height, at the corner's side.
  const int w = std::min(width, workArea.width), h = std::min(wantedHeight, workArea.height);
  return {Right(corner) ? workArea.Right() - w : workArea.x,
          Bottom(corner) ? workArea.Bottom() - h : workArea.y, w, h};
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
