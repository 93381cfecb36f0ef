// conexao_form.h: TConexaoForm, the small "Conexão" window in which the operator creates, edits,
// removes and tests the connection profiles of Quelmar.ini and chooses the selected one. It
// edits only what an installation changes: one host for the data and control servers, the two
// database names and one port for both; every other key of a profile keeps its value. Every
// change reaches the file at once; nothing is held back for a cancel.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "gui/dialogs.h"
#include "gui/qt_timer.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace lumetra {

inline constexpr int kConexaoFormWidth = 306;
inline constexpr int kConexaoFormHeight = 481;

class TConexaoForm : public QDialog {
 public:
  // Needs the global Config. Fills the list and shows the selected profile.
  TConexaoForm();
  TConexaoForm(const TConexaoForm&) = delete;
  TConexaoForm& operator=(const TConexaoForm&) = delete;

  // The profile names in file order, the selected profile's item chosen (none: an empty box).
  void LoadConnections();
  // The fields from the profile the box names; nothing for a blank name. A name without a
  // section shows empty texts and port 0.
  void ShowConnection();
  // The fields into the profile the box names, as typed, creating its section when missing.
  void SaveConnection();

  void cxcbConnectionsPropertiesChange();
  // The box was left after its text changed, or Enter was pressed in it: its text becomes the
  // selected profile when such a profile exists, else no profile is selected.
  void cxcbConnectionsPropertiesValidate();
  void cxbSalvarClick();
  void cxbRemoverClick();
  void cxbTestarClick();
  void cxbOKClick();
  void cxteHostnamePropertiesEditValueChanged();

  QComboBox* cxcbConnections;
  QPushButton* cxbSalvar;
  QPushButton* cxbRemover;
  QLineEdit* cxteHostname;
  QLineEdit* cxteDatabaseName;
  QLineEdit* cxteControleDatabaseName;
  QSpinBox* cxseServerPort;
  QPushButton* cxbTestar;
  QPushButton* cxbOK;

 protected:
  // Esc is "&OK".
  void keyPressEvent(QKeyEvent* event) override;
  // The focus leaving the profile box validates it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Not while a connection test runs.
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_profile_panel();
  void build_fields_panel();
  void build_button_panel();
  // A button whose click runs on_click, guarded.
  QPushButton* add_button(QWidget* parent, const char* name, const QString& caption,
                          const QRect& geometry, void (TConexaoForm::*on_click)());
  std::string profile_name() const;  // the box's text as typed
  bool profile_name_blank() const;
  // Runs an event handler; an error it raises is shown in an error box, as the program's
  // default error handler does.
  void guarded(const std::function<void()>& handler);
  // Runs work on a thread of its own while the window goes on painting, its controls disabled;
  // returns when it has ended, raising what it raised.
  void run_beside_window(const std::function<void()>& work);

  bool profile_edited_ = false;  // the box's text changed since it was last validated
  bool working_ = false;         // run_beside_window's work has not ended
  DialogReporter reporter_;
  QtTimer timer_;  // the connection module's supervision during a test
};

// The editor while ShowConexaoForm shows it; null otherwise.
inline TConexaoForm* ConexaoForm = nullptr;

// Shows the editor as a modal window and frees it when it closes. Needs the global Config.
void ShowConexaoForm();

}  // namespace lumetra
