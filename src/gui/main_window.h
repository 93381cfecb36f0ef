// main_window.h: TMainForm, the program's one window. It shows what the engine reports (log,
// bars, dialogs, the controls' state, the wait window) and hands the operator's clicks and
// the profile box's events to the engine, which takes every decision.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "gui/gui_thread_front_end.h"
#include "platform/folder_lock.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace lumetra {

inline constexpr int kClientWidth = 873;
inline constexpr int kClientHeight = 300;
// The log keeps 200 pixels at least.
inline constexpr int kNarrowestClientWidth = 640;

class TMainForm : public QWidget, public FrontEnd {
 public:
  // program_file is the running executable; the engine's program folder is its folder.
  explicit TMainForm(const std::filesystem::path& program_file);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  Engine& engine() { return engine_; }

  // Runs start-up on a worker thread while the window's events go on, then shows the window,
  // or ends the event loop when start-up asked the program to end (a self-update). args is
  // the whole command line, the program path first. False, with an error box, when another
  // run works in the program folder: nothing was started.
  bool start(const std::vector<std::string>& args);
  // True while the engine works on its worker thread.
  bool busy() const { return worker_.joinable(); }
  // Narrows the window to width, down to kNarrowestClientWidth and never wider than its own
  // width, by narrowing the log and the bars; the other panels keep their places. The window
  // is then centred on its screen again. So it fits a screen of 800 pixels.
  void fit_width(int width);

  void add_line(std::string_view line) override;
  void clear_lines() override;
  void set_partial_bar(int percent) override;
  // Never lower than the bar shows within a run: "&Atualizar" starts it at 0.
  void set_global_bar(int percent) override;
  void set_transfer_rate(std::string_view text) override;
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override;
  // Paints and handles input, including "&Sair", in the middle of the engine's work.
  void process_pending_events() override;
  bool interactive() const override { return true; }
  void ShowWaitWindow(std::string_view message) override;
  void HideWaitWindow() override;
  void show_state(const MainWindowState& state) override;

  QComboBox* cxcbBancoDados;
  QPushButton* cxbNovaConexao;
  std::array<QCheckBox*, kBoxCount> boxes;  // in the order of Box
  QPushButton* cxbAtualizar;
  QPushButton* cxbSair;
  QLabel* cxlVersao;
  QPlainTextEdit* Memo1;
  QProgressBar* cxProgressBarGlobal;
  QProgressBar* cxProgressBarParcial;

 protected:
  // The close box and "&Sair" both come here; during a run, once the operator said yes to the
  // question, the run is asked to stop, and the window closes once it has.
  void closeEvent(QCloseEvent* event) override;
  // The profile box's focus leaving it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_artwork_panel();
  void build_options_panel();
  void build_log_panel();
  void cxbAtualizarClick();
  // Takes the program folder's lock, runs work on the worker thread, and then, back on the GUI
  // thread, joins it, lets the lock go and runs done. So the window keeps the folder from other
  // runs only while it works, and an idle window stops none. False, with an error box, when
  // another run holds the folder; nothing happens either when the worker is busy.
  bool work_in_folder(std::function<void()> work, std::function<void()> done);
  // After a run: the window closes when the operator or a signal asked the program to end.
  void close_if_asked();

  std::array<QWidget*, kControlCount> controls_;  // in the order of Control
  QWidget* log_panel_ = nullptr;                  // the log and, below it, the bars' strip
  QWidget* download_panel_ = nullptr;             // the bars' strip
  GuiThreadFrontEnd gui_thread_{*this, *this};
  Engine engine_;
  std::thread worker_;
  std::optional<FolderLock> folder_lock_;  // held while the worker works
  bool stopping_shown_ = false;
};

}  // namespace lumetra
