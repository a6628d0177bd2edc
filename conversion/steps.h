// The steps of one conversion run, called from the Convert button's handler.
#pragma once

#include <stdexcept>
#include <string>

#include "conversion/conversion.h"
#include "conversion/ui.h"

namespace conversion {

// The message class names, in the groupware system's order.
inline constexpr const char* MessageClassNames[6] = {
    "HV.MESSAGE.APPOINTMENT", "HV.MESSAGE.DOCUMENTREFERENCE",
    "HV.MESSAGE.MAIL",        "HV.MESSAGE.NOTE",
    "HV.MESSAGE.PHONE",       "HV.MESSAGE.TASK",
};

// The integer conversion's failure.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole run behind the Convert button: open the export, log in, choose the calendar, fold,
// import. Errors it does not turn into message boxes are raised to the caller.
void ConvertFile(ConversionUi& ui);

// Folds line breaks inside quoted fields of InputFile into BreakMark, writing FoldedFile.
void DelEmbCRLF(ConversionUi& ui);

// Reads the folded file, parsing and posting every record line, and reports the count.
void ImportOutlook(ConversionUi& ui);

// Resets CurRecord to its empty state before a line is parsed, keeping the memory its strings
// hold for the next record.
void ResetRecord();

// Fills CurRecord from one folded record line; the line is left holding its unparsed tail.
void GetFields(std::string& line);

// Widens the two-digit year of a month/day/year date in place.
void fixyear(std::string& date);

// The integer conversion used for years: leading blanks, sign, $ / x / 0x hexadecimal.
[[nodiscard]] int StrToInt(const std::string& text);

// Creates the item for CurRecord in CalendarFolder.
void PostToHV();

// The path of the intermediate file for the export named by file_box_text.
[[nodiscard]] std::string FoldedFilePath(const std::string& file_box_text);

}  // namespace conversion
