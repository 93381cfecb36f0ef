// run_report.cpp: the JSON report and the Prometheus metrics of a run.
#include "app/run_report.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "app/headless.h"
#include "common/text.h"
#include "platform/atomic_file.h"

namespace lumetra {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Formats in UTC with whole seconds, the same form record_time_utc produces.
std::string utc_text(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Whole seconds since the epoch; duration_cast drops any fraction.
std::int64_t epoch_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Milliseconds are as fine as a stage's duration means anything.
double rounded_seconds(std::chrono::duration<double> duration) {
  // For example, 1.23456 s gives round(1234.56) = 1235, then 1.235.
  return std::round(duration.count() * 1000.0) / 1000.0;
}

// kInterrupted, and any value outside the enum, both yield "interrupted".
const char* result_text(StageRecord::Result result) {
  switch (result) {
    case StageRecord::Result::kSucceeded:
      return "succeeded";
    case StageRecord::Result::kFailed:
      return "failed";
    case StageRecord::Result::kInterrupted:
      break;
  }
  return "interrupted";
}

void put_text(Writer& writer, std::string_view text) {
  // Every string goes through printable_utf8 before rapidjson writes it, with an explicit length.
  const std::string printable = printable_utf8(text);
  writer.String(printable.data(), static_cast<rapidjson::SizeType>(printable.size()));
}

// An unknown value is written as JSON null, never as an empty string.
void put_optional(Writer& writer, const std::optional<std::string>& text) {
  if (text)
    put_text(writer, *text);
  else
    writer.Null();
}

void put_versions(Writer& writer, const VersionChange& change) {
  writer.Key("before");
  put_optional(writer, change.before);
  writer.Key("after");
  put_optional(writer, change.after);
}

// A label value with the text format's three escapes.
std::string label_value(std::string_view text) {
  std::string escaped;
  // The escaping runs on the printable_utf8 text; for example, a"b\c becomes a\"b\\c.
  for (const char c : printable_utf8(text)) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

constexpr const char* kLastSuccess = "lumetra_last_success_timestamp_seconds";

// The value of the last success time in a metrics file written before; empty when none.
std::string previous_success(std::string_view previous) {
  std::istringstream lines{std::string(previous)};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kLastSuccess, 0) != 0) continue;
    const std::size_t blank = line.rfind(' ');
    if (blank != std::string::npos) return line.substr(blank + 1);
  }
  return "";
}

void add_family(std::ostringstream& out, const char* name, const char* help) {
  // Every family is declared as a gauge, each with its HELP line first.
  out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

}  // namespace

// Keys come out in a fixed order; unknown values appear as null, not as missing keys.
std::string report_json(const RunAccount& record) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("lumetra_version");
  put_text(writer, record.lumetra_version());
  writer.Key("program_folder");
  put_text(writer, record.program_folder().string());
  writer.Key("profile");
  // An empty profile is written as null.
  if (record.profile.empty())
    writer.Null();
  else
    put_text(writer, record.profile);
  writer.Key("started");
  put_text(writer, utc_text(record.started()));
  writer.Key("ended");
  // ended is meaningful only after RunAccount::finish has set it.
  put_text(writer, utc_text(record.ended()));
  writer.Key("exit_status");
  writer.Int(record.exit_status());
  writer.Key("outcome");
  put_text(writer, record.outcome());
  writer.Key("database");
  writer.StartObject();
  put_versions(writer, record.database());
  writer.Key("published");
  put_optional(writer, record.published_version());
  writer.Key("behind");
  if (const std::optional<bool> behind = record.database_behind())
    writer.Bool(*behind);
  else
    writer.Null();
  writer.EndObject();
  writer.Key("packages");
  writer.StartArray();
  for (const PackageRecord& package : record.packages()) {
    writer.StartObject();
    writer.Key("name");
    put_text(writer, package.name);
    put_versions(writer, package.version);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("stages");
  writer.StartArray();
  for (const StageRecord& stage : record.stages()) {
    writer.StartObject();
    writer.Key("name");
    put_text(writer, stage.name);
    writer.Key("result");
    writer.String(result_text(stage.result));
    writer.Key("seconds");
    writer.Double(rounded_seconds(stage.duration));
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("bytes_downloaded");
  writer.Int64(record.bytes_downloaded);
  writer.Key("backup_folder");
  if (record.backup_folder())
    put_text(writer, record.backup_folder()->string());
  else
    writer.Null();
  writer.EndObject();
  // The trailing newline ends the file with a complete line.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string report_metrics(const RunAccount& record, std::string_view previous) {
  // Every sample carries the folder label, so several installations can write into one collection
  // without colliding.
  const std::string folder = "folder=\"" + label_value(record.program_folder().string()) + "\"";
  std::ostringstream out;
  add_family(out, "lumetra_last_run_timestamp_seconds",
             "When the last update run ended, in seconds since the epoch.");
  out << "lumetra_last_run_timestamp_seconds{" << folder << "} " << epoch_seconds(record.ended())
      << "\n";
  // A run that did not succeed carries forward the success time from the previous file. If there
  // is neither a success now nor one before, the whole family is left out.
  const std::string success = record.exit_status() == kExitSucceeded
                                  ? std::to_string(epoch_seconds(record.ended()))
                                  : previous_success(previous);
  if (!success.empty()) {
    add_family(out, kLastSuccess,
               "When the last successful update run ended, in seconds since the epoch.");
    out << kLastSuccess << "{" << folder << "} " << success << "\n";
  }
  add_family(out, "lumetra_last_exit_status", "The exit status of the last update run.");
  out << "lumetra_last_exit_status{" << folder << "} " << record.exit_status() << "\n";
  add_family(out, "lumetra_last_run_duration_seconds", "How long the last update run took.");
  out << "lumetra_last_run_duration_seconds{" << folder << "} "
      << rounded_seconds(record.ended() - record.started()) << "\n";
  add_family(out, "lumetra_last_run_downloaded_bytes",
             "The bytes the last update run received from the update server.");
  out << "lumetra_last_run_downloaded_bytes{" << folder << "} " << record.bytes_downloaded << "\n";
  // This family appears only when the version after the run is known, which includes the case
  // where it was copied from the version before.
  if (record.database().after) {
    add_family(out, "lumetra_database_version_info",
               "The data database's version after the last update run, in the label version.");
    out << "lumetra_database_version_info{" << folder << ",profile=\""
        << label_value(record.profile) << "\",version=\"" << label_value(*record.database().after)
        << "\"} 1\n";
  }
  // Left out when either version is unknown; otherwise the value is 1 for behind and 0 for not
  // behind.
  if (const std::optional<bool> behind = record.database_behind()) {
    add_family(out, "lumetra_database_behind",
               "1 when the last update run left the data database older than the published "
               "version.");
    out << "lumetra_database_behind{" << folder << ",profile=\"" << label_value(record.profile)
        << "\"} " << (*behind ? 1 : 0) << "\n";
  }
  // Each stage gives one sample, labelled with its name and result, in the order the stages were
  // recorded.
  if (!record.stages().empty()) {
    add_family(out, "lumetra_stage_duration_seconds",
               "How long each stage of the last update run took, with its result.");
    for (const StageRecord& stage : record.stages())
      out << "lumetra_stage_duration_seconds{" << folder << ",stage=\"" << label_value(stage.name)
          << "\",result=\"" << result_text(stage.result) << "\"} "
          << rounded_seconds(stage.duration) << "\n";
  }
  return out.str();
}

Status write_report(const RunAccount& record, const std::filesystem::path& file) {
  // The whole report replaces the file in one step through replace_file.
  return replace_file(file, report_json(record));
}

Status write_metrics(const RunAccount& record, const std::filesystem::path& file) {
  // The old file is read before it is replaced, so its last success time can be carried forward. A
  // failed read counts as no previous file, and the old time is then dropped.
  const Result<std::optional<std::string>> previous = read_file_if_exists(file);
  const std::string before = previous.ok() && previous.value() ? *previous.value() : std::string();
  return replace_file(file, report_metrics(record, before));
}

}  // namespace lumetra
