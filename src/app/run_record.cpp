// run_record.cpp: the last run's record as "key=value" lines.
#include "app/run_record.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"

namespace lumetra {

// Always "logs/ultima_execucao.txt" under program_folder; both the writer and the reader use this
// path.
std::filesystem::path run_record_file(const std::filesystem::path& program_folder) {
  return program_folder / "logs" / "ultima_execucao.txt";
}

void write_run_record(const std::filesystem::path& program_folder, const RunRecord& record) {
  const std::filesystem::path file = run_record_file(program_folder);
  std::error_code ignored;
  // The logs folder is created first; its error is ignored, just as a failure of replace_file is
  // ignored.
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)replace_file(file, "inicio=" + record.inicio + "\nfim=" + record.fim + "\nresultado=" +
                               record.resultado + "\nsaida=" + std::to_string(record.saida) + "\n");
}

std::optional<RunRecord> read_run_record(const std::filesystem::path& program_folder) {
  const Result<std::optional<std::string>> text =
      read_file_if_exists(run_record_file(program_folder));
  // A missing file and a failed read both give no value.
  if (!text.ok() || !text.value()) return std::nullopt;
  RunRecord record;
  std::istringstream lines(*text.value());
  for (std::string line; std::getline(lines, line);) {
    // Each line is split at its first '=', so a value may itself hold '='; lines without '=' and
    // unknown keys are skipped, and a repeated key keeps its last value.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "inicio") record.inicio = value;
    if (key == "fim") record.fim = value;
    if (key == "resultado") record.resultado = value;
    // atoi gives 0 for text that is not a number.
    if (key == "saida") record.saida = std::atoi(value.c_str());
  }
  // A file without a resultado line is treated the same as no record at all.
  if (record.resultado.empty()) return std::nullopt;
  return record;
}

std::string record_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  // This format is the one that record_time_utc parses back.
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

std::string record_time_utc(const std::string& local) {
  std::tm time{};
  char rest = 0;
  // The trailing %c catches any extra text: input with characters after the seconds scans 7 fields
  // and is rejected, and short input scans fewer than 6.
  if (std::sscanf(local.c_str(), "%d/%d/%d %d:%d:%d%c", &time.tm_mday, &time.tm_mon, &time.tm_year,
                  &time.tm_hour, &time.tm_min, &time.tm_sec, &rest) != 6)
    return "";
  // The text carries a month from 1 to 12 and a full year, while tm counts months from 0 and years
  // from 1900.
  time.tm_mon -= 1;
  time.tm_year -= 1900;
  time.tm_isdst = -1;  // the zone's rule for that date decides
  const std::time_t seconds = std::mktime(&time);
  std::tm utc{};
  // A time mktime cannot represent gives -1, and the result is then empty.
  if (seconds == static_cast<std::time_t>(-1) || gmtime_r(&seconds, &utc) == nullptr) return "";
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace lumetra
