// deployment.h: the addresses and the fixed database password this installation of the
// system is deployed with.
#pragma once

#include <string_view>

namespace lumetra {

// Base address of the update service; endpoint paths are appended to it directly.
inline constexpr std::string_view kDefaultServerRegistro =
    "https://atualizacao.tarvion.example/api/V1/";
// The maker's public site, and the two old addresses that settings files may still hold.
inline constexpr std::string_view kDefaultServerHTTP = "https://www.tarvion.example";
inline constexpr std::string_view kRetiredServerHTTP[] = {"http://www.tarvion.com.br",
                                                          "http://tarvion.com.br"};

// The database password of every connection group, kept only in its enciphered form
// (EncodeText of the 14-character password) and turned back with DecodeText at each read.
inline constexpr std::string_view kSenhaFixaCifrada = "Xt(>y[9*}_@wS;";

// The maker's hosted database servers, in lower case: a profile whose data server is one of
// these cannot have its database updated from an installation without -db.
inline constexpr std::string_view kHostedDatabaseServers[] = {
    "db1.tarvion.example", "db2.tarvion.example", "db3.tarvion.example",
    "203.0.113.10",        "203.0.113.11",        "203.0.113.12"};

// The distribution site of the bootstrap files; the environment variable overrides it.
inline constexpr std::string_view kDefaultDistributionSite = "https://dist.tarvion.example/";
inline constexpr const char* kDistributionSiteVariable = "LUMETRA_DIST_URL";

// Environment variable naming an extra trusted CA file when the settings file names none.
inline constexpr const char* kCABundleVariable = "LUMETRA_CA_BUNDLE";

}  // namespace lumetra
