// The main window as the user meets it: the controls of the table on the real widgets, the
// window itself, the instructions and the keyboard.
#include <QAbstractButton>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <set>

#include "app/qt/form1.h"
#include "tests/support/box_texts.h"
#include "tests/support/qt_window_helpers.h"

namespace {

QSet<QRgb> ColoursOf(const QImage& image) {
  QSet<QRgb> colours;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(argb.pixel(x, y)) != 0) colours.insert(argb.pixel(x, y));
    }
  }
  return colours;
}

}  // namespace

// Each test gets a freshly shown window from init, and cleanup destroys it, so no state carries
// over between tests.
class Form1LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = testing_app::ShownForm1();
    QVERIFY(form_);
  }
  void cleanup() { form_.reset(); }

  void controlsStandWhereTheTableSays_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("widget_class");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("accessible_name");
    QTest::addColumn<bool>("takes_focus");
    // Labels are expected to take no focus; their accessible name equals their text.
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(16, 8, 19, 13) << "File:"
                            << "File:" << false;
    QTest::newRow("Edit1") << "Edit1"
                           << "QLineEdit" << QRect(40, 8, 345, 21) << ""
                           << "File:" << true;
    QTest::newRow("BitBtn1") << "BitBtn1"
                             << "QPushButton" << QRect(392, 8, 65, 25) << "&Open"
                             << "Open" << true;
    QTest::newRow("Label2") << "Label2"
                            << "QLabel" << QRect(16, 32, 121, 13) << "User or resource to proxy:"
                            << "User or resource to proxy:" << false;
    QTest::newRow("Edit2") << "Edit2"
                           << "QLineEdit" << QRect(144, 32, 241, 21) << ""
                           << "User or resource to proxy:" << true;
    QTest::newRow("Label3") << "Label3"
                            << "QLabel" << QRect(24, 48, 95, 13) << "(leave blank for self)"
                            << "(leave blank for self)" << false;
    QTest::newRow("Memo1") << "Memo1"
                           << "QTextEdit" << QRect(40, 80, 417, 129) << QString() << "Instructions"
                           << true;
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton" << QRect(48, 216, 345, 25) << "&Convert File"
                             << "Convert File" << true;
  }
  void controlsStandWhereTheTableSays() {
    QFETCH(QString, name);
    QFETCH(QString, widget_class);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, accessible_name);
    QFETCH(bool, takes_focus);

    auto* control = form_->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget(), form_.get());
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), widget_class);
    // A label's size follows its text, so only its top-left corner is held to the table;
    // labelsFitTheirText checks its size instead.
    if (qobject_cast<QLabel*>(control)) {
      // A label stands at the table's left and top, sized to its text (labelsFitTheirText).
      QCOMPARE(control->pos(), geometry.topLeft());
    } else {
      QCOMPARE(control->geometry(), geometry);
    }
    QVERIFY(control->isVisible());
    QCOMPARE(control->accessibleName(), accessible_name);
    // Any focus policy other than NoFocus counts as taking focus.
    QCOMPARE(control->focusPolicy() != Qt::NoFocus, takes_focus);
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), caption);
      // Its text fits the box: nothing of it is cut off.
      QVERIFY(label->fontMetrics().horizontalAdvance(caption) <= label->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QCOMPARE(edit->text(), caption);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QCOMPARE(button->text(), caption);
    }
    // Inherited from the window, not set anew.
    QCOMPARE(control->font().families(), form_->font().families());
    QCOMPARE(control->font().pointSize(), 8);
  }

  // Every label shows its whole text on one line and runs into no other control: at 96 dpi, and
  // again scaled by 1.5 (QT_SCALE_FACTOR, as on a 144 dpi screen).
  void labelsFitTheirText() {
    // The list is taken once, outside the label loop, so every label is compared against all
    // direct children, including the other labels.
    const QList<QWidget*> controls = form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (auto* label : form_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      QVERIFY2(!label->wordWrap(), qPrintable(label->objectName()));
      QCOMPARE(label->textFormat(), Qt::PlainText);
      // The height of a single line of the current font is the minimum; this is what makes the
      // test meaningful under a 1.5 scale factor.
      const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
      QVERIFY2(label->width() >= text.width() && label->height() >= text.height(),
               qPrintable(label->objectName()));
      for (QWidget* other : controls) {
        // Windows are skipped. The hidden OpenDialog1 is a direct child but a separate window, so
        // its geometry says nothing about the form's layout.
        if (other == label || other->isWindow()) continue;
        QVERIFY2(!label->geometry().intersects(other->geometry()),
                 qPrintable(label->objectName() + " runs into " + other->objectName()));
      }
    }
  }

  void openDialogIsAHiddenControl() {
    // The dialog exists as a named child from the start but stays hidden until the Open handler
    // runs it.
    auto* dialog = form_->findChild<QFileDialog*>("OpenDialog1");
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
  }

  void tabVisitsTheControlsInTheirOrder() {
    // The focus widget is null until the window is active, so the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // The list ends with Edit1 again, which checks that Tab wraps from the last control back to
    // the first.
    const QStringList order = {"Edit1", "Button1", "BitBtn1", "Memo1", "Edit2", "Edit1"};
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
  }

  void windowFrameSizeAndPlace() {
    QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Morvane Appointment Conversion Tool v1.02"));
    QCOMPARE(form_->isWindow(), true);
    // The client area that the standard frame of 477 x 276 encloses, whatever frame this
    // platform draws around it.
    QCOMPARE(form_->size(), QSize(469, 249));
    const QPoint off_centre =
        form_->frameGeometry().center() - form_->screen()->geometry().center();
    // Up to two pixels of difference are allowed, for rounding when odd sizes are halved.
    QVERIFY2(off_centre.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(off_centre.x()).arg(off_centre.y())));
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    // A minimum size differing from the maximum means the user can resize the window.
    QVERIFY(form_->minimumSize() != form_->maximumSize());
  }

  void resizingMovesAndStretchesNothing() {
    QHash<QString, QRect> before;
    for (QWidget* control : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->isWindow()) before.insert(control->objectName(), control->geometry());
    }
    // Eight controls: the table's rows, with the dialog excluded by the isWindow filter.
    QCOMPARE(before.size(), 8);
    form_->resize(900, 700);
    // QTRY_COMPARE waits because the window manager may apply a resize later.
    QTRY_COMPARE(form_->size(), QSize(900, 700));
    form_->resize(200, 100);
    QTRY_COMPARE(form_->size(), QSize(200, 100));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
      // Neither growing to 900 x 700 nor shrinking to 200 x 100 may move any control, since none
      // of them follows the window's size.
      QCOMPARE(form_->findChild<QWidget*>(it.key())->geometry(), it.value());
    }
  }

  void lookOfTheWindow() {
    const QPalette colours = form_->palette();
    // The window background must match the application's button colour.
    QCOMPARE(colours.color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    const QFont font = form_->font();
    QCOMPARE(font.families().value(0), QStringLiteral("MS Sans Serif"));
    // "MS Sans Serif" comes first, with the platform's general font as the fallback.
    QCOMPARE(font.families().value(1),
             QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    QCOMPARE(font.styleHint(), QFont::SansSerif);
    // What the window is drawn in: a font this machine has, at 8 points.
    const QFontInfo used(font);
    QVERIFY2(QFontDatabase::families().contains(used.family()), qPrintable(used.family()));
    QCOMPARE(used.pointSize(), 8);

    const QIcon icon = form_->windowIcon();
    // The icon must offer exactly one 32 x 32 image with between 2 and 16 distinct opaque colours.
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QSet<QRgb> colours_used = ColoursOf(icon.pixmap(32, 32).toImage());
    QVERIFY(colours_used.size() >= 2);
    QVERIFY(colours_used.size() <= 16);
  }

  void openButtonShowsAPageAndAGreyedPage() {
    auto* button = form_->findChild<QPushButton*>("BitBtn1");
    QCOMPARE(button->iconSize(), QSize(16, 16));
    const QIcon picture = button->icon();
    const QImage normal = picture.pixmap(16, 16, QIcon::Normal).toImage();
    const QImage disabled = picture.pixmap(16, 16, QIcon::Disabled).toImage();
    QCOMPARE(normal.size(), QSize(16, 16));
    QVERIFY(!ColoursOf(normal).isEmpty());
    QVERIFY(normal != disabled);
    // A picture of its own, not one the style greyed.
    QCOMPARE(picture.availableSizes(QIcon::Disabled), QList<QSize>{QSize(16, 16)});
  }

  void memoHoldsTheInstructions() {
    auto* memo = form_->findChild<QTextEdit*>("Memo1");
    // toPlainText separates paragraphs with '\n', so the ten memo lines split into ten entries.
    const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], "1) Export appointments from Morvane to a Text (ascii delimited) file.");
    QCOMPARE(lines[1], "   (use default settings and field mappings)");
    QCOMPARE(lines[2], "2) Run Halvory as target user.");
    QCOMPARE(lines[3], "3) Select export file from step 1.");
    QCOMPARE(lines[4], "4) Click Convert.");
    QCOMPARE(lines[5], "");
    for (int i = 6; i < 10; ++i) QVERIFY2(!lines[i].trimmed().isEmpty(), qPrintable(lines[i]));
    QCOMPARE(memo->lineWrapMode(), QTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo->isReadOnly());
    // Tab moves focus out of the memo instead of inserting a tab, which the Tab-order test depends
    // on.
    QVERIFY(memo->tabChangesFocus());
    // Every line can be read without scrolling.
    QVERIFY2(memo->document()->size().height() <= memo->viewport()->height(),
             qPrintable(QString::number(memo->document()->size().height())));
  }

  void altCConvertsAndAltOOpens() {
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    testing_app::RecordedBoxes boxes;
    // An access key clicks its button as the mouse would, after a short press animation.
    QTest::keyClick(form_.get(), Qt::Key_C, Qt::AltModifier);
    // QTRY waits for the click that the access key fires after the press animation. The File box
    // is empty, so the run reports that it cannot open the file.
    QTRY_COMPARE(boxes.shown,
                 QStringList{QStringLiteral("Error: ") + testing_texts::kUnableToOpenFile});

    QString opened;
    // The watch records the name of the modal that Alt+O opens; it must be OpenDialog1.
    testing_app::ModalWatch watch([&](QWidget* modal) { opened = modal->objectName(); });
    QTest::keyClick(form_.get(), Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(watch.seen());
    QCOMPARE(opened, QStringLiteral("OpenDialog1"));
  }

 private:
  // Reset in cleanup, which destroys the window between tests.
  std::unique_ptr<app::qt::TForm1> form_;
};

QTEST_MAIN(Form1LayoutTest)
#include "form1_layout_test.moc"
