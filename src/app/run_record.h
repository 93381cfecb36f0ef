// run_record.h: the record of the last update run, a small file beside the update log
// ("logs/ultima_execucao.txt"), written when a run starts and again when it ends, so that the
// status of an installation can tell the last run's outcome, also of a run that was killed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {

struct RunRecord {
  std::string inicio;     // local date and time the run started, "dd/mm/yyyy hh:nn:ss"
  std::string fim;        // when it ended; empty while it runs (or when it was killed)
  std::string resultado;  // "em andamento", "sucesso", "falha" or "recusada"
  int saida = -1;         // the exit status the headless front end gives it; -1 while it runs
};

// The record's file in program_folder.
std::filesystem::path run_record_file(const std::filesystem::path& program_folder);
// Replaces the record whole; a failure is ignored, as the record is a courtesy to the operator
// and must never stop a run.
void write_run_record(const std::filesystem::path& program_folder, const RunRecord& record);
// No value when there is no record or it cannot be read.
std::optional<RunRecord> read_run_record(const std::filesystem::path& program_folder);
// The local date and time now, as the record holds it.
std::string record_time_now();
// A local date and time as the record holds it, in ISO 8601 UTC ("2026-12-13T05:59:40Z");
// empty when it is not one.
std::string record_time_utc(const std::string& local);

}  // namespace lumetra
