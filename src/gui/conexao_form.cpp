// conexao_form.cpp: the editor's three panels and its event handlers.
#include "gui/conexao_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

#include "common/text.h"
#include "config/custom_config.h"
#include "database/connection_dm.h"
#include "gui/gui_thread_reporter.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace lumetra {
namespace {

constexpr int kProfilePanelHeight = 95;
constexpr int kButtonPanelHeight = 47;
constexpr int kMargin = 8;
constexpr int kFieldWidth = kConexaoFormWidth - 2 * kMargin;
constexpr int kFieldHeight = 21;
constexpr int kButtonHeight = 31;
constexpr int kRightButtonLeft = kConexaoFormWidth - kMargin - 90;

QFrame* bordered_panel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setGeometry(geometry);
  return frame;
}

QLineEdit* field(QWidget* parent, const char* name, const QString& caption, int top) {
  label(parent, caption, QPoint(kMargin, top));
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(kMargin, top + 16, kFieldWidth, kFieldHeight);
  return edit;
}

std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

TConexaoForm::TConexaoForm()
    : QDialog(nullptr,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      reporter_(this) {
  setObjectName(QStringLiteral("ConexaoForm"));
  setWindowTitle(QStringLiteral("Conexão"));
  setFont(font_of({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")}, QFont::SansSerif));
  setFixedSize(kConexaoFormWidth, kConexaoFormHeight);
  build_profile_panel();
  build_fields_panel();
  build_button_panel();
  // The client area is placed, since the frame around it is not known before the window shows.
  setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));

  // FormCreate.
  LoadConnections();
  ShowConnection();
}

void TConexaoForm::build_profile_panel() {
  QFrame* top =
      bordered_panel(this, "pConexoes", QRect(0, 0, kConexaoFormWidth, kProfilePanelHeight));
  QLabel* caption = label(top, QStringLiteral("Selecione a conexão"), QPoint(kMargin, 8));
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  caption->adjustSize();

  cxcbConnections = new QComboBox(top);
  cxcbConnections->setObjectName(QStringLiteral("cxcbConnections"));
  cxcbConnections->setGeometry(kMargin, 26, kFieldWidth, kFieldHeight);
  cxcbConnections->setEditable(true);
  cxcbConnections->setInsertPolicy(QComboBox::NoInsert);
  // The name is used exactly as typed; a completion would type for the operator.
  cxcbConnections->setCompleter(nullptr);
  cxcbConnections->installEventFilter(this);
  QObject::connect(cxcbConnections, &QComboBox::currentTextChanged, this,
                   [this] { guarded([this] { cxcbConnectionsPropertiesChange(); }); });
  QObject::connect(cxcbConnections->lineEdit(), &QLineEdit::returnPressed, this,
                   [this] { guarded([this] { cxcbConnectionsPropertiesValidate(); }); });

  cxbSalvar = add_button(top, "cxbSalvar", QStringLiteral("&Salvar"),
                         QRect(kRightButtonLeft - 6 - 90, 56, 90, kButtonHeight),
                         &TConexaoForm::cxbSalvarClick);
  cxbRemover =
      add_button(top, "cxbRemover", QStringLiteral("&Remover"),
                 QRect(kRightButtonLeft, 56, 90, kButtonHeight), &TConexaoForm::cxbRemoverClick);
}

void TConexaoForm::build_fields_panel() {
  QFrame* middle =
      bordered_panel(this, "pCampos",
                     QRect(0, kProfilePanelHeight, kConexaoFormWidth,
                           kConexaoFormHeight - kProfilePanelHeight - kButtonPanelHeight));
  cxteHostname = field(middle, "cxteHostname", QStringLiteral("IP ou Nome do servidor"), 16);
  QObject::connect(cxteHostname, &QLineEdit::textChanged, this,
                   [this] { cxteHostnamePropertiesEditValueChanged(); });
  cxteDatabaseName =
      field(middle, "cxteDatabaseName", QStringLiteral("Nome do banco de dados"), 72);
  cxteControleDatabaseName =
      field(middle, "cxteControleDatabaseName", QStringLiteral("Nome do banco controle"), 128);

  label(middle, QStringLiteral("Porta"), QPoint(kMargin, 184));
  cxseServerPort = new QSpinBox(middle);
  cxseServerPort->setObjectName(QStringLiteral("cxseServerPort"));
  cxseServerPort->setGeometry(kMargin, 200, 100, kFieldHeight);
  // Whatever the file holds is shown as it is; the field checks nothing.
  cxseServerPort->setRange(INT_MIN, INT_MAX);
  cxseServerPort->setValue(3306);
}

void TConexaoForm::build_button_panel() {
  QFrame* bottom = bordered_panel(
      this, "pBotoes",
      QRect(0, kConexaoFormHeight - kButtonPanelHeight, kConexaoFormWidth, kButtonPanelHeight));
  cxbTestar = add_button(bottom, "cxbTestar", QStringLiteral("&Testar conexão"),
                         QRect(kMargin, 8, 113, kButtonHeight), &TConexaoForm::cxbTestarClick);
  cxbOK = add_button(bottom, "cxbOK", QStringLiteral("&OK"),
                     QRect(kRightButtonLeft, 8, 90, kButtonHeight), &TConexaoForm::cxbOKClick);
}

QPushButton* TConexaoForm::add_button(QWidget* parent, const char* name, const QString& caption,
                                      const QRect& geometry, void (TConexaoForm::*on_click)()) {
  QPushButton* pushed = button(parent, name, caption, geometry);
  // The buttons act only when clicked: Enter in a field must not press one.
  pushed->setAutoDefault(false);
  QObject::connect(pushed, &QPushButton::clicked, this,
                   [this, on_click] { guarded([this, on_click] { (this->*on_click)(); }); });
  return pushed;
}

std::string TConexaoForm::profile_name() const {
  return cxcbConnections->currentText().toStdString();
}

bool TConexaoForm::profile_name_blank() const {
  return cxcbConnections->currentText().trimmed().isEmpty();
}

void TConexaoForm::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    show_message_box(this, DialogKind::kError, qt_text(e.what()), QString());
  }
}

void TConexaoForm::LoadConnections() {
  // Filling the list is not the operator's change of the text; the callers show the profile.
  const QSignalBlocker quiet(cxcbConnections);
  cxcbConnections->clear();
  profile_edited_ = false;
  const std::vector<std::string> names = Config->Sistema().ConnectionNameList();
  for (const std::string& name : names) cxcbConnections->addItem(QString::fromStdString(name));
  const std::string selected = Config->Usuario().GetConexaoSelecionada();
  const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return equals_ignore_case(name, selected);
  });
  cxcbConnections->setCurrentIndex(found == names.end() ? -1
                                                        : static_cast<int>(found - names.begin()));
  if (found == names.end()) cxcbConnections->setEditText(QString());
}

void TConexaoForm::ShowConnection() {
  if (profile_name_blank()) return;
  const std::string name = profile_name();
  const TConexao& conexao = Config->Conexao();
  cxteHostname->setText(QString::fromStdString(conexao.GetServidor(name)));
  cxteDatabaseName->setText(QString::fromStdString(conexao.GetBancoDados(name)));
  cxteControleDatabaseName->setText(QString::fromStdString(conexao.GetControleBancoDados(name)));
  cxseServerPort->setValue(conexao.GetPorta(name));
}

void TConexaoForm::SaveConnection() {
  const std::string name = profile_name();
  TConexao& conexao = Config->Conexao();
  conexao.SetServidor(name, text_of(cxteHostname));
  conexao.SetControleServidor(name, text_of(cxteHostname));
  conexao.SetBancoDados(name, text_of(cxteDatabaseName));
  conexao.SetControleBancoDados(name, text_of(cxteControleDatabaseName));
  conexao.SetPorta(name, cxseServerPort->value());
  conexao.SetControlePorta(name, cxseServerPort->value());
}

void TConexaoForm::cxcbConnectionsPropertiesChange() {
  profile_edited_ = true;
  ShowConnection();
}

void TConexaoForm::cxcbConnectionsPropertiesValidate() {
  profile_edited_ = false;
  const std::string name = profile_name();
  Config->Usuario().SetConexaoSelecionada(Config->Sistema().FindConnection(name) ? name : "");
  ShowConnection();
}

void TConexaoForm::cxbSalvarClick() { SaveConnection(); }

void TConexaoForm::cxbRemoverClick() {
  if (!profile_name_blank() &&
      ask_yes_no(nullptr, QStringLiteral("Deseja excluir a conexão?"), QStringLiteral("Excluir")))
    Config->Sistema().RemoveConnection(profile_name());
  LoadConnections();
  ShowConnection();
}

void TConexaoForm::cxbTestarClick() {
  SaveConnection();
  // The connection module connects with the selected profile. Leaving a new name's box had
  // selected none, since the profile did not exist before it was saved; the test is meant for
  // the profile on the screen, which now exists.
  cxcbConnectionsPropertiesValidate();
  // The module connects on a thread of its own: a server that does not answer must not freeze
  // the window. Its questions and its supervision timer still reach the window's thread. A
  // supervision that gives up reconnecting while the answer is shown ends the program, as
  // everywhere the module runs.
  GuiThreadReporter reporter(*this, reporter_);
  GuiThreadTimer timer(*this, timer_);
  const ConnectionModuleHost host{reporter, timer, local_today, [] { QCoreApplication::quit(); }};
  struct SwitchOff {
    const ConnectionModuleHost& host;
    ~SwitchOff() { TConnectionDM::SetActive(false, host); }
  } switch_off{host};
  run_beside_window([&host] { TConnectionDM::SetActive(true, host); });
  if (TConnectionDM::IsConnected()) {
    show_confirmation(this, QStringLiteral("Conectado"));
  } else {
    show_confirmation(this, qt_text("Erro na conexão\r\n" + ConnectionDM->GetLastMessage()));
  }
}

void TConexaoForm::run_beside_window(const std::function<void()>& work) {
  // The panels, not the window: a question the work asks is a child window of this one.
  const QList<QWidget*> panels = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* panel : panels) panel->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  working_ = true;
  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  working_ = false;
  QApplication::restoreOverrideCursor();
  for (QWidget* panel : panels) panel->setEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void TConexaoForm::closeEvent(QCloseEvent* event) {
  // The work in progress holds the window's reporter and timer: it ends first.
  if (working_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TConexaoForm::cxbOKClick() {
  if (!profile_name_blank()) Config->Usuario().SetConexaoSelecionada(profile_name());
  accept();
}

void TConexaoForm::cxteHostnamePropertiesEditValueChanged() { cxteHostname->setModified(true); }

void TConexaoForm::keyPressEvent(QKeyEvent* event) {
  if (working_) return;
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    guarded([this] { cxbOKClick(); });
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TConexaoForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == cxcbConnections && event->type() == QEvent::FocusOut) {
    // Leaving the box unchanged validates nothing again, which would show the saved values of
    // a profile over fields typed for it. Opening the list and another window coming to the
    // front do not leave the box.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (profile_edited_ && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
      guarded([this] { cxcbConnectionsPropertiesValidate(); });
  }
  return QDialog::eventFilter(watched, event);
}

void ShowConexaoForm() {
  TConexaoForm form;
  ConexaoForm = &form;
  form.exec();
  ConexaoForm = nullptr;
}

}  // namespace lumetra
