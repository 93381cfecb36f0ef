// update_server.h: where the stand-in update server of the CTest fixture "update_server"
// listens (see update_server_fixture.sh), and a Quelmar.ini that points the client at it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumetra::testing {

struct StandInServer {
  std::string origin;                 // "https://127.0.0.1:PORT"
  std::string http_origin;            // "http://127.0.0.1:PORT": the same, without TLS
  std::filesystem::path ca_file;      // the throwaway CA that signed its certificate
  std::filesystem::path publication;  // the folder it serves
  std::string api() const { return origin + "/api/V1/"; }
};

// No value when the fixture is not running; tests assert on it, so a missing server fails.
inline std::optional<StandInServer> find_stand_in_server() {
  const char* build = std::getenv("LUMETRA_BUILD_DIR");
  if (build == nullptr) return std::nullopt;
  std::ifstream env(std::filesystem::path(build) / "update-server" / "server.env");
  StandInServer server;
  for (std::string line; std::getline(env, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "origin") server.origin = value;
    if (key == "http_origin") server.http_origin = value;
    if (key == "ca") server.ca_file = value;
    if (key == "publication") server.publication = value;
  }
  if (server.origin.empty()) return std::nullopt;
  return server;
}

// Writes folder/Quelmar.ini with the update server's base address and the CA file to trust.
inline void write_server_settings(const std::filesystem::path& folder, const std::string& base,
                                  const std::filesystem::path& ca_file) {
  std::ofstream ini(folder / "Quelmar.ini", std::ios::binary | std::ios::trunc);
  ini << "[Sistema]\r\nServer=" << base << "\r\nCABundle=" << ca_file.string() << "\r\n";
}

}  // namespace lumetra::testing
