// The texts of the boxes the user reads, spelled out once for every test: a test that checks what
// the user sees keeps its own copy of the words, so that it fails when the program's text changes.
#pragma once

namespace testing_texts {

// The run's box when the export cannot be opened.
inline constexpr char kUnableToOpenFile[] = "Unable to open file.";

}  // namespace testing_texts
