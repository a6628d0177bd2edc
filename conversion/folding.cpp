#include "conversion/steps.h"

namespace conversion {

void DelEmbCRLF(ConversionUi& ui) {
  constexpr std::uint8_t kQuote = 0x22, kCR = 0x0D, kLF = 0x0A;
  constexpr auto kMark = static_cast<std::uint8_t>(BreakMark);

  FoldedFile.Create(FoldedFilePath(ui.FileBoxText()));
  ui.ShowBusy("Removing embedded CR/LF pairs, please wait.");

  bool inside = false;
  bool after_cr = false;  // the byte before, inside a field, was a CR
  std::uint8_t byte = 0;
  while (!InputFile.AtEnd()) {
    // A failed read does not move the position: stop, leaving the failure pending.
    if (!InputFile.ReadByte(byte)) break;
    if (!inside) {
      if (byte == kQuote) inside = true;
      FoldedFile.WriteByte(byte);
      after_cr = false;
      continue;
    }
    if (byte == kQuote) inside = false;
    if (byte != kLF && byte != kCR) FoldedFile.WriteByte(byte);
    // A CR, a lone LF or a CR LF pair is one line break: one mark.
    if (byte == kCR || (byte == kLF && !after_cr)) FoldedFile.WriteByte(kMark);
    after_cr = byte == kCR;
  }

  FoldedFile.Close();
  InputFile.Close();
  ui.ShowIdle("&Convert");
}

}  // namespace conversion
