// run_observer.h: what an update run tells a watcher besides its status lines: where each
// stage begins and ends and the database versions it read. The headless front end records
// them for its report; the window needs none.
#pragma once

#include <string_view>

namespace lumetra {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A stage that raised an error is never ended: it stays open, and counts as failed.
  virtual void stage_started(std::string_view stage) = 0;
  virtual void stage_ended(std::string_view stage, bool succeeded) = 0;
  // tbl_versao.versao as the run read it: once before the stages, and again after a database
  // stage that succeeded.
  virtual void database_version_read(std::string_view version) = 0;
  // A check before the stages that failed and ended the run (a stage that never began).
  virtual void check_failed(std::string_view check) = 0;
  // The newest database version the update server publishes, when it answered.
  virtual void published_version_read(std::string_view version) = 0;
};

}  // namespace lumetra
