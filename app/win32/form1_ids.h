// How the native Form1 can be found from outside, by a test driver or an accessibility tool:
// its window class, and one control identifier per row of the control table.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/core/form1_controls.h"

namespace app::win32 {

inline constexpr char kForm1ClassName[] = "TForm1";
inline constexpr int kFirstControlId = 100;

// The identifier of a control of kForm1Controls by its name; 0 for no such control.
constexpr int ControlId(std::string_view name) {
  for (std::size_t i = 0; i < std::size(core::kForm1Controls); ++i) {
    if (name == core::kForm1Controls[i].name) return kFirstControlId + static_cast<int>(i);
  }
  return 0;
}

}  // namespace app::win32
