// window_front_end.cpp: the Qt application around the main window.
#include "gui/window_front_end.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/headless.h"
#include "common/stop_request.h"
#include "gui/main_window.h"
#include "platform/folder_mark.h"

namespace lumetra {
namespace {

// The width a window manager's frame may take on both sides together.
constexpr int kFrameAllowance = 16;

}  // namespace

bool display_available() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return true;
  // Qt ends the process when it cannot open the display, so it is tried here first.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, nullptr), &xcb_disconnect);
  return xcb_connection_has_error(connection.get()) == 0;
}

void set_up_application() {
  // A desktop's own style may draw the controls larger than the window's fixed places allow.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

int run_window(const std::vector<std::string>& switches, const std::string& program_path) {
  if (!display_available()) {
    std::fputs(
        "lumetra: nenhuma tela para abrir a janela (DISPLAY não definido ou inalcançável).\n"
        "Para atualizar sem janelas, rode:\n"
        "  lumetra --headless [--profile NOME] [--update LISTA] [--yes] [SWITCH ...]\n"
        "(lumetra --help explica mais.)\n",
        stderr);
    return kExitUsage;
  }
  // Qt reads options of its own from the command line; the program's switches are not Qt's.
  int argc = 1;
  std::string name = program_path;
  char* argv[] = {name.data(), nullptr};
  QApplication application(argc, argv);
  set_up_application();

  TMainForm window(program_path);
  // A screen narrower than the window, such as one of 800 pixels, gets a narrower log, with
  // room left for a window manager's frame.
  window.fit_width(window.screen()->availableGeometry().width() - kFrameAllowance);
  // Lets --status tell an open window from a run; a mark that cannot be placed only leaves the
  // window unseen there.
  const Result<FolderMark> open_mark =
      FolderMark::place(std::filesystem::path(program_path).parent_path());

  std::vector<std::string> args{program_path};
  args.insert(args.end(), switches.begin(), switches.end());
  // The window ends the program itself, once a run it closes for has stopped.
  QApplication::setQuitOnLastWindowClosed(false);
  if (!window.start(args)) return kExitRefused;
  // Ctrl-C or SIGTERM: the window closes as after "&Sair", a run stopping first.
  QTimer signal_watch;
  QObject::connect(&signal_watch, &QTimer::timeout, &window, [&window] {
    if (stop_signal() > 0) window.close();
  });
  signal_watch.start(200);
  return QApplication::exec();
}

}  // namespace lumetra
