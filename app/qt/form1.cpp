#include "app/qt/form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/form1_controls.h"
#include "app/core/texts.h"
#include "app/qt/error_box.h"
#include "app/qt/message_dialog.h"
#include "app/qt/open_dialog.h"
#include "app/qt/text.h"

namespace app::qt {
namespace {

QFont FormFont() {
  QFont font;
  font.setFamilies({QString::fromLatin1(core::kForm1.font_name),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(core::kForm1.font_points);
  return font;
}

// A label sizes itself to its text at its left and top, and never wraps.
// The table's widths are the text's in the bitmap font it was drawn for: a wider substitute is
// condensed just enough that the text stays within that width, clear of the control beside it.
void AutoSizeLabel(QLabel* label, int table_width) {
  QFont font = label->font();
  for (int stretch = 95;
       stretch >= 50 && QFontMetrics(font).horizontalAdvance(label->text()) > table_width;
       stretch -= 5) {
    font.setStretch(stretch);
  }
  if (font.stretch() != label->font().stretch()) label->setFont(font);
  label->resize(label->sizeHint());
}

// Likewise the memo's box was drawn to hold its lines: with a taller substitute font the lines
// are set closer, though never closer than the font's ascent.
void FitLines(QTextEdit* memo, int lines) {
  const int margin = 1;
  memo->document()->setDocumentMargin(margin);
  const int room = memo->height() - 2 * memo->frameWidth() - 2 * margin;
  const QFontMetrics metrics(memo->font());
  if (metrics.lineSpacing() * lines <= room) return;
  QTextBlockFormat spacing;
  spacing.setLineHeight(std::max(room / lines, metrics.ascent()), QTextBlockFormat::FixedHeight);
  QTextCursor all(memo->document());
  all.select(QTextCursor::Document);
  all.mergeBlockFormat(spacing);
}

QIcon OpenPicture() {
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/app/icons/open.xpm")), QIcon::Normal);
  icon.addPixmap(QPixmap(QStringLiteral(":/app/icons/open_disabled.xpm")), QIcon::Disabled);
  return icon;
}

}  // namespace

class TForm1::View final : public core::Form1View {
 public:
  explicit View(TForm1& form) : form_(form) {}

  std::string FileBoxText() override { return ToFileName(form_.Edit1->text()); }
  std::string ProxyBoxText() override { return ToCodePage(form_.Edit2->text()); }
  void SetFileBoxText(std::string_view path) override { form_.Edit1->setText(FromFileName(path)); }

  void ShowWaitCursor(bool waiting) override {
    if (waiting) {
      form_.setCursor(Qt::WaitCursor);
      form_.Button1->setCursor(Qt::WaitCursor);
      // A child without a cursor of its own shows its window's: the Open button keeps the arrow.
      form_.BitBtn1->setCursor(Qt::ArrowCursor);
    } else {
      form_.unsetCursor();
      form_.Button1->unsetCursor();
      form_.BitBtn1->unsetCursor();
    }
  }

  void ShowConvertCaption(std::string_view caption) override {
    form_.Button1->setText(FromCodePage(caption));
    // No messages are processed until the stage ends: paint now, or the caption is never seen.
    form_.Button1->repaint();
  }

  void ProcessMessages() override { QCoreApplication::processEvents(); }

  void ShowMessageDialog(conversion::MessageKind kind, std::string_view text) override {
    qt::ShowMessageDialog(&form_, kind, FromCodePage(text));
  }
  void ShowErrorBox(std::string_view text) override {
    qt::ShowErrorBox(&form_, FromCodePage(text));
  }

  std::optional<std::string> ExecuteOpenDialog(const std::string& start_folder) override {
    const std::optional<QString> chosen =
        qt::ExecuteOpenDialog(*form_.OpenDialog1, FromFileName(start_folder));
    if (!chosen) return std::nullopt;
    return ToFileName(*chosen);
  }

  std::string CurrentFolder() override { return ToFileName(QDir::currentPath()); }
  void SetCurrentFolder(const std::string& folder) override {
    QDir::setCurrent(FromFileName(folder));
  }

  void Close() override { form_.close(); }

 private:
  TForm1& form_;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      view_(std::make_unique<View>(*this)),
      core_(*view_) {
  setObjectName(QString::fromLatin1(core::kForm1.name));
  setWindowTitle(QString::fromLatin1(core::kForm1.caption));
  setWindowIcon(QIcon(QPixmap(QStringLiteral(":/app/icons/form1.xpm"))));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setFont(FormFont());
  // The client area is kept rather than the outer size: the controls fill it, and frames differ.
  resize(core::kForm1.client_width, core::kForm1.client_height);
  CreateControls();
  core_.FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  // Made in the core's creation order, which is the tab order: Qt's focus chain follows it.
  for (std::size_t row : core::CreationOrder()) {
    const core::ControlEntry& entry = core::kForm1Controls[row];
    const QString caption = QString::fromLatin1(entry.caption);
    QWidget* control = nullptr;
    switch (entry.kind) {
      case core::ControlClass::kLabel:
        control = new QLabel(caption, this);
        static_cast<QLabel*>(control)->setTextFormat(Qt::PlainText);
        break;
      case core::ControlClass::kEdit:
        control = new QLineEdit(caption, this);
        break;
      case core::ControlClass::kMemo: {
        auto* memo = new QTextEdit(this);
        memo->setAcceptRichText(false);
        memo->setPlainText(QString::fromLatin1(core::Memo1Text("\n")));
        memo->setLineWrapMode(QTextEdit::WidgetWidth);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setTabChangesFocus(true);
        control = memo;
        break;
      }
      case core::ControlClass::kButton:
        control = new QPushButton(caption, this);
        break;
      case core::ControlClass::kBitButton:
        control = new QPushButton(OpenPicture(), caption, this);
        static_cast<QPushButton*>(control)->setIconSize(QSize(16, 16));
        break;
      case core::ControlClass::kOpenDialog:
        OpenDialog1 = CreateOpenDialog(this);
        OpenDialog1->setObjectName(QString::fromLatin1(entry.name));
        continue;
    }
    control->setObjectName(QString::fromLatin1(entry.name));
    control->setAccessibleName(QString::fromLatin1(entry.accessible_name));
    control->setGeometry(entry.left, entry.top, entry.width, entry.height);
    control->setFocusPolicy(entry.tab_order < 0 ? Qt::NoFocus : Qt::StrongFocus);
    if (auto* label = qobject_cast<QLabel*>(control)) AutoSizeLabel(label, entry.width);
    if (auto* memo = qobject_cast<QTextEdit*>(control)) {
      FitLines(memo, static_cast<int>(std::size(core::kMemo1Lines)));
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      const core::ClickHandler handler = entry.on_click;
      connect(button, &QPushButton::clicked, this, [this, handler] { core_.Click(handler); });
    }
  }
  Edit1 = findChild<QLineEdit*>(QStringLiteral("Edit1"));
  BitBtn1 = findChild<QPushButton*>(QStringLiteral("BitBtn1"));
  Edit2 = findChild<QLineEdit*>(QStringLiteral("Edit2"));
  Button1 = findChild<QPushButton*>(QStringLiteral("Button1"));
  Edit1->setFocus();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!placed_) {
    placed_ = true;
    PlaceOnScreen();
  }
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Some window managers add their frame only after the window is shown.
  if (placed_ && !framed_ && frameGeometry() != geometry()) PlaceOnScreen();
}

void TForm1::PlaceOnScreen() {
  framed_ = frameGeometry() != geometry();
  QRect outer = frameGeometry();
  outer.moveCenter(screen()->geometry().center());
  move(outer.topLeft());
}

}  // namespace app::qt
