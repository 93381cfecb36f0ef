// window_fixture.h: what the main window's tests share: a program folder of their own, no X
// display for the engine's window search, a distribution site that refuses at once, and the
// widgets looked up by name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/log.h"
#include "config/custom_config.h"
#include "gui/main_window.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace lumetra::testing {

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Config.reset();
    close_update_log();
    UpdateLogEnabled = false;
  }

  // A program folder with the TLS libraries' files (so start-up fetches nothing) and this
  // Quelmar.ini.
  void write_settings(const std::string& ini) {
    for (const char* library : {"libeay32.dll", "ssleay32.dll"})
      std::ofstream(folder_.path() / library) << "placeholder\n";
    std::ofstream(folder_.path() / "Quelmar.ini") << ini;
  }
  std::filesystem::path program() const { return folder_.path() / "lumetra"; }

  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv dist_{"LUMETRA_DIST_URL", "https://127.0.0.1:1/"};
  ScopedConfigHome home_;
  TempFolder folder_;
};

template <typename T = QWidget>
T* child(QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return found;
}

// Where a widget is, in the window's client area.
inline QRect placed(const QWidget* widget, const QWidget& window) {
  return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// The on-screen log's lines.
inline QStringList log_lines(const TMainForm& window) {
  return window.Memo1->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace lumetra::testing
