// test_profile.h: a program folder whose Quelmar.ini holds one connection profile for the
// fixture's MariaDB server, made the global Config for as long as the object lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "common/reporter.h"
#include "config/custom_config.h"
#include "support/mariadb_server.h"

namespace lumetra::testing {

inline constexpr const char* kProfile = "Loja";

class TestProfile {
 public:
  // extra_lines go into the profile's section after the generated keys and win over them.
  TestProfile(const std::filesystem::path& program_folder, Reporter& reporter,
              const std::string& data_database, const std::string& control_database,
              const std::string& extra_lines = std::string())
      : folder_(program_folder) {
    std::ofstream(folder_ / "Quelmar.ini")
        << "[Sistema]\nPathBackup=" << (folder_ / "backup").string() << "\n"
        << "[" << kProfile << "]\n"
        << extra_lines << "Servidor=127.0.0.1\nControleServidor=127.0.0.1\n"
        << "Alias=" << data_database << "\nControleAlias=" << control_database << "\n"
        << "Porta=" << test_server_port() << "\nControlePorta=" << test_server_port() << "\n";
    Config.reset();
    if (!Init_Config(folder_.string() + "/", false, reporter))
      throw std::runtime_error("Quelmar.ini was not taken");
  }
  ~TestProfile() { Config.reset(); }
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace lumetra::testing
