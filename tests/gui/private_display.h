// private_display.h: a virtual X display of one test's own, started with the script of the
// "xvfb" fixture. Tests that click and cover windows must not share a screen with tests that
// run at the same time: a box of one would take the clicks of another.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_folder.h"

namespace lumetra::testing {

class PrivateDisplay {
 public:
  // size: the screen's, as "800x600".
  explicit PrivateDisplay(const std::string& size = "1280x800") {
    if (std::system((command("start") + " " + size + " >/dev/null").c_str()) != 0)
      throw std::runtime_error("Xvfb did not start");
    std::ifstream(state_.path() / "display") >> name_;
  }
  ~PrivateDisplay() { (void)std::system((command("stop") + " >/dev/null").c_str()); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string command(const char* action) const {
    return "sh '" LUMETRA_SOURCE_DIR "/tests/support/xvfb-server.sh' " + std::string(action) +
           " '" + state_.path().string() + "'";
  }

  TempFolder state_;
  std::string name_;
};

}  // namespace lumetra::testing
