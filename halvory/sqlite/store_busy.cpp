// Writers take turns: the busy wait for another connection's write, and how long it lasts.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "halvory/sqlite/store_opening.h"

namespace halvory {

std::string Duration(int milliseconds) {
  if (milliseconds == 1000) return "1 second";
  std::string text = std::to_string(milliseconds / 1000);
  if (int tenths = milliseconds % 1000 / 100; tenths != 0) {
    text += '.';
    text += std::to_string(tenths);
  }
  text += " seconds";
  return text;
}

// HALVORY_BUSY_TIMEOUT_MS when set, else the default; a value that is no number of milliseconds
// in range is refused rather than quietly replaced.
int BusyTimeoutMs() {
  const char* text = std::getenv("HALVORY_BUSY_TIMEOUT_MS");
  if (!text || !*text) return Store::kBusyTimeoutMs;
  std::string_view digits(text);
  bool number = digits.size() <= 7 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  long value = number ? std::strtol(text, nullptr, 10) : 0;
  if (value < 1 || value > Store::kMaxBusyTimeoutMs) {
    throw StoreError("HALVORY_BUSY_TIMEOUT_MS must be a whole number of milliseconds from 1 to " +
                     std::to_string(Store::kMaxBusyTimeoutMs) + ", not \"" + std::string(text) +
                     "\"");
  }
  return static_cast<int>(value);
}

// Another connection is writing: wait for it in short sleeps, since a writer holds the store for
// one group (or one change) at a time, until the timeout.
int WaitForTurn(void* data, int attempt) {
  auto* connection = static_cast<Store::Connection*>(data);
  const auto now = Clock::now();
  if (attempt == 0) {
    connection->wait_started = now;
    connection->gave_up = false;
  }
  if (now - connection->wait_started >= std::chrono::milliseconds(connection->timeout_ms)) {
    connection->gave_up = true;
    return 0;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::min(50 << std::min(attempt, 5), 1000)));
  return 1;
}

}  // namespace halvory
