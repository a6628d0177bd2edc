// The window's texts that are rules rather than table entries: the application title, the memo's
// text, and the access keys of the captions.
#pragma once

#include <string>
#include <string_view>

namespace app::core {

// Names the task-bar button and is the standard error box's caption.
inline constexpr char kApplicationTitle[] = "Morvane Converter";

// Memo1's ten lines joined by line_end (each toolkit has its own line end).
[[nodiscard]] std::string Memo1Text(std::string_view line_end);

// The letter after the '&' of a caption, in lower case; 0 for a caption without access key.
[[nodiscard]] char AccessKey(std::string_view caption);

}  // namespace app::core
