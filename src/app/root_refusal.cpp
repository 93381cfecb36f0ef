// root_refusal.cpp: root_refusal over the platform's judgement of folders.
#include "app/root_refusal.h"

#include <unistd.h>

#include "platform/trusted_program.h"

namespace lumetra {

// Any effective user other than root gets no value, and so does root when check_trusted_folder
// passes; otherwise the refusal line wraps the check's own failure message.
std::optional<std::string> root_refusal(const std::filesystem::path& program_folder) {
  if (geteuid() != 0) return std::nullopt;
  const Status trusted = check_trusted_folder(program_folder);
  if (trusted.ok()) return std::nullopt;
  return "Execução como root recusada: a pasta do programa " + trusted.failure().message +
         ". Corrija o dono e as permissões ou, para rodar assim mesmo, use --allow-root.";
}

}  // namespace lumetra
