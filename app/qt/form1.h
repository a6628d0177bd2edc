// The main window, Form1, as a Qt widget: a thin shell over the core's Form1. It creates the
// controls from the control table, hands their clicks to the core, and draws what the core asks.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/form1_core.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace app::qt {

class TForm1 : public QWidget, private core::Form1View {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The window's logic, which is also what the conversion engine drives.
  [[nodiscard]] core::Form1Core& Core() { return core_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void CreateControls();
  void PlaceOnScreen();

  // core::Form1View
  [[nodiscard]] std::string FileBoxText() override;
  [[nodiscard]] std::string ProxyBoxText() override;
  void SetFileBoxText(std::string_view path) override;
  void ShowWaitCursor(bool waiting) override;
  void ShowConvertCaption(std::string_view caption) override;
  void ProcessMessages() override;
  void ShowMessageDialog(conversion::MessageKind kind, std::string_view text) override;
  void ShowErrorBox(std::string_view text) override;
  [[nodiscard]] std::optional<std::string> ExecuteOpenDialog(
      const std::string& start_folder) override;
  [[nodiscard]] std::string CurrentFolder() override;
  void SetCurrentFolder(const std::string& folder) override;
  void Close() override;

  core::Form1Core core_{*this};

  QLineEdit* Edit1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  bool placed_ = false;
  bool framed_ = false;  // placed knowing the size of the platform's frame
};

}  // namespace app::qt
