// One table of what a person does at Form1's keyboard, and what either window must show after
// it: run against the Qt window (tests/app/keyboard_test.cpp, QTest keys to the focused widget)
// and the native one (tests/win32/window_test.cpp, real input through the program's own message
// loop). No toolkit here: the tests drive their window by these rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/core/form1_controls.h"

namespace testing_form1 {

// The controls that take the focus, in their tab order.
inline std::vector<std::string> TabOrder() {
  std::vector<std::string> order;
  for (int stop = 0;; ++stop) {
    std::size_t found = 0;
    for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
      if (entry.tab_order == stop) {
        order.push_back(entry.name);
        ++found;
      }
    }
    if (found == 0 && stop > 0) break;
  }
  return order;
}

enum class Key { kTab, kShiftTab, kEscape, kEnter };

inline const char* KeyName(Key key) {
  switch (key) {
    case Key::kTab:
      return "Tab";
    case Key::kShiftTab:
      return "Shift+Tab";
    case Key::kEscape:
      return "Escape";
    case Key::kEnter:
      return "Enter";
  }
  return "?";
}

// One key pressed with the focus in one control, and what follows.
struct KeyRow {
  std::string control;  // where the focus is before the key
  Key key;
  std::vector<std::string> walk;  // Tab, Shift+Tab: the focus after each press, back to control
  bool adds_memo_line;            // Enter in the memo: a new line there; else every text stays
  [[nodiscard]] std::string Name() const { return std::string(KeyName(key)) + " in " + control; }
};

// Tab and Shift+Tab walk the whole order from every control and come back to it; Escape and
// Enter in every control leave the window open, the focus where it was, no box shown, and the
// boxes' texts as they were (Enter in the memo starts a new line, as in any memo).
inline std::vector<KeyRow> KeyRows() {
  const std::vector<std::string> order = TabOrder();
  const std::size_t n = order.size();
  std::vector<KeyRow> rows;
  for (std::size_t i = 0; i < n; ++i) {
    KeyRow forward{order[i], Key::kTab, {}, false};
    KeyRow backward{order[i], Key::kShiftTab, {}, false};
    for (std::size_t step = 1; step <= n; ++step) {
      forward.walk.push_back(order[(i + step) % n]);
      backward.walk.push_back(order[(i + n - step % n) % n]);
    }
    rows.push_back(forward);
    rows.push_back(backward);
  }
  for (const std::string& control : order) {
    rows.push_back({control, Key::kEscape, {}, false});
    rows.push_back({control, Key::kEnter, {}, control == "Memo1"});
  }
  return rows;
}

// Typing into each box: the text appears there (the memo's caret stands at its start).
struct TypingRow {
  std::string control;
  std::string typed;
};
inline std::vector<TypingRow> TypingRows() {
  return {{"Edit1", "C:\\exports\\cal.txt"}, {"Edit2", "Room 4 <b>"}, {"Memo1", "Note: "}};
}

// Alt+C with a typed path that names no file: the run reports it, the window stays
// (testing_texts::kUnableToOpenFile).
inline constexpr char kMissingExport[] = "no-such-export.txt";

}  // namespace testing_form1
