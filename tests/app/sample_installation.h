// sample_installation.h: a program folder as an installation has it, for running the lumetra
// executable as a separate process: a copy of build/lumetra, the TLS libraries' files, a
// Quelmar.ini with the profile "Loja" on the fixture's MariaDB server and the given update
// server, and a data database at the sample publication's first version.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/sql_script.h"
#include "support/background_program.h"
#include "support/mariadb_server.h"
#include "support/own_update_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra::testing {

class SampleInstallation {
 public:
  SampleInstallation(const std::string& api, const std::filesystem::path& ca_file)
      : data_(databases_.name("dados")), control_(databases_.name("controle")) {
    const std::filesystem::path build = std::getenv("LUMETRA_BUILD_DIR");
    std::filesystem::copy_file(build / "lumetra", program());
    for (const char* library : {"libeay32.dll", "ssleay32.dll"})
      std::ofstream(folder() / library) << "placeholder\n";
    write_settings(api, ca_file, "127.0.0.1");
    std::istringstream script(read_whole_file(std::filesystem::path(LUMETRA_SOURCE_DIR) / "sample" /
                                              "first-version.sql"));
    std::string statement;
    while (std::getline(script, statement, ';'))
      if (statement.find_first_not_of(" \r\n") != std::string::npos)
        databases_.root().run("use " + quote_identifier(data_) + ";" + statement);
  }

  // Rewrites Quelmar.ini with these values; the profile is "Loja", the update server api.
  void write_settings(const std::string& api, const std::filesystem::path& ca_file,
                      const std::string& host) {
    std::ofstream(folder() / "Quelmar.ini", std::ios::trunc)
        << "[Sistema]\nServer=" << api << "\nCABundle=" << ca_file.string()
        << "\nPathBackup=" << (folder() / "backup").string() << "\n[Loja]\nServidor=" << host
        << "\nControleServidor=127.0.0.1\nAlias=" << data_ << "\nControleAlias=" << control_
        << "\nPorta=" << test_server_port() << "\nControlePorta=" << test_server_port() << "\n";
  }

  // Runs the program with these arguments, in an environment of its own: no page pause, the
  // per-user settings in a folder of the installation, no display unless the test set one.
  ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), program().string());
    ScopedEnv pause("LUMETRA_PAGE_PAUSE_MS", "0");
    ScopedEnv config("XDG_CONFIG_HOME", (home_.path() / "config").c_str());
    return run_program(args, home_.path());
  }
  // Runs the program like run, started by wrapper: the wrapper's program and arguments come
  // first, then the program's path and args.
  ProgramRun run_wrapped(std::vector<std::string> wrapper, const std::vector<std::string>& args) {
    wrapper.push_back(program().string());
    wrapper.insert(wrapper.end(), args.begin(), args.end());
    ScopedEnv pause("LUMETRA_PAGE_PAUSE_MS", "0");
    ScopedEnv config("XDG_CONFIG_HOME", (home_.path() / "config").c_str());
    return run_program(wrapper, home_.path());
  }

  void execute(const std::string& sql) { databases_.root().run(sql); }
  // Starts the program like run, but returns while it runs; page_pause_ms is the pause before
  // each personalization page, to give a test time to act during the database stage.
  std::unique_ptr<BackgroundProgram> start(std::vector<std::string> args,
                                           const char* page_pause_ms = "0") {
    args.insert(args.begin(), program().string());
    ScopedEnv pause("LUMETRA_PAGE_PAUSE_MS", page_pause_ms);
    ScopedEnv config("XDG_CONFIG_HOME", (home_.path() / "config").c_str());
    return std::make_unique<BackgroundProgram>(args, home_.path());
  }
  // What a program started by start wrote so far.
  std::string out_so_far() const { return read_whole_file(home_.path() / "stdout.txt"); }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    return databases_.root().rows(sql);
  }
  std::string data_version() {
    return rows("select versao, atualizar from " + quote_identifier(data_) + ".tbl_versao")[0][0];
  }
  std::string update_log() { return read_update_log(folder()); }

  std::filesystem::path folder() const { return folder_.path(); }
  // The per-user settings live below it ("config"), and the captured output.
  std::filesystem::path home() const { return home_.path(); }
  // Where the program keeps the per-user settings (XDG_CONFIG_HOME of its runs).
  std::filesystem::path config_folder() const { return home_.path() / "config"; }
  std::filesystem::path program() const { return folder_.path() / "lumetra"; }
  const std::string& data() const { return data_; }
  const std::string& control() const { return control_; }

 private:
  TempFolder folder_;
  TempFolder home_;  // the per-user settings and the captured output
  TestDatabases databases_;
  std::string data_;
  std::string control_;
};

// The arguments first, then "--profile Loja", the sample installation's profile.
inline std::vector<std::string> profile_args(std::initializer_list<std::string> first) {
  std::vector<std::string> args(first);
  args.push_back("--profile");
  args.push_back("Loja");
  return args;
}

// A copy of the sample publication that a test may change (the server reads it afresh on every
// request), served by a stand-in update server of the test's own.
class OwnPublication {
 public:
  // `options` go to the stand-in as they are ("--faults", file, ...).
  explicit OwnPublication(const std::vector<std::string>& options = {})
      : root_(copy_of_sample(folder_)), server(root_, options) {}
  const std::filesystem::path& root() const { return root_; }

 private:
  static std::filesystem::path copy_of_sample(const TempFolder& folder) {
    const auto fixture = find_stand_in_server();
    if (!fixture) throw std::runtime_error("the update_server fixture is not running");
    const std::filesystem::path root = folder.path() / "publication";
    std::filesystem::copy(fixture->publication, root, std::filesystem::copy_options::recursive);
    return root;
  }

  TempFolder folder_;
  std::filesystem::path root_;

 public:
  OwnUpdateServer server;
};

}  // namespace lumetra::testing
