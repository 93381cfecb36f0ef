// main_window.h: TMainForm, the program's one window. It shows what the engine reports (log,
// bars, dialogs, the controls' state, the wait window) and hands the operator's clicks and
// the profile box's events to the engine, which takes every decision.
#pragma once

#include <QWidget>
#include <array>
#include <filesystem>

#include "app/engine.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace lumetra {

inline constexpr int kClientWidth = 873;
inline constexpr int kClientHeight = 300;

class TMainForm : public QWidget, public FrontEnd {
 public:
  // program_file is the running executable; the engine's program folder is its folder.
  explicit TMainForm(const std::filesystem::path& program_file);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  Engine& engine() { return engine_; }

  void add_line(std::string_view line) override;
  void clear_lines() override;
  void set_partial_bar(int percent) override;
  void set_global_bar(int percent) override;
  void set_transfer_rate(std::string_view text) override;
  void show_message(DialogKind kind, std::string_view text, std::string_view caption) override;
  bool confirm(std::string_view text, std::string_view caption) override;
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
  // The close box and "&Sair" both come here; during a run the engine only notes the wish.
  void closeEvent(QCloseEvent* event) override;
  // The profile box's focus leaving it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_artwork_panel();
  void build_options_panel();
  void build_log_panel();
  void cxbAtualizarClick();

  std::array<QWidget*, kControlCount> controls_;  // in the order of Control
  Engine engine_;
};

}  // namespace lumetra
