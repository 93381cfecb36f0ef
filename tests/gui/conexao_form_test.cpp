// Tests of the profile editor against its real widgets: where everything is, what the fields
// show and write to Quelmar.ini, the selected profile as the box is left and the window closed,
// removing with its question, and the connection test against the fixture's MariaDB server.
#include "gui/conexao_form.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "config/custom_config.h"
#include "database/connection_dm.h"
#include "gui/modal_answerer.h"
#include "gui/screenshot.h"
#include "gui/window_fixture.h"
#include "support/mariadb_server.h"
#include "support/recording_reporter.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_folder.h"
#include "support/test_profile.h"

namespace lumetra {
namespace {

using testing::child;
using testing::placed;

// Profile appended after the fixture's own. Each of its six values differs from those of "Loja",
// so the fields show which profile is loaded. They are the same six keys that Salvar writes.
constexpr const char* kMatriz =
    "[Matriz]\nServidor=10.1.1.1\nControleServidor=10.1.1.1\nAlias=matriz\n"
    "ControleAlias=matriz_controle\nPorta=3310\nControlePorta=3310\n";

// The key lines of a section of the file, in file order.
std::vector<std::string> section_lines(const std::filesystem::path& file, const std::string& name) {
  // If the file cannot be opened, the first getline fails and the result is empty. Later tests
  // read an empty result as "no such section".
  std::ifstream in(file);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Any line that starts with '[' ends the current section. The match is exact and
    // case-sensitive: "[Loja]" matches "Loja" but "[loja]" does not. Key lines before the first
    // header are never collected.
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + name + "]";
    } else if (inside && !line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Types name into the profile box over what it holds.
void type_profile(TConexaoForm& form, const char* name) {
  // Focus comes first, so the keys reach the box as an operator's would and a later Tab press
  // leaves this box. selectAll makes the typed name replace the old text instead of adding to it.
  form.cxcbConnections->setFocus();
  form.cxcbConnections->lineEdit()->selectAll();
  QTest::keyClicks(form.cxcbConnections->lineEdit(), name);
}

// Goes to field, as a click into it does, and types text over what it holds.
void type_field(QLineEdit* field, const char* text) {
  // Without selectAll, the text would be appended to the field's current value, such as a host
  // already loaded from the profile.
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
}

class ConexaoFormTest : public ::testing::Test {
 protected:
  // Profiles "Loja" (on the fixture server, its two databases ready, with keys of the Registro
  // server that the editor does not show) and "Matriz"; "loja" is the selected profile.
  ConexaoFormTest() {
    // Both names must be set before set_updating and TestProfile run below, because both read
    // them.
    data_ = databases_.name("dados");
    control_ = databases_.name("controle");
    // Creates the version table with atualizar 0, so the starting profile is not "being updated"
    // for a Testar click.
    set_updating("0");
    profile_ = std::make_unique<testing::TestProfile>(folder_.path(), reporter_, data_, control_,
                                                      "Registro=1\nRegistroServidor=10.9.9.9\n");
    // Appended after TestProfile has written the file, so "Matriz" is the second section and the
    // list shows "Loja" at index 0 and "Matriz" at index 1.
    std::ofstream(ini(), std::ios::app) << kMatriz;
    // Lower case on purpose: the editor must still pick "Loja" from it.
    Config->Usuario().SetConexaoSelecionada("loja");
  }
  // Releases the shared connection module after each test, so a module left by one test's Testar
  // is not seen by the next.
  ~ConexaoFormTest() override { ConnectionDM.reset(); }

  std::filesystem::path ini() const { return folder_.path() / "Quelmar.ini"; }
  std::string selected() const { return Config->Usuario().GetConexaoSelecionada(); }
  void set_updating(const char* atualizar) {
    // Drops and rebuilds tbl_versao in the data database with one row. The atualizar value is
    // pasted into the SQL as it stands, so callers pass a numeric literal. "1" leads Testar to the
    // "Servidor em atualização" answer.
    const std::string table = quote_identifier(data_) + ".tbl_versao";
    databases_.root().run("drop table if exists " + table + "; create table " + table +
                          " (versao varchar(20), atualizar int); insert into " + table +
                          " values ('1.2.7.0', " + atualizar + ")");
  }

  // The editor, shown and active, so that the keyboard and the focus work as for an operator.
  std::unique_ptr<TConexaoForm> open() {
    // The caller owns the window. It stays open until the unique_ptr goes out of scope or a test
    // closes it.
    auto form = std::make_unique<TConexaoForm>();
    form->show();
    // Keyboard clicks and the focus moves made by Tab only behave as for an operator in the active
    // window.
    QApplication::setActiveWindow(form.get());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }
  // Members are built in declaration order and destroyed in reverse. profile_ therefore goes
  // before databases_ and folder_, which it was built from.
  testing::ScopedConfigHome home_;
  testing::TempFolder folder_;
  testing::RecordingReporter reporter_;
  testing::TestDatabases databases_;
  std::unique_ptr<testing::TestProfile> profile_;
  // Assigned in the constructor body from databases_, which is declared above them and so already
  // exists.
  std::string data_;
  std::string control_;
};

TEST_F(ConexaoFormTest, EveryControlIsInItsPanelAndTheSelectedProfileIsShown) {
  const std::unique_ptr<TConexaoForm> form = open();
  EXPECT_EQ(form->windowTitle(), "Conexão");
  // The three panels below stack to this height: 95 + 339 + 47 = 481.
  EXPECT_EQ(form->size(), QSize(306, 481));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window is not resizable";
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool)) << "a tool window's border";
  // QRect::center uses integer division, so an odd size can leave the two centres one pixel apart.
  EXPECT_LE(
      (form->geometry().center() - form->screen()->availableGeometry().center()).manhattanLength(),
      1)
      << "centred on the screen";
  const QFontInfo font(form->font());
  // Either family is accepted, depending on which of the two fonts the machine has.
  EXPECT_TRUE(font.family() == "Arial" || font.family() == "Liberation Sans")
      << font.family().toStdString();
  EXPECT_EQ(font.pixelSize(), 11);

  struct Place {
    const char* name;
    QRect rect;
  };
  // The buttons' rectangles are in the window's coordinates. For example, cxbTestar at y 442 lies
  // 8 pixels below pBotoes' top at 434.
  const Place places[] = {
      {"pConexoes", QRect(0, 0, 306, 95)},    {"pCampos", QRect(0, 95, 306, 339)},
      {"pBotoes", QRect(0, 434, 306, 47)},    {"cxbSalvar", QRect(112, 56, 90, 31)},
      {"cxbRemover", QRect(208, 56, 90, 31)}, {"cxbTestar", QRect(8, 442, 113, 31)},
      {"cxbOK", QRect(208, 442, 90, 31)},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    EXPECT_EQ(placed(child(*form, place.name), *form), place.rect);
  }
  // Inside each bordered panel, every control lies within the border and clear of the others.
  for (const char* panel : {"pConexoes", "pCampos", "pBotoes"}) {
    auto* frame = child<QFrame>(*form, panel);
    EXPECT_EQ(frame->frameShape(), QFrame::Box) << panel;
    // Direct children only, so a control's own inner widgets, such as a combo box's line edit, are
    // not checked against their parent. contentsRect leaves out the border.
    const QList<QWidget*> controls = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(frame->contentsRect().contains(controls[i]->geometry()))
          << panel << ": " << controls[i]->objectName().toStdString();
      // Starting j at i + 1 checks each pair once and never compares a control with itself.
      for (int j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << panel << ": " << i << " and " << j;
    }
  }
  QStringList captions;
  for (const QLabel* caption : form->findChildren<QLabel*>()) {
    captions << caption->text();
    // Only the heading label is bold. Every other label must not be.
    EXPECT_EQ(caption->font().bold(), caption->text() == "Selecione a conexão");
  }
  // The list is compared in the order findChildren returned the labels, not by their position on
  // screen.
  EXPECT_EQ(captions, QStringList({"Selecione a conexão", "IP ou Nome do servidor",
                                   "Nome do banco de dados", "Nome do banco controle", "Porta"}));
  EXPECT_EQ(form->cxbSalvar->text(), "&Salvar");
  EXPECT_EQ(form->cxbRemover->text(), "&Remover");
  EXPECT_EQ(form->cxbTestar->text(), "&Testar conexão");
  EXPECT_EQ(form->cxbOK->text(), "&OK");

  // The list in file order; "loja" picks "Loja" whatever the letter case.
  ASSERT_EQ(form->cxcbConnections->count(), 2);
  EXPECT_EQ(form->cxcbConnections->itemText(0), "Loja");
  EXPECT_EQ(form->cxcbConnections->itemText(1), "Matriz");
  // Index 0 is chosen from the remembered "loja" even though the case differs.
  EXPECT_EQ(form->cxcbConnections->currentIndex(), 0);
  EXPECT_EQ(form->cxteHostname->text(), "127.0.0.1");
  EXPECT_EQ(form->cxteDatabaseName->text().toStdString(), data_);
  EXPECT_EQ(form->cxteControleDatabaseName->text().toStdString(), control_);
  EXPECT_EQ(form->cxseServerPort->value(), testing::test_server_port());

  // Picking the other profile shows it.
  form->cxcbConnections->setCurrentIndex(1);
  EXPECT_EQ(form->cxteHostname->text(), "10.1.1.1");
  EXPECT_EQ(form->cxteDatabaseName->text(), "matriz");
  EXPECT_EQ(form->cxteControleDatabaseName->text(), "matriz_controle");
  EXPECT_EQ(form->cxseServerPort->value(), 3310);
  // Taken after the switch, so the image shows the "Matriz" values.
  EXPECT_TRUE(testing::save_screenshot(*form, "profile-editor.png"));
}

TEST_F(ConexaoFormTest, WithoutASelectedProfileTheBoxIsEmptyAndTheFieldsAsCreated) {
  // An empty name and a name with no section in the file both leave nothing to select.
  for (const char* remembered : {"", "Removida"}) {
    SCOPED_TRACE(remembered);
    Config->Usuario().SetConexaoSelecionada(remembered);
    // Only constructed, never shown: filling the box and the fields happens in construction.
    const TConexaoForm form;
    EXPECT_EQ(form.cxcbConnections->count(), 2);
    EXPECT_EQ(form.cxcbConnections->currentIndex(), -1);
    EXPECT_EQ(form.cxcbConnections->currentText(), "");
    EXPECT_EQ(form.cxteHostname->text(), "");
    EXPECT_EQ(form.cxteDatabaseName->text(), "");
    // 3306 is the spin box's value as created, not read from any section. Compare the 0 shown for
    // a typed new name below.
    EXPECT_EQ(form.cxseServerPort->value(), 3306);
  }
}

TEST_F(ConexaoFormTest, ANewNameShowsPortZeroAndSalvarWritesTheSixKeys) {
  const std::unique_ptr<TConexaoForm> form = open();
  type_profile(*form, "Filial S");
  // Inserted straight into the line edit rather than clicked as a key. The name becomes "Filial
  // Sé", and the file must hold it with its accent.
  form->cxcbConnections->lineEdit()->insert(QStringLiteral("é"));
  EXPECT_EQ(form->cxteHostname->text(), "");
  EXPECT_EQ(form->cxteDatabaseName->text(), "");
  EXPECT_EQ(form->cxteControleDatabaseName->text(), "");
  EXPECT_EQ(form->cxseServerPort->value(), 0) << "a name without a section has port 0";

  type_field(form->cxteHostname, "10.0.0.5");
  type_field(form->cxteDatabaseName, "dados_filial");
  type_field(form->cxteControleDatabaseName, "controle_filial");
  // Set directly, because a spin box ignores key clicks unless it has focus.
  form->cxseServerPort->setValue(3307);
  QTest::mouseClick(form->cxbSalvar, Qt::LeftButton);
  EXPECT_EQ(section_lines(ini(), "Filial Sé"),
            std::vector<std::string>({"Servidor=10.0.0.5", "ControleServidor=10.0.0.5",
                                      "Alias=dados_filial", "ControleAlias=controle_filial",
                                      "Porta=3307", "ControlePorta=3307"}));
  // A new profile is added after the existing ones.
  EXPECT_EQ(Config->Sistema().ConnectionNameList(),
            std::vector<std::string>({"Loja", "Matriz", "Filial Sé"}));

  // Saving an existing profile changes its six keys and keeps every other one.
  type_profile(*form, "Loja");
  type_field(form->cxteHostname, "localhost");
  QTest::mouseClick(form->cxbSalvar, Qt::LeftButton);
  const std::vector<std::string> loja = section_lines(ini(), "Loja");
  EXPECT_NE(std::find(loja.begin(), loja.end(), "Servidor=localhost"), loja.end());
  EXPECT_NE(std::find(loja.begin(), loja.end(), "ControleServidor=localhost"), loja.end());
  EXPECT_NE(std::find(loja.begin(), loja.end(), "RegistroServidor=10.9.9.9"), loja.end());
  EXPECT_NE(std::find(loja.begin(), loja.end(), "Registro=1"), loja.end());
  // Eight lines: the six keys Salvar writes plus Registro and RegistroServidor from the fixture.
  // If Salvar rewrote the whole section, there would be only six.
  EXPECT_EQ(loja.size(), 8U);
}

// A name the file cannot hold as a section would break Quelmar.ini for every program that
// reads it: the save is refused with the reason and nothing is written or tested.
TEST_F(ConexaoFormTest, ANameTheFileCannotHoldIsRefusedWithTheReason) {
  const std::unique_ptr<TConexaoForm> form = open();
  // The first name has a ']' that would end a section header in the middle of the name. The second
  // is nothing but spaces.
  for (const char* name : {"Loja]Centro", "   "}) {
    // Both buttons are tried, since Testar saves before it connects and so must refuse the same
    // names.
    for (QPushButton* pushed : {form->cxbSalvar, form->cxbTestar}) {
      SCOPED_TRACE(std::string(name) + " " + pushed->objectName().toStdString());
      type_profile(*form, name);
      // Read again before each click, so each iteration compares only what that click did.
      const std::string before = testing::read_whole_file(ini());
      // Set up before the click: the click returns only after the modal box it opens has been
      // answered.
      testing::ModalAnswerer answerer;
      QTest::mouseClick(pushed, Qt::LeftButton);
      ASSERT_EQ(answerer.seen.size(), 1U);
      EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
      // rfind with position 0 tests that the message starts with this text. Whatever comes after
      // it is free.
      EXPECT_EQ(answerer.seen[0].text.rfind("Unable to write to " + ini().string(), 0), 0U)
          << answerer.seen[0].text;
      EXPECT_EQ(testing::read_whole_file(ini()), before);
      // The refusal happens before any connection is opened.
      EXPECT_FALSE(TConnectionDM::GetActive());
    }
  }
}

TEST_F(ConexaoFormTest, RemoverAsksAndRemovesOnlyOnYes) {
  const std::unique_ptr<TConexaoForm> form = open();
  {
    // This first question is answered "Não".
    testing::ModalAnswerer answerer(QStringLiteral("Não"));
    QTest::mouseClick(form->cxbRemover, Qt::LeftButton);
    ASSERT_EQ(answerer.seen.size(), 1U);
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[0].title, "Excluir");
    EXPECT_EQ(answerer.seen[0].text, "Deseja excluir a conexão?");
    EXPECT_EQ(answerer.seen[0].buttons, std::vector<std::string>({"Sim", "Não"}));
  }
  // Still all eight lines.
  EXPECT_EQ(section_lines(ini(), "Loja").size(), 8U) << "No keeps the profile";
  EXPECT_EQ(form->cxcbConnections->count(), 2);
  // The list is reloaded after the question even when nothing was removed, and "Loja" is chosen
  // again.
  EXPECT_EQ(form->cxcbConnections->currentText(), "Loja") << "the list was loaded again";

  {
    // Asked a second time with "Loja" still in the box, and answered "Sim".
    testing::ModalAnswerer answerer(QStringLiteral("Sim"));
    QTest::mouseClick(form->cxbRemover, Qt::LeftButton);
    EXPECT_EQ(answerer.seen.size(), 1U);
  }
  EXPECT_TRUE(section_lines(ini(), "Loja").empty());
  EXPECT_EQ(Config->Sistema().ConnectionNameList(), std::vector<std::string>({"Matriz"}));
  // Removing a profile does not clear the remembered selection.
  EXPECT_EQ(selected(), "loja") << "the removed name stays selected";
  EXPECT_EQ(form->cxcbConnections->count(), 1);
  // Blank for the same reason as a remembered "Removida" in the test above: the name no longer
  // matches any section.
  EXPECT_EQ(form->cxcbConnections->currentText(), "");

  // A blank box asks nothing.
  testing::ModalAnswerer answerer(QStringLiteral("Sim"));
  QTest::mouseClick(form->cxbRemover, Qt::LeftButton);
  EXPECT_TRUE(answerer.seen.empty());
  EXPECT_EQ(Config->Sistema().ConnectionNameList(), std::vector<std::string>({"Matriz"}));
}

TEST_F(ConexaoFormTest, LeavingTheBoxSelectsOnlyASavedProfile) {
  const std::unique_ptr<TConexaoForm> form = open();
  type_profile(*form, "matriz");
  // The remembered selection changes only when focus leaves the box.
  EXPECT_EQ(selected(), "loja") << "typing alone selects nothing";
  QTest::keyClick(form->cxcbConnections, Qt::Key_Tab);
  // Stored as typed, in lower case, not as the list spells it.
  EXPECT_EQ(selected(), "matriz");
  // The fields follow the typed name, matched to "Matriz" whatever the letter case.
  EXPECT_EQ(form->cxteHostname->text(), "10.1.1.1");

  type_profile(*form, "Desconhecida");
  QTest::keyClick(form->cxcbConnections, Qt::Key_Tab);
  // Leaving with a name that has no section clears the remembered selection.
  EXPECT_EQ(selected(), "") << "an unknown name selects no profile";
  EXPECT_EQ(form->cxcbConnections->currentText(), "Desconhecida") << "the text is accepted";
  // Leaving the box only selects. It never saves.
  EXPECT_TRUE(section_lines(ini(), "Desconhecida").empty()) << "nothing is written for it";

  // Leaving the box again without a change keeps what was typed into the fields.
  type_field(form->cxteHostname, "10.2.2.2");
  form->cxcbConnections->setFocus();
  QTest::keyClick(form->cxcbConnections, Qt::Key_Tab);
  // With the box text unchanged, leaving it again does not reload the fields over what was typed.
  EXPECT_EQ(form->cxteHostname->text(), "10.2.2.2");
}

TEST_F(ConexaoFormTest, OkAndEscSelectTheTypedNameTheCloseBoxDoesNot) {
  struct Case {
    const char* remembered;
    const char* typed;  // null: the box as opened
    std::function<void(TConexaoForm&)> close;
    const char* selected;
  };
  // Each closer runs while the window is shown, so a modal box or a key click goes through the
  // real window.
  const auto ok = [](TConexaoForm& form) { QTest::mouseClick(form.cxbOK, Qt::LeftButton); };
  const auto esc = [](TConexaoForm&) {
    // Escape is sent to the widget that has focus, where a real key press would arrive.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  };
  // close() takes the same path as the title bar's close box.
  const auto close_box = [](TConexaoForm& form) { form.close(); };
  const Case cases[] = {
      {"loja", "Nova", ok, "Nova"},  // whether or not such a profile exists
      {"loja", "Matriz", esc, "Matriz"},
      {"Removida", nullptr, ok, "Removida"},  // a blank box changes nothing
      {"loja", "Matriz", close_box, "loja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed ? c.typed : "(blank)") + " " + c.selected);
    // Set before open(), because the window reads the remembered name when it is built.
    Config->Usuario().SetConexaoSelecionada(c.remembered);
    const std::unique_ptr<TConexaoForm> form = open();
    if (c.typed != nullptr) type_profile(*form, c.typed);
    c.close(*form);
    // Hidden whichever way it was closed.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(selected(), c.selected);
  }
}

TEST_F(ConexaoFormTest, TestarSavesFirstThenShowsWhatTheModuleFound) {
  struct Case {
    const char* name;
    std::function<void(TConexaoForm&)> change;
    std::string answer;
  };
  const Case cases[] = {
      {"the profile as it is", [](TConexaoForm&) {}, "Conectado"},
      {"a wrong host", [](TConexaoForm& form) { type_field(form.cxteHostname, "127.0.0.9"); },
       "Erro na conexão\nNão existe os bancos de dados ou o servidor está desligado"},
      {"the database being updated", [this](TConexaoForm&) { set_updating("1"); },
       "Erro na conexão\nServidor em atualização. Aguarde o término para entrar no sistema."},
      {"a new profile, the box left before it was saved",
       [this](TConexaoForm& form) {
         type_profile(form, "Caixa 2");
         QTest::keyClick(form.cxcbConnections, Qt::Key_Tab);
         type_field(form.cxteHostname, "127.0.0.1");
         type_field(form.cxteDatabaseName, data_.c_str());
         type_field(form.cxteControleDatabaseName, control_.c_str());
         form.cxseServerPort->setValue(testing::test_server_port());
       },
       "Conectado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset each round, because the third case leaves the flag at 1.
    set_updating("0");
    Config->Conexao().SetServidor(testing::kProfile, "127.0.0.1");
    Config->Conexao().SetControleServidor(testing::kProfile, "127.0.0.1");
    const std::unique_ptr<TConexaoForm> form = open();
    c.change(*form);
    // Read before the click, so the comparison below checks that Testar saved exactly what the
    // screen showed.
    const std::string host = form->cxteHostname->text().toStdString();
    const std::string profile = form->cxcbConnections->currentText().toStdString();

    testing::ModalAnswerer answerer;
    QTest::mouseClick(form->cxbTestar, Qt::LeftButton);
    ASSERT_EQ(answerer.seen.size(), 1U);
    EXPECT_EQ(answerer.seen[0].text, c.answer);
    // Success and failure use the same Question icon with a single OK button.
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(answerer.seen[0].buttons, std::vector<std::string>({"OK"}));
    EXPECT_EQ(Config->Conexao().GetServidor(profile), host) << "saved before the test";
    EXPECT_EQ(selected(), profile) << "the profile tested is the one on the screen";
    // The module is switched off again after the test, whatever the answer.
    EXPECT_FALSE(TConnectionDM::GetActive()) << "the module is off again";
  }
}

TEST_F(ConexaoFormTest, TestarAgainstAServerThatDoesNotAnswerKeepsTheWindowAlive) {
  testing::SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  const std::unique_ptr<TConexaoForm> form = open();
  form->cxseServerPort->setValue(silent.port());

  // While the test waits for the server, the window's own timers still fire, its buttons are
  // disabled, and it cannot be closed; then the server goes away and the test ends.
  int ticks_while_testing = 0;
  bool closed_while_testing = false;
  QTimer watcher;
  // Each tick is counted only while Testar is disabled, which marks the connection test as
  // running. The first such tick tries to close the window, and the tenth, about 450 ms later at
  // 50 ms per tick, stops the server.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (form->cxbTestar->isEnabled()) return;
    // close() returns false when the window refuses to close.
    if (++ticks_while_testing == 1) closed_while_testing = form->close();
    if (ticks_while_testing == 10) silent.stop();
  });
  // Started before the click, because the click returns only when the connection test and its
  // message box are over.
  watcher.start(50);
  testing::ModalAnswerer answerer;
  QTest::mouseClick(form->cxbTestar, Qt::LeftButton);
  watcher.stop();

  // The wait ends only after the tenth tick stopped the server. Fewer ticks mean the timer did not
  // run during the wait.
  EXPECT_GE(ticks_while_testing, 10) << "the window froze during the test";
  EXPECT_FALSE(closed_while_testing);
  ASSERT_EQ(answerer.seen.size(), 1U);
  // Only the first line of the error is fixed. The reason that follows depends on how the
  // connection failed.
  EXPECT_EQ(answerer.seen[0].text.rfind("Erro na conexão\n", 0), 0U) << answerer.seen[0].text;
  EXPECT_TRUE(form->cxbTestar->isEnabled());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(TConnectionDM::GetActive());
}

// The main window's new-profile button, with the profile list it loads again afterwards.
class NewProfileButtonTest : public testing::WindowTest {};

TEST_F(NewProfileButtonTest, OpensTheEditorModallyAndTheListFollowsIt) {
  // One profile, "Loja", and an update server whose port refuses at once, so start-up ends
  // quickly.
  write_settings("[Sistema]\nServer=https://127.0.0.1:1/api/V1/\n[Loja]\nServidor=127.0.0.1\n");
  TMainForm window(program());
  window.engine().FormCreate({program().string()});
  window.show();

  // A new profile, saved and chosen with "&OK", becomes the main window's profile.
  bool modal = false;
  // A zero-delay single shot runs inside the editor's modal loop, because the click below blocks
  // until the editor closes.
  QTimer::singleShot(0, [&] {
    // Checked before anything is typed. If no editor exists, the lambda returns and modal stays
    // false.
    modal = ConexaoForm != nullptr && ConexaoForm->isModal() && ConexaoForm->isVisible();
    if (ConexaoForm == nullptr) return;
    type_profile(*ConexaoForm, "Filial");
    QTest::mouseClick(ConexaoForm->cxbSalvar, Qt::LeftButton);
    QTest::mouseClick(ConexaoForm->cxbOK, Qt::LeftButton);
  });
  QTest::mouseClick(window.cxbNovaConexao, Qt::LeftButton);
  EXPECT_TRUE(modal);
  // The global pointer is reset to null once the editor has closed.
  EXPECT_EQ(ConexaoForm, nullptr) << "freed when closed";
  // "Loja" plus the new "Filial".
  EXPECT_EQ(window.cxcbBancoDados->count(), 2);
  EXPECT_EQ(window.cxcbBancoDados->currentText(), "Filial");
  EXPECT_EQ(window.engine().FConexao, "Filial");

  // The profile removed, the main window shows none and its run has none.
  QTimer::singleShot(0, [&] {
    testing::ModalAnswerer answerer(QStringLiteral("Sim"));
    QTest::mouseClick(ConexaoForm->cxbRemover, Qt::LeftButton);
    ConexaoForm->close();
  });
  QTest::mouseClick(window.cxbNovaConexao, Qt::LeftButton);
  EXPECT_EQ(window.cxcbBancoDados->count(), 1);
  EXPECT_EQ(window.cxcbBancoDados->currentText(), "");
  EXPECT_EQ(window.engine().FConexao, "");
}

TEST_F(NewProfileButtonTest, WithoutASettingsFileItSaysSoAndOpensNothing) {
  TMainForm window(program());
  // Set up before start-up so that any message start-up shows is answered. Those are cleared below
  // so that only the button's message is counted.
  testing::ModalAnswerer answerer;
  window.engine().FormCreate({program().string()});
  window.show();
  answerer.seen.clear();
  bool opened = false;
  // If an editor opened, this would run inside its modal loop and see it.
  QTimer::singleShot(0, [&] { opened = ConexaoForm != nullptr; });
  QTest::mouseClick(window.cxbNovaConexao, Qt::LeftButton);
  // Gives the single shot time to run when no modal loop did.
  QTest::qWait(20);
  EXPECT_FALSE(opened);
  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(answerer.seen[0].text, "O Arquivo de configuração do sistema não foi encontrado");
}

}  // namespace
}  // namespace lumetra
