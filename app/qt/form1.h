// The main window, Form1, as a Qt widget: a thin shell over the core's Form1. It creates the
// controls from the control table, hands their clicks to the core, and draws what the core asks.
#pragma once

#include <QWidget>
#include <memory>

#include "app/core/form1_core.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace app::qt {

class TForm1 : public QWidget {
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
  // What the core asks of this window (form1.cpp).
  class View;

  void CreateControls();
  void PlaceOnScreen();

  std::unique_ptr<View> view_;
  core::Form1Core core_;

  QLineEdit* Edit1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  bool placed_ = false;
  bool framed_ = false;  // placed knowing the size of the platform's frame
};

}  // namespace app::qt
