// session_reuse.cpp: SessionReuse. The sessions are reset by DbConnection, which knows how its
// sessions start; this only keeps them.
#include "database/session_reuse.h"

#include <algorithm>

namespace lumetra {
namespace {

// A stage holds a connection to each of its two databases at most, and a passing third.
constexpr std::size_t kMaxKept = 4;
// Far below any server's idle limit, and above the pause between two scripts of a stage.
constexpr std::chrono::seconds kMaxIdle{5};

thread_local SessionReuse* innermost = nullptr;

}  // namespace

SessionReuse::SessionReuse() : outer_(innermost) { innermost = this; }

SessionReuse::~SessionReuse() {
  innermost = outer_;
  for (const Kept& kept : kept_) end_session(kept.session);
}

SessionReuse* SessionReuse::current() { return innermost; }

void SessionReuse::keep(const ConnectionSettings& settings, bool nonblocking, st_mysql* session) {
  if (kept_.size() >= kMaxKept) {
    end_session(kept_.front().session);
    kept_.erase(kept_.begin());
  }
  kept_.push_back({settings, nonblocking, session, std::chrono::steady_clock::now()});
}

void SessionReuse::end_stale() {
  const auto stale_since = std::chrono::steady_clock::now() - kMaxIdle;
  std::erase_if(kept_, [&](const Kept& kept) {
    if (kept.since >= stale_since) return false;
    end_session(kept.session);
    return true;
  });
}

st_mysql* SessionReuse::take(const ConnectionSettings& settings, bool& nonblocking) {
  end_stale();
  // A session opened for calls that wait a second at a time serves the blocking calls too.
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    return (kept.nonblocking || !nonblocking) && kept.settings == settings;
  });
  if (found == kept_.end()) return nullptr;
  st_mysql* const session = found->session;
  nonblocking = found->nonblocking;
  kept_.erase(found);
  return session;
}

}  // namespace lumetra
