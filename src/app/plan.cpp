// plan.cpp: the plan's text and JSON forms.
#include "app/plan.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>

namespace lumetra {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// A negative byte count means nobody named the size (the planners use -1), so it is written as
// unknown rather than as a number; a size of 0 still prints as "0 bytes".
std::string size_text(std::int64_t bytes) {
  if (bytes < 0) return "tamanho desconhecido";
  return std::to_string(bytes) + " bytes";
}

// The leading newline leaves a blank line before each heading. For example, section("PACOTES")
// gives an empty line, then "========== PACOTES ==========", then a newline.
std::string section(const std::string& title) { return "\n========== " + title + " ==========\n"; }

// The length is passed explicitly, so the whole std::string is written, including any embedded NUL
// characters, rather than stopping at the first one.
void write_string(Writer& out, const char* key, const std::string& value) {
  out.Key(key);
  out.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void write_strings(Writer& out, const char* key, const std::vector<std::string>& values) {
  out.Key(key);
  out.StartArray();
  for (const std::string& value : values)
    out.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  out.EndArray();
}

// This mirrors size_text for JSON: a negative size becomes null, so scripts can tell an unknown
// size from a real 0.
void write_size(Writer& out, const char* key, std::int64_t bytes) {
  out.Key(key);
  if (bytes < 0)
    out.Null();
  else
    out.Int64(bytes);
}

// Builds one indented line per version. For example, version 5.2 with 3 initial commands, a list
// of 10 commands holding 25 instructions, and 1 final command gives "  5.2: script inicial 3
// comando(s), lista 10 comando(s) (25 instrução(ões)), script final 1 comando(s)".
std::string version_line(const PlannedVersion& version) {
  std::string line = "  " + version.versao + ": script inicial " + std::to_string(version.inicial) +
                     " comando(s), lista " + std::to_string(version.comandos) + " comando(s) (" +
                     std::to_string(version.comandos_instrucoes) +
                     " instrução(ões)), script final " + std::to_string(version.final) +
                     " comando(s)";
  if (version.utf8mb4) line += "; converte os dois bancos para utf8mb4 antes";
  return line + "\n";
}

// The three cases are tried in order, so current wins over whole. A whole download shows the
// archive size, while a partial fetch shows the count of differing entries and their bytes.
std::string package_line(const PlannedPackage& package) {
  std::string line = package.name + " (" + package.remote + ") em " + package.folder + ": ";
  if (package.current) return line + "atualizado, nada a baixar\n";
  if (package.whole) return line + "baixaria o pacote inteiro, " + size_text(package.size) + "\n";
  return line + "baixaria " + std::to_string(package.entries) + " entrada(s) alterada(s), " +
         size_text(package.bytes) + "\n";
}

}  // namespace

// A package counts as a change unless it is current, so a package whose survey failed (marked
// whole, not current) still counts. Refusal and faults are not looked at here; the callers check
// them first.
bool Plan::changes_something() const {
  const bool package_changes =
      std::any_of(packages.begin(), packages.end(),
                  [](const PlannedPackage& package) { return !package.current; });
  return lumetra_replaced || !bootstrap_files.empty() || !essential_files.empty() || database ||
         package_changes;
}

// Every section is always written in the same order, even when planning stopped early. After a
// refusal or fault, the later sections show their defaults, such as "O banco de dados não seria
// atualizado.".
std::string plan_text(const Plan& plan) {
  std::string text = "Plano de atualização da conexão \"" + plan.profile + "\"\n";
  // What could not be asked comes first: the sections below are then incomplete.
  if (plan.refusal.empty() && !plan.faults.empty()) {
    // When there is a refusal, the faults are left out of the text entirely; only the closing line
    // speaks, giving the refusal.
    text += "Não foi possível concluir o plano:\n";
    for (const std::string& fault : plan.faults) text += "  " + fault + "\n";
  }
  text += section("LUMETRA");
  // The running version is always known. An empty published version, which happens when reading it
  // failed, prints as "desconhecida".
  text += "Versão em uso: " + plan.lumetra_running + "; publicada: " +
          (plan.lumetra_published.empty() ? "desconhecida" : plan.lumetra_published) + "\n";
  text += plan.lumetra_replaced
              ? "O Lumetra seria substituído pela versão publicada e a execução terminaria aí.\n"
              : "O Lumetra não seria substituído.\n";

  text += section("ARQUIVOS ESSENCIAIS");
  for (const std::string& name : plan.bootstrap_files)
    text += "Baixaria " + name + " do site de distribuição\n";
  // The "nothing to fetch" line appears only when both lists are empty. Bootstrap files are listed
  // before it and essential files after it.
  if (plan.bootstrap_files.empty() && plan.essential_files.empty())
    text += "Nenhum arquivo a baixar.\n";
  for (const PlannedFile& file : plan.essential_files)
    text += "Baixaria " + file.name + " (" + size_text(file.size) + ")\n";

  text += section("BANCO DE DADOS");
  text += "Versão do banco de dados: " + (plan.versao_db.empty() ? "não lida" : plan.versao_db) +
          "; disponível: " +
          (plan.versao_disponivel.empty() ? "desconhecida" : plan.versao_disponivel) + "\n";
  if (!plan.database) {
    text += "O banco de dados não seria atualizado.\n";
  } else {
    // The station and backup lines appear only when the database box is ticked. Without -iu, the
    // station count is followed by one indented line per station.
    if (!plan.stations_checked) {
      text += "Estações conectadas: não verificadas (-iu)\n";
    } else {
      text += "Estações conectadas: " + std::to_string(plan.stations.size()) +
              (plan.stations_stop ? " (a atualização pararia nelas)" : "") + "\n";
      for (const std::string& station : plan.stations) text += "  " + station + "\n";
    }
    if (!plan.backup) {
      text += "Backup: nenhum (-ib)\n";
    } else {
      text += "Backup em " + plan.backup_folder + " (dados: " + size_text(plan.data_size) +
              "; controle: " + size_text(plan.control_size) + ")\n";
    }
    // -p takes precedence over the version list. In that case plan_database leaves versions empty,
    // so the loop below prints nothing.
    if (plan.personalization_only)
      text += "Nenhuma versão (-p: somente a personalização)\n";
    else if (plan.versions.empty())
      text += "Nenhuma versão a aplicar\n";
    else
      text += "Versões a aplicar, uma a uma:\n";
    for (const PlannedVersion& version : plan.versions) text += version_line(version);
    // The table names follow a fixed label, joined by ", ". For example, tables A and B give
    // "Personalização: módulos habilitados, A, B".
    text += "Personalização: módulos habilitados";
    for (const std::string& table : plan.personalization) text += ", " + table;
    text += "\n";
  }

  text += section("PACOTES");
  if (plan.packages.empty()) text += "Nenhum pacote a instalar.\n";
  for (const PlannedPackage& package : plan.packages) text += package_line(package);

  text += "\n";
  // The verdict takes refusal first, then faults, then changes_something. So a refused plan never
  // claims "Nada a fazer" even if nothing would change.
  if (!plan.refusal.empty()) {
    text += "A atualização seria recusada: " + plan.refusal + "\n";
  } else if (!plan.faults.empty()) {
    text += "O plano está incompleto: veja o início.\n";
  } else {
    text += plan.changes_something() ? "A atualização faria as mudanças acima.\n"
                                     : "Nada a fazer: a atualização não mudaria nada.\n";
  }
  return text;
}

// Unlike the text form, every field is always written: faults are listed even beside a refusal,
// and all fields keep their defaults when planning stopped early.
std::string plan_json(const Plan& plan) {
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  write_string(out, "conexao", plan.profile);
  out.Key("resultado");
  // This uses the same precedence as the closing line of plan_text, so both forms always agree on
  // the outcome.
  out.String(!plan.refusal.empty()      ? "recusada"
             : !plan.faults.empty()     ? "falha"
             : plan.changes_something() ? "mudancas"
                                        : "nada");
  write_string(out, "recusa", plan.refusal);
  write_strings(out, "falhas", plan.faults);

  out.Key("lumetra");
  out.StartObject();
  write_string(out, "versao", plan.lumetra_running);
  write_string(out, "publicada", plan.lumetra_published);
  out.Key("substituido");
  out.Bool(plan.lumetra_replaced);
  out.EndObject();

  write_strings(out, "arquivos_iniciais", plan.bootstrap_files);
  out.Key("arquivos_essenciais");
  out.StartArray();
  for (const PlannedFile& file : plan.essential_files) {
    out.StartObject();
    write_string(out, "nome", file.name);
    write_size(out, "tamanho", file.size);
    out.EndObject();
  }
  out.EndArray();

  out.Key("banco_de_dados");
  out.StartObject();
  out.Key("atualizar");
  out.Bool(plan.database);
  write_string(out, "versao", plan.versao_db);
  write_string(out, "disponivel", plan.versao_disponivel);
  out.Key("somente_personalizacao");
  out.Bool(plan.personalization_only);
  out.Key("versoes");
  out.StartArray();
  for (const PlannedVersion& version : plan.versions) {
    out.StartObject();
    write_string(out, "versao", version.versao);
    out.Key("inicial");
    // Counts are written as unsigned integers; only the byte sizes, through write_size, can become
    // null.
    out.Uint64(version.inicial);
    out.Key("lista");
    out.Uint64(version.comandos);
    out.Key("lista_instrucoes");
    out.Uint64(version.comandos_instrucoes);
    out.Key("final");
    out.Uint64(version.final);
    out.Key("utf8mb4");
    out.Bool(version.utf8mb4);
    out.EndObject();
  }
  out.EndArray();
  out.Key("estacoes_verificadas");
  out.Bool(plan.stations_checked);
  write_strings(out, "estacoes", plan.stations);
  out.Key("estacoes_impedem");
  out.Bool(plan.stations_stop);
  out.Key("backup");
  // With -ib, backup is null instead of an object, so scripts need not read the folder or sizes.
  if (!plan.backup) {
    out.Null();
  } else {
    out.StartObject();
    write_string(out, "pasta", plan.backup_folder);
    write_size(out, "dados", plan.data_size);
    write_size(out, "controle", plan.control_size);
    out.EndObject();
  }
  write_strings(out, "personalizacao", plan.personalization);
  out.EndObject();

  // The package version sits at the top level, outside banco_de_dados, because packages are
  // planned even when the database box is not ticked.
  write_string(out, "versao_pacotes", plan.versao_pacotes);
  out.Key("pacotes");
  out.StartArray();
  for (const PlannedPackage& package : plan.packages) {
    out.StartObject();
    write_string(out, "nome", package.name);
    write_string(out, "arquivo", package.remote);
    write_string(out, "pasta", package.folder);
    write_size(out, "tamanho", package.size);
    out.Key("atual");
    out.Bool(package.current);
    out.Key("inteiro");
    out.Bool(package.whole);
    out.Key("entradas");
    out.Uint64(package.entries);
    write_size(out, "bytes", package.bytes);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  // The trailing newline makes the printed document end its line like the text form.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace lumetra
