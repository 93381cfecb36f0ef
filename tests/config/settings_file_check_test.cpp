// Tests of the look at Quelmar.ini for what its settings would read silently as defaults.
#include "config/settings_file_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace lumetra {
namespace {

// settings_file_problems returns one message per fault, each starting with the file name and the
// line number. A sound file gives an empty list.
TEST(SettingsFileProblems, NamesEachFaultWithItsLine) {
  testing::TempFolder folder;
  const std::filesystem::path ini = folder.path() / "Quelmar.ini";
  const std::string name = ini.string();
  // The sound case shows what must pass: CRLF endings, a commented-out header, blanks around the
  // key and the value, and an empty port. The port keys are found in any case, and each message
  // uses the key as written.
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> problems;
  } cases[] = {
      {"sound",
       "[Sistema]\r\nServer=x\r\n; [comentário\r\n[Loja]\r\nPorta = 3306 \r\nControlePorta=\r\n",
       {}},
      {"header without ]",
       "[Sistema]\n[Loja\nServidor=x\n",
       {name + ", linha 2: falta o \"]\" no cabeçalho de seção \"[Loja\""}},
      {"ports that are not numbers",
       "[Loja]\nporta=33o6\nControlePorta = três\nRegistroPorta=1\n",
       {name + ", linha 2: porta \"33o6\" da conexão \"Loja\" não é um número; vale a porta "
               "padrão do servidor",
        name + ", linha 3: ControlePorta \"três\" da conexão \"Loja\" não é um número; vale a "
               "porta padrão do servidor"}},
      {"not text",
       std::string("[Loja]\0\1\2", 9),
       {"Não foi possível ler " + name + " como configurações: não é um arquivo de texto"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Binary mode with truncation writes the bytes exactly as given, including the NUL bytes of
    // the last case.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(settings_file_problems(ini), c.problems);
  }

  // A missing file and a folder at the path each give one message of their own instead of line
  // problems.
  std::filesystem::remove(ini);
  EXPECT_EQ(
      settings_file_problems(ini),
      std::vector<std::string>{"Arquivo de configuração não encontrado: procurado em " + name});
  std::filesystem::create_directory(ini);
  EXPECT_EQ(settings_file_problems(ini),
            std::vector<std::string>{"Não foi possível ler " + name + ": é uma pasta"});
}

}  // namespace
}  // namespace lumetra
