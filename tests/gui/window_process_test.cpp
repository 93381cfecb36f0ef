// Tests of build/lumetra with its window, as a separate process: without a display, a second
// one in the same folder, and on a virtual display during a slow download and a slow database
// stage, where the window must keep repainting and "&Sair" must stop the run within moments.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "app/sample_installation.h"
#include "config/custom_config.h"
#include "gui/private_display.h"
#include "gui/x_display.h"
#include "platform/folder_lock.h"
#include "platform/window_search.h"
#include "support/background_program.h"
#include "support/recording_reporter.h"
#include "support/update_server.h"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using testing::XRect;

constexpr const char* kTitle = "Lumetra Quelmar";

// Waits up to limit for condition; true when it came.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t count_colour(const std::vector<std::uint32_t>& pixels, std::uint32_t colour) {
  return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour));
}

class WindowProcessTest : public ::testing::Test {
 protected:
  // The program built, copied into folder, which becomes its program folder.
  static std::filesystem::path copy_of_program(const std::filesystem::path& folder) {
    const std::filesystem::path program = folder / "lumetra";
    std::filesystem::copy_file(std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "lumetra",
                               program);
    return program;
  }

  // The program in folder with its libraries and a profile "Loja" whose update server no one
  // answers, so the window opens at once on the start-up's failure.
  static std::filesystem::path installation_without_server(const std::filesystem::path& folder) {
    const std::filesystem::path program = copy_of_program(folder);
    for (const char* library : {"libeay32.dll", "ssleay32.dll"})
      std::ofstream(folder / library) << "placeholder\n";
    std::ofstream(folder / "Quelmar.ini")
        << "[Sistema]\nServer=https://127.0.0.1:1/api/V1/\n[Loja]\nServidor=127.0.0.1\n";
    return program;
  }

  // The operator's last profile, so that a run has one to update.
  static void remember_profile(const testing::SampleInstallation& site) {
    testing::RecordingReporter quiet;
    ASSERT_TRUE(Init_Config(site.folder().string() + "/", false, quiet));
    Config->Usuario().SetConexaoSelecionada("Loja");
    Config.reset();
  }

  // The program's one main window, once it is on the screen at its size; 0 after limit.
  static xcb_window_t main_window_of(testing::XDisplay& x,
                                     const testing::BackgroundProgram& lumetra,
                                     std::chrono::milliseconds limit = 30s) {
    std::vector<xcb_window_t> windows;
    const bool shown = eventually(
        [&] {
          windows = x.windows_titled(kTitle, lumetra.pid());
          return windows.size() == 1 && x.place(windows[0]).width == 873;
        },
        limit);
    return shown ? windows[0] : 0;
  }

  // Answers "Sim" to the question "&Sair" asks during a run, as an operator does from the
  // keyboard: the box is clicked, Tab goes from "Não", its default, to "Sim", and the space bar
  // presses it. False when no box came.
  static bool answer_yes_to_stop(testing::XDisplay& x, const testing::BackgroundProgram& lumetra) {
    std::vector<xcb_window_t> boxes;
    const bool shown = eventually(
        [&] {
          boxes.clear();
          for (const xcb_window_t window : x.windows_titled(kTitle, lumetra.pid()))
            if (x.place(window).width != 873) boxes.push_back(window);
          return boxes.size() == 1;
        },
        10s);
    if (!shown) return false;
    const XRect box = x.place(boxes[0]);
    x.click(box.x + box.width / 2, box.y + 20);
    x.key(23);
    x.key(65);
    return true;
  }

  // How the part of the window at picture looks once painted: the same twice in a row, and
  // mostly not black. Empty when it never settles.
  static std::vector<std::uint32_t> painted_part(testing::XDisplay& x, xcb_window_t window,
                                                 const XRect& picture) {
    std::vector<std::uint32_t> painted;
    const bool settled = eventually(
        [&] {
          const std::vector<std::uint32_t> now = x.pixels(window, picture);
          const bool steady = !now.empty() && now == painted;
          painted = now;
          return steady && count_colour(now, 0) < now.size() / 2;
        },
        10s);
    return settled ? painted : std::vector<std::uint32_t>();
  }

  // The program's environment: Qt's usual platform, a distribution site that refuses at once.
  testing::ScopedEnv platform_{"QT_QPA_PLATFORM", nullptr};
  testing::ScopedEnv dist_{"LUMETRA_DIST_URL", "https://127.0.0.1:1/"};
  testing::ScopedEnv no_page_pause_{"LUMETRA_PAGE_PAUSE_MS", "0"};
  testing::ScopedConfigHome home_;
  testing::TempFolder capture_;
};

TEST_F(WindowProcessTest, WithoutADisplayItSaysHowToRunHeadless) {
  testing::ScopedEnv no_display("DISPLAY", nullptr);
  testing::TempFolder folder;
  const std::filesystem::path program = copy_of_program(folder.path());
  const testing::ProgramRun run = testing::run_program({program.string(), "-log"}, capture_.path());
  EXPECT_EQ(run.exit_status, 64);
  EXPECT_NE(run.err.find("nenhuma tela para abrir a janela"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("lumetra --headless"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "logs")) << "start-up did not run";
}

TEST_F(WindowProcessTest, ASecondProgramInTheSameFolderShowsAnErrorAndEnds) {
  testing::PrivateDisplay display;
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::TempFolder folder;
  const std::filesystem::path program = copy_of_program(folder.path());
  Result<FolderLock> first = FolderLock::acquire(folder.path());
  ASSERT_TRUE(first.ok()) << first.failure().message;

  testing::XDisplay x(display.name());
  testing::BackgroundProgram second({program.string()}, capture_.path());
  std::vector<xcb_window_t> shown;
  ASSERT_TRUE(
      eventually([&] { return !(shown = x.windows_titled(kTitle, second.pid())).empty(); }, 20s))
      << second.err();
  ASSERT_EQ(shown.size(), 1u);
  const XRect box = x.place(shown[0]);
  EXPECT_FALSE(box.width == 873 && box.height == 300) << "an error box, not the main window";
  EXPECT_TRUE(second.running()) << "the box waits for the operator";
  x.request_close(shown[0]);  // as a window manager's close button does
  EXPECT_EQ(second.exit_status(20s), 2) << second.err();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Quelmar.ini")) << "start-up did not run";
}

TEST_F(WindowProcessTest, TheNewProfileButtonOpensTheEditorOverTheMainWindow) {
  testing::PrivateDisplay display;
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::TempFolder folder;
  const std::filesystem::path program = installation_without_server(folder.path());

  testing::XDisplay x(display.name());
  testing::BackgroundProgram lumetra({program.string()}, capture_.path());
  const xcb_window_t window = main_window_of(x, lumetra);
  ASSERT_NE(window, 0U) << lumetra.err();
  const XRect main = x.place(window);

  x.click(main.x + 404 + 15, main.y + 10 + 14);  // the new-profile button
  std::vector<xcb_window_t> editors;
  ASSERT_TRUE(eventually(
      [&] { return (editors = x.windows_titled("Conexão", lumetra.pid())).size() == 1; }, 10s))
      << lumetra.err();
  const XRect editor = x.place(editors[0]);
  EXPECT_EQ(editor.width, 306);
  EXPECT_EQ(editor.height, 481);

  x.click(editor.x + 208 + 45, editor.y + 442 + 15);  // "&OK"
  EXPECT_TRUE(eventually([&] { return x.windows_titled("Conexão", lumetra.pid()).empty(); }, 10s));
  EXPECT_TRUE(lumetra.running());
  x.request_close(window);
  EXPECT_EQ(lumetra.exit_status(20s), 0) << lumetra.err();
}

TEST_F(WindowProcessTest, AnIdleWindowStopsNeitherTheStatusNorAHeadlessRun) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::SampleInstallation site(server->api(), server->ca_file);
  remember_profile(site);
  testing::PrivateDisplay display;
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::XDisplay x(display.name());
  testing::BackgroundProgram lumetra({site.program().string()}, capture_.path());
  const xcb_window_t window = main_window_of(x, lumetra);
  ASSERT_NE(window, 0U) << lumetra.err();

  const testing::ProgramRun status = site.run({"--status", "--profile", "Loja"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_NE(status.out.find("Janela do Lumetra aberta nesta estação, sem atualização em "
                            "andamento (não impede as execuções)\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("Nenhuma estação atualizando agora\n"), std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("Atualização em andamento nesta estação"), std::string::npos)
      << status.out;

  const testing::ProgramRun run =
      site.run({"--headless", "--profile", "Loja", "--update", "db", "-ib"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(site.data_version(), "1.2.8.0");

  EXPECT_TRUE(lumetra.running());
  x.request_close(window);
  EXPECT_EQ(lumetra.exit_status(20s), 0) << lumetra.err();
  const testing::ProgramRun closed = site.run({"--status", "--profile", "Loja", "--json"});
  EXPECT_NE(closed.out.find("\"janela_aberta\": false"), std::string::npos) << closed.out;
}

TEST_F(WindowProcessTest, OnAScreenOf800By600TheWholeWindowFits) {
  testing::PrivateDisplay display("800x600");
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::TempFolder folder;
  const std::filesystem::path program = installation_without_server(folder.path());

  testing::XDisplay x(display.name());
  testing::BackgroundProgram lumetra({program.string()}, capture_.path());
  std::vector<xcb_window_t> windows;
  XRect place;
  ASSERT_TRUE(eventually(
      [&] {
        windows = x.windows_titled(kTitle, lumetra.pid());
        if (windows.size() != 1) return false;
        place = x.place(windows[0]);
        return place.height == 300;
      },
      30s))
      << lumetra.err();
  EXPECT_GE(place.x, 0);
  EXPECT_LE(place.x + place.width, 800);
  EXPECT_LE(place.y + place.height, 600);
  EXPECT_EQ(place.width, 784);

  // The window as it shows on that screen, for people to look at.
  const std::vector<std::uint32_t> shown = painted_part(x, windows[0], {0, 0, place.width, 300});
  ASSERT_FALSE(shown.empty());
  QImage picture(place.width, 300, QImage::Format_RGB32);
  for (int row = 0; row < 300; ++row)
    for (int column = 0; column < place.width; ++column)
      picture.setPixel(column, row,
                       shown[static_cast<std::size_t>(row * place.width + column)] | 0xFF000000u);
  const std::filesystem::path shots =
      std::filesystem::path(std::getenv("LUMETRA_BUILD_DIR")) / "screenshots";
  std::filesystem::create_directories(shots);
  EXPECT_TRUE(picture.save(QString::fromStdString((shots / "window-800x600.png").string())));

  x.request_close(windows[0]);
  EXPECT_EQ(lumetra.exit_status(20s), 0) << lumetra.err();
}

// The share of the partial bar that is filled, read from the screen: its fill is teal to navy,
// its empty part a light grey.
double partial_bar_fill(testing::XDisplay& x, xcb_window_t window) {
  const XRect row{440 + 4, 279 + 10, 433 - 8, 1};
  const std::vector<std::uint32_t> pixels = x.pixels(window, row);
  if (pixels.empty()) return -1;
  const auto filled = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t pixel) {
    const unsigned red = pixel >> 16 & 0xFF;
    const unsigned blue = pixel & 0xFF;
    return red < 80 && blue > 100;
  });
  return static_cast<double>(filled) / static_cast<double>(pixels.size());
}

TEST_F(WindowProcessTest, TheWindowRepaintsDuringASlowDownloadAndSairStopsTheRun) {
  // An essential file of 4 MiB, sent at about 320 KiB/s: the run's first download takes a while.
  testing::OwnPublication own;
  std::string big(4 << 20, '\0');
  std::mt19937 random(13);
  for (char& byte : big) byte = static_cast<char>(random());
  for (const char* edition : {"32", "64"})
    testing::publish(own.root(), std::string("arquivos/essenciais/") + edition + "/zz-grande.dll",
                     big);
  testing::SampleInstallation site(own.server.origin() + "/fault/slow/api/V1/",
                                   own.server.ca_file());
  remember_profile(site);

  testing::PrivateDisplay display;
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::XDisplay x(display.name());
  testing::BackgroundProgram lumetra({site.program().string(), "-log"}, capture_.path());
  const xcb_window_t window = main_window_of(x, lumetra);
  ASSERT_NE(window, 0U) << lumetra.err();
  EXPECT_TRUE(eventually([] { return top_level_window_exists(kTitle); }, 5s));
  const XRect place = x.place(window);
  EXPECT_EQ(place.height, 300);

  // A part of the picture on the left, which never changes: once painted, this is how it looks.
  const XRect picture{10, 190, 150, 60};
  const std::vector<std::uint32_t> painted = painted_part(x, window, picture);
  ASSERT_FALSE(painted.empty());

  x.click(place.x + 205 + 37, place.y + 266 + 12);  // "&Atualizar"
  double fill = 0;
  ASSERT_TRUE(eventually(
      [&] {
        fill = partial_bar_fill(x, window);
        return fill > 0.03 && fill < 0.5;
      },
      30s))
      << "the partial bar did not move; last fill " << fill << "\n"
      << own.server.requests();

  // A window laid over the picture and taken away again leaves its colour there until the
  // program paints: a stopped program shows it, a working one repaints within moments.
  constexpr std::uint32_t kMagenta = 0xFF00FF;
  const XRect on_screen{place.x + picture.x, place.y + picture.y, picture.width, picture.height};
  const auto lay_over_and_take_away = [&] { x.remove(x.cover(on_screen, kMagenta)); };
  lumetra.signal(SIGSTOP);
  lay_over_and_take_away();
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(count_colour(x.pixels(window, picture), kMagenta), painted.size() / 2)
      << "a stopped program cannot repaint: the check below would prove nothing";
  lumetra.signal(SIGCONT);
  ASSERT_TRUE(eventually([&] { return x.pixels(window, picture) == painted; }, 5s));

  const double before = partial_bar_fill(x, window);
  lay_over_and_take_away();
  EXPECT_TRUE(eventually([&] { return x.pixels(window, picture) == painted; }, 5s))
      << "the window was not repainted during the download";
  EXPECT_TRUE(eventually([&] { return partial_bar_fill(x, window) > before + 0.05; }, 10s))
      << "the partial bar stood still at " << before;
  EXPECT_FALSE(own.server.requests().find("zz-grande.dll") != std::string::npos)
      << "the download was still running";

  // "&Sair" asks the run to stop: the download changes nothing until it is whole, so it is cut
  // short, and the program ends once the run stopped.
  x.click(place.x + 283 + 37, place.y + 266 + 12);
  ASSERT_TRUE(answer_yes_to_stop(x, lumetra));
  EXPECT_EQ(lumetra.exit_status(15s), 0) << lumetra.err();
  const std::string log = site.update_log();
  EXPECT_NE(log.find("Atualização interrompida nos arquivos essenciais."), std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(site.folder() / "zz-grande.dll"));
}

TEST_F(WindowProcessTest, TheWindowRepaintsDuringASlowDatabaseStageAndSairStopsTheRun) {
  const auto server = testing::find_stand_in_server();
  ASSERT_TRUE(server);
  testing::SampleInstallation site(server->api(), server->ca_file);
  remember_profile(site);
  // Each personalization page waits this long first: a database stage that takes its time.
  testing::ScopedEnv page_pause("LUMETRA_PAGE_PAUSE_MS", "8000");

  testing::PrivateDisplay display;
  testing::ScopedEnv on_display("DISPLAY", display.name().c_str());
  testing::XDisplay x(display.name());
  testing::BackgroundProgram lumetra({site.program().string(), "-log", "-ib"}, capture_.path());
  const xcb_window_t window = main_window_of(x, lumetra);
  ASSERT_NE(window, 0U) << lumetra.err();
  const XRect place = x.place(window);
  const XRect picture{10, 190, 150, 60};
  const std::vector<std::uint32_t> painted = painted_part(x, window, picture);
  ASSERT_FALSE(painted.empty());

  x.click(place.x + 199 + 4 + 7, place.y + 60 + 8);  // "Atualizar base de dados"
  x.click(place.x + 205 + 37, place.y + 266 + 12);   // "&Atualizar"
  ASSERT_TRUE(eventually(
      [&] {
        return site.update_log().find("Atualizando personalização... AGUARDE...") !=
               std::string::npos;
      },
      60s))
      << site.update_log();
  std::this_thread::sleep_for(1s);  // into the first page's pause

  constexpr std::uint32_t kMagenta = 0xFF00FF;
  const XRect on_screen{place.x + picture.x, place.y + picture.y, picture.width, picture.height};
  x.remove(x.cover(on_screen, kMagenta));
  EXPECT_TRUE(eventually([&] { return x.pixels(window, picture) == painted; }, 2s))
      << "the window was not repainted while the database stage waited";

  x.click(place.x + 283 + 37, place.y + 266 + 12);  // "&Sair"
  ASSERT_TRUE(answer_yes_to_stop(x, lumetra));
  EXPECT_EQ(lumetra.exit_status(20s), 0) << lumetra.err();
  const std::string log = site.update_log();
  EXPECT_NE(log.find("Atualização interrompida"), std::string::npos) << log;
  EXPECT_EQ(log.find("Atualização concluída com sucesso."), std::string::npos) << log;
}

}  // namespace
}  // namespace lumetra
