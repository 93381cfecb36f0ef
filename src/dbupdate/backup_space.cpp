// backup_space.cpp: the size of a database as the server counts it and the free space of a
// folder's file system.
#include "dbupdate/backup_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/error_text.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// One MiB, used to round the need up and the free space down.
constexpr std::uintmax_t kMegabyte = 1024 * 1024;

}  // namespace

std::uintmax_t database_size(const ConnectionSettings& server, const std::string& database) {
  DbConnection connection;
  // 0 also comes from a failed query, or from text that strtoull cannot read as a number.
  if (!connection.connect(server).ok()) return 0;
  const Result<QueryResult> size = connection.query(
      "SELECT COALESCE(SUM(DATA_LENGTH + INDEX_LENGTH), 0) FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = " +
      connection.quote_text(database));
  if (!size.ok() || size.value().rows.empty() || size.value().rows[0].empty()) return 0;
  return std::strtoull(size.value().rows[0][0].c_str(), nullptr, 10);
}

Result<std::uintmax_t> free_space(const fs::path& folder) {
  fs::path examined = folder;
  std::error_code error;
  // Climbs to the nearest existing parent, stopping at a path with no relative part, such as "/".
  while (!fs::exists(examined, error) && examined.has_relative_path())
    examined = examined.parent_path();
  struct statvfs disk {};
  if (::statvfs(examined.c_str(), &disk) != 0)
    return file_failure("não foi possível examinar", examined, errno);
  // f_bavail counts the blocks free to users without privilege, in units of f_frsize.
  return static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
}

std::string not_enough_space_line(const fs::path& root, const BackupSpace& space) {
  // Rounded up, so 1.5 MiB needed reads as 2 MB while 1.9 MiB free reads as 1 MB.
  const std::uintmax_t needed = (space.needed + kMegabyte - 1) / kMegabyte;
  return "Espaço insuficiente para o backup em " + root.string() + ": necessários " +
         std::to_string(needed) + " MB, livres " + std::to_string(space.free / kMegabyte) + " MB";
}

}  // namespace lumetra
