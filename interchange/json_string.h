// JSON strings (RFC 8259) as every JSON Lines output of the tree writes them.
#pragma once

#include <string>
#include <string_view>

namespace interchange {

// Appends text as a JSON string as the JSON library writes it, quotes included: '"' and '\' as \"
// and \\; BS, FF, LF, CR and TAB as \b \f \n \r \t; the other controls and DEL as \u00XX
// (lower-case hexadecimal); UTF-8 as it is; each byte that is no part of valid UTF-8 as U+FFFD, so
// every string is valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace interchange
