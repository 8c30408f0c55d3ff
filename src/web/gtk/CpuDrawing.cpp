#include "web/gtk/CpuDrawing.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

namespace tavro {
namespace {

// GDK_GL as the station was started with it (nothing: it was not set).
std::optional<std::string> startGdkGl;
bool gdkGlChanged = false;

}  // namespace

std::string RenderDeviceFile(const std::string& driFolder) {
  // Sorted, so renderD128 comes first, as the DRM library lists it.
  std::set<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(driFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) nodes.insert(entry.path().string());
  }
  if (!nodes.empty()) return *nodes.begin();
  return (std::filesystem::path(driFolder) / "none").string();
}

void DrawWithoutGpu() {
  const char* gdkGl = std::getenv("GDK_GL");
  startGdkGl = gdkGl ? std::optional<std::string>(gdkGl) : std::nullopt;
  gdkGlChanged = true;
  // GDK opens the GL driver through GLX while it opens the display, only to learn which visuals
  // suit GL; the station's windows are drawn with cairo.
  setenv("GDK_GL", "disable", 1);
  // The page is drawn without the GPU anyway (see WebHost); these keep WebKit from initialising
  // EGL in this process to check the GPU's buffer formats before it finds it will not use them.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  // Without it WebKit initialises EGL only to ask the driver for its render device, which it
  // passes to each web process. A device chosen by the user is kept.
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", RenderDeviceFile().c_str(), 0);
  // The time zone is read now, while no other thread runs: the log writer's first local time
  // would otherwise read TZ while RestoreGtkGlSetting changes the environment.
  tzset();
}

void RestoreGtkGlSetting() {
  if (!gdkGlChanged) return;
  gdkGlChanged = false;
  if (startGdkGl)
    setenv("GDK_GL", startGdkGl->c_str(), 1);
  else
    unsetenv("GDK_GL");
}

}  // namespace tavro
