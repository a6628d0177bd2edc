/*
 * Builds the Qt main window from the control table, then serves the conversion engine through the
 * ConversionUi overrides. The constructor sets the title, icon, palette and font, sizes the client
 * area, creates the controls and only then runs FormCreate. CreateControls makes one widget per
 * table row, fits labels and the memo to a substitute font, sets focus and tab order, connects the
 * buttons, and finally looks the widgets up by object name into the member pointers. Button1Click
 * holds busy_ for a whole run, so clicks delivered while the engine processes messages are
 * dropped, and RunHandler turns any std::exception into the standard error box. The window centres
 * itself when first shown, and once more if its frame turns up later.
 */
#include "app/form1.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/error_box.h"
#include "app/form1_controls.h"
#include "app/message_dialog.h"
#include "app/open_dialog.h"
#include "app/text.h"
#include "conversion/conversion.h"
#include "conversion/steps.h"

namespace app {
namespace {

// The table's font comes first and the system's general font is the fallback when it is missing;
// the sans-serif hint guides any further substitution.
QFont FormFont() {
  QFont font;
  font.setFamilies({QString::fromLatin1(kForm1.font_name),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(kForm1.font_points);
  return font;
}

// The layout was drawn for a narrow bitmap font: a wider substitute is condensed just enough
// that a label's text fits its box, which neither moves nor grows.
void FitLabelText(QLabel* label) {
  QFont font = label->font();
  // Each pass measures with the stretch set by the pass before, so the loop stops at the first
  // stretch that fits; text still too wide at 50 is left at 50.
  for (int stretch = 95;
       stretch >= 50 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width();
       stretch -= 5) {
    font.setStretch(stretch);
  }
  // The font is set only when a stretch was applied, so a label that already fits keeps inheriting
  // the form's font.
  if (font.stretch() != label->font().stretch()) label->setFont(font);
}

// Likewise the memo's box was drawn to hold its lines: with a taller substitute font the lines
// are set closer, though never closer than the font's ascent.
void FitLines(QTextEdit* memo, int lines) {
  const int margin = 1;
  memo->document()->setDocumentMargin(margin);
  // The height left for text: the box minus its frame on both sides and the one-pixel document
  // margin on both sides.
  const int room = memo->height() - 2 * memo->frameWidth() - 2 * margin;
  const QFontMetrics metrics(memo->font());
  // Example: 10 lines at a spacing of 13 need 130 pixels; with room 125 each line is set to
  // max(12, ascent).
  if (metrics.lineSpacing() * lines <= room) return;
  QTextBlockFormat spacing;
  spacing.setLineHeight(std::max(room / lines, metrics.ascent()), QTextBlockFormat::FixedHeight);
  QTextCursor all(memo->document());
  all.select(QTextCursor::Document);
  // Merged into every block of the document, so each of the memo's lines gets the fixed height.
  all.mergeBlockFormat(spacing);
}

QIcon OpenPicture() {
  QIcon icon;
  // The second pixmap is what the button shows while disabled, in place of a greyed copy of the
  // first.
  icon.addPixmap(QPixmap(QStringLiteral(":/app/icons/open.xpm")), QIcon::Normal);
  icon.addPixmap(QPixmap(QStringLiteral(":/app/icons/open_disabled.xpm")), QIcon::Disabled);
  return icon;
}

QString Memo1Text() {
  QStringList lines;
  for (const char* line : kMemo1Lines) lines << QString::fromLatin1(line);
  // Joined with '\n', which setPlainText splits into one block per line, the blocks FitLines
  // counts.
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
  setObjectName(QString::fromLatin1(kForm1.name));
  setWindowTitle(QString::fromLatin1(kForm1.caption));
  setWindowIcon(QIcon(QPixmap(QStringLiteral(":/app/icons/form1.xpm"))));
  QPalette colours = palette();
  // The window's background takes the button colour from the palette.
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setFont(FormFont());
  // The client area is kept rather than the outer size: the controls fill it, and frames differ.
  resize(kForm1.client_width, kForm1.client_height);
  CreateControls();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  using Handler = void (TForm1::*)();
  // Maps a handler name from the table to the slot it connects; a row naming neither gets no
  // connection.
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"BitBtn1Click", &TForm1::BitBtn1Click},
      {"Button1Click", &TForm1::Button1Click},
  };

  // Pairs of tab order and control, collected here and sorted after every control exists.
  std::vector<std::pair<int, QWidget*>> tab_stops;
  for (const ControlEntry& entry : kForm1Controls) {
    const QString caption = QString::fromLatin1(entry.caption);
    QWidget* control = nullptr;
    QPushButton* button = nullptr;
    switch (entry.kind) {
      case ControlClass::Label: {
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        control = label;
        break;
      }
      case ControlClass::Edit:
        control = new QLineEdit(caption, this);
        break;
      case ControlClass::Memo: {
        auto* memo = new QTextEdit(this);
        memo->setAcceptRichText(false);
        memo->setPlainText(Memo1Text());
        memo->setLineWrapMode(QTextEdit::WidgetWidth);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setTabChangesFocus(true);
        control = memo;
        break;
      }
      case ControlClass::Button:
        control = button = new QPushButton(caption, this);
        break;
      case ControlClass::BitButton:
        control = button = new QPushButton(OpenPicture(), caption, this);
        button->setIconSize(QSize(16, 16));
        break;
      // The dialog is not a child control: it gets only its name, none of the geometry, focus or
      // click wiring that follows.
      case ControlClass::OpenDialog:
        OpenDialog1 = CreateOpenDialog(this);
        OpenDialog1->setObjectName(QString::fromLatin1(entry.name));
        continue;
    }
    control->setObjectName(QString::fromLatin1(entry.name));
    control->setAccessibleName(QString::fromLatin1(entry.accessible_name));
    control->setGeometry(entry.left, entry.top, entry.width, entry.height);
    // Fitted after setGeometry, since both fits measure against the size just set.
    if (auto* label = qobject_cast<QLabel*>(control)) FitLabelText(label);
    if (auto* memo = qobject_cast<QTextEdit*>(control)) {
      FitLines(memo, static_cast<int>(std::size(kMemo1Lines)));
    }
    // A tab order of -1 takes the control out of focus entirely; every other row joins the tab
    // chain.
    if (entry.tab_order < 0) {
      control->setFocusPolicy(Qt::NoFocus);
    } else {
      control->setFocusPolicy(Qt::StrongFocus);
      tab_stops.emplace_back(entry.tab_order, control);
    }
    for (const auto& [name, handler] : kHandlers) {
      // Only a push button is connected, and only to the slot its row names.
      if (button && name == entry.on_click) connect(button, &QPushButton::clicked, this, handler);
    }
  }
  // Sorting the pairs orders them by tab order; setTabOrder on each neighbouring pair then builds
  // Qt's focus chain in that order.
  std::sort(tab_stops.begin(), tab_stops.end());
  for (std::size_t i = 1; i < tab_stops.size(); ++i) {
    setTabOrder(tab_stops[i - 1].second, tab_stops[i].second);
  }

  // Found by the object names set above, so the pointers depend on the table's names; Edit1 must
  // be found, as it is given focus below.
  Label1 = findChild<QLabel*>(QStringLiteral("Label1"));
  Edit1 = findChild<QLineEdit*>(QStringLiteral("Edit1"));
  BitBtn1 = findChild<QPushButton*>(QStringLiteral("BitBtn1"));
  Label2 = findChild<QLabel*>(QStringLiteral("Label2"));
  Edit2 = findChild<QLineEdit*>(QStringLiteral("Edit2"));
  Label3 = findChild<QLabel*>(QStringLiteral("Label3"));
  Memo1 = findChild<QTextEdit*>(QStringLiteral("Memo1"));
  Button1 = findChild<QPushButton*>(QStringLiteral("Button1"));
  Edit1->setFocus();
}

// With the rule on, an Open dialog given no start folder begins in the process's current folder.
void TForm1::FormCreate() { SetCurrentFolderRule(true); }

template <class Handler>
void TForm1::RunHandler(Handler handler) {
  // Only std::exception is caught; its what() text goes to the error box, which adds a full stop
  // where the text needs one.
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorBox(this, error.what());
  }
}

void TForm1::BitBtn1Click() {
  if (busy_) return;  // a click that waited in the queue until a run processed messages
  RunHandler([this] {
    const std::optional<QString> chosen =
        ExecuteOpenDialog(*OpenDialog1, FromFileName(conversion::ProgramDir));
    if (chosen) Edit1->setText(*chosen);
  });
}

void TForm1::Button1Click() {
  if (busy_) return;
  // The rollback puts busy_ back to false when the function returns, so only clicks delivered
  // during the run are dropped.
  const QScopedValueRollback<bool> running(busy_, true);
  RunHandler([this] { conversion::ConvertFile(*this); });
}

// The File box is converted to file-system bytes, the proxy box to the system code page.
std::string TForm1::FileBoxText() { return ToFileName(Edit1->text()); }

std::string TForm1::ProxyBoxText() { return ToCodePage(Edit2->text()); }

void TForm1::ShowBusy(std::string_view caption) {
  setCursor(Qt::WaitCursor);
  Button1->setCursor(Qt::WaitCursor);
  Button1->setText(FromCodePage(caption));
  // No messages are processed until the stage ends: paint now, or the caption is never seen.
  Button1->repaint();
}

// Undoes ShowBusy: both cursors go back to inherited and the caption becomes the one given.
void TForm1::ShowIdle(std::string_view caption) {
  unsetCursor();
  Button1->setText(FromCodePage(caption));
  Button1->unsetCursor();
}

// Lets queued events run in the middle of a conversion, clicks included, which busy_ then turns
// away.
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::ShowMessage(conversion::MessageKind kind, std::string_view text) {
  ShowMessageDialog(this, kind, FromCodePage(text));
}

void TForm1::CloseWindow() { close(); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // placed_ makes the centring happen on the first show only, so a later show keeps wherever the
  // user moved the window.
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
  // framed_ records whether the frame was known; if it was not, the first move that reveals a
  // frame centres the window again, once.
  framed_ = frameGeometry() != geometry();
  QRect outer = frameGeometry();
  // Centres the outer rectangle, frame included, on the whole screen; a 477x276 frame on a
  // 1920x1080 screen goes to top-left (721, 402).
  outer.moveCenter(screen()->geometry().center());
  move(outer.topLeft());
}

}  // namespace app
