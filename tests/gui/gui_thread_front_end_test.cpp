// gui_thread_front_end_test.cpp: calls made on a worker thread reach the window on the GUI thread
// whole: the question's detail and the transfer rate too, not only what every front end has.
#include "gui/gui_thread_front_end.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/recording_front_end.h"

namespace lumetra {
namespace {

// The window's side: keeps the details and rates it is given, and the thread they came on.
class DetailedWindow : public testing::RecordingFrontEnd {
 public:
  bool confirm_detailed(std::string_view text, std::string_view detail,
                        std::string_view caption) override {
    details.emplace_back(detail);
    on_gui_thread = on_gui_thread && std::this_thread::get_id() == gui_thread;
    return confirm(text, caption);
  }
  void set_transfer_rate(std::string_view text) override {
    rates.emplace_back(text);
    on_gui_thread = on_gui_thread && std::this_thread::get_id() == gui_thread;
  }

  std::vector<std::string> details;
  std::vector<std::string> rates;
  std::thread::id gui_thread = std::this_thread::get_id();
  bool on_gui_thread = true;
};

TEST(GuiThreadFrontEnd, AWorkersQuestionKeepsItsDetailAndTheRateReachesTheWindow) {
  QObject context;
  DetailedWindow window;
  GuiThreadFrontEnd front_end(context, window);

  std::atomic<bool> done{false};
  bool answer = false;
  std::thread worker([&] {
    answer = front_end.confirm_detailed("Banco de dados não existe. Deseja criá-lo?",
                                        "Não existe no servidor db:3306: \"loja\" (dados).", "");
    front_end.set_transfer_rate("2,5 MB/s, faltam 0:36");
    front_end.add_line("fim");
    done = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(done && window.lines.size() == 1) && std::chrono::steady_clock::now() < give_up)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  worker.join();

  EXPECT_TRUE(answer);
  EXPECT_EQ(window.details,
            std::vector<std::string>{"Não existe no servidor db:3306: \"loja\" (dados)."});
  EXPECT_EQ(window.rates, std::vector<std::string>{"2,5 MB/s, faltam 0:36"});
  EXPECT_EQ(window.lines, std::vector<std::string>{"fim"});
  EXPECT_TRUE(window.on_gui_thread);
}

}  // namespace
}  // namespace lumetra
