// Tests of the main window through whole update runs on the fixtures' MariaDB server and
// stand-in update servers: which controls the run disables and in what order, what stays
// usable meanwhile, the log and the bars at the end, and "&Sair" pressed during a run, which
// stops it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "app/sample_installation.h"
#include "common/stop_request.h"
#include "gui/main_window.h"
#include "gui/modal_answerer.h"
#include "gui/screenshot.h"
#include "gui/window_fixture.h"
#include "platform/folder_lock.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

using testing::log_lines;

constexpr const char* kSuccess = "Atualização concluída com sucesso.";
constexpr const char* kFailure = "Erro na atualização. Verifique as mensagens anteriores.";

using Changes = std::vector<std::pair<std::string, bool>>;

// Every change of a run control's enabled state, in order, as the widgets receive it.
class EnabledChanges : public QObject {
 public:
  explicit EnabledChanges(const TMainForm& window) : window_(window) {
    QApplication::instance()->installEventFilter(this);
  }
  ~EnabledChanges() override { QApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::EnabledChange) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == &window_ && widget->parentWidget() != nullptr &&
        (qobject_cast<QAbstractButton*>(widget) != nullptr ||
         qobject_cast<QComboBox*>(widget) != nullptr))
      changes.emplace_back(widget->objectName().toStdString(), widget->isEnabled());
    return false;
  }

  Changes changes;

 private:
  const TMainForm& window_;
};

// The run controls, in the order a run disables and enables them.
constexpr const char* kRunOrder[] = {
    "cxbAtualizar",   "cxcbAtualizaBancoDados", "cxcbAtualizaPrograma", "cxcbAtualizaPDV",
    "cxcbSchemasNFe", "cxcbBancoDados",         "cxbNovaConexao",       "cxcbSchemasNFSe"};

// What a run that ends in the usual way changes: each control that was enabled goes off, in the
// run's order, and then every one comes on, in the same order.
Changes off_then_on(const char* already_disabled = "") {
  Changes changes;
  for (const char* name : kRunOrder)
    if (std::string_view(name) != already_disabled) changes.emplace_back(name, false);
  for (const char* name : kRunOrder) changes.emplace_back(name, true);
  return changes;
}

bool all_run_controls(const TMainForm& window, bool enabled) {
  for (const QWidget* control : std::initializer_list<const QWidget*>{
           window.cxbAtualizar, window.cxcbBancoDados, window.cxbNovaConexao})
    if (control->isEnabled() != enabled) return false;
  for (const QCheckBox* box : window.boxes)
    if (box->isEnabled() != enabled) return false;
  return true;
}

// What the window looks like while a run works, sampled whenever it processes events.
class DuringTheRun {
 public:
  explicit DuringTheRun(TMainForm& window) : window_(window) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      ++samples;
      all_disabled_seen = all_disabled_seen || all_run_controls(window_, false);
      sair_always_enabled = sair_always_enabled && window_.cxbSair->isEnabled();
      if (on_sample) on_sample();
    });
    timer_.start(0);
  }

  int samples = 0;
  bool all_disabled_seen = false;
  bool sair_always_enabled = true;
  std::function<void()> on_sample;

 private:
  TMainForm& window_;
  QTimer timer_;
};

// "&Atualizar" as the operator presses it: the run works on a thread of its own while the
// window goes on with its events; this returns once the run is over and the window shows it.
void run_clicked(TMainForm& window) {
  window.cxbAtualizar->click();
  while (window.busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class RunWindowTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    server_ = testing::find_stand_in_server();
    ASSERT_TRUE(server_) << "the update_server fixture is not running";
  }
  // The profile chosen as an operator does: typed into the box, which is then left.
  static void choose_profile(TMainForm& window, const char* name) {
    window.show();
    QApplication::setActiveWindow(&window);
    window.cxcbBancoDados->setFocus();
    // Over whatever the box shows: the only profile is already there.
    window.cxcbBancoDados->lineEdit()->selectAll();
    QTest::keyClicks(window.cxcbBancoDados->lineEdit(), name);
    window.cxbSair->setFocus();
  }
  // A program folder whose update server answers 404 to everything, with a profile on a
  // hosted database server: a run stops at the essential files, before any database.
  void write_unreachable_hosted_profile() {
    write_settings("[Sistema]\nServer=" + server_->origin +
                   "/nada/api/V1/\nCABundle=" + server_->ca_file.string() +
                   "\n[Nuvem]\nServidor=db1.tarvion.example\nAlias=shop\nControleAlias=controle\n");
  }

  std::optional<testing::StandInServer> server_;
  testing::ScopedEnv no_page_pause_{"LUMETRA_PAGE_PAUSE_MS", "0"};
};

TEST_F(RunWindowTest, AWholeRunDisablesTheControlsInOrderAndFillsLogAndBars) {
  testing::SampleInstallation site(server_->api(), server_->ca_file);
  TMainForm window(site.program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({site.program().string()});
  choose_profile(window, "Loja");
  for (QCheckBox* box : {window.boxes[0], window.boxes[2], window.boxes[3], window.boxes[4]})
    box->click();
  ASSERT_TRUE(all_run_controls(window, true));

  EnabledChanges enabled(window);
  DuringTheRun during(window);
  run_clicked(window);

  EXPECT_EQ(log_lines(window).back(), kSuccess) << window.Memo1->toPlainText().toStdString();
  EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].text;
  EXPECT_EQ(enabled.changes, off_then_on());
  EXPECT_GT(during.samples, 10) << "the window handled its events while the run worked";
  EXPECT_TRUE(during.all_disabled_seen);
  EXPECT_TRUE(during.sair_always_enabled);
  EXPECT_TRUE(all_run_controls(window, true));
  EXPECT_EQ(window.cxProgressBarGlobal->value(), 100);
  EXPECT_EQ(window.cxProgressBarParcial->value(), 100);
  EXPECT_TRUE(log_lines(window).contains("========== PERSONALIZAÇÃO =========="));
  EXPECT_EQ(site.data_version(), "1.2.8.0");

  ASSERT_TRUE(testing::save_screenshot(window, "main-window.png"));
  // The bars' colours: green for the whole run, teal for the step.
  const QImage shot = window.grab().toImage();
  const QColor global = shot.pixelColor(440 + 100, 258 + 10);
  const QColor partial = shot.pixelColor(440 + 100, 279 + 10);
  EXPECT_TRUE(global.green() > global.red() + 40 && global.green() > global.blue() + 40)
      << global.name().toStdString();
  EXPECT_TRUE(partial.green() > partial.red() + 40 && partial.blue() > partial.red() + 40)
      << partial.name().toStdString();
}

TEST_F(RunWindowTest, TheWindowHoldsTheFolderOnlyWhileItsRunWorks) {
  testing::SampleInstallation site(server_->api(), server_->ca_file);
  TMainForm window(site.program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({site.program().string()});
  choose_profile(window, "Loja");
  window.boxes[0]->click();  // the database as well as the program
  const auto folder_free = [&] { return FolderLock::acquire(site.folder()).ok(); };
  ASSERT_TRUE(folder_free()) << "an idle window keeps no run out";

  {
    // A run started elsewhere, a headless one, holds the folder: "&Atualizar" is refused at
    // once, with the reason, and nothing starts.
    Result<FolderLock> other_run = FolderLock::acquire(site.folder());
    ASSERT_TRUE(other_run.ok()) << other_run.failure().message;
    EnabledChanges enabled(window);
    run_clicked(window);
    ASSERT_EQ(answerer.seen.size(), 1U);
    EXPECT_EQ(answerer.seen[0].text, "Outra execução do Lumetra está em andamento na pasta " +
                                         site.folder().string() + ".");
    EXPECT_TRUE(enabled.changes.empty());
    EXPECT_FALSE(log_lines(window).contains(QStringLiteral("Iniciando atualização...")));
    EXPECT_EQ(site.data_version(), "1.2.5.0");
  }

  DuringTheRun during(window);
  bool held_during_the_run = false;
  during.on_sample = [&] { held_during_the_run = held_during_the_run || !folder_free(); };
  run_clicked(window);
  EXPECT_EQ(log_lines(window).back(), kSuccess) << window.Memo1->toPlainText().toStdString();
  EXPECT_EQ(site.data_version(), "1.2.8.0");
  EXPECT_TRUE(held_during_the_run);
  EXPECT_TRUE(folder_free()) << "the window let the folder go when its run ended";
}

TEST_F(RunWindowTest, AFailedRunShowsItsSummaryJustAboveItsLastLine) {
  // The database stays at 1.2.5.0, for which no program package is published.
  testing::SampleInstallation site(server_->api(), server_->ca_file);
  TMainForm window(site.program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({site.program().string()});
  choose_profile(window, "Loja");
  window.boxes[3]->click();  // the NFe schemas, besides the program ticked by start-up
  run_clicked(window);

  const QStringList lines = log_lines(window);
  const QStringList summary = {QStringLiteral("---------- Resumo da atualização ----------"),
                               QStringLiteral("Banco de dados: versão 1.2.5.0, sem mudança"),
                               QStringLiteral("Banco de dados atrás da versão publicada 1.2.8.0: "
                                              "atualize-o marcando a caixa do banco de dados "
                                              "(--update db)"),
                               QStringLiteral("Etapa \"Programa Quelmar\": falhou"),
                               QStringLiteral("Etapa \"Schemas NFe\": concluída"),
                               QStringLiteral("Backup: nenhum nesta execução"),
                               QStringLiteral("Log de atualização: não gravado (use -log)"),
                               QString::fromUtf8(kFailure)};
  ASSERT_GE(lines.size(), summary.size());
  EXPECT_EQ(lines.mid(lines.size() - summary.size()), summary)
      << window.Memo1->toPlainText().toStdString();
  ASSERT_TRUE(testing::save_screenshot(window, "failed-run-summary.png"));
}

TEST_F(RunWindowTest, AHostedProfileGetsItsDatabaseBoxBackAfterARun) {
  write_unreachable_hosted_profile();
  TMainForm window(program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({program().string()});
  choose_profile(window, "Nuvem");
  ASSERT_EQ(window.engine().FConexao, "Nuvem");
  EXPECT_FALSE(window.boxes[0]->isEnabled());

  window.cxProgressBarGlobal->setValue(100);  // as a run before this one left it

  EnabledChanges enabled(window);
  run_clicked(window);
  EXPECT_EQ(log_lines(window).back(), kFailure);
  EXPECT_EQ(window.cxProgressBarGlobal->value(), 0) << "a new run starts its bar at 0";
  EXPECT_EQ(enabled.changes, off_then_on("cxcbAtualizaBancoDados"));
  EXPECT_TRUE(window.boxes[0]->isEnabled());
}

TEST_F(RunWindowTest, ARestoreLeftUnfinishedStopsTheRunBeforeItChangesAnything) {
  testing::SampleInstallation site(server_->api(), server_->ca_file);
  const std::string mark = quote_identifier(site.data()) + ".lumetra_restauracao";
  site.execute("create table " + mark +
               " (backup varchar(1024), estacao varchar(255), iniciada_em datetime)");
  site.execute("insert into " + mark +
               " values ('/srv/quelmar/backup/202612130259', '10.0.0.7:51234', "
               "'2026-12-13 03:12:00')");
  TMainForm window(site.program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({site.program().string()});
  choose_profile(window, "Loja");
  answerer.seen.clear();
  EnabledChanges enabled(window);
  run_clicked(window);

  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(answerer.seen[0].text,
            "Restauração de backup interrompida: os bancos de dados estão incompletos (backup "
            "/srv/quelmar/backup/202612130259, iniciada em 13/12/2026 03:12:00 na estação "
            "10.0.0.7). Execute a restauração novamente para concluí-la: lumetra --restore "
            "/srv/quelmar/backup/202612130259");
  EXPECT_TRUE(enabled.changes.empty());
  EXPECT_EQ(site.data_version(), "1.2.5.0");
}

TEST_F(RunWindowTest, AnInactiveUpdateServerLeavesOnlySairUsable) {
  testing::OwnPublication own;
  testing::publish(own.root(), "ativo.json", "{\"ativo\": false}");
  testing::SampleInstallation site(own.server.api(), own.server.ca_file());
  TMainForm window(site.program());
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({site.program().string()});
  choose_profile(window, "Loja");
  run_clicked(window);

  EXPECT_EQ(log_lines(window).back(), "Servidor de atualização não está ativo");
  EXPECT_TRUE(all_run_controls(window, false));
  EXPECT_TRUE(window.cxbSair->isEnabled());
  window.cxbSair->click();
  EXPECT_FALSE(window.isVisible()) << "no run works now: \"&Sair\" closes the window at once";
}

constexpr const char* kStopQuestion =
    "Uma atualização está em andamento. Deseja interrompê-la no próximo ponto seguro e sair?";

TEST_F(RunWindowTest, SairDuringARunStopsItAndClosesTheWindowOnceItStopped) {
  write_unreachable_hosted_profile();
  TMainForm window(program());
  testing::ModalAnswerer answerer(QStringLiteral("Sim"));
  window.engine().FormCreate({program().string()});
  choose_profile(window, "Nuvem");
  // From now on the update server sends the start of every reply and then nothing: the run
  // waits in its first request when "&Sair" comes.
  write_settings("[Sistema]\nServer=" + server_->origin +
                 "/fault/stall/api/V1/\nCABundle=" + server_->ca_file.string() +
                 "\n[Nuvem]\nServidor=db1.tarvion.example\nAlias=shop\nControleAlias=controle\n");

  DuringTheRun during(window);
  bool open_after_sair = false;
  during.on_sample = [&] {
    if (during.samples != 1) return;
    window.cxbSair->click();
    open_after_sair = window.isVisible();
  };
  run_clicked(window);
  clear_stop_request();
  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(answerer.seen[0].text, kStopQuestion);
  EXPECT_EQ(answerer.seen[0].default_button, "Não");
  EXPECT_TRUE(open_after_sair) << "the window closed before the run stopped";
  EXPECT_TRUE(log_lines(window).contains(
      QStringLiteral("Encerrando: a atualização para no próximo ponto seguro...")));
  EXPECT_TRUE(log_lines(window).back().startsWith(QStringLiteral("Atualização interrompida")))
      << window.Memo1->toPlainText().toStdString();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(RunWindowTest, SairAnsweredNoLetsTheRunGoOn) {
  write_unreachable_hosted_profile();
  TMainForm window(program());
  testing::ModalAnswerer answerer(QStringLiteral("Não"));
  window.engine().FormCreate({program().string()});
  choose_profile(window, "Nuvem");
  answerer.seen.clear();

  DuringTheRun during(window);
  during.on_sample = [&] {
    if (during.samples == 1) window.cxbSair->click();
  };
  run_clicked(window);
  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(answerer.seen[0].text, kStopQuestion);
  EXPECT_FALSE(stop_requested());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(log_lines(window).back(), kFailure) << "the run went on to its own end";
  EXPECT_FALSE(log_lines(window).contains(
      QStringLiteral("Encerrando: a atualização para no próximo ponto seguro...")));
}

}  // namespace
}  // namespace lumetra
