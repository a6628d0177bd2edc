// Progress on a terminal: records done of all, items per second and the time left, redrawn on
// one line of standard error a few times a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace migrate {

class Progress {
 public:
  // shown: standard error is a terminal and the user did not ask for quiet.
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  [[nodiscard]] bool Shown() const { return shown_; }
  void Start(std::uint64_t total);
  // One more record done; redrawn when the last drawing is old enough.
  void Step();
  // Clears the line.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw();

  bool shown_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_draw_{};
};

// Whether standard error is a terminal.
[[nodiscard]] bool StandardErrorIsTerminal();

// Clears the progress line, if one is drawn, so that other output starts a line of its own.
// Safe in a signal handler.
void ClearProgressLine();

}  // namespace migrate
