// mariadb_server.h: the private MariaDB server of the "mariadb" CTest fixture, as the tests see
// it: its port, a root connection, and databases of a test's own that are dropped at its end.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/db_connection.h"

namespace lumetra::testing {

inline constexpr const char* kServerPassword = "Qm!7rT2#vX9pL4";

// The fixture server's port. A missing server is a failure, never a skip.
inline int test_server_port() {
  const char* build = std::getenv("LUMETRA_BUILD_DIR");
  std::ifstream file(std::string(build ? build : ".") + "/mariadb/port");
  int port = 0;
  file >> port;
  if (port <= 0) throw std::runtime_error("no test MariaDB server: run the tests through ctest");
  return port;
}

inline ConnectionSettings root_settings(const std::string& database = std::string()) {
  ConnectionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = test_server_port();
  settings.user = "root";
  settings.password = kServerPassword;
  settings.database = database;
  settings.character_set = "utf8mb4";  // names and values checked in tests are UTF-8
  settings.multi_statements = true;
  return settings;
}

// A root session opened from another loopback address, which the server sees as another
// station.
inline std::unique_ptr<DbConnection> station_session(const std::string& database) {
  ConnectionSettings settings = root_settings(database);
  settings.bind_address = "127.0.0.2";
  auto session = std::make_unique<DbConnection>();
  const Status opened = session->connect(settings);
  EXPECT_TRUE(opened.ok()) << opened.failure().message;
  return session;
}

// A root connection for setting up and checking a test's databases; fails the test when the
// server cannot be reached.
class RootConnection {
 public:
  RootConnection() {
    const Status opened = connection_.connect(root_settings());
    if (!opened.ok()) throw std::runtime_error("test server: " + opened.failure().message);
  }
  void run(const std::string& sql) {
    const Status done = connection_.execute(sql);
    if (!done.ok()) throw std::runtime_error(sql + ": " + done.failure().message);
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    Result<QueryResult> result = connection_.query(sql);
    if (!result.ok()) throw std::runtime_error(sql + ": " + result.failure().message);
    return result.value().rows;
  }
  DbConnection& connection() { return connection_; }

 private:
  DbConnection connection_;
};

// Database names of the running test ("<prefix>_<test>"), dropped before and after it.
class TestDatabases {
 public:
  TestDatabases() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::string("lt_") + test->test_suite_name() + "_" + test->name();
    for (char& c : base_)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // Database names stop at 64 characters.
    if (base_.size() > 48)
      base_ =
          base_.substr(0, 38) + "_" + std::to_string(std::hash<std::string>()(base_) % 1000000000);
  }
  ~TestDatabases() {
    try {
      for (const std::string& name : names_) root_.run("drop database if exists " + quote(name));
    } catch (...) {
    }
  }
  // A fresh (dropped) name for this test; create says whether it is created empty.
  std::string name(const std::string& suffix, bool create = true) {
    const std::string full = base_ + "_" + suffix;
    root_.run("drop database if exists " + quote(full));
    if (create) root_.run("create database " + quote(full));
    names_.push_back(full);
    return full;
  }
  RootConnection& root() { return root_; }

 private:
  static std::string quote(const std::string& name) { return quote_identifier(name); }

  RootConnection root_;
  std::string base_;
  std::vector<std::string> names_;
};

}  // namespace lumetra::testing
