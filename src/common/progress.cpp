// progress.cpp: the step arithmetic in 32-bit signed integers, as the bars have always shown it.
#include "common/progress.h"

#include <algorithm>
#include <limits>

#include "common/log.h"
#include "common/text.h"

namespace lumetra {
namespace {

std::int32_t clamp_percent(std::int64_t value) {
  // The clamp is done in 64 bits before narrowing, so a large value becomes 100 instead of
  // wrapping.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 100));
}

// Keeps the low 32 bits, as 32-bit arithmetic without overflow checks does.
std::int32_t wrap32(std::int64_t value) {
  // Going through unsigned makes the narrowing well defined. For example, 2147483647 + 1 becomes
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

Progress::Progress(Reporter& reporter) : reporter_(reporter) {
  // Only one handler is held, so the newest Progress replaces any earlier one. The destructor
  // removes it, so the log never calls a Progress that is gone.
  set_update_log_failure_handler([this](const std::string& text) {
    // On screen only: writing it to the failing log again would loop.
    reporter_.add_line(text);
    reporter_.process_pending_events();
  });
}

Progress::~Progress() { set_update_log_failure_handler(nullptr); }

void Progress::SetStatus(std::string_view Value) {
  // "{C}" in any letter case clears the screen's lines and is not logged.
  if (equals_ignore_case(Value, "{C}")) {
    reporter_.clear_lines();
  } else {
    reporter_.add_line(Value);
    AppendUpdateLog(Value);
  }
  reporter_.process_pending_events();
}

void Progress::WriteUpdateLog(std::string_view text) {
  if (!Trim(text).empty()) AppendUpdateLog(text);
}

void Progress::ShowSection(std::string_view title, std::string_view body) {
  // The blank line shows only on screen; AppendUpdateLog drops it.
  SetStatus("");
  SetStatus("========== " + std::string(title) + " ==========");
  SetStatus("* " + std::string(body));
}

void Progress::AddEtapas(int N) {
  // A sum that wraps negative, or a total of zero, becomes 1.
  FProgressTotalEtapas = wrap32(static_cast<std::int64_t>(FProgressTotalEtapas) + N);
  if (FProgressTotalEtapas <= 0) FProgressTotalEtapas = 1;
}

void Progress::BeginEtapa(std::string_view text) {
  if (!transfer_text_.empty()) {  // a download that ended without reaching its end
    transfer_text_.clear();
    reporter_.set_transfer_rate(transfer_text_);
  }
  // Keeping the total at least 1 keeps the division in SetPercentParcial from ever dividing by
  // zero.
  if (FProgressTotalEtapas <= 0) FProgressTotalEtapas = 1;
  FProgressEtapaAtual = wrap32(static_cast<std::int64_t>(FProgressEtapaAtual) + 1);
  SetPercentParcial(0);
  // A blank text advances the step without a line. Otherwise the log gets, for example, "Etapa
  // 2/13: text".
  if (Trim(text).empty()) return;
  SetStatus(text);
  WriteUpdateLog("Etapa " + std::to_string(FProgressEtapaAtual) + "/" +
                 std::to_string(FProgressTotalEtapas) + ": " + std::string(text));
}

void Progress::EndEtapa() { SetPercentParcial(100); }

void Progress::SetPercentParcial(int Value) {
  const std::int32_t value = clamp_percent(Value);
  FPercentParcial = value;
  reporter_.set_partial_bar(value);
  if (FProgressTotalEtapas > 0 && FProgressEtapaAtual > 0) {
    // Finished steps count 100 each, plus the current one's share. Step 2 of 4 at 50% gives (1·100
    // + 50) / 4 = 37.
    const std::int32_t done =
        wrap32((static_cast<std::int64_t>(FProgressEtapaAtual) - 1) * 100 + value);
    SetPercentGlobal(done / FProgressTotalEtapas);
  }
  reporter_.process_pending_events();
}

void Progress::SetPercentGlobal(int value) {
  FPercentGlobal = clamp_percent(value);
  reporter_.set_global_bar(FPercentGlobal);
  reporter_.process_pending_events();
}

void Progress::HTTPWork(int response_code, std::string_view transfer_encoding,
                        std::int64_t content_length, std::int64_t AWorkCount) {
  // Only a 200 reply with a known, non-chunked length has a total to measure against.
  if (response_code != 200) return;
  if (to_lower_ascii(transfer_encoding).find("chunked") != std::string::npos) return;
  if (content_length <= 0) return;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 100;
  // Counts past any real transfer saturate instead of overflowing.
  const std::int64_t scaled = std::clamp(AWorkCount, -kLargest, kLargest) * 100;
  SetPercentParcial(wrap32(scaled / content_length));
  show_transfer_rate(AWorkCount, content_length);
}

void Progress::TransferProgress(std::int64_t done, std::int64_t total) {
  if (total <= 0) return;
  // A count past the total is capped at 100%; 250 done of 1000 gives 25.
  SetPercentParcial(clamp_percent(std::min(done, total) * 100 / total));
  show_transfer_rate(done, total);
}

void Progress::show_transfer_rate(std::int64_t done, std::int64_t total) {
  std::string text = transfer_rate_.update(done, total, TransferRate::Clock::now());
  // The reporter is told only when the shown text changes.
  if (text == transfer_text_) return;
  transfer_text_ = std::move(text);
  reporter_.set_transfer_rate(transfer_text_);
}

}  // namespace lumetra
