// Tests of the update log: when it is written, where, in what shape, and that a log that
// cannot be written never stops the program.
#include "common/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <ctime>
#include <fstream>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lumetra {
namespace {

using testing::read_whole_file;

// Formats the local date as eight digits, year then month then day, which is the part of the log
// file name that changes each day; the 16-byte buffer leaves room beyond those eight characters
// and the terminator.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

class UpdateLogTest : public ::testing::Test {
 protected:
  // Closes any log left open by an earlier test so this one starts a fresh run, points the log at
  // the temporary folder, and collects each failure report in failures_ so tests can count them.
  void SetUp() override {
    close_update_log();
    set_update_log_program_folder(folder_.path());
    set_update_log_failure_handler([this](const std::string& text) { failures_.push_back(text); });
    UpdateLogEnabled = true;
  }
  // Turns the switch back off and drops the handler, whose lambda captures this and must not
  // outlive the fixture.
  void TearDown() override {
    close_update_log();
    UpdateLogEnabled = false;
    set_update_log_failure_handler(nullptr);
  }
  // The log lives in a logs folder under the program folder, with one file per local day.
  std::filesystem::path log_path() const {
    return folder_.path() / "logs" / ("logatu_" + today() + ".txt");
  }

  testing::TempFolder folder_;
  std::vector<std::string> failures_;
};

TEST_F(UpdateLogTest, WritesNothingWithoutTheSwitch) {
  UpdateLogEnabled = false;
  AppendUpdateLog("a line");
  WriteLogEntry("TCustomConfig", "general entry", ltError, false);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "logs"));
}

TEST_F(UpdateLogTest, BlankTextsAndTheGeneralLogCreateNothing) {
  AppendUpdateLog(" \r\n\t ");
  AppendUpdateLog("");
  WriteLogEntry("ConnectionD", "dropped", ltInfo, false);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "logs"));
}

TEST_F(UpdateLogTest, WritesTrimmedLinesWithLocalDateAndTime) {
  AppendUpdateLog("  first line \r\n");
  AppendUpdateLog("two\r\nparts");
  // "<date> <time>: text" CR LF, the inner line break kept as it was.
  std::vector<std::string> records;
  // Splitting on CR LF turns the two appends into three records, "<date> <time>: first line",
  // "<date> <time>: two" and "parts", because the inner break is written unchanged.
  const std::string content = read_whole_file(log_path());
  for (std::size_t start = 0, end; (end = content.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    records.push_back(content.substr(start, end - start));
  ASSERT_EQ(records.size(), 3u) << content;
  EXPECT_EQ(records[2], "parts");
  const std::string texts[] = {"first line", "two"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t colon = records[i].find(": ");
    ASSERT_NE(colon, std::string::npos) << records[i];
    // The first ": " ends the prefix, since the time's own colons are followed by digits; the
    // space inside the prefix separates date from time.
    EXPECT_NE(records[i].substr(0, colon).find(' '), std::string::npos) << "no date and time";
    EXPECT_EQ(records[i].substr(colon + 2), texts[i]);
  }
}

TEST_F(UpdateLogTest, DatesAreBrazilianWhateverTheLocale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string before = std::setlocale(LC_TIME, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_TIME, locale);
    // Closing and deleting the folder makes each locale write a new file holding only its own
    // line, so the whole content can be matched against the shape.
    close_update_log();
    std::filesystem::remove_all(folder_.path() / "logs");
    AppendUpdateLog("linha");
    const std::string content = read_whole_file(log_path());
    // Day, month and year, whatever the locale writes: "9" stands for any digit.
    const std::string shape = "99/99/9999 99:99:99: linha\r\n";
    bool matches = content.size() == shape.size();
    for (std::size_t i = 0; matches && i < shape.size(); ++i)
      matches = shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(content[i])) != 0
                                : content[i] == shape[i];
    EXPECT_TRUE(matches) << content;
  }
  std::setlocale(LC_TIME, before.c_str());
}

TEST_F(UpdateLogTest, ASecondRunAppendsToTheSameFile) {
  AppendUpdateLog("first run");
  close_update_log();
  AppendUpdateLog("second run");
  const std::string content = read_whole_file(log_path());
  EXPECT_NE(content.find("first run\r\n"), std::string::npos);
  EXPECT_GT(content.find("second run\r\n"), content.find("first run\r\n"));
}

TEST_F(UpdateLogTest, AFolderThatCannotBeCreatedIsReportedOnceAndRetried) {
  // A plain file named logs blocks creation of the folder.
  std::ofstream(folder_.path() / "logs") << "a file where the folder should be";
  AppendUpdateLog("lost 1");
  AppendUpdateLog("lost 2");
  // Two lost lines still give a single report.
  ASSERT_EQ(failures_.size(), 1u);
  // The folder is named with its own cause, not the file inside it.
  EXPECT_EQ(failures_[0], "Falha ao gravar o log de atualização: não foi possível criar a pasta " +
                              (folder_.path() / "logs").string() + ": há um arquivo com esse nome");

  // Once the blocking file is gone, the next append creates the folder and writes, and no new
  // report is added.
  std::filesystem::remove(folder_.path() / "logs");
  AppendUpdateLog("kept");
  EXPECT_NE(read_whole_file(log_path()).find("kept\r\n"), std::string::npos);
  EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(UpdateLogTest, AFullDiskIsReportedAndTheNextLineTriesAgain) {
  std::filesystem::create_directory(folder_.path() / "logs");
  // On Linux every write to /dev/full fails with no space left on the device, so the log file open
  // succeeds but the write does not.
  std::filesystem::create_symlink("/dev/full", log_path());
  AppendUpdateLog("no room");
  EXPECT_EQ(failures_.size(), 1u);

  // Removes only the link, so the next append creates a real file in its place.
  std::filesystem::remove(log_path());
  AppendUpdateLog("room again");
  EXPECT_NE(read_whole_file(log_path()).find("room again\r\n"), std::string::npos);
}

}  // namespace
}  // namespace lumetra
