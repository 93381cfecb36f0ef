// package_fetch.cpp: the tail of the archive, the changed entries in a few multi-range
// requests, and the whole download with its resumption.
#include "files/package_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/environment.h"
#include "files/package_changes.h"
#include "files/zip_read.h"
#include "platform/atomic_file.h"
#include "updateserver/api_quelmar.h"
#include "updateserver/byte_range_reply.h"

namespace lumetra {
namespace {

// The end record and, for most packages, the whole central directory.
constexpr std::uint64_t kTailBytes = 64 * 1024;
// A directory claimed larger than this is no package's (the 65535 entries an archive without
// ZIP64 can hold take a few megabytes with names of usual length): the archive is then fetched
// whole, streamed to the disk, instead of held in memory.
constexpr std::uint64_t kMaxDirectory = 16 * 1024 * 1024;
// Entries closer than this are fetched as one range: a few bytes more, a part less.
constexpr std::uint64_t kMergeGap = 16 * 1024;
// Ranges asked in one request, so its header stays short.
constexpr std::size_t kRangesPerRequest = 32;
// New attempts after a dropped connection, before the stage reports the failure.
constexpr int kRetries = 3;
constexpr int kDefaultRetryPauseMs = 1000;

bool write_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

std::string ranges_header(const std::vector<ArchiveRange>& ranges) {
  std::string header = "Range: bytes=";
  for (const ArchiveRange& range : ranges) {
    if (header.back() != '=') header += ',';
    header += std::to_string(range.first) + "-" + std::to_string(range.last);
  }
  return header;
}

std::uint64_t total_size(const std::vector<ArchiveRange>& ranges) {
  std::uint64_t total = 0;
  for (const ArchiveRange& range : ranges) total += range.size();
  return total;
}

// Past about half the archive the parts save little, and one transfer is simpler.
bool too_much_to_fetch_in_parts(std::uint64_t wanted, std::uint64_t archive_size) {
  return wanted * 2 > archive_size;
}

// What identifies the archive a reply carries part or all of.
std::string validator_of(const HttpReply& reply) {
  return !reply.etag.empty() ? reply.etag : reply.last_modified;
}

// The record kept beside a cut download: the first reply's validator, then the package's path
// on the server, so the bytes are only ever completed from the file they came from.
std::string kept_record(const std::string& validator, const std::string& remote) {
  return validator + "\n" + remote + "\n";
}

// Bytes kept from one transfer and completed by another are trusted only once every entry of
// the archive gives its CRC-32: a server whose validators did not change with the archive, or
// that ignores If-Range, may have sent the rest of another one.
bool archive_checks_out(const std::filesystem::path& file) {
  if (is_empty_zip_archive(file)) return true;
  TZipRead zip(nullptr, file, 0, 0, false);
  if (!zip.ok()) return false;
  for (int i = 0; i < zip.Count(); ++i)
    if (!zip.check_entry(i)) return false;
  return true;
}

// Closes a descriptor when the scope ends, unless it was closed already.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() { reset(); }
  bool reset() {
    const bool closed = fd < 0 || close(fd) == 0;
    fd = -1;
    return closed;
  }
};

}  // namespace

std::chrono::milliseconds first_retry_pause() {
  return std::chrono::milliseconds(
      whole_number_from_environment("LUMETRA_RETRY_PAUSE_MS", kDefaultRetryPauseMs, 0));
}

// What to do with the body of a 206 reply: its bytes at their place in the archive.
struct PackageFetch::Exchange {
  RangeBytes take;
  std::uint64_t total = 0;  // the archive's size, as the reply named it
  // The validator of the archive the parts must come from; empty for any.
  std::string expected_validator;
  bool foreign = false;  // the parts came from another archive, and none was taken
};

PackageFetch::PackageFetch(Progress& progress, std::string remote, std::filesystem::path file,
                           std::filesystem::path destination)
    : progress_(progress),
      remote_(std::move(remote)),
      file_(std::move(file)),
      validator_file_(file_.string() + ".validator"),
      destination_(std::move(destination)) {}

Fetched PackageFetch::run() {
  std::error_code error;
  // A whole download cut short by a dropped connection or an ended program goes on where it
  // stopped, as long as it is of this package and the server still has the same archive.
  if (!kept_validator().empty() && std::filesystem::exists(file_, error)) return whole();
  return changes();
}

std::string PackageFetch::kept_validator() const {
  const Result<std::optional<std::string>> kept = read_file_if_exists(validator_file_);
  if (!kept.ok() || !kept.value()) return "";
  const std::string& record = *kept.value();
  const std::size_t end = record.find('\n');
  if (end == std::string::npos || record.substr(end + 1) != remote_ + "\n") return "";
  return record.substr(0, end);
}

PackageFetch::Reply PackageFetch::exchange(const std::vector<std::string>& headers,
                                           Exchange& handling) {
  FileDescriptor whole_file;
  bool whole_reply = false;
  bool started = false;
  std::optional<ByteRangeParts> parts;
  std::uint64_t position = 0;
  const HttpTransport::BodySink sink = [&](const char* data, std::size_t size) {
    const HttpReply& reply = UpdateServer->last_reply();
    bytes_received_ += size;
    if (!started) {
      started = true;
      whole_reply = reply.status == 200;
      // A survey learns only that the archive would come whole.
      if (whole_reply && surveying_) return false;
      if (whole_reply) {
        // The validator goes down before the first byte, so a cut download can be resumed.
        const std::string validator = validator_of(reply);
        std::error_code ignored;
        std::filesystem::remove(validator_file_, ignored);
        whole_file.fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (whole_file.fd < 0) return false;
        if (!validator.empty() &&
            !replace_file(validator_file_, kept_record(validator, remote_)).ok())
          return false;
      } else if (!handling.expected_validator.empty() &&
                 validator_of(reply) != handling.expected_validator) {
        // A server that ignores If-Range answers with parts of whatever archive it has now.
        handling.foreign = true;
        return false;
      } else if (std::optional<std::string> boundary = byteranges_boundary(reply.content_type)) {
        parts.emplace(*boundary, handling.take);
      } else {
        const std::optional<ContentRange> range = parse_content_range(reply.content_range);
        if (!range) return false;
        position = range->first;
        handling.total = range->total;
      }
    }
    if (whole_reply) {
      if (!write_all(whole_file.fd, data, size, position)) return false;
      position += size;
      return true;
    }
    if (parts) {
      if (!parts->feed(data, size)) return false;
      handling.total = parts->total();
      return true;
    }
    if (!handling.take(position, data, size)) return false;
    position += size;
    return true;
  };
  const bool arrived = UpdateServer->download_streamed(remote_, headers, sink);
  // A survey keeps nothing of a whole archive, not even of an empty one.
  if (surveying_ && (whole_reply || (arrived && UpdateServer->LastCode() == 200)))
    return Reply::kWhole;
  if (!arrived) {
    // The part received is kept for the next attempt: on the disk, should the machine stop.
    if (whole_file.fd >= 0) fdatasync(whole_file.fd);
    if (UpdateServer->LastCode() != 0) return Reply::kRefused;
    return Reply::kCut;
  }
  if (!whole_reply && UpdateServer->LastCode() == 206) return Reply::kPartial;
  if (!started) {  // an empty archive still makes the file, for the stage to refuse
    whole_file.fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (whole_file.fd < 0) return Reply::kCut;
  }
  // On the disk before it is renamed over the package file and extracted.
  if (fsync(whole_file.fd) != 0 || !whole_file.reset()) return Reply::kCut;
  std::error_code ignored;
  std::filesystem::remove(validator_file_, ignored);
  return Reply::kWhole;
}

Fetched PackageFetch::whole() {
  const std::chrono::milliseconds pause = first_retry_pause();
  // A part kept without its validator could never be resumed.
  const auto failed = [this] {
    std::error_code error;
    if (!std::filesystem::exists(validator_file_, error)) std::filesystem::remove(file_, error);
    return Fetched::kFailed;
  };
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    std::uint64_t have = 0;
    validator_ = kept_validator();
    const std::uintmax_t size = std::filesystem::file_size(file_, error);
    if (!validator_.empty() && !error && size > 0) {
      have = size;
    } else {
      std::filesystem::remove(file_, error);
      std::filesystem::remove(validator_file_, error);
    }
    std::vector<std::string> headers;
    if (have > 0)
      headers = {"Range: bytes=" + std::to_string(have) + "-", "If-Range: " + validator_};
    FileDescriptor rest;
    std::uint64_t expected = have;
    bool out_of_place = false;
    Exchange resume;
    if (have > 0) resume.expected_validator = validator_;
    resume.take = [&](std::uint64_t offset, const char* data, std::size_t bytes) {
      if (offset != expected) {
        out_of_place = true;
        return false;
      }
      if (rest.fd < 0) rest.fd = open(file_.c_str(), O_WRONLY | O_CLOEXEC);
      if (rest.fd < 0 || !write_all(rest.fd, data, bytes, offset)) return false;
      expected += bytes;
      progress_.TransferProgress(static_cast<std::int64_t>(expected),
                                 static_cast<std::int64_t>(resume.total));
      return true;
    };
    const Reply reply = exchange(headers, resume);
    if (rest.fd >= 0 && reply != Reply::kPartial) fdatasync(rest.fd);
    if (reply == Reply::kWhole) return Fetched::kWhole;
    if (reply == Reply::kPartial && expected == resume.total && rest.fd >= 0 &&
        fsync(rest.fd) == 0 && rest.reset()) {
      std::filesystem::remove(validator_file_, error);
      if (archive_checks_out(file_)) return Fetched::kWhole;
      progress_.WriteUpdateLog(
          "O download retomado não confere com o arquivo do servidor;"
          " o pacote será baixado por inteiro");
      std::filesystem::remove(file_, error);
      continue;
    }
    if (resume.foreign || out_of_place || (reply == Reply::kPartial) ||
        (reply == Reply::kRefused && UpdateServer->LastCode() == 416 && have > 0)) {
      // What the server sent does not continue the file: start it over.
      std::filesystem::remove(file_, error);
      std::filesystem::remove(validator_file_, error);
      if (resume.foreign)
        progress_.WriteUpdateLog(
            "O servidor enviou partes de outro arquivo; o pacote será baixado por inteiro");
      if (reply == Reply::kRefused || resume.foreign) continue;
    } else if (reply == Reply::kRefused) {
      return failed();
    }
    if (attempt >= kRetries) return failed();
    const std::chrono::milliseconds wait = pause * (1 << attempt);
    progress_.WriteUpdateLog("Conexão interrompida; nova tentativa do download em " +
                             std::to_string(wait.count()) + " ms");
    std::this_thread::sleep_for(wait);
  }
}

bool PackageFetch::fetch_tail(std::string& tail, std::uint64_t& archive_size, Reply& outcome) {
  std::optional<std::uint64_t> first;
  Exchange handling;
  handling.take = [&](std::uint64_t offset, const char* data, std::size_t size) {
    if (!first) first = offset;
    if (offset != *first + tail.size()) return false;
    tail.append(data, size);
    return true;
  };
  outcome = exchange({"Range: bytes=-" + std::to_string(kTailBytes)}, handling);
  if (outcome != Reply::kPartial) return false;
  const HttpReply& reply = UpdateServer->last_reply();
  validator_ = !reply.etag.empty() ? reply.etag : reply.last_modified;
  archive_size = handling.total;
  // Without a validator later parts could come from another archive.
  return !validator_.empty() && first && *first + tail.size() == archive_size;
}

std::optional<PackageChanges> PackageFetch::learn_changes(Reply& outcome,
                                                          std::uint64_t& archive_size) {
  std::string tail;
  outcome = Reply::kPartial;
  if (!fetch_tail(tail, archive_size, outcome)) return std::nullopt;
  const std::optional<DirectoryPlace> place = find_directory(tail, archive_size);
  if (!place || place->size > kMaxDirectory) return std::nullopt;
  const std::uint64_t tail_start = archive_size - tail.size();
  std::string directory;
  if (place->offset >= tail_start) {
    directory = tail.substr(place->offset - tail_start);
  } else {
    // A directory larger than the tail: the rest of it in a second request.
    Exchange handling;
    directory.reserve(place->size);
    handling.take = [&](std::uint64_t offset, const char* data, std::size_t size) {
      if (offset != place->offset + directory.size() || offset + size > tail_start) return false;
      directory.append(data, size);
      return true;
    };
    handling.expected_validator = validator_;
    const std::vector<std::string> headers = {ranges_header({{place->offset, tail_start - 1}}),
                                              "If-Range: " + validator_};
    outcome = exchange(headers, handling);
    if (outcome != Reply::kPartial) return std::nullopt;
    if (directory.size() != tail_start - place->offset) return std::nullopt;
    directory += tail;
  }

  std::optional<PackageChanges> changes =
      PackageChanges::read(std::move(directory), *place, archive_size);
  if (!changes || !changes->compare_with(destination_)) return std::nullopt;
  return changes;
}

FetchSurvey PackageFetch::survey() {
  surveying_ = true;
  std::error_code error;
  FetchSurvey survey;
  // run() would go on with a whole download cut short.
  if (!kept_validator().empty() && std::filesystem::exists(file_, error)) {
    survey.way = Fetched::kWhole;
    return survey;
  }
  Reply reply = Reply::kPartial;
  std::uint64_t archive_size = 0;
  const std::optional<PackageChanges> changes = learn_changes(reply, archive_size);
  if (reply == Reply::kPartial && archive_size > 0)
    survey.archive_size = static_cast<std::int64_t>(archive_size);
  if (!changes) {
    const bool refused = reply == Reply::kRefused && UpdateServer->LastCode() != 416;
    survey.way = refused ? Fetched::kFailed : Fetched::kWhole;
    return survey;
  }
  if (changes->nothing_changed()) {
    survey.way = Fetched::kUnchanged;
    return survey;
  }
  const std::uint64_t wanted = total_size(changes->ranges(kMergeGap));
  if (too_much_to_fetch_in_parts(wanted, archive_size)) {
    survey.way = Fetched::kWhole;
    return survey;
  }
  survey.way = Fetched::kChanges;
  survey.entries = changes->changed_entries();
  survey.bytes = wanted;
  return survey;
}

Fetched PackageFetch::changes() {
  std::error_code error;
  std::filesystem::remove(file_, error);
  std::filesystem::remove(validator_file_, error);
  const auto fallback = [this](Reply reply) {
    if (reply == Reply::kWhole) return Fetched::kWhole;
    if (reply == Reply::kRefused && UpdateServer->LastCode() != 416) return Fetched::kFailed;
    return whole();
  };

  Reply reply = Reply::kPartial;
  std::uint64_t archive_size = 0;
  std::optional<PackageChanges> changes = learn_changes(reply, archive_size);
  if (!changes) return fallback(reply);
  if (changes->nothing_changed()) return Fetched::kUnchanged;
  const std::vector<ArchiveRange> ranges = changes->ranges(kMergeGap);
  const std::uint64_t wanted = total_size(ranges);
  if (too_much_to_fetch_in_parts(wanted, archive_size)) return whole();
  if (!changes->begin_archive(file_).ok()) return whole();

  std::uint64_t fetched = 0;
  for (std::size_t from = 0; from < ranges.size(); from += kRangesPerRequest) {
    const std::vector<ArchiveRange> batch(
        ranges.begin() + static_cast<std::ptrdiff_t>(from),
        ranges.begin() +
            static_cast<std::ptrdiff_t>(std::min(ranges.size(), from + kRangesPerRequest)));
    Exchange handling;
    handling.expected_validator = validator_;
    handling.take = [&](std::uint64_t offset, const char* data, std::size_t size) {
      if (!changes->take(offset, data, size).ok()) return false;
      fetched += size;
      progress_.TransferProgress(static_cast<std::int64_t>(fetched),
                                 static_cast<std::int64_t>(wanted));
      return true;
    };
    reply = exchange({ranges_header(batch), "If-Range: " + validator_}, handling);
    // A 200 here is the whole archive: it was replaced on the server, or ranges are ignored.
    if (reply != Reply::kPartial) return fallback(reply);
    if (handling.total != archive_size) return whole();
  }
  if (!changes->finish_archive().ok()) return whole();
  return Fetched::kChanges;
}

}  // namespace lumetra
