// main_window.cpp: the window's three panels, placed pixel by pixel as the operators know
// them, and the glue between the widgets and the engine.
#include "gui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

#include "app/program_folder_lock.h"
#include "common/stop_request.h"
#include "gui/artwork.h"
#include "gui/conexao_form.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/wait_form.h"
#include "gui/widgets.h"

namespace lumetra {
namespace {

// The three panels sit side by side: 199 + 241 + 433 = 873, which is kClientWidth.
constexpr int kArtworkWidth = 199;
constexpr int kOptionsWidth = 241;
constexpr int kLogWidth = 433;
// The buttons' strip sits at the foot of the options panel; the bars' strip, split into two bars
// of 21 pixels each, sits at the foot of the log panel.
constexpr int kButtonStripHeight = 41;
constexpr int kBarStripHeight = 42;
// Asked by closeEvent when the window is closed during a run.
constexpr const char* kStopQuestion =
    "Uma atualização está em andamento. Deseja interrompê-la no próximo ponto seguro e sair?";

// Each box's object name and its top within the options panel, in pixels.
struct BoxLayout {
  const char* name;
  int top;
};
// In the order of Box.
constexpr BoxLayout kBoxes[kBoxCount] = {
    {"cxcbAtualizaBancoDados", 60}, {"cxcbAtualizaPrograma", 92}, {"cxcbAtualizaPDV", 118},
    {"cxcbSchemasNFe", 145},        {"cxcbSchemasNFSe", 172},
};
// Each box starts 4 pixels in and is kOptionsWidth - 4 - 4 = 233 pixels wide.
constexpr int kBoxLeft = 4;
constexpr int kBoxHeight = 17;

// A plain child widget at a fixed place; the parent owns it and deletes it along with itself, as
// Qt parents do.
QWidget* panel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

void rule(QWidget* parent, int top) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(2, top, kOptionsWidth - 4, 2);
}

// The bar's fill runs from one colour into the other, as the operators know the two bars.
QProgressBar* bar(QWidget* parent, const char* name, const QRect& geometry, const char* from,
                  const char* to) {
  auto* widget = new QProgressBar(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  // The range is in percent, and the %p% format shows the value as a percentage in the middle of
  // the bar.
  widget->setRange(0, 100);
  widget->setValue(0);
  widget->setFormat(QStringLiteral("%p%"));
  widget->setAlignment(Qt::AlignCenter);
  widget->setTextVisible(true);
  widget->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #8d99a6; border-radius: 2px;"
                     " background: #f3f5f7; margin: 2px 3px; }"
                     " QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                     " stop:0 %1, stop:1 %2); }")
          .arg(QLatin1String(from), QLatin1String(to)));
  return widget;
}

}  // namespace

// engine_ is given gui_thread_, which is declared before it and so is built first; the flags give
// a title bar with minimize and close but no maximize button.
TMainForm::TMainForm(const std::filesystem::path& program_file)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      engine_(gui_thread_, program_file) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(kApplicationTitle);
  setFont(font_of({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}, QFont::SansSerif));
  // Fixed size; only fit_width changes it later.
  setFixedSize(kClientWidth, kClientHeight);
  build_artwork_panel();
  build_options_panel();
  build_log_panel();
  // Positions follow the order of Control, not the order the boxes are built in, because
  // show_state enables controls_[i] from state.enabled[i].
  controls_ = {cxbAtualizar, boxes[0],       boxes[1],       boxes[2],
               boxes[3],     cxcbBancoDados, cxbNovaConexao, boxes[4]};

  // The profile box first, the boxes, the two buttons, the new-profile button; then the log.
  QWidget* previous = cxcbBancoDados;
  for (QWidget* next :
       std::initializer_list<QWidget*>{boxes[0], boxes[1], boxes[2], boxes[3], boxes[4],
                                       cxbAtualizar, cxbSair, cxbNovaConexao, Memo1}) {
    // Each step links the previous widget to the next, chaining the whole list.
    setTabOrder(previous, next);
    previous = next;
  }

  // Moving by the difference of the two centres puts the window's centre over the centre of its
  // screen's available area.
  const QRect screen = this->screen()->availableGeometry();
  move(screen.center() - rect().center());
  // The controls start from the engine's state before start-up has run.
  show_state(engine_.state());
}

TMainForm::~TMainForm() {
  // A joinable std::thread destroyed without a join ends the program, so a running worker is asked
  // to stop and is waited for first.
  if (worker_.joinable()) {
    request_stop(0);
    worker_.join();
  }
  ::lumetra::HideWaitWindow();
}

bool TMainForm::start(const std::vector<std::string>& args) {
  // args is copied into the work, which runs on the worker after start has returned.
  return work_in_folder([this, args] { engine_.FormCreate(args); },
                        [this] {
                          // A self-update waits for this program to end before it swaps and starts
                          // the new one.
                          if (engine_.termination_requested() || stop_signal() > 0) {
                            // A signal gives 128 plus its number as the exit code, so SIGTERM (15)
                            // ends with 143; an end the engine asked for gives 0.
                            QCoreApplication::exit(stop_signal() > 0 ? 128 + stop_signal() : 0);
                            return;
                          }
                          // "Cancelar" on the wait window gave up only the waiting: the window
                          // opens with what start-up read.
                          clear_stop_request();
                          // The window appears only now, after start-up, and not when the program
                          // is ending.
                          show();
                        });
}

bool TMainForm::work_in_folder(std::function<void()> work, std::function<void()> done) {
  // busy() stays true until done's join below, so a call made after work returned but before done
  // ran still starts nothing.
  if (worker_.joinable()) return false;
  // The folder is that of FPathSistema; when the lock is refused, no thread is started and nothing
  // is held.
  std::optional<FolderLock> lock = lock_program_folder(engine_.FPathSistema.parent_path(), *this);
  if (!lock) return false;
  // Kept in the member so it outlives this call and stays taken until done runs.
  folder_lock_.emplace(std::move(*lock));
  worker_ = std::thread([this, work = std::move(work), done = std::move(done)] {
    work();
    // Queued to this window's thread, so the join, the lock's release and done all happen on the
    // GUI thread after work has returned.
    QMetaObject::invokeMethod(
        this,
        [this, done] {
          // The worker is at its last step here, so the join waits at most for the thread to
          // finish, and busy() becomes false.
          worker_.join();
          // Released after the join, so the lock is held the whole time the worker runs.
          folder_lock_.reset();
          done();
        },
        Qt::QueuedConnection);
  });
  return true;
}

void TMainForm::close_if_asked() {
  // close() goes through closeEvent, which now finds the worker idle and lets the engine decide.
  if (engine_.termination_requested() || stop_requested()) close();
}

void TMainForm::build_artwork_panel() {
  // The artwork fills the whole left panel, made by panel_picture for that panel's size.
  QWidget* left = panel(this, "pArtwork", QRect(0, 0, kArtworkWidth, kClientHeight));
  auto* picture = new QLabel(left);
  picture->setObjectName(QStringLiteral("imgArtwork"));
  picture->setGeometry(left->rect());
  picture->setPixmap(panel_picture(left->size()));

  QPalette white = left->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  QLabel* caption = label(left, QStringLiteral("Versão lumetra"), QPoint(26, 139));
  caption->setPalette(white);
  cxlVersao = label(left, qt_text(engine_.state().cxlVersao), QPoint(131, 139));
  cxlVersao->setObjectName(QStringLiteral("cxlVersao"));
  cxlVersao->setPalette(white);
  // Both labels are white against the artwork; the version starts at x 131 and is widened to 199 -
  // 131 - 2 = 66 pixels, ending 2 pixels short of the panel's edge.
  cxlVersao->resize(kArtworkWidth - 131 - 2, cxlVersao->height());
}

void TMainForm::build_options_panel() {
  QWidget* middle = panel(this, "pOpcoes", QRect(kArtworkWidth, 0, kOptionsWidth, kClientHeight));
  label(middle, QStringLiteral("Banco de dados"), QPoint(3, 0));

  cxcbBancoDados = new QComboBox(middle);
  cxcbBancoDados->setObjectName(QStringLiteral("cxcbBancoDados"));
  cxcbBancoDados->setGeometry(3, 16, 200, 21);
  // Editable, so the operator can type a profile; NoInsert keeps Enter from adding the typed text
  // as an item, so the list stays the engine's.
  cxcbBancoDados->setEditable(true);
  cxcbBancoDados->setInsertPolicy(QComboBox::NoInsert);
  // The engine sees exactly what is typed; a completion would type for the operator.
  cxcbBancoDados->setCompleter(nullptr);
  // The window watches the box for its focus leaving; see eventFilter.
  cxcbBancoDados->installEventFilter(this);
  // activated comes only from the operator's choice, not from the setCurrentIndex in show_state.
  QObject::connect(cxcbBancoDados, &QComboBox::activated, this,
                   [this](int index) { engine_.select_profile(index); });
  // textEdited, unlike textChanged, is emitted only for typing, so setEditText in show_state does
  // not echo back to the engine.
  QObject::connect(cxcbBancoDados->lineEdit(), &QLineEdit::textEdited, this,
                   [this](const QString& text) { engine_.set_profile_text(text.toStdString()); });

  cxbNovaConexao = button(middle, "cxbNovaConexao", QString(), QRect(205, 10, 30, 28));
  cxbNovaConexao->setIcon(new_profile_glyph());
  cxbNovaConexao->setIconSize(QSize(20, 20));
  cxbNovaConexao->setToolTip(QStringLiteral("Nova conexão"));
  QObject::connect(cxbNovaConexao, &QPushButton::clicked, this,
                   [this] { engine_.cxbNovaConexaoClick(ShowConexaoForm); });

  // Each box's lambda keeps its index i, which is its Box value, so the engine learns which box
  // was clicked.
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    auto* box = new QCheckBox(QString::fromUtf8(kBoxCaptions[i]), middle);
    box->setObjectName(QString::fromLatin1(kBoxes[i].name));
    box->setGeometry(kBoxLeft, kBoxes[i].top, kOptionsWidth - kBoxLeft - 4, kBoxHeight);
    // clicked fires for the operator's click but not for setChecked, so show_state's updates are
    // not reported back.
    QObject::connect(box, &QCheckBox::clicked, this, [this, i](bool checked) {
      engine_.set_checked(static_cast<Box>(i), checked);
    });
    boxes[i] = box;
  }
  // The first rule falls between the first box (60 to 77) and the second (92); the second rule
  // lies below the last box, which ends at 172 + 17 = 189.
  rule(middle, 79);
  rule(middle, 192);

  QWidget* strip =
      panel(middle, "pBotoes",
            QRect(0, kClientHeight - kButtonStripHeight, kOptionsWidth, kButtonStripHeight));
  // The ampersand makes the following letter an Alt shortcut and is not shown.
  cxbAtualizar = button(strip, "cxbAtualizar", QStringLiteral("&Atualizar"), QRect(6, 7, 75, 25));
  cxbSair = button(strip, "cxbSair", QStringLiteral("&Sair"), QRect(84, 7, 75, 25));
  QObject::connect(cxbAtualizar, &QPushButton::clicked, this, [this] { cxbAtualizarClick(); });
  // Sair does not quit directly; close() goes through closeEvent like the window's close box.
  QObject::connect(cxbSair, &QPushButton::clicked, this, [this] { close(); });
}

void TMainForm::build_log_panel() {
  // log_panel_ and download_panel_ are kept so that fit_width can narrow them.
  QWidget* right = log_panel_ =
      panel(this, "pLog", QRect(kArtworkWidth + kOptionsWidth, 0, kLogWidth, kClientHeight));
  Memo1 = new QPlainTextEdit(right);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // The log takes the panel's height less the bars' strip: 300 - 42 = 258 pixels.
  Memo1->setGeometry(0, 0, kLogWidth, kClientHeight - kBarStripHeight);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setFont(
      font_of({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")}, QFont::Monospace));

  QWidget* download = download_panel_ = panel(
      right, "pDownload", QRect(0, kClientHeight - kBarStripHeight, kLogWidth, kBarStripHeight));
  // half is 21, so the global bar takes the top half of the strip and the partial bar the bottom.
  const int half = kBarStripHeight / 2;
  cxProgressBarGlobal =
      bar(download, "cxProgressBarGlobal", QRect(0, 0, kLogWidth, half), "#1e9e3c", "#808000");
  cxProgressBarParcial =
      bar(download, "cxProgressBarParcial", QRect(0, half, kLogWidth, half), "#008080", "#1c2f8c");
}

void TMainForm::fit_width(int width) {
  // For example, 800 gives a client of 800 and a log of 800 - 199 - 241 = 360; 500 is raised to
  // 640, leaving the log 200; 1000 is lowered to 873, leaving the log 433.
  const int client = std::clamp(width, kNarrowestClientWidth, kClientWidth);
  const int log = client - kArtworkWidth - kOptionsWidth;
  // The height stays fixed; only the log's panel, the log and both bars change width, and their
  // heights stay as built.
  setFixedSize(client, kClientHeight);
  log_panel_->resize(log, kClientHeight);
  Memo1->resize(log, Memo1->height());
  download_panel_->resize(log, kBarStripHeight);
  cxProgressBarGlobal->resize(log, cxProgressBarGlobal->height());
  cxProgressBarParcial->resize(log, cxProgressBarParcial->height());
  const QRect screen = this->screen()->availableGeometry();
  move(screen.center() - rect().center());
}

void TMainForm::add_line(std::string_view line) {
  Memo1->appendPlainText(qt_text(line));
  // Moving the cursor to the end and making it visible keeps the newest line in view after each
  // append.
  QTextCursor end = Memo1->textCursor();
  end.movePosition(QTextCursor::End);
  Memo1->setTextCursor(end);
  Memo1->ensureCursorVisible();
}

void TMainForm::clear_lines() { Memo1->clear(); }

void TMainForm::set_partial_bar(int percent) { cxProgressBarParcial->setValue(percent); }

void TMainForm::set_transfer_rate(std::string_view text) {
  // Written on the bar itself, which shows no text otherwise.
  const QString rate = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // An empty rate hides the bar's text and leaves a plain bar.
  cxProgressBarParcial->setFormat(rate);
  cxProgressBarParcial->setAlignment(Qt::AlignCenter);
  cxProgressBarParcial->setTextVisible(!rate.isEmpty());
}

void TMainForm::set_global_bar(int percent) {
  // The run adds steps as it learns of them (each database version), which lowers its share of
  // the whole: the operator's bar waits for the work to catch up instead of going back. A run
  // the operator starts begins it at 0 again.
  cxProgressBarGlobal->setValue(std::max(percent, cxProgressBarGlobal->value()));
}

void TMainForm::show_message(DialogKind kind, std::string_view text, std::string_view caption) {
  // The same boxes as DialogReporter, over this window; they run on the GUI thread, where
  // GuiThreadReporter brings a worker's calls.
  show_message_box(this, kind, qt_text(text), qt_text(caption));
}

bool TMainForm::confirm(std::string_view text, std::string_view caption) {
  return ask_yes_no(this, qt_text(text), qt_text(caption));
}

bool TMainForm::confirm_detailed(std::string_view text, std::string_view detail,
                                 std::string_view caption) {
  return ask_yes_no(this, qt_text(text), qt_text(caption), qt_text(detail));
}

// Useful only on the GUI thread; a worker's call reaches it through gui_thread_, which drops it
// off that thread.
void TMainForm::process_pending_events() { QCoreApplication::processEvents(); }

// Qualified, so that the free function is called and not this member.
void TMainForm::ShowWaitWindow(std::string_view message) {
  ::lumetra::ShowWaitWindow(this, qt_text(message));
}

void TMainForm::HideWaitWindow() { ::lumetra::HideWaitWindow(); }

void TMainForm::show_state(const MainWindowState& state) {
  // controls_ and state.enabled share the order of Control; kControlCount entries are read from
  // both.
  for (std::size_t i = 0; i < kControlCount; ++i) controls_[i]->setEnabled(state.enabled[i]);
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    // Blocks the box's signals while its check is set from the engine's state.
    const QSignalBlocker quiet(boxes[i]);
    boxes[i]->setChecked(state.checked[i]);
  }

  // Only what differs is set, so that the operator's typing keeps its cursor.
  const QSignalBlocker quiet(cxcbBancoDados);
  QStringList items;
  for (const std::string& profile : state.profiles) items << qt_text(profile);
  QStringList shown;
  for (int i = 0; i < cxcbBancoDados->count(); ++i) shown << cxcbBancoDados->itemText(i);
  // The list is rebuilt only when its items differ, because clearing it would also drop the text
  // being typed.
  if (items != shown) {
    cxcbBancoDados->clear();
    cxcbBancoDados->addItems(items);
  }
  // For example, when profile_index already matches, nothing is set and the edit text stays as the
  // operator left it.
  if (cxcbBancoDados->currentIndex() != state.profile_index)
    cxcbBancoDados->setCurrentIndex(state.profile_index);
  const QString text = qt_text(state.profile_text);
  if (cxcbBancoDados->currentText() != text) cxcbBancoDados->setEditText(text);

  cxlVersao->setText(qt_text(state.cxlVersao));
}

void TMainForm::cxbAtualizarClick() {
  clear_stop_request();  // a stop asked for between runs is not this run's
  // The max rule in set_global_bar would otherwise keep the last run's value.
  cxProgressBarGlobal->setValue(0);
  // When the lock is refused, nothing runs and the click ends here.
  work_in_folder([this] { engine_.cxbAtualizarClick(); }, [this] { close_if_asked(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A run stopped cannot be taken back: the operator says so first. Ctrl-C and SIGTERM are
  // asked nothing, and a stop already asked for is not asked again.
  if (busy() && isVisible() && stop_signal() == 0 && !stopping_shown_ &&
      !ask_yes_no(this, QString::fromUtf8(kStopQuestion), QString())) {
    event->ignore();
    return;
  }
  // Also when the run ended while the question waited for its answer.
  if (!busy() && engine_.cxbSairClick()) {
    event->accept();
    QCoreApplication::exit(stop_signal() > 0 ? 128 + stop_signal() : 0);
    return;
  }
  // The engine's work stops at its next safe point; the window closes once it has.
  request_stop(0);
  if (!stopping_shown_) {
    // Added once, however often the window is closed during the same stop.
    add_line("Encerrando: a atualização para no próximo ponto seguro...");
    stopping_shown_ = true;
  }
  event->ignore();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Opening the box's drop-down list moves focus to the popup with PopupFocusReason; that is not
  // leaving the box, so the engine is not told.
  if (watched == cxcbBancoDados && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    engine_.cxcbBancoDadosExit();
  // The filter does not consume the event itself; the base class's filter decides.
  return QWidget::eventFilter(watched, event);
}

}  // namespace lumetra
