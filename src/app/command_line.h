// command_line.h: the spellings of the command line that people type, brought to the one form
// the front ends parse: --help, -h, --version and -v anywhere; --headless in any position;
// --profile=NAME, --update=LIST, --report=FILE and --metrics=FILE as two words; --allow-root in
// any position and any mode.
#pragma once

#include <string>
#include <vector>

namespace lumetra {

struct CommandLine {
  enum class Mode { kWindow, kHeadless, kHelp, kVersion };
  Mode mode = Mode::kWindow;
  // The other words, in their order, without --headless and --allow-root; "--option=value" split
  // in two.
  std::vector<std::string> words;
  // --allow-root was given: run as root even on a program folder another user can write.
  bool allow_root = false;
};

// The words after the program's path. Help wins over version, version over the rest. The value
// of an option that takes one is never taken for an option ("--profile -v" names a profile).
CommandLine normalize_command_line(const std::vector<std::string>& words);

}  // namespace lumetra
