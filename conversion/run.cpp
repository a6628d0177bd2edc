#include <cstdio>
#include <exception>
#include <iostream>

#include "conversion/steps.h"
#include "groupware/automation.h"
#include "platform/file_error.h"
#include "platform/paths.h"

namespace conversion {

using groupware::Arg;

std::string FoldedFilePath(const std::string& file_box_text) {
  return platform::SiblingPath(file_box_text, kFoldedFileName);
}

void ConvertFile(ConversionUi& ui) {
  if (InputFile.IsOpen()) InputFile.Close();  // left open by a run that ended early
  platform::ClearFileError();
  InputFile.OpenRead(ui.FileBoxText());
  if (platform::TakeFileError() != 0) {
    ui.ShowMessage(MessageKind::Error, "Unable to open file.");
    return;
  }

  Session = groupware::CreateObject("TarvikGroupWareSession");
  try {
    groupware::CallMethod(Session, "Login", {}, nullptr);
  } catch (const std::exception& error) {
    // The box keeps its fixed text; the reason goes to standard error as one line, control
    // characters as \xNN, for a person who started the tool from a terminal.
    std::string reason;
    for (const char c : std::string(error.what())) {
      char escape[5];
      const auto byte = static_cast<unsigned char>(c);
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      reason += byte < 0x20 || byte == 0x7F ? std::string(escape) : std::string(1, c);
    }
    std::cerr << "morvane-converter: " << reason << std::endl;
    ui.ShowMessage(MessageKind::Error, "Unable to access Halvory!");
    ui.CloseWindow();
    return;
  }
  ProgramDir = platform::FolderOf(platform::ProgramFilePath());
  groupware::GetValue(Session, "RootAccount", &RootAcct);

  const std::string proxy = ui.ProxyBoxText();
  if (!proxy.empty()) {
    try {
      groupware::CallMethod(Session, "proxy", {Arg::Text(proxy)}, &ProxyAcct);
      groupware::GetValue(ProxyAcct, "Calendar", &CalendarFolder);
    } catch (const std::exception&) {
      ui.ShowMessage(MessageKind::Error,
                     "Unable to proxy to " + proxy + ", using root account instead.");
      groupware::GetValue(RootAcct, "Calendar", &CalendarFolder);
    }
  } else {
    groupware::GetValue(RootAcct, "Calendar", &CalendarFolder);
  }

  DelEmbCRLF(ui);
  ImportOutlook(ui);
}

}  // namespace conversion
