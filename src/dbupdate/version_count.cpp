// version_count.cpp: the walk along the server's versions, by the rule the version loop keeps.
#include "dbupdate/version_count.h"

#include <exception>
#include <set>

#include "common/text.h"
#include "common/version.h"

namespace lumetra {
namespace {

// A server that never stops naming new versions is not followed forever.
constexpr int kMaxVersions = 10000;

}  // namespace

int count_versions_to_run(TApiQuelmar& server, std::string first, const std::string& available) {
  std::set<std::string> seen;
  try {
    for (std::string version = std::move(first); seen.size() < kMaxVersions;
         version = server.nextVersao(version).value()) {
      if (Trim(version).empty() || Trim(available).empty()) break;
      if (!equals_ignore_case(version, available) && !IsVersionNewer(version, available)) break;
      if (!seen.insert(version).second) break;
    }
  } catch (const std::exception&) {
    return 0;  // a version text the loop cannot compare either; it says so itself
  }
  return static_cast<int>(seen.size());
}

}  // namespace lumetra
