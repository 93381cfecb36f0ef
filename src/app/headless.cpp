// headless.cpp: option parsing, the printing reporter and the headless run.
#include "app/headless.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "app/engine.h"
#include "app/profile_choice.h"
#include "app/program_folder_lock.h"
#include "app/run_account.h"
#include "app/run_report.h"
#include "app/terminal_bars.h"
#include "common/stop_request.h"
#include "common/text.h"
#include "config/custom_config.h"
#include "database/connection_profile.h"
#include "updateserver/api_quelmar.h"

namespace lumetra {
namespace {

// The names of --update, in the order of the boxes.
constexpr const char* kBoxes[kBoxCount] = {"db", "program", "pdv", "nfe", "nfse"};
// In --update, the boxes start-up ticked, so that "db,auto" adds the database to what an
// installation has: the point-of-sale program where it is installed, and so on.
constexpr const char* kStartUpBoxes = "auto";

}  // namespace

// Splits the list at each comma, lower-cases each piece and keeps it only when it names one of
// kBoxes or kStartUpBoxes. Repeats collapse in the set, so "db,DB" gives one entry. "none" counts
// only as the whole list: "db,none" fails on the piece "none".
Result<std::set<std::string>> parse_update_list(const std::string& list) {
  std::set<std::string> boxes;
  if (equals_ignore_case(list, "none")) return boxes;
  std::size_t start = 0;
  // Using "<=" makes the text after the last comma a piece too. An empty list, or a trailing comma
  // as in "db,", therefore yields an empty piece, which is unknown and fails the parse.
  while (start <= list.size()) {
    // find returns npos once no comma is left; the min clamps it so the last piece runs to the end
    // of the list.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string box = to_lower_ascii(list.substr(start, comma - start));
    bool known = box == kStartUpBoxes;
    for (const char* name : kBoxes) known = known || box == name;
    if (!known)
      return Failure{0, "caixa desconhecida '" + printable_utf8(box) +
                            "' em --update (use db,program,pdv,nfe,nfse,auto ou none)"};
    boxes.insert(box);
    // After the last piece, start becomes size() + 1, which ends the loop.
    start = comma + 1;
  }
  return boxes;
}

namespace {

// How often the bars are redrawn while nothing else happens, so the elapsed time moves.
constexpr std::chrono::milliseconds kTickInterval{500};

}  // namespace

// Walks the boxes in kBoxes order and ticks a box when it is named, or when "auto" is named and
// start-up left it checked; every other box is unticked. Example: {"db","auto"} with program and
// pdv checked gives db, program and pdv ticked, and nfe and nfse unticked.
bool tick_boxes(Engine& engine, const std::set<std::string>& names, FrontEnd& front_end) {
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    const bool named = names.count(kBoxes[i]) > 0;
    const bool wanted = named || (names.count(kStartUpBoxes) > 0 && engine.state().is_checked(box));
    // Only named boxes are refused when disabled. A box ticked through "auto" keeps what start-up
    // gave it.
    if (named && !engine.state().is_enabled(control_of(box))) {
      front_end.show_message(DialogKind::kWarning,
                             "A caixa \"" + std::string(kBoxCaptions[i]) +
                                 "\" está desabilitada para a conexão \"" + engine.FConexao +
                                 "\", de um servidor hospedado. Use -db para liberá-la.",
                             "");
      // Boxes earlier in the order have already been set, so the engine is left partly changed;
      // callers then refuse the run.
      return false;
    }
    engine.set_checked(box, wanted);
  }
  return true;
}

namespace {

// Takes the update-server client's byte count when it goes, before the engine ends the client.
class ServerBytes {
 public:
  explicit ServerBytes(std::int64_t& bytes) : bytes_(bytes) {}
  // It is declared after the engine in run_accounted, so it is destroyed first, while UpdateServer
  // still exists. When no client exists, the count keeps its previous value.
  ~ServerBytes() {
    if (UpdateServer) bytes_ = UpdateServer->bytes_received();
  }
  ServerBytes(const ServerBytes&) = delete;
  ServerBytes& operator=(const ServerBytes&) = delete;

 private:
  // A reference: the caller's counter must outlive this object.
  std::int64_t& bytes_;
};

}  // namespace

// Each of --profile, --update, --report and --metrics takes the next word as its value, and a
// later repeat replaces the earlier one. Other words starting with "--" fail. Any remaining word,
// such as "-ib", is kept as a switch in its order.
Result<HeadlessOptions> parse_headless_options(const std::vector<std::string>& words) {
  HeadlessOptions options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool has_value = i + 1 < words.size();
    if (word == "--yes") {
      options.yes = true;
    } else if (word == "--profile" || word == "--update" || word == "--report" ||
               word == "--metrics") {
      if (!has_value) return Failure{0, "a opção " + word + " precisa de um valor"};
      // The ++i skips the value, so the loop does not read it as an option.
      const std::string& value = words[++i];
      if (word == "--profile") {
        options.profile = value;
        continue;
      }
      if (word == "--report" || word == "--metrics") {
        (word == "--report" ? options.report : options.metrics) = value;
        continue;
      }
      Result<std::set<std::string>> boxes = parse_update_list(value);
      if (!boxes.ok()) return boxes.failure();
      // A second --update replaces the first list instead of merging with it.
      options.update = std::move(boxes).value();
    } else if (word.rfind("--", 0) == 0) {
      return Failure{0, "opção desconhecida '" + printable_utf8(word) + "'"};
    } else {
      options.switches.push_back(word);
    }
  }
  return options;
}

// Start-up and one update run, told to record.
int run_accounted(const HeadlessOptions& options, const std::string& program_path,
                  FrontEnd& front_end, RunAccount& record) {
  // The lock lives until this function returns. The engine below is destroyed before it, so the
  // folder is released only after the engine is gone.
  const std::optional<FolderLock> lock =
      lock_program_folder(std::filesystem::path(program_path).parent_path(), front_end);
  if (!lock) return kExitRefused;

  Engine engine(front_end, program_path, true);
  engine.set_observer(&record);
  // The engine ends the update-server client with itself.
  const ServerBytes bytes(record.bytes_downloaded);
  std::vector<std::string> args{program_path};
  args.insert(args.end(), options.switches.begin(), options.switches.end());
  engine.FormCreate(args);
  // When start-up asks to end, nothing else runs: the profile and boxes are left untouched.
  if (engine.termination_requested()) return kExitSelfUpdated;

  if (options.profile) {
    // An unknown name refuses the run before the engine's profile text is changed.
    if (const std::optional<std::string> unknown = unknown_profile_line(*options.profile)) {
      front_end.show_message(DialogKind::kError, *unknown, "");
      return kExitRefused;
    }
    engine.set_profile_text(*options.profile);
    engine.cxcbBancoDadosExit();
  }
  // Read after the optional profile switch, so the record names the connection actually used.
  record.profile = engine.FConexao;
  if (options.update && !tick_boxes(engine, *options.update, front_end)) return kExitRefused;
  // With --update none, tick_boxes has unticked every box; only in that case is
  // accept_checks_only_run called.
  if (options.update && options.update->empty()) engine.accept_checks_only_run();

  // A stop asked for during start-up ends the run here, before cxbAtualizarClick is called.
  if (stop_requested()) {
    front_end.add_line("Atualização interrompida antes de começar. Nada foi alterado.");
    return interrupted_exit_status();
  }
  return run_exit_status(engine.cxbAtualizarClick());
}

// Unknown switches are only warned about and are still passed to the engine. The printer is
// wrapped in an AccountingFrontEnd, so the record sees what is shown. The record is finished and
// the files written only when a report or metrics file was asked for.
int run_headless(const HeadlessOptions& options, const std::string& program_path) {
  // Still ignored, as the window ignores them, but a typo such as -ibb is seen.
  for (const std::string& word : options.switches)
    if (!is_start_up_switch(word))
      std::fprintf(stderr,
                   "Argumento ignorado: \"%s\" (os switches são -ib, -p, -iu, -log e -db)\n",
                   printable_utf8(word).c_str());
  HeadlessFrontEnd printer(stdout, stderr, options.yes);
  RunAccount record(program_path);
  AccountingFrontEnd front_end(printer, record);
  const int status = run_accounted(options, program_path, front_end, record);
  if (options.report.empty() && options.metrics.empty()) return status;

  // read_path_backup is called only when Config exists; otherwise an empty string is passed.
  record.finish(status, Config ? read_path_backup() : std::string());
  for (const auto& [file, write] :
       {std::pair{options.report, &write_report}, std::pair{options.metrics, &write_metrics}}) {
    if (file.empty()) continue;
    // A failed write goes to the printer, outside the finished record, and does not change the
    // returned status.
    if (const Status written = write(record, file); !written.ok())
      printer.show_message(
          DialogKind::kError,
          "Não foi possível gravar " + file.string() + ": " + written.failure().message, "");
  }
  return status;
}

// The ticker thread starts only when the error stream is a terminal. Otherwise ticker_ is never
// joinable and the destructor returns at once.
HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool answer_yes)
    : out_(out), err_(err), answer_yes_(answer_yes), draw_bars_(isatty(fileno(err)) == 1) {
  if (draw_bars_) ticker_ = std::thread([this] { tick(); });
}

// stopping_ is set under the mutex so the ticker's predicate sees it. erase_bars clears the line
// before exit; after that, draw_bars does nothing.
HeadlessFrontEnd::~HeadlessFrontEnd() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    erase_bars();
  }
  stop_ticker_.notify_one();
  ticker_.join();
}

void HeadlessFrontEnd::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ticker_.wait_for(lock, kTickInterval, [this] { return stopping_; })) draw_bars();
}

// Erasing first and redrawing last keeps the bar line below every printed line on the terminal.
void HeadlessFrontEnd::add_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase_bars();
  const std::string text = printable_utf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  draw_bars();
}

// The value goes to terminal_bar_line unchanged at the next draw.
void HeadlessFrontEnd::set_partial_bar(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  partial_ = percent;
  draw_bars();
}

void HeadlessFrontEnd::set_global_bar(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  global_ = percent;
  draw_bars();
}

void HeadlessFrontEnd::set_transfer_rate(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfer_rate_ = text;
  draw_bars();
}

// The kind is not shown; the result is "caption: text", or the text alone when there is no
// caption.
void HeadlessFrontEnd::show_message(DialogKind, std::string_view text, std::string_view caption) {
  std::string line =
      caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text);
  write_err(printable_utf8(line) + "\n");
}

bool HeadlessFrontEnd::confirm(std::string_view text, std::string_view) {
  // The chosen answer is printed after the question, so the log shows what was decided.
  write_err(printable_utf8(text) + (answer_yes_ ? " (Sim)\n" : " (Não)\n"));
  return answer_yes_;
}

bool HeadlessFrontEnd::confirm_detailed(std::string_view text, std::string_view detail,
                                        std::string_view caption) {
  if (!detail.empty()) write_err(printable_utf8(detail) + "\n");
  return confirm(text, caption);
}

void HeadlessFrontEnd::write_err(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase_bars();
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
  draw_bars();
}

// Callers hold the mutex. "\r\033[K" returns to the line start and erases to its end, and is sent
// only when bars are on screen.
void HeadlessFrontEnd::erase_bars() {
  if (!bars_shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  bars_shown_ = false;
}

void HeadlessFrontEnd::draw_bars() {
  // Callers hold the mutex. Nothing is drawn when the error stream is not a terminal or the
  // destructor has begun.
  if (!draw_bars_ || stopping_) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  // Asked at every draw, so the line follows a resize at the next tick.
  winsize size{};
  const int columns =
      ioctl(fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  std::string line = terminal_bar_line(columns, global_, partial_, static_cast<long>(elapsed));
  // The transfer's rate and time left, where the terminal has room for them.
  if (!transfer_rate_.empty() &&
      line.size() + 2 + transfer_rate_.size() <= static_cast<std::size_t>(columns))
    line += "  " + transfer_rate_;
  const std::string text = "\r\033[K" + line;
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  // Tells the next output to erase this line first.
  bars_shown_ = true;
}

}  // namespace lumetra
