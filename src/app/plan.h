// plan.h: Plan, what an update run would do, learned without changing anything, and its two
// forms: text for the operator and one JSON document for scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbupdate/database_update.h"

namespace lumetra {

struct PlannedPackage {
  std::string name;         // the package ("Quelmar.zip")
  std::string remote;       // its name on the server
  std::string folder;       // where it is extracted
  std::int64_t size = -1;   // the whole archive's, as the server names it; -1 when it does not
  bool current = false;     // every entry matches its installed file: nothing would be fetched
  bool whole = false;       // the run would download the archive whole
  std::size_t entries = 0;  // the entries that differ, fetched in parts
  std::int64_t bytes = 0;   // what the run would fetch; -1 when unknown
};

struct PlannedFile {
  std::string name;
  std::int64_t size = 0;
};

struct Plan {
  // How planning ended: the run would be refused (the reason in refusal), planning met a fault
  // (faults), or the plan is whole.
  std::string refusal;
  std::vector<std::string> faults;

  std::string profile;
  std::string lumetra_running;    // this program's version
  std::string lumetra_published;  // empty when the server did not say
  bool lumetra_replaced = false;  // the run would replace the program and stop there

  std::vector<std::string> bootstrap_files;  // fetched from the distribution site at start-up
  std::vector<PlannedFile> essential_files;

  bool database = false;  // the database box is ticked
  std::string versao_db;
  std::string versao_disponivel;
  bool personalization_only = false;  // -p
  std::vector<PlannedVersion> versions;
  bool stations_checked = false;  // not with -iu
  std::vector<std::string> stations;
  bool stations_stop = false;  // the run would stop at them
  bool backup = false;         // not with -ib
  std::string backup_folder;
  std::int64_t data_size = -1;  // bytes of the data database; -1 when unknown
  std::int64_t control_size = -1;
  std::vector<std::string> personalization;  // the tables refreshed

  std::string versao_pacotes;  // the version whose program packages are installed
  std::vector<PlannedPackage> packages;

  // True when the run would change something: replace the program, fetch a file, touch the
  // databases or install a package.
  bool changes_something() const;
};

std::string plan_text(const Plan& plan);
std::string plan_json(const Plan& plan);

}  // namespace lumetra
