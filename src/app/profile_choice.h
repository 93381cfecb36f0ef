// profile_choice.h: the connection profile an operator names on the command line, checked
// before anything runs, so that a typo is told with the names the installation has.
#pragma once

#include <optional>
#include <string>

namespace lumetra {

// The line that refuses name when the settings file, read already, has no profile of that name
// (letter case aside); no value when it has one, or when no settings were read (the run then
// says that no profile is selected).
std::optional<std::string> unknown_profile_line(const std::string& name);

}  // namespace lumetra
