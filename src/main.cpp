// main.cpp: the program's entry; chooses the front end from the command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/headless.h"
#include "app/operator_commands.h"
#include "app/root_refusal.h"
#include "app/self_update.h"
#include "common/program_file.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "gui/window_front_end.h"
#include "platform/file_version.h"

namespace {

constexpr const char* kUsage =
    "Uso: lumetra --headless [--profile NOME] [--update LISTA] [--yes] [--report ARQUIVO]\n"
    "                        [--metrics ARQUIVO] [SWITCH ...]\n"
    "     lumetra [SWITCH ...]\n"
    "     lumetra --status [--profile NOME] [--json]\n"
    "     lumetra --plan [--profile NOME] [--update LISTA] [--json] [SWITCH ...]\n"
    "     lumetra --restore BACKUP [--profile NOME] [--yes] [--files] [-iu] [-ib] [-db]\n"
    "     lumetra --version (ou -v)\n"
    "     lumetra --help (ou -h)\n"
    "\n"
    "  (sem opção)       abre a janela principal (precisa de uma tela)\n"
    "  --headless        faz a inicialização e uma atualização sem janelas; as linhas de\n"
    "                    status vão para a saída padrão, os textos de diálogo para a saída\n"
    "                    de erros (--help e --version em qualquer posição; --headless também)\n"
    "  --profile NOME    o perfil de conexão a atualizar (padrão: o último escolhido)\n"
    "  --update LISTA    as caixas a marcar: db,program,pdv,nfe,nfse separados por vírgula,\n"
    "                    auto (as que a inicialização marca, como em db,auto) ou none, em\n"
    "                    maiúsculas ou minúsculas (padrão: as que a inicialização marca);\n"
    "                    também --profile=NOME, --update=LISTA, --report=ARQUIVO e\n"
    "                    --metrics=ARQUIVO\n"
    "  --yes             responde Sim a toda confirmação (padrão: Não)\n"
    "  --report ARQUIVO  ao fim da atualização, grava o que ela fez em ARQUIVO, em JSON\n"
    "  --metrics ARQUIVO ao fim da atualização, grava seus números em ARQUIVO, no formato de\n"
    "                    texto do Prometheus\n"
    "  --status          onde a instalação está: bancos de dados, indicador e trava da\n"
    "                    atualização, versão interrompida, programas, última execução, backup\n"
    "                    mais recente\n"
    "  --plan            o que uma atualização faria, sem mudar nada\n"
    "  --restore         restaura BACKUP (uma pasta de backup, ou latest) nos dois bancos de\n"
    "                    dados, depois de copiá-los como estão numa nova pasta de backup; com\n"
    "                    --files, também os arquivos do programa que ele copiou; recusado com\n"
    "                    o Quelmar aberto ou outra estação conectada (-iu: restaura assim mesmo;\n"
    "                    -ib: sem a cópia antes; -db: um servidor de banco hospedado)\n"
    "  --json            o status ou o plano como um documento JSON\n"
    "  --allow-root      em qualquer forma: roda como root mesmo que outro usuário possa\n"
    "                    alterar a pasta do programa (sem ela, a execução é recusada); um\n"
    "                    programa que outro usuário possa alterar nunca é iniciado\n"
    "  SWITCH            -ib (sem backup), -p (só personalização), -iu (ignora usuários\n"
    "                    conectados), -log (grava logs/logatu_aaaammdd.txt), -db (aceita\n"
    "                    bancos hospedados); também escritos com /\n"
    "\n"
    "A inicialização nunca marca a caixa do banco de dados: para atualizá-lo, marque-a na\n"
    "janela, ou use --update db (ou uma lista que contenha db).\n"
    "\n"
    "Código de saída: 0 sucesso, 1 a atualização falhou, 2 recusada antes de começar, 3 o\n"
    "programa se substituiu (rode de novo), 64 erro de uso, 130 e 143 parada por SIGINT ou\n"
    "SIGTERM num ponto seguro (rode de novo para continuar). --plan: 0 nada mudaria, 10 a\n"
    "atualização mudaria algo, 1 o plano não pôde ser feito, 2 a atualização seria recusada.\n"
    "--restore: 0 restaurado, 1 não restaurado (ou não tudo), 2 recusado, nada mudou.\n";

int print_version(const std::string& program_path) {
  const auto version = lumetra::read_file_version(program_path);
  if (!version.ok() || !version.value()) {
    std::fprintf(stderr, "lumetra: nenhuma versão de arquivo em %s\n", program_path.c_str());
    return 1;
  }
  std::printf("%s\n", version.value()->text().c_str());
  return 0;
}

// The mistake and where to look, not the whole usage: the line that names it stays in sight.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "lumetra: %s\nAs opções estão em: lumetra --help\n", message.c_str());
  return lumetra::kExitUsage;
}

int run(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  std::string program_path = lumetra::executable_path().string();
  if (program_path.empty()) program_path = argv[0];

  const lumetra::CommandLine line = lumetra::normalize_command_line(words);
  // Judged before anything of the folder is read or started. --help and --version read nothing
  // but the program itself, and the installer asks for the version.
  const std::optional<std::string> refusal =
      lumetra::root_refusal(std::filesystem::path(program_path).parent_path());
  const bool informative = line.mode == lumetra::CommandLine::Mode::kVersion ||
                           line.mode == lumetra::CommandLine::Mode::kHelp;
  if (refusal && !line.allow_root && !informative) {
    std::fprintf(stderr, "lumetra: %s\n", refusal->c_str());
    return lumetra::kExitRefused;
  }
  // Run again right after it replaced itself, the program may still be the old one: started
  // before the swap script put the new one in place, or just before it did. Not as root from a
  // folder another user can write: the file there may be theirs.
  if (!refusal && (lumetra::executable_replaced() ||
                   lumetra::WaitForPendingSwap(program_path, std::chrono::seconds(10)))) {
    execv(program_path.c_str(), argv);
    std::fprintf(stderr, "lumetra: o novo programa não pôde ser iniciado: %s\n",
                 std::strerror(errno));
  }
  if (line.mode == lumetra::CommandLine::Mode::kVersion) return print_version(program_path);
  if (line.mode == lumetra::CommandLine::Mode::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.mode == lumetra::CommandLine::Mode::kWindow &&
      lumetra::is_operator_command(line.words)) {
    const auto options = lumetra::parse_operator_options(line.words);
    if (!options.ok()) return usage_error(options.failure().message);
    return lumetra::run_operator_command(options.value(), program_path);
  }
  if (line.mode == lumetra::CommandLine::Mode::kWindow) {
    // The window takes the start-up switches only; a word like an option of ours is a mistake.
    for (const std::string& word : line.words)
      if (word.rfind("--", 0) == 0)
        return usage_error("opção desconhecida '" + lumetra::printable_utf8(word) + "'");
    return lumetra::run_window(line.words, program_path);
  }
  const auto options = lumetra::parse_headless_options(line.words);
  if (!options.ok()) return usage_error(options.failure().message);
  return lumetra::run_headless(options.value(), program_path);
}

}  // namespace

int main(int argc, char** argv) {
  // Every front end catches at its own boundaries; this is the last one, so that even an error
  // nobody foresaw ends with its text and the failure status instead of an abort.
  lumetra::install_interrupt_handlers();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumetra: %s\n", e.what());
    return 1;
  }
}
