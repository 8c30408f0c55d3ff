// Where the station's windows go on the screen: the alerts, outside the main window where the work
// area has room for them, else stacked from the owner's corner clear of the page's title-bar
// buttons; and the working size of the main window. Plain arithmetic on rectangles, so the GTK side
// only measures and moves.
#pragma once

#include <optional>
#include <vector>

#include "base/StationSettings.h"

namespace tavro {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool Intersects(const ScreenRect& o) const {
    return x < o.Right() && o.x < Right() && y < o.Bottom() && o.y < Bottom();
  }
  bool Inside(const ScreenRect& o) const {
    return x >= o.x && y >= o.y && Right() <= o.Right() && Bottom() <= o.Bottom();
  }
  bool operator==(const ScreenRect&) const = default;
};

// The page draws its own title bar in the borderless main window, with its buttons (minimise,
// maximise, hide, close) at the top right: this corner of the window.
inline constexpr int kTitleButtonsWidth = 200, kTitleBarHeight = 40;

// The part of the main window (`window`, outer rectangle) alerts never cover.
ScreenRect TitleButtonsArea(const ScreenRect& window);

// The places alerts of `width` × `height` take, each inside the work area and clear of the others.
// With the main window on screen (`window`, its outer rectangle), outside it wherever the work
// area has room beside, below or above it: the column beside it on the corner's side (or, where
// that has no room, on the other side), then the row below or above it on the corner's side (or
// the other), each stacked from the corner's end. Where nothing fits outside, or with no window on
// screen, one column stacked from `corner` of the work area, clear of the window's title-bar
// buttons. Their number is how many alerts fit at once.
struct AlertPlaces {
  std::vector<ScreenRect> slots;
  bool outside = false;  // beside the main window rather than over it
};
AlertPlaces AlertSlots(const ScreenRect& workArea, const std::optional<ScreenRect>& window,
                       AlertCorner corner, int width, int height);

// The place of the one alert that lists all others when they no longer fit: outside the window
// `wantedHeight` high, else `minHeight` high (its list scrolls); where neither fits, at the corner
// as above, `wantedHeight` high or as high as the work area allows.
ScreenRect MergedAlertPlace(const ScreenRect& workArea, const std::optional<ScreenRect>& window,
                            AlertCorner corner, int width, int wantedHeight, int minHeight);

// The main window at its working size: `width` × `height` at most the work area's, centred on
// the screen (`screen`, the monitor's whole rectangle), moved inside the work area where panels
// would cover it.
ScreenRect WorkingWindowPlace(const ScreenRect& screen, const ScreenRect& workArea, int width,
                              int height);

}  // namespace tavro
