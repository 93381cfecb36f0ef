// installation_status.cpp: the newest backup folder and the status's text and JSON forms.
#include "app/installation_status.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cctype>
#include <system_error>

#include "dbupdate/backup.h"
#include "dbupdate/backup_record.h"

namespace lumetra {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Only the first twelve characters are tested, and each must be a digit. "123456789012_x" passes;
// "12345678901a" and "1234" fail.
bool is_backup_name(const std::string& name) {
  if (name.size() < 12) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// What the update flag means, seen with the lock.
std::string flag_meaning(const InstallationStatus& status) {
  // The restore's load brings back the backup's flag: the mark tells more, whatever it reads.
  if (status.restore)
    return status.running() ? "restauração de backup em andamento"
                            : "restauração de backup interrompida; execute a restauração novamente";
  // An empty flag gives an empty meaning, which the JSON form writes as null.
  if (status.atualizar.empty()) return "";
  // Any value other than "0" means a run set the flag and did not clear it. Whether a run is at
  // work now comes from running(), not from the value.
  if (status.atualizar == "0") return "nenhuma atualização em andamento";
  if (status.running()) return "atualização em andamento";
  return "a última atualização não terminou (interrompida ou com falha); refaça a atualização";
}

std::string or_absent(const std::string& text) { return text.empty() ? "ausente" : text; }

// An empty value is one not known (or not there): null, as the run's report writes it.
void write_string(Writer& out, const char* key, const std::string& value) {
  // Empty strings become JSON null, so an unknown value never reads as an empty text.
  out.Key(key);
  if (value.empty())
    out.Null();
  else
    out.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A date and time of the record or the restore mark, in ISO 8601 UTC.
void write_time(Writer& out, const char* key, const std::string& local) {
  // The stored local time goes through record_time_utc; an empty result is written as null like
  // any other empty value.
  write_string(out, key, record_time_utc(local));
}

}  // namespace

// With the error_code overload, a missing or unreadable root gives an empty loop, and so an empty
// path. The cheap name checks come before the filesystem calls for each entry.
std::filesystem::path newest_backup_folder(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // A folder whose backup failed or was cut short has no record: it is never the newest.
    if (!is_backup_name(name) || name.find(kBeforeRestoreLabel) != std::string::npos ||
        !entry.is_directory(error) || !is_complete_backup(entry.path()))
      continue;
    // Whole file names are compared as strings. Between "123456789012" and "123456789013_x", the
    // second wins.
    if (newest.empty() || name > newest.filename().string()) newest = entry.path();
  }
  return newest;
}

std::string status_text(const InstallationStatus& status) {
  std::string text = "Situação da conexão \"" + status.profile + "\"\n";
  text += "\n========== BANCO DE DADOS ==========\n";
  if (status.data_reachable) {
    text += "Banco de dados: versão " + status.versao + ", registro " + status.registro + "\n";
    text += "Atualizando (tbl_versao.atualizar): " + status.atualizar + " - " +
            flag_meaning(status) + "\n";
    if (status.restore) {
      // A copy, so at_work can follow running() without changing the status passed in.
      RestoreMark mark = *status.restore;
      mark.at_work = status.running();
      text += restore_mark_line(mark) + "\n";
    }
  } else {
    text += "Banco de dados inacessível: " + status.data_error + "\n";
  }
  if (status.control_reachable)
    text += "Banco de controle: " + std::to_string(status.control_tables) + " tabela(s)\n";
  else
    text += "Banco de controle inacessível: " + status.control_error + "\n";
  // What only the data database tells is not asserted when it could not be read.
  if (!status.data_reachable)
    text += "Versão interrompida e estação atualizando: não lidas (banco de dados inacessível)\n";
  else if (!status.journal_versao.empty())
    text += "Versão interrompida: " + status.journal_versao + ", " +
            std::to_string(status.journal_statements) + " comando(s) já executado(s)\n";
  else
    text += "Nenhuma versão interrompida\n";
  if (status.folder_locked) {
    // Only a last run with no end time is taken as the one holding the folder, so its start time
    // is shown.
    const bool recorded = status.last_run && status.last_run->fim.empty();
    text += "Atualização em andamento nesta estação" +
            (recorded ? " desde " + status.last_run->inicio : std::string()) + "\n";
  }
  // An open window holds the folder only while it works: an idle one stops no run.
  if (status.window_open && !status.folder_locked)
    text +=
        "Janela do Lumetra aberta nesta estação, sem atualização em andamento (não impede "
        "as execuções)\n";
  // "No station updating" is printed only when the data database was read and this folder is not
  // locked, so an unread database never claims that nobody is updating.
  if (status.lock_held)
    text += "Atualização em andamento pela estação " + status.lock_station + " (bloqueio há " +
            std::to_string(status.lock_seconds) + " s)\n";
  else if (!status.folder_locked && status.data_reachable)
    text += "Nenhuma estação atualizando agora\n";

  text += "\n========== PROGRAMAS ==========\n";
  text += "Quelmar.exe: " + or_absent(status.quelmar) + "\n";
  text += "Vendrix.exe: " + or_absent(status.vendrix) + "\n";
  text += "Lumetra: " + or_absent(status.lumetra) + "\n";
  text += "Versão disponível no servidor: " +
          (status.published.empty() ? std::string("servidor sem resposta") : status.published) +
          "\n";

  text += "\n========== EXECUÇÕES ==========\n";
  if (!status.last_run) {
    text += "Nenhuma execução registrada\n";
  } else if (status.last_run->fim.empty()) {
    text += "Última execução: iniciada em " + status.last_run->inicio +
            (status.running() ? ", em andamento" : ", não terminou (interrompida)") + "\n";
  } else {
    text += "Última execução: " + status.last_run->resultado + " em " + status.last_run->fim +
            " (início " + status.last_run->inicio + "), código de saída " +
            std::to_string(status.last_run->saida) + "\n";
  }
  text += "Backup mais recente: " +
          (status.newest_backup.empty() ? std::string("nenhum") : status.newest_backup) + "\n";
  // Rounded up: a backup never reads as taking nothing.
  const std::uintmax_t megabytes = (status.backups.bytes + (1 << 20) - 1) >> 20;
  text += "Backups guardados: " + std::to_string(status.backups.count) + " (" +
          std::to_string(megabytes) + " MB)\n";
  return text;
}

// Builds one object with keys in a fixed order. An empty string becomes null, and so does each
// absent part: the journal, the restore, the lock and the last run.
std::string status_json(const InstallationStatus& status) {
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  write_string(out, "conexao", status.profile);
  out.Key("dados");
  out.StartObject();
  out.Key("acessivel");
  out.Bool(status.data_reachable);
  write_string(out, "erro", status.data_error);
  write_string(out, "versao", status.versao);
  write_string(out, "registro", status.registro);
  write_string(out, "atualizar", status.atualizar);
  write_string(out, "situacao", flag_meaning(status));
  out.EndObject();
  out.Key("controle");
  out.StartObject();
  out.Key("acessivel");
  out.Bool(status.control_reachable);
  write_string(out, "erro", status.control_error);
  out.Key("tabelas");
  // Null when the control database could not be read, so a zero is never mistaken for a real
  // count.
  if (status.control_reachable)
    out.Int64(status.control_tables);
  else
    out.Null();
  out.EndObject();
  out.Key("versao_interrompida");
  if (status.journal_versao.empty()) {
    out.Null();
  } else {
    out.StartObject();
    write_string(out, "versao", status.journal_versao);
    out.Key("comandos_executados");
    out.Int64(status.journal_statements);
    out.EndObject();
  }
  out.Key("restauracao");
  if (!status.restore) {
    out.Null();
  } else {
    out.StartObject();
    write_string(out, "backup", status.restore->backup);
    write_string(out, "estacao", status.restore->station);
    write_time(out, "inicio", status.restore->started);
    out.Key("interrompida");
    // A restore mark is reported as interrupted whenever no run holds this folder or the update
    // lock.
    out.Bool(!status.running());
    out.EndObject();
  }
  out.Key("em_andamento_nesta_pasta");
  out.Bool(status.folder_locked);
  out.Key("janela_aberta");
  out.Bool(status.window_open);
  out.Key("bloqueio");
  if (!status.lock_held) {
    out.Null();
  } else {
    out.StartObject();
    write_string(out, "estacao", status.lock_station);
    out.Key("segundos");
    out.Int64(status.lock_seconds);
    out.EndObject();
  }
  out.Key("programas");
  out.StartObject();
  write_string(out, "Quelmar.exe", status.quelmar);
  write_string(out, "Vendrix.exe", status.vendrix);
  write_string(out, "lumetra", status.lumetra);
  out.EndObject();
  write_string(out, "versao_publicada", status.published);
  out.Key("ultima_execucao");
  if (!status.last_run) {
    out.Null();
  } else {
    out.StartObject();
    write_time(out, "inicio", status.last_run->inicio);
    write_time(out, "fim", status.last_run->fim);
    write_string(out, "resultado", status.last_run->resultado);
    out.Key("saida");
    if (status.last_run->saida < 0)
      out.Null();  // still running, or killed
    else
      out.Int(status.last_run->saida);
    out.EndObject();
  }
  write_string(out, "backup_mais_recente", status.newest_backup);
  out.Key("backups");
  out.StartObject();
  out.Key("quantidade");
  out.Uint64(status.backups.count);
  out.Key("bytes");
  out.Uint64(status.backups.bytes);
  out.EndObject();
  out.EndObject();
  // The trailing newline ends the document on a line of its own when printed to a terminal.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace lumetra
