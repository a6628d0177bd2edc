// The main window, Form1: the File box, the proxy box, the Open and Convert buttons and the
// instructions, laid out from the control table. It is the window the conversion engine drives.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "conversion/ui.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace app {

class TForm1 : public QWidget, public conversion::ConversionUi {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  [[nodiscard]] std::string FileBoxText() override;
  [[nodiscard]] std::string ProxyBoxText() override;
  void ShowBusy(std::string_view caption) override;
  void ShowIdle(std::string_view caption) override;
  void ProcessMessages() override;
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override;
  void CloseWindow() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private slots:
  void FormCreate();
  void BitBtn1Click();
  void Button1Click();

 private:
  void CreateControls();
  void PlaceOnScreen();
  // Runs a handler; what it raises ends here, in the standard error box.
  template <class Handler>
  void RunHandler(Handler handler);

  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label3 = nullptr;
  QTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  bool busy_ = false;  // a run or the Open dialog is in progress
  bool placed_ = false;
  bool framed_ = false;  // placed knowing the size of the platform's frame
};

}  // namespace app
