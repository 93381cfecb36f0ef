// Tests of the essential-files check and the component registration against a stand-in
// update server of their own; lists that the generated one cannot give are published as
// they stand. regsvr32 is a script of the test's own on PATH, which records its arguments.
#include "files/essential_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/error_text.h"
#include "support/own_update_server.h"
#include "support/recording_reporter.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/update_log.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;

// Exercises EssentialFiles::CheckEssentialFiles and RegistrarCapicom against an update server the
// fixture serves from its publication folder. Files go under arquivos/essenciais/<edition>/, where
// the edition is "64" or "32" by word size. A list published at lista/<edition>.json replaces the
// one generated from that folder, for cases the generated list cannot give: missing keys, unsafe
// names, unpublished paths or wrong sizes. The check compares each listed size with the file in
// the program folder and downloads those missing or of another size. With true it also registers
// components through the first regsvr32 on PATH, which fake_regsvr32 makes a recording script.
class EssentialFilesTest : public ::testing::Test {
 protected:
  // Without a running server every request would fail, so each test stops here first.
  void SetUp() override { ASSERT_TRUE(served_.ok()) << "the stand-in update server did not start"; }
  // A file of the edition's folder, listed by the generated list with its size.
  void publish_essential(const std::string& name, const std::string& content) {
    testing::publish(publication_ / "arquivos/essenciais", edition_ + "/" + name, content);
  }
  void publish_list(const std::string& json) {
    testing::publish(publication_, "lista/" + edition_ + ".json", json);
  }
  void put_local(const std::string& name, const std::string& content) {
    testing::publish(program_, name, content);
  }
  std::string local(const std::string& name) const { return read_whole_file(program_ / name); }
  // A regsvr32 on PATH that records each call's arguments in the file "calls" beside it.
  void fake_regsvr32() {
    // Each call appends its arguments as one line to "calls" in the script's own folder, so
    // several calls read back in order.
    testing::publish(bin_, "regsvr32", "#!/bin/sh\necho \"$@\" >>\"$(dirname \"$0\")/calls\"\n");
    // Without the owner's execute bit, the script could not be run from PATH.
    fs::permissions(bin_ / "regsvr32", fs::perms::owner_all);
  }
  std::string regsvr32_calls() const { return read_whole_file(bin_ / "calls"); }

  testing::TempFolder folder_;
  const fs::path program_ = folder_.path() / "program";
  const fs::path publication_ = folder_.path() / "publication";
  const fs::path bin_ = folder_.path() / "bin";
  const std::string edition_ = IsWindows64Bit() ? "64" : "32";
  // bin_ comes first so the recording regsvr32 is found before any other; /usr/bin and /bin stay
  // on PATH for the sh and dirname the script needs.
  testing::ScopedEnv path_{"PATH", (bin_.string() + ":/usr/bin:/bin").c_str()};
  testing::ScopedUpdateLog log_{program_};
  testing::RecordingReporter reporter_;
  testing::ServedProgramFolder served_{program_, publication_, reporter_};
  Progress progress_{reporter_};
  // Appending an empty path gives the program folder a trailing separator.
  EssentialFiles essential_{progress_, program_ / ""};
};

TEST(IsWindows64Bit, FollowsTheSystemsWordSize) {
  // The test runs on 64-bit systems only where a 64-bit build runs.
  EXPECT_EQ(IsWindows64Bit(), sizeof(void*) == 8);
}

TEST_F(EssentialFilesTest, FilesInPlaceWithThePublishedSizeNeedNothing) {
  publish_essential("midas.dll", "midas 2.0");
  // Only sizes are compared, so different bytes of the same length are left alone.
  put_local("midas.dll", "midas 1.0");  // same size, other bytes: taken as up to date
  EXPECT_TRUE(essential_.CheckEssentialFiles(false));
  EXPECT_TRUE(reporter_.lines.empty());
  EXPECT_EQ(local("midas.dll"), "midas 1.0");
}

TEST_F(EssentialFilesTest, MissingOrOtherSizedFilesAreDownloadedButNeverTheTlsLibraries) {
  publish_essential("midas.dll", "midas 2.00");
  publish_essential("capicom.dll", "capicom");
  publish_essential("libeay32.dll", "libeay novo");
  publish_essential("ssleay32.dll", "ssleay novo");
  put_local("midas.dll", "midas 2.0");  // one byte short
  put_local("libeay32.dll", "libeay");
  // midas.dll is one byte short and capicom.dll is missing, so both are fetched; libeay32.dll
  // differs in size and ssleay32.dll is missing, yet neither TLS library is touched.
  EXPECT_TRUE(essential_.CheckEssentialFiles(false));
  EXPECT_EQ(reporter_.lines, (std::vector<std::string>{"Download do arquivo: capicom.dll",
                                                       "Download do arquivo: midas.dll"}));
  EXPECT_EQ(local("midas.dll"), "midas 2.00");
  EXPECT_EQ(local("capicom.dll"), "capicom");
  EXPECT_EQ(local("libeay32.dll"), "libeay");
  EXPECT_FALSE(fs::exists(program_ / "ssleay32.dll"));
}

TEST_F(EssentialFilesTest, AnEmptyListNeedsNothing) {
  publish_list("[]");
  EXPECT_TRUE(essential_.CheckEssentialFiles(false));
  EXPECT_TRUE(reporter_.lines.empty());
}

TEST_F(EssentialFilesTest, AnEmptyDownloadSavesNothing) {
  publish_essential("vazio.dll", "");
  // The listed size is zero; the download line is shown, but no file is written and the check
  // still succeeds.
  EXPECT_TRUE(essential_.CheckEssentialFiles(false));
  EXPECT_EQ(reporter_.lines, (std::vector<std::string>{"Download do arquivo: vazio.dll"}));
  EXPECT_FALSE(fs::exists(program_ / "vazio.dll"));
}

TEST_F(EssentialFilesTest, AFailedFileGoesOnWithTheNextButFailsTheCheck) {
  publish_essential("b.dll", "bbb");
  publish_list(
      R"([{"name": "a.dll", "file_size": 3}, {"name": "../fora.dll", "file_size": 3, "path": "essenciais/)" +
      edition_ + R"(/b.dll"}, {"name": "b.dll", "file_size": 3, "path": "essenciais/)" + edition_ +
      R"(/b.dll"}])");
  // a.dll is absent, so its missing path is read and fails; "../fora.dll" is refused as a name,
  // and nothing is written outside the program folder. Each failure shows a general line and its
  // reason, the next file is still tried, and the check returns false.
  EXPECT_FALSE(essential_.CheckEssentialFiles(false));
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{
                "Download do arquivo: a.dll", "Erro no download dos arquivos essenciais",
                "Value 'path' not found", "Download do arquivo: ../fora.dll",
                "Erro no download dos arquivos essenciais", "Nome de arquivo inválido: ../fora.dll",
                "Download do arquivo: b.dll"}));
  EXPECT_EQ(local("b.dll"), "bbb");
  EXPECT_FALSE(fs::exists(folder_.path() / "fora.dll"));
}

TEST_F(EssentialFilesTest, AReplyOtherThan200EndsTheCheckAtOnce) {
  fake_regsvr32();
  put_local("capicom.dll", "capicom");
  publish_essential("a.dll", "aaa");
  publish_essential("c.dll", "ccc");
  const std::string path = "essenciais/" + edition_ + "/";
  publish_list(R"([{"name": "a.dll", "file_size": 3, "path": ")" + path +
               R"(a.dll"}, {"name": "b.dll", "file_size": 3, "path": ")" + path +
               R"(nao-publicado.dll"}, {"name": "c.dll", "file_size": 3, "path": ")" + path +
               R"(c.dll"}])");
  // b.dll's path is not published, and that failed request ends the whole check. c.dll is not
  // fetched, and although true asks for registration and capicom.dll is present, regsvr32 is never
  // called.
  EXPECT_FALSE(essential_.CheckEssentialFiles(true));
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{"Download do arquivo: a.dll", "Download do arquivo: b.dll",
                                      "Falha na requisição ao servidor de atualização (download "
                                      "essenciais/" +
                                          edition_ +
                                          "/nao-publicado.dll): Falha na conexão com o servidor"}));
  EXPECT_EQ(local("a.dll"), "aaa");
  EXPECT_FALSE(fs::exists(program_ / "c.dll"));
  EXPECT_EQ(regsvr32_calls(), "");  // no registration after a refused download
}

TEST_F(EssentialFilesTest, ListElementsWithoutNameOrSizeRaiseTheReadersError) {
  publish_list(R"([{"file_size": 3, "path": "x"}])");
  // Errors from reading the list escape the call instead of being shown, so no line reaches the
  // reporter.
  EXPECT_EQ(testing::error_text([&] { essential_.CheckEssentialFiles(false); }),
            "Value 'name' not found");
  // The size is read only for a file that is present.
  put_local("a.dll", "aaa");
  publish_list(R"([{"name": "a.dll", "path": "x"}])");
  EXPECT_EQ(testing::error_text([&] { essential_.CheckEssentialFiles(false); }),
            "Value 'file_size' not found");
  EXPECT_TRUE(reporter_.lines.empty());
}

TEST_F(EssentialFilesTest, AFailedListIsShownAndFailsTheCheck) {
  // A base with no API behind it makes the list request fail with 404; that one line is shown and
  // the check returns false without any download.
  ASSERT_TRUE(served_.use_base(served_.server().origin() + "/sem-api/"));
  EXPECT_FALSE(essential_.CheckEssentialFiles(true));
  ASSERT_EQ(reporter_.lines.size(), 1u);
  EXPECT_EQ(reporter_.lines[0].rfind("Falha na requisição ao servidor de atualização (list?tipo=" +
                                         edition_ + "): Erro de conexão no servidor HTTP/1.1 404",
                                     0),
            0u)
      << reporter_.lines[0];
}

TEST_F(EssentialFilesTest, AFileOfAnotherSizeThanListedFailsTheCheckAndIsNotWritten) {
  put_local("a.dll", "old");
  publish_essential("a.dll", "");  // an empty body, as a proxy's reply may be
  publish_essential("b.dll", "bb");
  const std::string path = "essenciais/" + edition_ + "/";
  publish_list(R"([{"name": "a.dll", "file_size": 5, "path": ")" + path +
               R"(a.dll"}, {"name": "b.dll", "file_size": 2, "path": ")" + path + R"(b.dll"}])");
  // a.dll is listed at 5 bytes but arrives with 0, so it fails and the old file stays; b.dll
  // matches its listed size and is written.
  EXPECT_FALSE(essential_.CheckEssentialFiles(false));
  EXPECT_EQ(reporter_.lines,
            (std::vector<std::string>{
                "Download do arquivo: a.dll", "Erro no download dos arquivos essenciais",
                "Arquivo a.dll baixado com tamanho inválido: esperado 5 bytes, recebido 0",
                "Download do arquivo: b.dll"}));
  EXPECT_EQ(local("a.dll"), "old");
  EXPECT_EQ(local("b.dll"), "bb");
}

TEST_F(EssentialFilesTest, RegistersThePresentComponentsInPlaceWhenAnInvoiceBoxIsTicked) {
  fake_regsvr32();
  publish_list("[]");
  put_local("capicom.dll", "c");
  put_local("msxml5.dll", "m");
  put_local("msxml5r.dll", "r");
  // With false nothing is registered, even though the components are present.
  EXPECT_TRUE(essential_.CheckEssentialFiles(false));
  EXPECT_EQ(regsvr32_calls(), "");

  // With true, capicom.dll and msxml5.dll are registered in that order with /s, and each one is
  // logged and shown; msxml5r.dll is not registered.
  EXPECT_TRUE(essential_.CheckEssentialFiles(true));
  const std::string capicom = (program_ / "capicom.dll").string();
  const std::string msxml5 = (program_ / "msxml5.dll").string();
  EXPECT_EQ(regsvr32_calls(), capicom + " /s\n" + msxml5 + " /s\n");
  const std::vector<std::string> logged = log_.lines();
  for (const std::string& line : {"DLL Registrada: " + capicom, "DLL Registrada: " + msxml5})
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
  // A line on screen for each component as it goes.
  EXPECT_EQ(reporter_.lines, (std::vector<std::string>{"Componente registrado: capicom.dll",
                                                       "Componente registrado: msxml5.dll"}));

  // Without msxml5.dll, only capicom.dll is registered, whatever else is there.
  fs::remove(bin_ / "calls");
  fs::remove(program_ / "msxml5.dll");
  EXPECT_TRUE(essential_.RegistrarCapicom());
  EXPECT_EQ(regsvr32_calls(), capicom + " /s\n");
}

TEST_F(EssentialFilesTest, WithoutRegsvr32NothingIsRegisteredOrShown) {
  put_local("capicom.dll", "c");
  put_local("msxml5.dll", "m");
  const std::size_t logged_before = log_.lines().size();
  // No script is put in bin_, so no regsvr32 is found on PATH; the call still returns true and
  // neither shows nor logs a line.
  EXPECT_TRUE(essential_.RegistrarCapicom());
  EXPECT_TRUE(reporter_.lines.empty());
  EXPECT_EQ(log_.lines().size(), logged_before);
}

}  // namespace
}  // namespace lumetra
