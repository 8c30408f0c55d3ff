// Where the station's windows go on the screen: the alerts' column at the right edge of the work
// area, kept clear of the page's own title-bar buttons, and the working size of the main window.
// Plain arithmetic on rectangles, so the GTK side only measures and moves.
#pragma once

#include <optional>
#include <vector>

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

// The part of the main window (`window`, outer rectangle) alerts must leave uncovered.
ScreenRect TitleButtonsArea(const ScreenRect& window);

// The places an alert of `width` × `height` may take, from the top of the work area's right edge
// downwards, each inside the work area and clear of `keepClear` (none when the main window is not
// on screen). Their number is how many alerts fit at once.
std::vector<ScreenRect> AlertSlots(const ScreenRect& workArea,
                                   const std::optional<ScreenRect>& keepClear, int width,
                                   int height);

// The place of the one alert that lists all others when they no longer fit: in the same column,
// `wantedHeight` high where the column has room for that, else in its tallest free part.
ScreenRect MergedAlertPlace(const ScreenRect& workArea, const std::optional<ScreenRect>& keepClear,
                            int width, int wantedHeight);

// The main window at its working size: `width` × `height` at most the work area's, centred on
// the screen (`screen`, the monitor's whole rectangle), moved inside the work area where panels
// would cover it.
ScreenRect WorkingWindowPlace(const ScreenRect& screen, const ScreenRect& workArea, int width,
                              int height);

}  // namespace tavro
