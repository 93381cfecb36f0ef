// run_report.h: a run's record as machines read it: one JSON document (--report), and its key
// figures in the Prometheus text format (--metrics) for the node exporter's textfile collector.
// Both files are replaced whole, so a reader never sees half of one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/run_account.h"
#include "common/result.h"

namespace lumetra {

std::string report_json(const RunAccount& record);

// previous is the metrics file this one replaces (empty for none): when this run did not
// succeed, the last success time is carried over from it.
std::string report_metrics(const RunAccount& record, std::string_view previous);

Status write_report(const RunAccount& record, const std::filesystem::path& file);
Status write_metrics(const RunAccount& record, const std::filesystem::path& file);

}  // namespace lumetra
