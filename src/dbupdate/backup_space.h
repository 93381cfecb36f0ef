// backup_space.h: whether a backup fits where it goes, asked before it starts. What it needs is
// an estimate: the databases' sizes as the server counts them (data and indexes, usually more
// than a dump of them takes) and the program files it copies; what is free is what the file
// system holding the backup root grants this user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "database/db_connection.h"

namespace lumetra {

struct BackupSpace {
  std::uintmax_t needed = 0;
  std::uintmax_t free = 0;
  bool fits() const { return needed <= free; }
};

// The bytes of database's tables on server (data and indexes); 0 when the server cannot be
// asked, as the dump then fails with its own reason.
std::uintmax_t database_size(const ConnectionSettings& server, const std::string& database);

// The bytes this user may still write in the file system of folder or, for a folder not made
// yet, of its nearest existing parent; a failure when none can be examined.
Result<std::uintmax_t> free_space(const std::filesystem::path& folder);

// "Espaço insuficiente para o backup em <root>: necessários <N> MB, livres <M> MB", the need
// rounded up and the free space down, so that the two never read as equal.
std::string not_enough_space_line(const std::filesystem::path& root, const BackupSpace& space);

}  // namespace lumetra
