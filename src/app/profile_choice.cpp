// profile_choice.cpp: unknown_profile_line.
#include "app/profile_choice.h"

#include "common/text.h"
#include "config/custom_config.h"

namespace lumetra {

// Returns nothing when no settings were read or the name is found. Otherwise the known names, each
// passed through printable_utf8, are joined by ", ": names A and B give "Conexões existentes: A,
// B.".
std::optional<std::string> unknown_profile_line(const std::string& name) {
  if (!Config || Config->Sistema().FindConnection(name)) return std::nullopt;
  const std::vector<std::string> names = Config->Sistema().ConnectionNameList();
  std::string known;
  for (const std::string& known_name : names)
    known += (known.empty() ? "" : ", ") + printable_utf8(known_name);
  return "A conexão \"" + printable_utf8(name) + "\" não existe em Quelmar.ini. " +
         (names.empty() ? std::string("Nenhuma conexão está cadastrada.")
                        : "Conexões existentes: " + known + ".");
}

}  // namespace lumetra
