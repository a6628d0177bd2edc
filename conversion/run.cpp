#include <cstdio>
#include <exception>
#include <iostream>

#include "conversion/steps.h"
#include "groupware/automation.h"
#include "platform/file_error.h"
#include "platform/paths.h"

namespace conversion {

using groupware::Arg;

std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    line += escape;
  }
  return line;
}

std::string FoldedFilePath(const std::string& file_box_text) {
  return platform::SiblingPath(file_box_text, kFoldedFileName);
}

std::string FoldedFileFolder(const std::string& folded_path) {
  const std::string folder = platform::FolderOf(folded_path);
  return folder.empty() ? "the current folder" : folder;
}

void ConversionUi::ShowNote(std::string_view text) {
  std::cerr << "morvane-converter: " << text << std::endl;
}

void ShowRunMessage(ProgramState& state, ConversionUi& ui, MessageKind kind,
                    std::string_view text) {
  groupware::BringToRest(state.Session);
  ui.ShowMessage(kind, text);
}

namespace {

void Run(ProgramState& state, ConversionUi& ui, RecordHooks* hooks) {
  if (state.InputFile.IsOpen()) state.InputFile.Close();  // left open by a run that ended early
  platform::ClearFileError();
  state.InputFile.OpenRead(ui.FileBoxText());
  if (platform::TakeFileError() != 0) {
    ShowRunMessage(state, ui, MessageKind::kError, "Unable to open file.");
    return;
  }

  state.Session = groupware::CreateObject("TarvikGroupWareSession");
  try {
    groupware::CallMethod(state.Session, "Login", {}, nullptr);
  } catch (const std::exception& error) {
    // The box keeps its fixed text; the reason goes to standard error, for a person who started
    // the tool from a terminal.
    ui.ShowNote(OneLine(error.what()));
    ShowRunMessage(state, ui, MessageKind::kError, "Unable to access Halvory!");
    ui.CloseWindow();
    return;
  }
  state.ProgramDir = platform::FolderOf(platform::ProgramFilePath());
  groupware::GetValue(state.Session, "RootAccount", &state.RootAcct);

  const std::string proxy = ui.ProxyBoxText();
  if (!proxy.empty()) {
    try {
      groupware::CallMethod(state.Session, "proxy", {Arg::Text(proxy)}, &state.ProxyAcct);
      groupware::GetValue(state.ProxyAcct, "Calendar", &state.CalendarFolder);
    } catch (const std::exception&) {
      ShowRunMessage(state, ui, MessageKind::kError,
                     "Unable to proxy to " + proxy + ", using root account instead.");
      groupware::GetValue(state.RootAcct, "Calendar", &state.CalendarFolder);
    }
  } else {
    groupware::GetValue(state.RootAcct, "Calendar", &state.CalendarFolder);
  }

  ImportOutlook(state, ui, DelEmbCRLF(state, ui), hooks);
}

}  // namespace

void ConvertFile(ProgramState& state, ConversionUi& ui, RecordHooks* hooks) {
  try {
    Run(state, ui, hooks);
  } catch (...) {
    // The standard error box is a box of the run too: what the server was told is kept first,
    // and a failure to keep it is the error the box shows.
    groupware::BringToRest(state.Session);
    throw;
  }
}

}  // namespace conversion
