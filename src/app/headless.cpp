// headless.cpp: option parsing, the printing reporter and the headless run.
#include "app/headless.h"

#include <unistd.h>

#include "app/engine.h"
#include "common/text.h"

namespace lumetra {
namespace {

constexpr const char* kBoxes[] = {"db", "program", "pdv", "nfe", "nfse"};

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
  HeadlessReporter reporter(stdout, stderr, options.yes);
  Engine engine(reporter, program_path);
  std::vector<std::string> args{program_path};
  args.insert(args.end(), options.switches.begin(), options.switches.end());
  engine.FormCreate(args);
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

HeadlessReporter::HeadlessReporter(std::FILE* out, std::FILE* err, bool answer_yes)
    : out_(out), err_(err), answer_yes_(answer_yes), draw_bars_(isatty(fileno(err)) == 1) {}

void HeadlessReporter::add_line(std::string_view line) {
  erase_bars();
  const std::string text = printable_utf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  draw_bars();
}

void HeadlessReporter::set_partial_bar(int percent) {
  partial_ = percent;
  draw_bars();
}

void HeadlessReporter::set_global_bar(int percent) {
  global_ = percent;
  draw_bars();
}

void HeadlessReporter::show_message(DialogKind, std::string_view text, std::string_view caption) {
  std::string line =
      caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text);
  write_err(printable_utf8(line) + "\n");
}

bool HeadlessReporter::confirm(std::string_view text, std::string_view) {
  write_err(printable_utf8(text) + (answer_yes_ ? " (Sim)\n" : " (Não)\n"));
  return answer_yes_;
}

void HeadlessReporter::write_err(std::string_view text) {
  erase_bars();
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
  draw_bars();
}

void HeadlessReporter::erase_bars() {
  if (!bars_shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  bars_shown_ = false;
}

void HeadlessReporter::draw_bars() {
  if (!draw_bars_) return;
  const std::string text = "\r\033[Kglobal " + bar(global_) + "  etapa " + bar(partial_);
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  bars_shown_ = true;
}

}  // namespace lumetra
