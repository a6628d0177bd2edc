/*
 * Turns table texts into what a window shows: the memo's lines joined into one text, and a
 * caption's access key.
 */
#include "app/core/texts.h"

#include <cctype>
#include <iterator>

#include "app/core/form1_controls.h"

namespace app::core {

std::string Memo1Text(std::string_view line_end) {
  std::string text;
  for (std::size_t i = 0; i < std::size(kMemo1Lines); ++i) {
    if (i > 0) text += line_end;
    text += kMemo1Lines[i];
  }
  return text;
}

char AccessKey(std::string_view caption) {
  const std::size_t mark = caption.find('&');
  // Only the first '&' counts; "&Open" gives 'o', while a caption with no '&' or ending in one
  // gives 0.
  if (mark == std::string_view::npos || mark + 1 >= caption.size()) return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[mark + 1])));
}

}  // namespace app::core
