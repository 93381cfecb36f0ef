// scoped_env.h: environment settings that last for one test: a variable set (or removed) and
// restored afterwards, the per-user settings folder moved into a temporary folder, and the
// Brazilian Portuguese locale, built once per test program.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra::testing {

class ScopedEnv {
 public:
  // value nullptr removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME points into a fresh temporary folder, so that the settings store of a test
// never touches the real one in $HOME.
class ScopedConfigHome {
 public:
  ScopedConfigHome() : env_("XDG_CONFIG_HOME", folder_.path().c_str()) {}
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path store_file() const {
    return folder_.path() / "Tarvion" / "Quelmar" / "registry.reg";
  }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

// LC_ALL=pt_BR.UTF-8 from a locale compiled with localedef into a temporary folder (LOCPATH).
// Fails the test when the locale cannot be built.
class ScopedBrazilianLocale {
 public:
  ScopedBrazilianLocale() : locpath_("LOCPATH", folder().c_str()), all_("LC_ALL", "pt_BR.UTF-8") {}

  static bool built() { return std::filesystem::exists(folder() / "pt_BR.UTF-8" / "LC_NUMERIC"); }

 private:
  static const std::filesystem::path& folder() {
    static TempFolder locales;
    static const bool done = [] {
      const ProgramRun run = run_program({"/usr/bin/localedef", "-i", "pt_BR", "-f", "UTF-8",
                                          (locales.path() / "pt_BR.UTF-8").string()},
                                         locales.path());
      return run.exit_status == 0;
    }();
    (void)done;
    return locales.path();
  }

  ScopedEnv locpath_;
  ScopedEnv all_;
};

}  // namespace lumetra::testing
