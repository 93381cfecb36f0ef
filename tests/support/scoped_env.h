// scoped_env.h: environment settings that last for one test: a variable set (or removed) and
// restored afterwards, the per-user settings folder moved into a temporary folder, and the
// Brazilian Portuguese locale.
#pragma once

#include <stdlib.h>

#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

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

// LC_ALL=pt_BR.UTF-8, the locale scripts/install-deps.sh builds for the tests.
class ScopedBrazilianLocale {
 public:
  ScopedBrazilianLocale() : all_("LC_ALL", "pt_BR.UTF-8") {}

  // False when the system lacks the locale: the test must fail then, not pass in another one.
  static bool installed() {
    try {
      std::locale("pt_BR.UTF-8");
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

 private:
  ScopedEnv all_;
};

}  // namespace lumetra::testing
