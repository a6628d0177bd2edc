#include <cstdio>
#include <exception>
#include <iostream>

#include "conversion/engine.h"
#include "conversion/steps.h"
#include "groupware/automation.h"
#include "platform/paths.h"
#include "platform/text_reader.h"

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

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned bytes, so that a text ending in a non-ASCII letter gets its full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

namespace {

constexpr char kUnableToOpenFile[] = "Unable to open file.";

// Opens the export as InputFile; false, after the box, when it cannot be.
bool OpenExport(ProgramState& state, ConversionUi& ui) {
  // Left open by a run that ended early: reading it failed already, if it did.
  if (state.InputFile.IsOpen()) (void)state.InputFile.Close();
  if (!state.InputFile.OpenRead(ui.FileBoxText()).Failed()) return true;
  ShowRunMessage(state, ui, MessageKind::kError, kUnableToOpenFile);
  return false;
}

void LoginFailed(ProgramState& state, ConversionUi& ui, std::string_view reason) {
  // The box keeps its fixed text; the reason goes to standard error, for a person who started
  // the tool from a terminal.
  ui.ShowNote(OneLine(reason));
  ShowRunMessage(state, ui, MessageKind::kError, "Unable to access Halvory!");
  ui.CloseWindow();
}

void ProxyRefused(ProgramState& state, ConversionUi& ui, const std::string& proxy) {
  ShowRunMessage(state, ui, MessageKind::kError,
                 "Unable to proxy to " + proxy + ", using root account instead.");
}

RunResult Run(ProgramState& state, ConversionUi& ui, RecordHooks* hooks) {
  RunResult result;
  result.failed = true;  // until the import says otherwise
  if (!OpenExport(state, ui)) return result;

  state.Session = groupware::CreateObject(kSessionClassId);
  try {
    groupware::CallMethod(state.Session, "Login", {}, nullptr);
  } catch (const std::exception& error) {
    LoginFailed(state, ui, error.what());
    return result;
  }
  state.ProgramDir = platform::FolderOf(platform::ProgramFilePath());
  groupware::GetValue(state.Session, "RootAccount", &state.RootAcct);

  const std::string proxy = ui.ProxyBoxText();
  result.calendar = RunResult::Calendar::kOwn;
  if (!proxy.empty()) {
    try {
      groupware::CallMethod(state.Session, "proxy", {Arg::Text(proxy)}, &state.ProxyAcct);
      groupware::GetValue(state.ProxyAcct, "Calendar", &state.CalendarFolder);
      result.calendar = RunResult::Calendar::kProxy;
    } catch (const std::exception&) {
      ProxyRefused(state, ui, proxy);
      groupware::GetValue(state.RootAcct, "Calendar", &state.CalendarFolder);
      result.fell_back = true;
    }
  } else {
    groupware::GetValue(state.RootAcct, "Calendar", &state.CalendarFolder);
  }

  ImportOutlook(state, ui, DelEmbCRLF(state, ui), hooks, result);
  return result;
}

}  // namespace

RunResult ConvertFile(ProgramState& state, ConversionUi& ui, RecordHooks* hooks) {
  try {
    return Run(state, ui, hooks);
  } catch (...) {
    // The standard error box is a box of the run too: what the server was told is kept first,
    // and a failure to keep it is the error the box shows.
    groupware::BringToRest(state.Session);
    throw;
  }
}

RunResult CheckFile(ProgramState& state, ConversionUi& ui, RecordHooks& hooks) {
  RunResult result;
  result.failed = true;
  if (!OpenExport(state, ui)) return result;
  // The log-on and the calendar the run would meet, in the order it meets them.
  const std::string proxy = ui.ProxyBoxText();
  bool proxy_granted = true;
  try {
    proxy_granted = hooks.CheckTarget(proxy);
  } catch (const std::exception& error) {
    LoginFailed(state, ui, error.what());
    return result;
  }
  result.calendar = RunResult::Calendar::kOwn;
  if (!proxy.empty() && proxy_granted) {
    result.calendar = RunResult::Calendar::kProxy;
  } else if (!proxy.empty()) {
    ProxyRefused(state, ui, proxy);
    result.fell_back = true;
  }
  const std::string path = FoldedFilePath(ui.FileBoxText());
  FileFailure failure = CheckFoldedFile(state.InputFile, path);
  std::uint64_t item_count = 0;
  if (!failure) {
    ExportFold fold(state.InputFile);
    platform::TextReader reader;
    reader.OpenSource(fold.Blocks());
    hooks.Begin(result);
    item_count = ImportRecords(state, reader, &hooks);
    failure = {FileFailure::Step::kReadExport, reader.Failure()};
    // What was read may be two exports spliced: the change is the cause to report.
    bool changed = false;
    const platform::FileError looked = state.InputFile.ChangedSinceOpen(changed);
    if (changed) failure.error = platform::FileError(platform::kErrorChanged);
    if (!failure) failure.error = looked;
    reader.Close();
  }
  // Only read: what its close might say comes after everything was read.
  (void)state.InputFile.Close();
  result.items = item_count;
  result.failed = static_cast<bool>(failure);
  if (failure) {
    ui.ShowMessage(MessageKind::kError, FailedText(FailureText(failure, path), item_count));
  }
  return result;
}

}  // namespace conversion
