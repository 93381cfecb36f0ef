// Tests of the window search against real windows on the fixture's virtual display.
#include "platform/window_search.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/x_window.h"

namespace lumetra {
namespace {

TEST(WindowSearch, FindsAWholeTitleInAnyLetterCase) {
  const std::string display = testing::xvfb_display();
  ASSERT_FALSE(display.empty()) << "the xvfb fixture is not running";
  testing::ScopedEnv env("DISPLAY", display.c_str());
  // A title of this test's own: other tests open windows on the same display meanwhile.
  EXPECT_FALSE(top_level_window_exists("Busca de janelas."));
  {
    testing::XWindow window(display, "Busca de janelas.");
    EXPECT_TRUE(top_level_window_exists("Busca de janelas."));
    EXPECT_TRUE(top_level_window_exists("BUSCA DE JANELAS."));
    EXPECT_FALSE(top_level_window_exists("Busca de janelas"));  // the whole title, not a prefix
    EXPECT_FALSE(top_level_window_exists("Busca de janelas. - Vendas"));
  }
  EXPECT_FALSE(top_level_window_exists("Busca de janelas.")) << "a closed window is gone";
  testing::XWindow toolkit(display, "busca de janelas.", true);
  EXPECT_TRUE(top_level_window_exists("Busca de janelas."));
}

TEST(WindowSearch, FindsNothingWithoutADisplay) {
  const struct {
    const char* display;
    const char* why;
  } cases[] = {{nullptr, "DISPLAY unset"}, {"", "DISPLAY empty"}, {":987", "no such display"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::ScopedEnv env("DISPLAY", c.display);
    EXPECT_FALSE(top_level_window_exists("Quelmar."));
  }
}

}  // namespace
}  // namespace lumetra
