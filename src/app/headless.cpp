// headless.cpp: option parsing, the printing reporter and the headless run.
#include "app/headless.h"

#include <unistd.h>

#include "app/engine.h"
#include "app/program_folder_lock.h"
#include "common/text.h"

namespace lumetra {
namespace {

// The names of --update, in the order of the boxes.
constexpr const char* kBoxes[kBoxCount] = {"db", "program", "pdv", "nfe", "nfse"};

Result<std::set<std::string>> parse_update_list(const std::string& list) {
  std::set<std::string> boxes;
  if (list == "none") return boxes;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string box = list.substr(start, comma - start);
    bool known = false;
    for (const char* name : kBoxes) known = known || box == name;
    if (!known)
      return Failure{0, "unknown box '" + printable_utf8(box) +
                            "' in --update (use db,program,pdv,nfe,nfse or none)"};
    boxes.insert(box);
    start = comma + 1;
  }
  return boxes;
}

std::string bar(int percent) {
  constexpr int kWidth = 20;
  const auto filled = static_cast<std::size_t>(percent * kWidth / 100);
  std::string text = "[";
  text.append(filled, '#');
  text.append(kWidth - filled, '.');
  text.append("] ");
  text.append(std::to_string(percent));
  text.append("%");
  return text;
}

// How often the bars are redrawn while nothing else happens, so the elapsed time moves.
constexpr std::chrono::milliseconds kTickInterval{500};

// Ticks exactly the boxes in the list. A box that start-up disabled cannot be ticked: false,
// with the reason shown.
bool tick_boxes(Engine& engine, const std::set<std::string>& names, FrontEnd& front_end) {
  for (std::size_t i = 0; i < kBoxCount; ++i) {
    const Box box = static_cast<Box>(i);
    const bool wanted = names.count(kBoxes[i]) > 0;
    if (wanted && !engine.state().is_enabled(control_of(box))) {
      front_end.show_message(DialogKind::kWarning,
                             "A caixa \"" + std::string(kBoxCaptions[i]) +
                                 "\" está desabilitada para a conexão \"" + engine.FConexao +
                                 "\", de um servidor hospedado. Use -db para liberá-la.",
                             "");
      return false;
    }
    engine.set_checked(box, wanted);
  }
  return true;
}

}  // namespace

Result<HeadlessOptions> parse_headless_options(const std::vector<std::string>& words) {
  HeadlessOptions options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool has_value = i + 1 < words.size();
    if (word == "--yes") {
      options.yes = true;
    } else if (word == "--profile" || word == "--update") {
      if (!has_value) return Failure{0, "option " + word + " needs a value"};
      const std::string& value = words[++i];
      if (word == "--profile") {
        options.profile = value;
        continue;
      }
      Result<std::set<std::string>> boxes = parse_update_list(value);
      if (!boxes.ok()) return boxes.failure();
      options.update = std::move(boxes).value();
    } else if (word.rfind("--", 0) == 0) {
      return Failure{0, "unknown option '" + printable_utf8(word) + "'"};
    } else {
      options.switches.push_back(word);
    }
  }
  return options;
}

int run_headless(const HeadlessOptions& options, const std::string& program_path) {
  HeadlessFrontEnd front_end(stdout, stderr, options.yes);
  const std::optional<FolderLock> lock =
      lock_program_folder(std::filesystem::path(program_path).parent_path(), front_end);
  if (!lock) return kExitRefused;

  Engine engine(front_end, program_path, true);
  std::vector<std::string> args{program_path};
  args.insert(args.end(), options.switches.begin(), options.switches.end());
  engine.FormCreate(args);
  if (engine.termination_requested()) return kExitSelfUpdated;

  if (options.profile) {
    engine.set_profile_text(*options.profile);
    engine.cxcbBancoDadosExit();
  }
  if (options.update && !tick_boxes(engine, *options.update, front_end)) return kExitRefused;

  switch (engine.cxbAtualizarClick()) {
    case RunOutcome::kSucceeded:
      return kExitSucceeded;
    case RunOutcome::kFailed:
      return kExitFailed;
    case RunOutcome::kRefused:
    case RunOutcome::kServerInactive:
      return kExitRefused;
  }
  return kExitFailed;
}

HeadlessFrontEnd::HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool answer_yes)
    : out_(out), err_(err), answer_yes_(answer_yes), draw_bars_(isatty(fileno(err)) == 1) {
  if (draw_bars_) ticker_ = std::thread([this] { tick(); });
}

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

void HeadlessFrontEnd::add_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase_bars();
  const std::string text = printable_utf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  draw_bars();
}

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

void HeadlessFrontEnd::show_message(DialogKind, std::string_view text, std::string_view caption) {
  std::string line =
      caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text);
  write_err(printable_utf8(line) + "\n");
}

bool HeadlessFrontEnd::confirm(std::string_view text, std::string_view) {
  write_err(printable_utf8(text) + (answer_yes_ ? " (Sim)\n" : " (Não)\n"));
  return answer_yes_;
}

void HeadlessFrontEnd::write_err(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase_bars();
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
  draw_bars();
}

void HeadlessFrontEnd::erase_bars() {
  if (!bars_shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  bars_shown_ = false;
}

void HeadlessFrontEnd::draw_bars() {
  if (!draw_bars_ || stopping_) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  const std::string text = "\r\033[Kglobal " + bar(global_) + "  etapa " + bar(partial_) + "  " +
                           std::to_string(elapsed / 60) + ":" + (elapsed % 60 < 10 ? "0" : "") +
                           std::to_string(elapsed % 60) +
                           (transfer_rate_.empty() ? "" : "  " + transfer_rate_);
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  bars_shown_ = true;
}

}  // namespace lumetra
