// Tests of the command line's spellings: where --help, --version and --headless may stand and
// the --option=value forms, and --allow-root in any mode.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Mode = CommandLine::Mode;
using Words = std::vector<std::string>;

// Each case lists the typed words, the expected mode, the words left after normalizing and whether
// --allow-root was taken.
TEST(NormalizeCommandLine, TakesTheSpellingsPeopleType) {
  const struct {
    Words words;
    Mode mode;
    // "--opt=value" becomes two words at the first '=' ("--profile=A=B" gives "--profile", "A=B"),
    // while "--yes=1" stays one word. --headless itself is removed.
    Words normalized;
    // Defaults to false. --allow-root is removed when it stands as an option, but it stays as a
    // word when it is the value of --profile.
    bool allow_root = false;
  } cases[] = {
      {{}, Mode::kWindow, {}},
      {{"-log", "-ib"}, Mode::kWindow, {"-log", "-ib"}},
      {{"--headless", "-log"}, Mode::kHeadless, {"-log"}},
      {{"-log", "--yes", "--headless"}, Mode::kHeadless, {"-log", "--yes"}},
      {{"--headless", "--profile=Loja", "--update=db,nfe"},
       Mode::kHeadless,
       {"--profile", "Loja", "--update", "db,nfe"}},
      {{"--headless", "--profile=A=B"}, Mode::kHeadless, {"--profile", "A=B"}},
      {{"--headless", "--report=/tmp/r=1.json", "--metrics=m.prom"},
       Mode::kHeadless,
       {"--report", "/tmp/r=1.json", "--metrics", "m.prom"}},
      {{"--headless", "--report", "-h"}, Mode::kHeadless, {"--report", "-h"}},
      {{"--headless", "--update=", "-p"}, Mode::kHeadless, {"--update", "", "-p"}},
      {{"--headless", "-log", "--help"}, Mode::kHelp, {"-log"}},
      {{"-h"}, Mode::kHelp, {}},
      {{"-v", "--headless"}, Mode::kVersion, {}},
      {{"--headless", "--version", "-h"}, Mode::kHelp, {}},
      // A value is never an option, however it looks.
      {{"--headless", "--profile", "-v"}, Mode::kHeadless, {"--profile", "-v"}},
      {{"--headless", "--profile", "--help"}, Mode::kHeadless, {"--profile", "--help"}},
      {{"--headless", "--yes=1"}, Mode::kHeadless, {"--yes=1"}},
      {{"--headless", "--profile"}, Mode::kHeadless, {"--profile"}},
      {{"--allow-root", "-log"}, Mode::kWindow, {"-log"}, true},
      {{"--status", "--allow-root"}, Mode::kWindow, {"--status"}, true},
      {{"--headless", "--yes", "--allow-root"}, Mode::kHeadless, {"--yes"}, true},
      {{"--headless", "--profile", "--allow-root"}, Mode::kHeadless, {"--profile", "--allow-root"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The trace shows the case's words, each followed by a space, so a failure names its input.
    for (const std::string& word : c.words) shown += word + " ";
    SCOPED_TRACE(shown);
    const CommandLine line = normalize_command_line(c.words);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.allow_root, c.allow_root);
    // The words are compared only in window and headless modes: the --help case that lists
    // {"-log"} has its words unchecked.
    if (c.mode == Mode::kWindow || c.mode == Mode::kHeadless) {
      EXPECT_EQ(line.words, c.normalized);
    }
  }
}

}  // namespace
}  // namespace lumetra
