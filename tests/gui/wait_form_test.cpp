// Tests of the wait window: its height follows the wrapped lines of its message, its place
// follows the main window and the screen, and its hourglass turns.
#include "gui/wait_form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "gui/artwork.h"
#include "gui/screenshot.h"

namespace lumetra {
namespace {

// Its one newline makes two lines, each short enough not to wrap at the label's width, so the
// first test expects 2 lines and a height of max(60, 2 × 21) = 60.
constexpr const char* kStartUpText = "Tarvion Lumetra \nAguarde, conectando ao servidor central...";

class WaitFormTest : public ::testing::Test {
 protected:
  // At x = 100 and 873 wide, the centred 500-pixel wait window is expected at x = 100 + (873 −
  // 500) / 2 = 286.
  void SetUp() override { owner_.setGeometry(100, 120, 873, 300); }
  // Each test shows a wait window, so hiding it here keeps one test's window out of the next.
  void TearDown() override { HideWaitWindow(); }

  QWidget owner_;
};

TEST_F(WaitFormTest, HeightIsTwentyOnePixelsALineAndAtLeastSixty) {
  const std::string many_words = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "atualização ";
    return text;
  }();
  const struct {
    const char* name;
    std::string text;
    // -1 is used where the wrapped count depends on the font, so only a lower bound is checked.
    int lines;  // -1: wrapped, more than four
  } cases[] = {
      {"empty", "", 0},
      {"the start-up text: two short lines", kStartUpText, 2},
      {"three lines", "um\ndois\ntrês", 3},
      {"five lines", "1\n2\n3\n4\n5", 5},
      {"one long line wraps", many_words, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWaitWindow(&owner_, QString::fromStdString(c.text));
    const TWaitForm* wait = current_wait_window();
    ASSERT_NE(wait, nullptr);
    // The count comes from the same wait_line_count call over the label's own text, font and
    // width, so the height check below follows the real wrapping.
    const int lines =
        wait_line_count(wait->label()->text(), wait->label()->font(), wait->label()->width());
    if (c.lines >= 0) {
      EXPECT_EQ(lines, c.lines);
    } else {
      EXPECT_GT(lines, 4);
    }
    EXPECT_EQ(wait->width(), 500);
    // Worked: empty text gives 0 lines and the floor of 60; five lines give 21 × 5 = 105.
    EXPECT_EQ(wait->height(), std::max(60, 21 * lines));
    // The label shows every line of it: its wrapped text fits the height.
    EXPECT_LE(wait->label()->heightForWidth(wait->label()->width()), wait->height() + 2);
  }
}

TEST_F(WaitFormTest, SitsCentredUnderTheMainWindowAboveTheScreenBottom) {
  ShowWaitWindow(&owner_, kStartUpText);
  const TWaitForm* wait = current_wait_window();
  ASSERT_NE(wait, nullptr);
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(wait->geometry().x(), owner_.geometry().x() + (873 - 500) / 2);
  EXPECT_EQ(wait->geometry().y(), wait->screen()->geometry().height() - wait->height() - 100);
  const Qt::WindowFlags flags = wait->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(QFontInfo(wait->label()->font()).pixelSize(), 16);
  EXPECT_TRUE(wait->label()->font().bold());
  EXPECT_TRUE(wait->label()->wordWrap());
}

TEST_F(WaitFormTest, OneWaitWindowAtATime) {
  ShowWaitWindow(&owner_, "primeira");
  // QPointer turns null once the first window is deleted, which is how the replacement is seen.
  const QPointer<TWaitForm> first = current_wait_window();
  ShowWaitWindow(&owner_, "segunda");
  EXPECT_TRUE(first.isNull()) << "the first one was replaced";
  ASSERT_NE(current_wait_window(), nullptr);
  EXPECT_EQ(current_wait_window()->label()->text(), "segunda");
  HideWaitWindow();
  EXPECT_EQ(current_wait_window(), nullptr);
  HideWaitWindow();  // none shown: nothing happens
}

TEST_F(WaitFormTest, TheHourglassTurns) {
  for (int frame = 0; frame < kWaitFrameCount; ++frame)
    EXPECT_EQ(wait_frame(frame).size(), QSize(45, 57));
  // The first and middle frames must differ, or the turning would not show.
  EXPECT_NE(wait_frame(0).toImage(), wait_frame(kWaitFrameCount / 2).toImage());

  ShowWaitWindow(&owner_, kStartUpText);
  TWaitForm* wait = current_wait_window();
  ASSERT_NE(wait, nullptr);
  const QImage before = wait->grab().toImage();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5 * kWaitFrameMilliseconds) QCoreApplication::processEvents();
  EXPECT_GE(wait->WaitAnimation()->frame(), 2);
  EXPECT_NE(wait->grab().toImage(), before);
  // Writing fails when LUMETRA_BUILD_DIR is not set.
  EXPECT_TRUE(testing::save_screenshot(*wait, "wait-window.png"));
}

}  // namespace
}  // namespace lumetra
