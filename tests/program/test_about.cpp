#include "Control.h"
#include "ModalHelper.h"
#include "TestMain.h"
#include "app/Application.h"
#include "forms/About.h"
#include "widgets/Form.h"

#include <QFrame>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using testsupport::control;
using testsupport::settle;

namespace {

// The first window created through the application object is its main window; the
// boxes centre themselves over it.
widgets::Form* MainWindowRef = nullptr;

TAboutBox* openBox()
{
    TAboutBox* box = app::Application::instance()->create(AboutBox);
    box->showModeless();
    return box;
}

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { app::ScriptedAnswers::clear(); }

    void initTestCase()
    {
        app::Application::instance()->create(MainWindowRef);
        MainWindowRef->setGeometry(40, 30, 688, 426);
        MainWindowRef->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainWindowRef));
    }

    void closingOneBoxLeavesTheOtherOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter") << "Return" << true;
        QTest::newRow("keypad Enter") << "Enter" << true;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("mouse on OK") << "mouse" << true;
        QTest::newRow("close box") << "close box" << true;
    }

    void closingOneBoxLeavesTheOtherOpen()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);

        QPointer<TAboutBox> first = openBox();
        QPointer<TAboutBox> second = openBox();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QVERIFY(first->isVisible());

        // Act on the older box, as a user who clicked back into it.
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus && focus->window() == first);

        if (how == QLatin1String("Return"))
            QTest::keyClick(focus, Qt::Key_Return);
        else if (how == QLatin1String("Enter"))
            QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(focus, Qt::Key_Escape);
        else if (how == QLatin1String("mouse"))
            QTest::mouseClick(control<QPushButton>(first, "OKButton"), Qt::LeftButton);
        else
            first->close();
        settle();

        // A closed box is gone, not merely hidden, and the application no longer owns it.
        QCOMPARE(first.isNull(), closes);
        if (!closes)
            QVERIFY(first->isVisible());
        QVERIFY(second && second->isVisible());
        QVERIFY(MainWindowRef->isVisible());

        delete first.data();
        delete second.data();
    }

    void showsTheStretchedPictureOverTheMainWindowsCentre()
    {
        QPointer<TAboutBox> box = openBox();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->size(), QSize(298, 213));
        // Placed before it has a frame, the box may sit off by the frame's few pixels.
        const QPoint offCentre =
            box->frameGeometry().center() - MainWindowRef->frameGeometry().center();
        QVERIFY2(offCentre.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("off by %1,%2").arg(offCentre.x()).arg(offCentre.y())));

        // The blue cover fills the middle of the 65 x 57 control only when the 32 x 32
        // picture is loaded and stretched; unstretched, that spot is background.
        auto* icon = control<QLabel>(box, "ProgramIcon");
        const QImage shown = icon->grab().toImage();
        QCOMPARE(shown.size(), QSize(65, 57));
        QCOMPARE(QColor(shown.pixel(40, 40)), QColor(0, 0, 255));

        // The bevels: a lowered outer ring (dark above and left, light below and
        // right) around a raised inner one (the other way round).
        const QImage panel = control<QFrame>(box, "Panel1")->grab().toImage();
        const int r = panel.width() - 1;
        const int b = panel.height() - 1;
        const auto lightness = [&panel](int x, int y) {
            return QColor(panel.pixel(x, y)).lightness();
        };
        QVERIFY(lightness(0, b / 2) < lightness(1, b / 2));
        QVERIFY(lightness(r / 2, 0) < lightness(r / 2, 1));
        QVERIFY(lightness(r, b / 2) > lightness(r - 1, b / 2));
        QVERIFY(lightness(r / 2, b) > lightness(r / 2, b - 1));

        delete box.data();
    }

    void pictureIsA16ColourBitmapAndTheWindowIconItsTransparentCopy()
    {
        QImageReader reader(QStringLiteral(":/loventar/loventar.bmp"));
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("bmp"));
        const QImage bitmap = reader.read();
        QCOMPARE(bitmap.size(), QSize(32, 32));
        QCOMPARE(bitmap.colorCount(), 16);

        // Same pixels; the bitmap's background is see-through in the icon.
        const QImage icon = TAboutBox::programIcon().pixmap(32, 32).toImage().convertToFormat(
            QImage::Format_ARGB32);
        QCOMPARE(icon.size(), QSize(32, 32));
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb expected = bitmap.pixel(x, y);
                const QRgb actual = icon.pixel(x, y);
                if (expected == qRgb(0xC0, 0xC0, 0xC0))
                    QCOMPARE(qAlpha(actual), 0);
                else
                    QCOMPARE(actual, expected);
            }
        }
    }
};

LOVENTAR_TEST_MAIN(TestAbout)
#include "test_about.moc"
