// package_fetch.h: the download step of a package stage. It asks the server for the archive's
// central directory first and fetches only the entries that differ from the installed files;
// whenever that cannot be trusted it downloads the archive whole, resuming a download that a
// dropped connection or an ended program cut short. Every request after the first carries the
// first reply's validator (If-Range), so parts of two versions of an archive are never mixed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "files/package_changes.h"

namespace lumetra {

enum class Fetched {
  kFailed,     // LastCode()/LastMessage() of UpdateServer say why
  kWhole,      // the whole archive is in the file
  kChanges,    // the file holds an archive of only the entries that differ
  kUnchanged,  // every entry is in place already; no file was written
};

// What run() would fetch, as the archive's central directory tells it.
struct FetchSurvey {
  Fetched way = Fetched::kFailed;
  std::size_t entries = 0;         // kChanges: the entries that differ from the installed files
  std::uint64_t bytes = 0;         // kChanges: the bytes their parts take on the server
  std::int64_t archive_size = -1;  // as a reply named it; -1 when none did
};

class PackageFetch {
 public:
  // `remote` is the package's path on the server; `file` where the archive (whole or of the
  // changes) is put, its validator and `remote` kept beside it as `file` + ".validator" while a
  // whole download is unfinished; `destination` the folder the package is installed into.
  // A cut download is completed only from the same path with the same validator, and then
  // checked whole (every entry's CRC-32) before it counts as downloaded; otherwise the
  // package is downloaded again from its start.
  // The download goes through the global UpdateServer.
  PackageFetch(Progress& progress, std::string remote, std::filesystem::path file,
               std::filesystem::path destination);

  Fetched run();
  // Asks the server what run() would fetch: the archive's end and central directory, compared
  // with the installed files. Writes nothing and never takes the archive whole: a server that
  // answers a range request with the whole archive is cut off at its first bytes.
  FetchSurvey survey();

  // Bytes of reply bodies received, for the logs and the tests.
  std::uint64_t bytes_received() const { return bytes_received_; }

 private:
  enum class Reply { kWhole, kPartial, kCut, kRefused };
  struct Exchange;

  // The validator kept for a cut download of this package; empty when there is none, or the
  // bytes kept came from another path on the server.
  std::string kept_validator() const;
  Reply exchange(const std::vector<std::string>& headers, Exchange& handling);
  Fetched whole();
  Fetched changes();
  // The archive's directory compared with the installed files. No value when the archive is
  // to be fetched whole, `outcome` then holding the reply that decided it.
  std::optional<PackageChanges> learn_changes(Reply& outcome, std::uint64_t& archive_size);
  bool fetch_tail(std::string& tail, std::uint64_t& archive_size, Reply& outcome);

  Progress& progress_;
  std::string remote_;
  std::filesystem::path file_;
  std::filesystem::path validator_file_;
  std::filesystem::path destination_;
  std::string validator_;
  std::uint64_t bytes_received_ = 0;
  bool surveying_ = false;  // survey(): nothing is written
};

// The pause before the first new attempt after a dropped connection; each later one doubles
// it. LUMETRA_RETRY_PAUSE_MS overrides the 1000 ms.
std::chrono::milliseconds first_retry_pause();

}  // namespace lumetra
