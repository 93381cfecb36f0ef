// settings_file_check.cpp: a line-by-line look at Quelmar.ini, by the same rules the settings
// read it with (blanks around names and values ignored, ";" starting a comment line).
#include "config/settings_file_check.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/error_text.h"
#include "common/text.h"
#include "platform/custom_ini_file.h"

namespace lumetra {
namespace {

// The keys that hold a port; Porta and ControlePorta are the ones every profile has.
constexpr const char* kPortKeys[] = {"porta", "controleporta", "registroporta"};

// A line of only blanks gives an empty string. Stripping "\r" also handles files with CRLF line
// ends.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// Each early return gives one problem. Otherwise every bad line is listed, and an empty result
// means nothing was found.
std::vector<std::string> settings_file_problems(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code error;
  // A failed check only fills error, so it is reported as not found.
  if (!std::filesystem::exists(path, error))
    return {"Arquivo de configuração não encontrado: procurado em " + name};
  if (std::filesystem::is_directory(path, error))
    return {"Não foi possível ler " + name + ": é uma pasta"};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {"Não foi possível ler " + name + ": " + error_cause(errno)};
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  // A NUL byte is taken as the sign of a file that is not text.
  if (text.find('\0') != std::string::npos)
    return {"Não foi possível ler " + name + " como configurações: não é um arquivo de texto"};

  std::vector<std::string> problems;
  std::istringstream lines(text);
  std::string section;
  int number = 0;
  // Numbering counts every line, including blank and comment lines, so reported numbers match an
  // editor.
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string entry = trimmed(line);
    const std::string where = name + ", linha " + std::to_string(number) + ": ";
    // Only a ";" as the first non-blank character starts a comment; one later in a line is part of
    // the value.
    if (entry.empty() || entry[0] == ';') continue;
    if (entry[0] == '[') {
      if (entry.find(']') == std::string::npos)
        problems.push_back(where + "falta o \"]\" no cabeçalho de seção \"" +
                           printable_utf8(entry) + "\"");
      // Without a "]" the find result is npos, and npos - 1 makes substr take the rest of the
      // line, so later keys still get a section name.
      section = trimmed(entry.substr(1, entry.find(']') - 1));
      continue;
    }
    const std::size_t equals = entry.find('=');
    // Lines without "=" are skipped silently.
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(entry.substr(0, equals));
    const std::string value = trimmed(entry.substr(equals + 1));
    // Key names are compared case-insensitively, so "PORTA" is checked too.
    const std::string folded = to_lower_ascii(key);
    const bool port = std::any_of(std::begin(kPortKeys), std::end(kPortKeys),
                                  [&](const char* k) { return folded == k; });
    // An empty port value is not a problem; only non-empty text that parse_integer rejects is
    // reported.
    if (port && !value.empty() && !parse_integer(value))
      problems.push_back(where + key + " \"" + printable_utf8(value) + "\" da conexão \"" +
                         printable_utf8(section) +
                         "\" não é um número; vale a porta padrão do servidor");
  }
  return problems;
}

}  // namespace lumetra
