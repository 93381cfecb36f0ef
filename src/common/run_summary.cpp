// run_summary.cpp: the summary's lines, in Portuguese like every other line of the run.
#include "common/run_summary.h"

#include "common/version.h"

namespace lumetra {

// Gives true when published is newer than now; an empty or non-version text on either side gives
// no value instead of an error.
std::optional<bool> database_behind(std::string_view now, std::string_view published) {
  return version_newer(now, published);
}

std::vector<std::string> RunSummary::lines(const std::filesystem::path& update_log) const {
  std::vector<std::string> lines = {"---------- Resumo da atualização ----------"};
  if (version_before.empty())
    lines.push_back("Banco de dados: versão não lida");
  else if (version_after.empty() || version_after == version_before)
    lines.push_back("Banco de dados: versão " + version_before + ", sem mudança");
  else
    lines.push_back("Banco de dados: versão " + version_before + " antes, " + version_after +
                    " depois");
  // The latest known version is checked: the one read after an update if there was one, else the
  // first read.
  const std::string& now = version_after.empty() ? version_before : version_after;
  // An unknown comparison prints no warning.
  if (database_behind(now, published).value_or(false))
    lines.push_back("Banco de dados atrás da versão publicada " + published +
                    ": atualize-o marcando a caixa do banco de dados (--update db)");
  // With zero stages there is still one line, so the summary says that nothing ran.
  if (stages.empty()) lines.push_back("Nenhuma etapa foi executada");
  for (const Stage& stage : stages)
    lines.push_back("Etapa \"" + stage.name + "\": " + (stage.succeeded ? "concluída" : "falhou"));
  // A completed backup wins over backup_failed when both are set.
  if (!backup_folder.empty())
    lines.push_back("Backup: " + backup_folder.string());
  else if (backup_failed)
    lines.push_back("Backup: não concluído; nenhum backup foi feito nesta execução");
  else
    lines.push_back("Backup: nenhum nesta execução");
  lines.push_back(update_log.empty() ? "Log de atualização: não gravado (use -log)"
                                     : "Log de atualização: " + update_log.string());
  return lines;
}

}  // namespace lumetra
