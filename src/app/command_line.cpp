// command_line.cpp: normalize_command_line.
#include "app/command_line.h"

#include <string_view>

namespace lumetra {
namespace {

// The options of the headless form that take the next word as their value.
bool takes_value(std::string_view word) {
  // Only these four options take a value; any other word, "--help" included, is a single word.
  return word == "--profile" || word == "--update" || word == "--report" || word == "--metrics";
}

}  // namespace

CommandLine normalize_command_line(const std::vector<std::string>& words) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool headless = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t equals = word.find('=');
    // "--profile=Loja" becomes "--profile" and "Loja"; "--other=x" is kept whole, since only a
    // value-taking option is split.
    if (word.rfind("--", 0) == 0 && equals != std::string::npos &&
        takes_value(std::string_view(word).substr(0, equals))) {
      line.words.push_back(word.substr(0, equals));
      line.words.push_back(word.substr(equals + 1));
    } else if (takes_value(word)) {
      line.words.push_back(word);
      // The next word is taken even when it starts with "-", so "--profile -v" names a profile; an
      // option given last keeps no value.
      if (i + 1 < words.size()) line.words.push_back(words[++i]);
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version" || word == "-v") {
      version = true;
    } else if (word == "--headless") {
      headless = true;
    } else if (word == "--allow-root") {
      line.allow_root = true;
    } else {
      line.words.push_back(word);
    }
  }
  // The mode is chosen after the loop, so order does not matter: help, then version, then
  // headless, else the window.
  if (help)
    line.mode = CommandLine::Mode::kHelp;
  else if (version)
    line.mode = CommandLine::Mode::kVersion;
  else if (headless)
    line.mode = CommandLine::Mode::kHeadless;
  return line;
}

}  // namespace lumetra
