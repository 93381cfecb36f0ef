// publication.cpp: each endpoint's reply built from the publication folder. JSON goes out
// with every non-ASCII character as a \u escape, as the client reads bytes as Windows-1252.
#include "publication.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace standin {
namespace fs = std::filesystem;
namespace {

// The only registro value that download accepts. Any other text, including an empty or missing
// parameter, answers 403 before the file name is looked at.
constexpr const char* kDownloadRegistro = "7D3F2A10-4B6C-4E8D-9A1F-2C5B8E7D6A43";
// The table names script_controle accepts. Any other name answers 404 before a folder path is
// built from it, so tabela can only name one of these folders under personalizacao.
constexpr std::array<const char*, 9> kControlTables = {
    "menudef",        "formdef",        "editdef", "tabledef", "fielddef",
    "reportdefgeral", "reportdefperso", "sqldef",  "viewdef"};

using Version = std::array<long, 4>;

std::optional<Version> parse_version(const std::string& text) {
  Version v{};
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ld.%ld.%ld.%ld%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
    return std::nullopt;
  return v;
}

// Reads the whole file in binary mode, so bytes arrive untranslated. It gives nullopt only when
// the file cannot be opened, and an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A missing parameter reads as an empty string, so handlers cannot tell absent from empty. The
// download and ncm paths use has_param where that difference matters.
std::string param(const Params& params, const char* name) {
  const auto found = params.find(name);
  return found == params.end() ? "" : found->second;
}

bool has_param(const Params& params, const char* name) { return params.count(name) > 0; }

// Sets only the status and a body serialized through to_json, so every JSON reply gets the same
// ASCII escaping.
Reply json_reply(int status, const rapidjson::Value& value) {
  Reply reply;
  reply.status = status;
  reply.body = to_json(value);
  return reply;
}

// Builds a one-member object such as {"mensagem": text}. manifest passes "message" and the version
// replies pass "versao", so clients can tell the kinds apart by member name.
Reply message_reply(int status, const std::string& text, const char* member = "mensagem") {
  Reply reply;
  reply.status = status;
  reply.body = json_message(member, text);
  return reply;
}

// A JSON file of the publication; a damaged one answers 500, so a publishing mistake shows.
std::optional<rapidjson::Document> read_json(const fs::path& path, Reply& failure) {
  const std::optional<std::string> text = read_file(path);
  // A missing file answers 404 and names only the file, while a parse error answers 500 and names
  // the full path.
  if (!text) {
    failure = message_reply(404, "Não publicado: " + path.filename().string());
    return std::nullopt;
  }
  rapidjson::Document document;
  document.Parse(text->data(), text->size());
  if (document.HasParseError()) {
    failure = message_reply(500, "Publicação inválida: " + path.string());
    return std::nullopt;
  }
  return document;
}

// {"data": [{"comando": text}]}
Reply comando_reply(const std::string& text) {
  // The text is copied into the reply's allocator with its explicit length, so embedded NUL bytes
  // survive and the value does not depend on the caller's string.
  rapidjson::Document reply(rapidjson::kObjectType);
  auto& allocator = reply.GetAllocator();
  rapidjson::Value command(rapidjson::kObjectType);
  command.AddMember(
      "comando",
      rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
      allocator);
  rapidjson::Value data(rapidjson::kArrayType);
  data.PushBack(command, allocator);
  reply.AddMember("data", data, allocator);
  return json_reply(200, reply);
}

std::string base64(const std::string& bytes) {
  // Sizes the buffer at four characters per started 3-byte group, plus one for the terminator that
  // EVP_EncodeBlock writes. For example, 5 bytes give 4*((5+2)/3)+1 = 9, the call returns 8, and
  // the resize drops the terminator. Empty input returns 0 and yields "".
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The module script goes out in the Windows code page, as the client decodes it so; characters
// beyond ISO 8859-1 become "?".
std::string utf8_to_latin1(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte decides how many bytes are consumed: below 0x80 one, below 0xE0 two, below
    // 0xF0 three, otherwise four.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Only two-byte sequences with a lead up to 0xC3 fit in one byte. For example, "é" is C3 A9,
    // giving ((0xC3&0x1F)<<6)|(0xA9&0x3F) = 0xC0|0x29 = 0xE9. Every other multi-byte sequence, and
    // a two-byte lead at the very end, becomes a single '?' while its whole length is skipped.
    if (length == 2 && i + 1 < text.size() && lead <= 0xC3)
      bytes += static_cast<char>(((lead & 0x1F) << 6) |
                                 (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    else
      bytes += length == 1 ? static_cast<char>(lead) : '?';
    i += length;
  }
  return bytes;
}

// A relative path inside root, or nothing when it would leave it.
std::optional<fs::path> inside(const fs::path& root, const std::string& relative) {
  // The check is lexical. "a/../b" normalizes to "b" and is kept, while "a/../../x" becomes "../x"
  // and is refused by its first element. Absolute and empty inputs are refused outright.
  const fs::path path = fs::path(relative).lexically_normal();
  if (relative.empty() || path.is_absolute() || path.empty() || *path.begin() == "..")
    return std::nullopt;
  return root / path;
}

// The error_code overload makes a missing, unreadable or non-regular path (such as a directory)
// answer 404 instead of throwing. The reply carries the path rather than the file's bytes.
Reply file_reply(const fs::path& path, const std::string& name) {
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return message_reply(404, "Arquivo não encontrado: " + name);
  Reply reply;
  reply.content_type = "application/octet-stream";
  reply.file = path;
  return reply;
}

}  // namespace

std::string to_json(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string json_message(const char* member, const std::string& text) {
  rapidjson::Document reply(rapidjson::kObjectType);
  auto& allocator = reply.GetAllocator();
  // StringRef keeps the member name without copying it. That works because the document is
  // serialized before this function returns.
  reply.AddMember(
      rapidjson::StringRef(member),
      rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
      allocator);
  return to_json(reply);
}

// Matches the endpoint text exactly, and the first match wins. Handlers receive parameters as
// strings, with absent ones empty.
Reply Publication::api(const std::string& endpoint, const Params& params) const {
  if (endpoint == "update/ativo") return ativo();
  if (endpoint == "update/maxversao") return max_versao();
  if (endpoint == "update/nextversao") return next_versao(param(params, "versaoatual"));
  if (endpoint == "update/scriptinicial")
    return version_script(param(params, "versao"), "inicial.sql");
  if (endpoint == "update/scriptfinal") return version_script(param(params, "versao"), "final.sql");
  if (endpoint == "update/scriptlist") return script_list(param(params, "versao"));
  if (endpoint == "update/modules") return modules();
  if (endpoint == "update/scriptcontrole")
    return script_controle(param(params, "tabela"), param(params, "current_page"));
  if (endpoint == "update/atualizado")
    return atualizado(param(params, "registro"), param(params, "versao"));
  if (endpoint == "update/lumetra/manifest") return manifest(param(params, "channel"));
  if (endpoint == "versaolumetra") return versao_lumetra();
  if (endpoint == "list") return list(param(params, "tipo"));
  if (endpoint == "download") {
    // Only download tells a missing filename (400) apart from an empty one. The registro check
    // then runs inside download.
    if (!has_param(params, "filename")) return message_reply(400, "Informe o arquivo");
    return download(param(params, "registro"), param(params, "filename"));
  }
  // A prefix test: every endpoint starting with "registroncm" goes to ncm, which does its own
  // sub-dispatch and answers 404 for the rest.
  if (endpoint.rfind("registroncm", 0) == 0) return ncm(endpoint, params);
  return message_reply(404, "Recurso não encontrado: " + endpoint);
}

// Serves files under the desktop folder. A path that would leave it and a file that does not exist
// get the same 404 message.
Reply Publication::distribution(const std::string& path) const {
  const std::optional<fs::path> file = inside(root_ / "desktop", path);
  if (!file) return message_reply(404, "Arquivo não encontrado: " + path);
  return file_reply(*file, path);
}

Reply Publication::ativo() const {
  Reply failure;
  // ativo.json is passed on exactly as published, once it parses.
  const std::optional<rapidjson::Document> reply = read_json(root_ / "ativo.json", failure);
  return reply ? json_reply(200, *reply) : failure;
}

namespace {

// The published versions, oldest first: the folders below "banco" named d.d.d.n.
std::vector<std::pair<Version, std::string>> versions(const fs::path& root) {
  std::vector<std::pair<Version, std::string>> found;
  std::error_code error;
  // The error_code overload makes a missing banco folder yield no entries rather than throwing.
  // Entries with a version name that are not folders are skipped here.
  for (const auto& entry : fs::directory_iterator(root / "banco", error)) {
    const std::string name = entry.path().filename().string();
    if (const auto version = parse_version(name); version && entry.is_directory())
      found.emplace_back(*version, name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

Reply versao_reply(const std::string& version) {
  // "No version" is still status 200 but arrives under "mensagem" instead of "versao".
  if (version.empty()) return message_reply(200, "Nenhuma versão disponível");
  return message_reply(200, version, "versao");
}

}  // namespace

Reply Publication::max_versao() const {
  const auto published = versions(root_);
  // The folder name goes out exactly as it is written on disk.
  return versao_reply(published.empty() ? "" : published.back().second);
}

Reply Publication::next_versao(const std::string& current) const {
  const std::optional<Version> from = parse_version(current);
  if (!from) return message_reply(400, "Versão inválida: " + current);
  // A version published as a file instead of a folder is a publishing mistake: the walk that
  // reaches it gets an error rather than an end.
  std::optional<std::pair<Version, fs::directory_entry>> next;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_ / "banco", error)) {
    const auto version = parse_version(entry.path().filename().string());
    if (version && *version > *from && (!next || *version < next->first)) next = {*version, entry};
  }
  if (!next) return versao_reply("");
  if (!next->second.is_directory())
    return message_reply(500, "Publicação inválida: " + next->second.path().string());
  return versao_reply(next->second.path().filename().string());
}

Reply Publication::version_script(const std::string& version, const char* file) const {
  const fs::path folder = root_ / "banco" / version;
  std::error_code error;
  // Text with anything after the fourth number fails parse_version before the folder is trusted as
  // a version.
  if (!parse_version(version) || !fs::is_directory(folder, error))
    return message_reply(404, "Versão não publicada: " + version);
  // A version folder without the script answers an empty comando rather than 404.
  return comando_reply(read_file(folder / file).value_or(""));
}

Reply Publication::script_list(const std::string& version) const {
  const fs::path folder = root_ / "banco" / version;
  std::error_code error;
  if (!parse_version(version) || !fs::is_directory(folder, error))
    return message_reply(404, "Versão não publicada: " + version);
  rapidjson::Document reply(rapidjson::kObjectType);
  rapidjson::Value data(rapidjson::kArrayType);
  // tabelas.json is optional: when absent, data stays an empty array; when present but damaged,
  // the reply is read_json's 500.
  if (fs::exists(folder / "tabelas.json")) {
    Reply failure;
    std::optional<rapidjson::Document> commands = read_json(folder / "tabelas.json", failure);
    if (!commands) return failure;
    // data takes the file's top-level value as it stands, whatever its type.
    data.CopyFrom(*commands, reply.GetAllocator());
  }
  reply.AddMember("data", data, reply.GetAllocator());
  return json_reply(200, reply);
}

Reply Publication::modules() const {
  // Transcodes before encoding, so the base64 carries single-byte text. A missing modulos.sql
  // gives an empty comando.
  return comando_reply(base64(utf8_to_latin1(read_file(root_ / "modulos.sql").value_or(""))));
}

Reply Publication::script_controle(const std::string& tabela, const std::string& page) const {
  if (std::find(kControlTables.begin(), kControlTables.end(), tabela) == kControlTables.end())
    return message_reply(404, "Tabela desconhecida: " + tabela);
  long number = 0;
  char tail = 0;
  // The page must be a whole number of at least 1, with nothing after it.
  if (std::sscanf(page.c_str(), "%ld%c", &number, &tail) != 1 || number < 1)
    return message_reply(400, "Página inválida: " + page);
  const fs::path folder = root_ / "personalizacao" / tabela;
  long pages = 0;
  while (fs::exists(folder / (std::to_string(pages + 1) + ".json"))) ++pages;

  rapidjson::Document reply(rapidjson::kObjectType);
  auto& allocator = reply.GetAllocator();
  rapidjson::Value data(rapidjson::kArrayType);
  // A page past the end still answers 200, with empty data and morepages false. With 3 pages, page
  // 2 gives morepages true and page 3 gives false.
  if (number <= pages) {
    Reply failure;
    std::optional<rapidjson::Document> rows =
        read_json(folder / (std::to_string(number) + ".json"), failure);
    if (!rows) return failure;
    data.CopyFrom(*rows, allocator);
  }
  reply.AddMember("morepages", number < pages, allocator);
  reply.AddMember("data", data, allocator);
  return json_reply(200, reply);
}

Reply Publication::atualizado(const std::string& registro, const std::string& versao) const {
  // Only checks that both values are present and echoes a confirmation; nothing is stored here.
  if (registro.empty() || versao.empty()) return message_reply(400, "Informe registro e versão");
  return message_reply(200, "Versão " + versao + " registrada para " + registro);
}

Reply Publication::manifest(const std::string& channel) const {
  const fs::path path = root_ / "lumetra" / ("manifest-" + channel + ".json");
  // Refusing '/' keeps the channel inside one file name under lumetra. The exists check comes
  // first so that an unknown channel answers under "message" rather than through read_json's
  // "mensagem" 404.
  if (channel.empty() || channel.find('/') != std::string::npos || !fs::exists(path))
    return message_reply(404, "Canal desconhecido: " + channel, "message");
  Reply failure;
  const std::optional<rapidjson::Document> reply = read_json(path, failure);
  return reply ? json_reply(200, *reply) : failure;
}

Reply Publication::versao_lumetra() const {
  Reply failure;
  const std::optional<rapidjson::Document> manifest =
      read_json(root_ / "lumetra" / "manifest-stable.json", failure);
  if (!manifest) return failure;
  // Only the stable manifest is read, and its version must be a JSON string.
  const auto version = manifest->FindMember("version");
  if (version == manifest->MemberEnd() || !version->value.IsString())
    return message_reply(500, "Manifesto sem versão");
  return message_reply(200, version->value.GetString(), "versao");
}

Reply Publication::list(const std::string& tipo) const {
  // Only "64" and "32" are accepted, which keeps tipo from naming any other folder.
  if (tipo != "64" && tipo != "32") return message_reply(400, "Tipo inválido: " + tipo);
  // A list published as it stands wins, so a publication can list what it likes.
  if (const fs::path listed = root_ / "lista" / (tipo + ".json"); fs::exists(listed)) {
    Reply failure;
    const std::optional<rapidjson::Document> reply = read_json(listed, failure);
    return reply ? json_reply(200, *reply) : failure;
  }
  const fs::path folder = root_ / "arquivos" / "essenciais" / tipo;
  std::set<std::string> names;
  std::error_code error;
  // Folder errors leave the list empty. std::set gives the names in sorted order without
  // duplicates.
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());

  rapidjson::Document reply(rapidjson::kArrayType);
  auto& allocator = reply.GetAllocator();
  for (const std::string& name : names) {
    // The path is relative to the arquivos folder, the same root that download resolves filename
    // against.
    const std::string path = "essenciais/" + tipo + "/" + name;
    rapidjson::Value file(rapidjson::kObjectType);
    file.AddMember("name", rapidjson::Value(name.c_str(), allocator), allocator);
    // When the size cannot be read, the error_code overload returns the all-ones value, which this
    // cast reports as -1.
    file.AddMember("file_size", static_cast<int64_t>(fs::file_size(folder / name, error)),
                   allocator);
    file.AddMember("path", rapidjson::Value(path.c_str(), allocator), allocator);
    reply.PushBack(file, allocator);
  }
  return json_reply(200, reply);
}

Reply Publication::download(const std::string& registro, const std::string& filename) const {
  // The checks run in order: a wrong registro gives 403, a name leaving arquivos gives 400, and a
  // missing file gives 404.
  if (registro != kDownloadRegistro) return message_reply(403, "Registro inválido");
  const std::optional<fs::path> file = inside(root_ / "arquivos", filename);
  if (!file) return message_reply(400, "Arquivo inválido: " + filename);
  return file_reply(*file, filename);
}

Reply Publication::ncm(const std::string& endpoint, const Params& params) const {
  const fs::path folder = root_ / "ncm";
  long pages = 0;
  while (fs::exists(folder / (std::to_string(pages + 1) + ".json"))) ++pages;
  if (!has_param(params, "estado")) return message_reply(400, "Informe o estado");

  if (endpoint == "registroncm/needupdate") {
    rapidjson::Document reply(rapidjson::kObjectType);
    // true whenever at least one page is published.
    reply.AddMember("atualiza", pages > 0, reply.GetAllocator());
    return json_reply(200, reply);
  }
  if (endpoint == "registroncm/totalpages") {
    rapidjson::Document reply(rapidjson::kObjectType);
    reply.AddMember("total_pages", static_cast<int64_t>(pages), reply.GetAllocator());
    return json_reply(200, reply);
  }
  if (endpoint == "registroncm/comandosfinais")
    return comando_reply(read_file(folder / "finais.sql").value_or(""));
  if (endpoint == "registroncm") {
    const std::string page = param(params, "current_page");
    long number = 0;
    char tail = 0;
    // Unlike script_controle, a page outside 1..pages answers 404 here instead of empty data.
    if (std::sscanf(page.c_str(), "%ld%c", &number, &tail) != 1 || number < 1 || number > pages)
      return message_reply(404, "Página não encontrada: " + page);
    Reply failure;
    std::optional<rapidjson::Document> rows =
        read_json(folder / (std::to_string(number) + ".json"), failure);
    if (!rows) return failure;
    rapidjson::Document reply(rapidjson::kObjectType);
    rapidjson::Value data(rapidjson::kArrayType);
    data.CopyFrom(*rows, reply.GetAllocator());
    reply.AddMember("data", data, reply.GetAllocator());
    return json_reply(200, reply);
  }
  return message_reply(404, "Recurso não encontrado: " + endpoint);
}

}  // namespace standin
