// Tests of the main window's widgets on their own: where everything is, the fonts and captions,
// the tab order, the profile box's events, the log and bars as the engine feeds them, and the
// dialogs.
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include "common/stop_request.h"
#include "gui/modal_answerer.h"
#include "gui/screenshot.h"
#include "gui/wait_form.h"
#include "gui/window_fixture.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

using testing::child;
using testing::placed;

// The two left panels are 199 + 241 = 440 wide, so the log starts at x 440, and 440 + 433 = 873 is
// the window's width.
struct Place {
  const char* name;
  QRect rect;  // a width of 0: only the top left corner is fixed
};
// In the client area: the left panel is 199 wide, the middle one 241, the log's 433.
const Place kPlaces[] = {
    {"pArtwork", QRect(0, 0, 199, 300)},
    {"imgArtwork", QRect(0, 0, 199, 300)},
    {"pOpcoes", QRect(199, 0, 241, 300)},
    {"pLog", QRect(440, 0, 433, 300)},
    {"cxlVersao", QRect(131, 139, 0, 0)},
    {"cxcbBancoDados", QRect(202, 16, 200, 21)},
    {"cxbNovaConexao", QRect(404, 10, 30, 28)},
    {"cxcbAtualizaBancoDados", QRect(203, 60, 0, 0)},
    {"cxcbAtualizaPrograma", QRect(203, 92, 0, 0)},
    {"cxcbAtualizaPDV", QRect(203, 118, 0, 0)},
    {"cxcbSchemasNFe", QRect(203, 145, 0, 0)},
    {"cxcbSchemasNFSe", QRect(203, 172, 0, 0)},
    {"pBotoes", QRect(199, 259, 241, 41)},
    {"cxbAtualizar", QRect(205, 266, 75, 25)},
    {"cxbSair", QRect(283, 266, 75, 25)},
    {"Memo1", QRect(440, 0, 433, 258)},
    {"pDownload", QRect(440, 258, 433, 42)},
    {"cxProgressBarGlobal", QRect(440, 258, 433, 21)},
    {"cxProgressBarParcial", QRect(440, 279, 433, 21)},
};

class MainWindowTest : public testing::WindowTest {};

TEST_F(MainWindowTest, EveryControlIsWhereOperatorsKnowIt) {
  // Only constructed here, without FormCreate. The version label still holds its built-in text,
  // unlike after start-up, where it shows LUMETRA_VERSION_TEXT.
  TMainForm window(program());
  EXPECT_EQ(window.windowTitle(), "Lumetra Quelmar");
  EXPECT_EQ(window.size(), QSize(873, 300));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window is not resizable";
  // The maximize button is hidden but the minimize button is kept.
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_LE((window.geometry().center() - window.screen()->availableGeometry().center())
                .manhattanLength(),
            1)
      << "centred on the screen";

  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.name);
    const QRect at = placed(child(window, place.name), window);
    // A zero width in the table marks a control whose size follows its text, so only its corner is
    // compared.
    if (place.rect.width() == 0) {
      EXPECT_EQ(at.topLeft(), place.rect.topLeft());
    } else {
      EXPECT_EQ(at, place.rect);
    }
  }
  // The last label with that text wins. A missing label throws, which gtest reports as a failure
  // naming the text instead of dereferencing null.
  const auto label_saying = [&window](const char* text) {
    QLabel* found = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->text() == text) found = label;
    if (found == nullptr) throw std::runtime_error(std::string("no label ") + text);
    return found;
  };
  EXPECT_EQ(placed(label_saying("Banco de dados"), window).topLeft(), QPoint(202, 0));
  QLabel* caption = label_saying("Versão lumetra");
  EXPECT_EQ(placed(caption, window).topLeft(), QPoint(26, 139));
  // Both labels over the picture are white.
  for (QLabel* over_picture : {caption, window.cxlVersao})
    EXPECT_EQ(over_picture->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(window.cxlVersao->text(), "1.0.0.1");

  std::vector<int> rules;
  // Horizontal rules are sorted by height, since findChildren does not return them in position
  // order.
  for (const QFrame* frame : child(window, "pOpcoes")->findChildren<QFrame*>())
    if (frame->frameShape() == QFrame::HLine) rules.push_back(placed(frame, window).top());
  std::sort(rules.begin(), rules.end());
  EXPECT_EQ(rules, (std::vector<int>{79, 192}));
}

TEST_F(MainWindowTest, ANarrowScreenNarrowsOnlyTheLogAndTheBars) {
  const struct {
    int asked;
    int width;
  } cases[] = {
      {784, 784},   // a screen of 800 pixels, less a window manager's frame
      {2000, 873},  // never wider than the window's own width
      {300, 640},   // the log keeps 200 pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    TMainForm window(program());
    window.fit_width(c.asked);
    EXPECT_EQ(window.size(), QSize(c.width, 300));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window is not resizable";
    // Everything from x 440 on takes the log's width. For example, 784 - 440 = 344 for the log,
    // the download panel and both bars.
    const int log = c.width - 440;
    for (const Place& place : kPlaces) {
      SCOPED_TRACE(place.name);
      const QRect at = placed(child(window, place.name), window);
      EXPECT_TRUE(window.rect().contains(at));
      // A control is on the left or the right depending on its x, so the panels to the left of the
      // log and the controls inside them keep their places.
      if (at.left() < 440)
        EXPECT_EQ(at.topLeft(), place.rect.topLeft()) << "the left panels keep their places";
      else
        EXPECT_EQ(at.width(), log);
    }
    EXPECT_LE((window.geometry().center() - window.screen()->availableGeometry().center())
                  .manhattanLength(),
              1)
        << "centred on the screen";
    // Only the 784 case saves a picture, with one log line and a full bar so that both show.
    if (c.width == 784) {
      window.Memo1->appendPlainText(QStringLiteral("Atualização concluída com sucesso."));
      window.cxProgressBarGlobal->setValue(100);
      ASSERT_TRUE(testing::save_screenshot(window, "main-window-784.png"));
    }
  }
}

TEST_F(MainWindowTest, CaptionsAndFontsAreReadable) {
  TMainForm window(program());
  const QFontInfo font(window.font());
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_TRUE(font.family() == "Tahoma" || font.family() == "DejaVu Sans")
      << font.family().toStdString();
  const QFontInfo log(window.Memo1->font());
  EXPECT_EQ(log.pixelSize(), 11);
  // The log uses a fixed-pitch font, at the same pixel size as the window.
  EXPECT_TRUE(log.fixedPitch()) << log.family().toStdString();
  EXPECT_EQ(window.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  const std::vector<std::pair<QAbstractButton*, const char*>> captions = {
      {window.boxes[0], "Atualizar base de dados"},
      {window.boxes[1], "Atualizar programa Quelmar"},
      {window.boxes[2], "Atualizar programa Frente de Loja"},
      {window.boxes[3], "Schemas NFe"},
      {window.boxes[4], "Schemas NFSe"},
      {window.cxbAtualizar, "&Atualizar"},
      {window.cxbSair, "&Sair"},
  };
  for (const auto& [button, caption] : captions) EXPECT_EQ(button->text(), caption);
  // Alt+A and Alt+S come from the '&' in the captions above.
  EXPECT_EQ(window.cxbAtualizar->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
  EXPECT_EQ(window.cxbSair->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
  EXPECT_TRUE(window.cxbNovaConexao->text().isEmpty());
  EXPECT_FALSE(window.cxbNovaConexao->icon().isNull());

  // No caption is cut off, and no two controls of a panel overlap.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const auto* label = qobject_cast<QLabel*>(widget);
    const auto* box = qobject_cast<QCheckBox*>(widget);
    const auto* button = qobject_cast<QPushButton*>(widget);
    // Labels holding a pixmap, such as the artwork, are skipped. Only text captions must fit.
    if (label != nullptr && label->pixmap().isNull()) {
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_LE(label->sizeHint().width(), label->width());
      EXPECT_LE(label->sizeHint().height(), label->height());
    } else if (box != nullptr) {
      SCOPED_TRACE(box->text().toStdString());
      EXPECT_LE(box->sizeHint().width(), box->width());
      // A check box may be up to two pixels shorter than its hint.
      EXPECT_LE(box->sizeHint().height(), box->height() + 2);
    } else if (button != nullptr) {
      SCOPED_TRACE(button->text().toStdString());
      // The '&' is not drawn, so it is removed before measuring. A button needs 12 pixels beyond
      // its text in width and 6 beyond its font in height.
      const QString caption = QString(button->text()).remove(QLatin1Char('&'));
      EXPECT_LE(button->fontMetrics().horizontalAdvance(caption) + 12, button->width());
      EXPECT_LE(button->fontMetrics().height() + 6, button->height());
      // Covers the icon-only new-profile button, whose caption is empty.
      EXPECT_LE(button->iconSize().width() + 6, button->width());
    }
  }
  for (const char* panel : {"pArtwork", "pOpcoes", "pBotoes", "pDownload"}) {
    const QList<QWidget*> controls =
        child(window, panel)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < controls.size(); ++i)
      for (qsizetype j = i + 1; j < controls.size(); ++j) {
        // The picture shares its place with its labels, so any pair that includes it is skipped.
        if (controls[i]->objectName() == "imgArtwork" || controls[j]->objectName() == "imgArtwork")
          continue;  // the picture lies under its two labels
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << panel << ": " << controls[i]->objectName().toStdString() << " and "
            << controls[j]->objectName().toStdString();
      }
  }
}

TEST_F(MainWindowTest, TabGoesFromTheProfileBoxThroughTheBoxesToTheButtons) {
  TMainForm window(program());
  // The profile box, then the five boxes in order, then the three buttons.
  std::vector<QWidget*> expected = {window.cxcbBancoDados};
  expected.insert(expected.end(), window.boxes.begin(), window.boxes.end());
  for (QWidget* button : {window.cxbAtualizar, window.cxbSair, window.cxbNovaConexao})
    expected.push_back(button);
  std::vector<QWidget*> chain;
  QWidget* widget = window.cxcbBancoDados;
  // Walks the whole focus chain once, from the box back to the box, keeping only the expected
  // widgets. Other widgets in between are allowed, but the relative order must match.
  do {
    if (std::find(expected.begin(), expected.end(), widget) != expected.end())
      chain.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != window.cxcbBancoDados);
  EXPECT_EQ(chain, expected);

  // The keyboard follows it, and from the last button on to the log.
  window.show();
  QApplication::setActiveWindow(&window);
  window.cxcbBancoDados->setFocus();
  std::vector<QWidget*> tabbed;
  // One Tab per expected widget, recording focus before each press. After the last press, focus
  // must be on the log.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    tabbed.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(tabbed, expected);
  EXPECT_EQ(QApplication::focusWidget(), window.Memo1);
}

// Two profiles: one on the installation's own server, one on a hosted server. The update server
// refuses at once, so start-up reaches no one.
constexpr const char* kTwoProfiles =
    "[Sistema]\nServer=https://127.0.0.1:1/api/V1/\n[Loja]\nServidor=127.0.0.1\n"
    "[Nuvem]\nServidor=db2.tarvion.example\n";

TEST_F(MainWindowTest, StartUpShowsTheWaitWindowThenTheProfiles) {
  write_settings(kTwoProfiles);
  // Start-up is given the built executable at the path program() returns.
  std::filesystem::copy_file(std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra",
                             program());
  TMainForm window(program());
  std::vector<std::string> waiting;
  QTimer look;
  // A zero-interval timer fires whenever the event loop runs, including inside the wait window's
  // loop. This samples the label while start-up works.
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (const TWaitForm* wait = current_wait_window(); wait != nullptr && wait->isVisible())
      waiting.push_back(wait->label()->text().toStdString());
  });
  look.start(0);
  window.engine().FormCreate({program().string()});
  look.stop();
  ASSERT_FALSE(waiting.empty()) << "the wait window was shown while start-up worked";
  EXPECT_EQ(waiting.front(), "Tarvion Lumetra \nAguarde, conectando ao servidor central...");
  // The wait window is gone once start-up returns.
  EXPECT_EQ(current_wait_window(), nullptr);

  EXPECT_EQ(window.cxcbBancoDados->count(), 2);
  EXPECT_EQ(window.cxcbBancoDados->itemText(1), "Nuvem");
  // With two profiles and nothing remembered, none is chosen. The one-profile case below picks its
  // only one.
  EXPECT_EQ(window.cxcbBancoDados->currentIndex(), -1);
  EXPECT_EQ(window.cxcbBancoDados->currentText(), "");
  EXPECT_EQ(window.cxlVersao->text(), LUMETRA_VERSION_TEXT);
  // After start-up only the second box, the program update, is checked.
  EXPECT_TRUE(window.boxes[1]->isChecked());
  EXPECT_FALSE(window.boxes[0]->isChecked() || window.boxes[2]->isChecked() ||
               window.boxes[3]->isChecked() || window.boxes[4]->isChecked());
  // No server answers here: no version line without a version.
  EXPECT_FALSE(testing::log_lines(window).contains("Versão disponível para download: "));
}

TEST_F(MainWindowTest, EscOnTheWaitWindowEndsStartUpsWaitAndOpensTheWindow) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  // The update server answers the start of every reply and then nothing: each request of
  // start-up would wait minutes for the rest.
  write_settings("[Sistema]\nServer=" + server->origin + "/fault/stall/api/V1/\nCABundle=" +
                 server->ca_file.string() + "\n[Loja]\nServidor=127.0.0.1\n");
  std::filesystem::copy_file(std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra",
                             program());
  TMainForm window(program());
  // start() returns at once. The loop below then pumps events until the wait window appears, up to
  // 10 s.
  ASSERT_TRUE(window.start({program().string()}));
  QElapsedTimer waited;
  waited.start();
  while (current_wait_window() == nullptr && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_NE(current_wait_window(), nullptr);
  // Escape is pressed after half a second, inside the first request's wait.
  QTest::qWait(500);  // into the first request's wait
  QTest::keyClick(current_wait_window(), Qt::Key_Escape);

  // Well before a stalled request's own limit of two minutes.
  while (!window.isVisible() && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(window.isVisible()) << window.Memo1->toPlainText().toStdString();
  EXPECT_EQ(current_wait_window(), nullptr);
  // Escape ends only start-up's wait. It does not set the stop request the window's runs would
  // check.
  EXPECT_FALSE(stop_requested()) << "the window's own runs are not stopped by it";
  EXPECT_EQ(window.cxcbBancoDados->currentText(), "Loja") << "the profiles were read";
  EXPECT_TRUE(window.cxbAtualizar->isEnabled());
}

TEST_F(MainWindowTest, TheOnlyProfileIsSelectedWhenNoneIsRemembered) {
  const struct {
    const char* settings;
    const char* remembered;
    const char* selected;
  } cases[] = {
      {"[Sistema]\nServer=https://127.0.0.1:1/api/V1/\n[Loja]\nServidor=127.0.0.1\n", "", "Loja"},
      {kTwoProfiles, "", ""},
      {"[Sistema]\nServer=https://127.0.0.1:1/api/V1/\n[Loja]\nServidor=127.0.0.1\n", "Antiga", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + std::string(" / ") + c.remembered);
    write_settings(c.settings);
    TMainForm window(program());
    window.engine().FormCreate({program().string()});
    // Set after FormCreate, and the list is loaded again, so each case's own remembered name is
    // the one used.
    Config->Usuario().SetConexaoSelecionada(c.remembered);
    window.engine().LoadConnectionList();
    EXPECT_EQ(window.engine().FConexao, c.selected);
    EXPECT_EQ(window.cxcbBancoDados->currentText().toStdString(), c.selected);
  }
}

TEST_F(MainWindowTest, TheProfileBoxHandsTypingPickingAndLeavingToTheEngine) {
  write_settings(kTwoProfiles);
  TMainForm window(program());
  window.engine().FormCreate({program().string()});
  window.show();
  QApplication::setActiveWindow(&window);
  QComboBox* combo = window.cxcbBancoDados;
  QCheckBox* database_box = window.boxes[0];
  combo->setFocus();

  // The first Down goes from no selection to the first profile, and the second Down goes to
  // "Nuvem".
  QTest::keyClick(combo, Qt::Key_Down);  // picks the first profile, then the next
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(window.engine().FConexao, "Nuvem");
  EXPECT_FALSE(database_box->isEnabled()) << "a hosted server's database is not updated here";

  // Typing a known name sets the engine's profile at once, but nothing is remembered until the box
  // is left.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "Loja");
  EXPECT_EQ(window.engine().FConexao, "Loja");
  EXPECT_TRUE(database_box->isEnabled());
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "");
  QTest::keyClick(combo, Qt::Key_Tab);  // leaving the box remembers a known profile
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "Loja");

  combo->setFocus();
  combo->lineEdit()->selectAll();
  // These settings have no "Matriz", so the engine has no profile while it is typed.
  QTest::keyClicks(combo->lineEdit(), "Matriz");
  EXPECT_EQ(window.engine().FConexao, "");
  EXPECT_EQ(combo->currentText(), "Matriz");
  // Unlike the editor, the main window's box clears an unknown name when it is left.
  QTest::keyClick(combo, Qt::Key_Tab);  // an unknown one is cleared and not remembered
  EXPECT_EQ(combo->currentText(), "");
  EXPECT_EQ(Config->Usuario().GetConexaoSelecionada(), "Loja");

  // A click on a box reaches the engine's state directly.
  window.boxes[3]->click();
  EXPECT_TRUE(window.engine().state().is_checked(Box::cxcbSchemasNFe));
}

TEST_F(MainWindowTest, StatusLinesAndBarsShowAsTheEngineSetsThem) {
  TMainForm window(program());
  window.show();
  Progress& progress = window.engine().progress();
  progress.SetStatus("primeira");
  // Empty and blank statuses are kept as lines of their own.
  progress.SetStatus("");
  progress.SetStatus(" ");
  progress.SetStatus("Versão 1.2.8.0");
  EXPECT_EQ(window.Memo1->toPlainText(), "primeira\n\n \nVersão 1.2.8.0");
  EXPECT_EQ(window.Memo1->textCursor().position(), window.Memo1->toPlainText().size())
      << "the caret follows the newest line";
  // "{c}" clears the whole log instead of adding a line.
  progress.SetStatus("{c}");
  EXPECT_EQ(window.Memo1->toPlainText(), "");

  // Sixty lines are enough to overflow the log, so the scroll position can be checked.
  for (int i = 0; i < 60; ++i) progress.SetStatus("linha " + std::to_string(i));
  const QScrollBar* scroll = window.Memo1->verticalScrollBar();
  EXPECT_GT(scroll->maximum(), 0);
  EXPECT_EQ(scroll->value(), scroll->maximum()) << "the view follows the newest line";

  // One step of 17, its part at 100, gives 100 / 17, about 5.9, which the global bar shows as 5.
  progress.FProgressTotalEtapas = 17;
  progress.BeginEtapa("etapa");
  // 250 is held to the bar's 100, and -5 below is held to 0.
  progress.SetPercentParcial(250);
  EXPECT_EQ(window.cxProgressBarParcial->value(), 100);
  EXPECT_EQ(window.cxProgressBarGlobal->value(), 5);
  progress.SetPercentParcial(-5);
  EXPECT_EQ(window.cxProgressBarParcial->value(), 0);
  EXPECT_EQ(window.cxProgressBarGlobal->value(), 5) << "the global bar never goes back";
  EXPECT_EQ(window.cxProgressBarGlobal->maximum(), 100);
  // Each bar shows its percentage as a number too.
  progress.SetPercentParcial(50);
  EXPECT_TRUE(window.cxProgressBarParcial->isTextVisible());
  EXPECT_EQ(window.cxProgressBarParcial->text(), "50%");
  EXPECT_EQ(window.cxProgressBarGlobal->text(), "5%");
  EXPECT_EQ(window.cxProgressBarParcial->minimum(), 0);
}

// The global bar shows the larger of its last value and the share of work done. For example, 5 of
// 8 steps done is 62.5%, shown as 62.
TEST_F(MainWindowTest, TheGlobalBarWaitsWhenTheRunAddsStepsAndNeverGoesBack) {
  TMainForm window(program());
  Progress& progress = window.engine().progress();
  progress.AddEtapas(2);
  progress.BeginEtapa("primeira");
  progress.SetPercentParcial(100);
  // One of two steps done: 50.
  EXPECT_EQ(window.cxProgressBarGlobal->value(), 50);
  // Versions learnt of during the run: their steps lower the share done.
  progress.AddEtapas(6);
  const struct {
    bool next_step;
    int partial;
    int global;
  } steps[] = {
      {false, 100, 50},  // 12% of the whole now: the bar waits
      {true, 100, 50},   // 25%
      {true, 50, 50},    // 31%
      {true, 100, 50},   // 50%
      {true, 100, 62},   // 62%: the work caught up
  };
  for (const auto& step : steps) {
    if (step.next_step) progress.BeginEtapa("seguinte");
    progress.SetPercentParcial(step.partial);
    EXPECT_EQ(window.cxProgressBarGlobal->value(), step.global)
        << progress.FProgressEtapaAtual << "/" << progress.FProgressTotalEtapas;
  }
}

TEST_F(MainWindowTest, DialogsHaveTheirIconsCaptionsAndPortugueseButtons) {
  TMainForm window(program());
  const struct {
    DialogKind kind;
    const char* caption;
    QMessageBox::Icon icon;
    const char* title;
  } cases[] = {
      {DialogKind::kWarning, "", QMessageBox::Warning, "Lumetra Quelmar"},
      {DialogKind::kError, "", QMessageBox::Critical, "Lumetra Quelmar"},
      {DialogKind::kInformation, "", QMessageBox::Information, "Lumetra Quelmar"},
      {DialogKind::kPlain, "nfe/leiaute.xsd", QMessageBox::NoIcon, "nfe/leiaute.xsd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testing::ModalAnswerer answerer;
    // Each "\r" in the message becomes "\n".
    window.show_message(c.kind, "File X is still in use.\r\rPlease Close it for update.",
                        c.caption);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].icon, c.icon);
    EXPECT_EQ(answerer.seen[0].title, c.title);
    EXPECT_EQ(answerer.seen[0].text, "File X is still in use.\n\nPlease Close it for update.");
    EXPECT_EQ(answerer.seen[0].buttons, std::vector<std::string>{"OK"});
  }

  const struct {
    QString answer;
    bool yes;
  } answers[] = {{"Sim", true}, {"Não", false}, {"", false}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.answer.toStdString());
    testing::ModalAnswerer answerer(a.answer);
    EXPECT_EQ(window.confirm("Banco de dados não existe. Deseja criá-lo?", ""), a.yes);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[0].title, "Lumetra Quelmar");
    EXPECT_EQ(answerer.seen[0].text, "Banco de dados não existe. Deseja criá-lo?");
    std::vector<std::string> buttons = answerer.seen[0].buttons;
    // Sorted, so the check does not depend on the order in which the buttons appear.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"Não", "Sim"}));
    EXPECT_EQ(answerer.seen[0].default_button, "Não") << "a hurried Enter creates nothing";
  }

  // What the question is about goes below it, the question itself unchanged.
  testing::ModalAnswerer answerer(QStringLiteral("Não"));
  // The detail is kept apart from the question and shown below it.
  EXPECT_FALSE(window.confirm_detailed("Banco de dados não existe. Deseja criá-lo?",
                                       "Não existe no servidor db:3306: \"loja\" (dados).", ""));
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "Banco de dados não existe. Deseja criá-lo?");
  EXPECT_EQ(answerer.seen[0].detail, "Não existe no servidor db:3306: \"loja\" (dados).");
  EXPECT_EQ(answerer.seen[0].default_button, "Não");
}

}  // namespace
}  // namespace lumetra
