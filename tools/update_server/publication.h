// publication.h: what the stand-in update server publishes, read afresh from a publication
// folder on every request (the layout is described in sample/README.md).
#pragma once

#include <rapidjson/fwd.h>

#include <filesystem>
#include <map>
#include <string>

namespace standin {

using Params = std::multimap<std::string, std::string>;

struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::filesystem::path file;  // when set, the reply's body is this file, streamed
};

class Publication {
 public:
  explicit Publication(std::filesystem::path root) : root_(std::move(root)) {}

  // An endpoint below the API base ("update/ativo", "download", ...) with its query.
  Reply api(const std::string& endpoint, const Params& params) const;
  // The distribution site: "desktop/<file>".
  Reply distribution(const std::string& path) const;

 private:
  Reply ativo() const;
  Reply max_versao() const;
  Reply next_versao(const std::string& current) const;
  Reply version_script(const std::string& version, const char* file) const;
  Reply script_list(const std::string& version) const;
  Reply modules() const;
  Reply script_controle(const std::string& tabela, const std::string& page) const;
  Reply atualizado(const std::string& registro, const std::string& versao) const;
  Reply manifest(const std::string& channel) const;
  Reply versao_lumetra() const;
  Reply list(const std::string& tipo) const;
  Reply download(const std::string& registro, const std::string& filename) const;
  Reply ncm(const std::string& endpoint, const Params& params) const;

  std::filesystem::path root_;
};

// JSON text with every non-ASCII character written as a \u escape.
std::string to_json(const rapidjson::Value& value);
// A JSON object {"<member>": text}.
std::string json_message(const char* member, const std::string& text);

}  // namespace standin
