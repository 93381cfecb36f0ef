// screenshot.h: pictures of the windows as a test leaves them, saved into the build folder's
// "screenshots" folder for people to look at.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumetra::testing {

// Saves what the widget shows as build/screenshots/<name>; false when it could not be written.
inline bool save_screenshot(QWidget& widget, const std::string& name) {
  const char* build = std::getenv("LUMETRA_BUILD_DIR");
  if (build == nullptr) return false;
  const std::filesystem::path folder = std::filesystem::path(build) / "screenshots";
  std::filesystem::create_directories(folder);
  return widget.grab().save(QString::fromStdString((folder / name).string()), "PNG");
}

}  // namespace lumetra::testing
