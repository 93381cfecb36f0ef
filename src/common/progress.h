// progress.h: the status lines, the two progress bars and the plan of the run's steps
// ("etapas"). Every stage reports through one Progress; each call lets the front end process
// pending events, so the window stays alive during long work on the one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/reporter.h"
#include "common/run_summary.h"
#include "common/transfer_rate.h"

namespace lumetra {

class Progress {
 public:
  // The reporter must outlive this object. Binds the update log's failure notice to it.
  explicit Progress(Reporter& reporter);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Appends Value to the on-screen log and the update log; "{C}" (any case) clears the
  // on-screen log instead.
  void SetStatus(std::string_view Value);
  // The update log only; blank texts are dropped.
  void WriteUpdateLog(std::string_view text);
  // An empty line, "========== <title> ==========" and "* <body>".
  void ShowSection(std::string_view title, std::string_view body);

  // Changes the plan by N steps (N may be negative); the plan never drops below 1.
  void AddEtapas(int N);
  // Starts the next step; a blank text counts the step but prints nothing.
  void BeginEtapa(std::string_view text);
  void EndEtapa();

  // Both clamp to 0..100; the partial bar also moves the global bar within the current step.
  void SetPercentParcial(int Value);
  void SetPercentGlobal(int value);

  // Transfer progress of the update-server client: moves the partial bar for a 200 reply of
  // known length that is not chunked; anything else moves nothing.
  void HTTPWork(int response_code, std::string_view transfer_encoding, std::int64_t content_length,
                std::int64_t AWorkCount);

  // A download's `done` of `total` bytes: the partial bar, and the rate and time left once it
  // has taken a few seconds.
  void TransferProgress(std::int64_t done, std::int64_t total);

  Reporter& reporter() { return reporter_; }

  std::int32_t FPercentParcial = 0;
  std::int32_t FPercentGlobal = 0;
  std::int32_t FProgressEtapaAtual = 0;
  std::int32_t FProgressTotalEtapas = 0;
  // What the current update run did, for its closing summary.
  RunSummary run_summary;

 private:
  void show_transfer_rate(std::int64_t done, std::int64_t total);

  Reporter& reporter_;
  TransferRate transfer_rate_;
  std::string transfer_text_;
};

}  // namespace lumetra
