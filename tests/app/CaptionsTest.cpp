/*
 * Checks that each caption in the main window and the settings dialog shows whole. A table of
 * captions drives a data-driven test that finds each control by object name, compares its text,
 * and measures the shown text, in the control's font, against the room its style gives the
 * caption. initTestCase must run first, because control() searches the main form and then the
 * settings dialog it creates. A second test repeats the checks with a fallback face set on both
 * windows, and a third measures every tab caption.
 */
#include "AppTestMain.h"
#include "Fonts.h"
#include "MainWindowTestBase.h"
#include "MailSettings.h"
#include "Unit_Settings.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

namespace {

// The text a caption shows: "&&" is one ampersand, a single '&' marks the
// access key and takes no room.
QString shownText(const QString &caption)
{
    QString out;
    // For example, "Game && screenshot" gives "Game & screenshot" and "&OK" gives "OK". A lone '&'
    // at the very end is kept, because the index check stops the skip there.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        out += caption[i];
    }
    return out;
}

// The room a control gives its caption, as its style lays it out.
QRect captionRoom(QWidget *control)
{
    // The contents rectangle leaves out the radio indicator, so only the caption's own room is
    // measured.
    if (auto *button = qobject_cast<QRadioButton *>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    }
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->contentsRect();
    // Any other kind of control gets an empty rectangle of width 0, so any caption with text fails
    // the width check.
    return {};
}

QString captionOf(QWidget *control)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    return {};
}

struct Caption
{
    const char *name;
    const char *caption;
    // An empty string here makes checkCaption skip the neighbour check.
    const char *neighbour; // a control the caption must stay left of, or empty
};

const Caption kCaptions[] = {
    // The main window.
    {"Label_Database", "Database", "Combo_Database"},
    {"Radio_Screenshot", "Screenshot", "Radio_Game"},
    {"Radio_Game", "Game && screenshot", "Combo_Mail"},
    {"Button_Send", "Send", ""},
    {"Button_Settings", "Settings", ""},
    {"Label_Navigate", "Navigate", "Combo_Navigate"},
    {"Button_Go", "Go", ""},
    // The settings dialog.
    {"Label_DNSServer", "DNS Server", "Edit_DNS"},
    {"Button_DNS", "?", ""},
    {"Label_Name", "Your name", "Edit_Name"},
    {"Label_Email", "Your mail", "Edit_Mail"},
    {"Button_OK", "&OK", ""},
    {"Button_Cancel", "&Cancel", ""},
};

} // namespace

// Every caption of the program's windows shows whole, with the program's own
// font, in the control of the size the layout gives it.
class CaptionsTest : public MainWindowTestBase
{
    Q_OBJECT

    std::unique_ptr<TForm_Main> m_form;
    MailSettings m_mail;
    std::unique_ptr<TForm_Settings> m_settings;

    void checkCaption(const QString &name, const QString &caption, const QString &neighbour)
    {
        QWidget *w = control(name);
        QVERIFY(w);
        QCOMPARE(captionOf(w), caption);
        const QFontMetrics metrics(w->font());
        const QString text = shownText(caption);
        const QRect room = captionRoom(w);
        const int needed = metrics.horizontalAdvance(text);
        QVERIFY2(needed <= room.width(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3").arg(text).arg(needed).arg(room.width())));
        // The line height, ascent plus descent, may exceed the room's height by at most one pixel.
        QVERIFY(metrics.ascent() + metrics.descent() <= room.height() + 1);
        if (!neighbour.isEmpty()) {
            QWidget *next = control(neighbour);
            QVERIFY(next);
            // Both x() values are relative to each widget's parent, so this comparison only means
            // something when the two controls share one. Left edge plus advance is where the
            // caption's last pixel ends.
            QVERIFY2(w->x() + room.x() + needed <= next->x(),
                     qPrintable(QStringLiteral("%1 runs into %2").arg(text, neighbour)));
        }
    }

    QWidget *control(const QString &name) const
    {
        // The main form is searched first, so a name found in both windows resolves to the form's
        // control.
        if (auto *w = m_form->findChild<QWidget *>(name))
            return w;
        return m_settings->findChild<QWidget *>(name);
    }

private slots:
    void initTestCase()
    {
        freshPlace();
        m_form = showMain();
        QVERIFY(m_form);
        m_settings = std::make_unique<TForm_Settings>(m_mail, m_dialogs, m_form.get());
        m_settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_settings.get()));
    }
    void cleanupTestCase()
    {
        // Reset in reverse order of creation: the dialog goes before the form it was given as
        // parent.
        m_settings.reset();
        m_form.reset();
    }

    void captionFitsItsControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("neighbour");
        for (const Caption &c : kCaptions)
            QTest::newRow(c.name) << c.name << c.caption << c.neighbour;
    }
    void captionFitsItsControl()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, neighbour);
        QVERIFY(control(name));
        // pixelSize() is -1 for a font sized in points, so these only match when both fonts are
        // set in pixels.
        QCOMPARE(control(name)->font().family(), windowFont(11).family());
        QCOMPARE(control(name)->font().pixelSize(), windowFont(11).pixelSize());
        checkCaption(name, caption, neighbour);
    }

    // Where no face with Arial's widths is installed, the windows use DejaVu
    // Sans two pixels smaller; the captions fit that too.
    void captionsFitInTheFallbackFace()
    {
        QFont fallback(QStringLiteral("DejaVu Sans"));
        fallback.setPixelSize(9);
        // QFontInfo reports the face actually matched. If another family was substituted, the
        // measurements would test the wrong face, so the test is skipped.
        if (QFontInfo(fallback).family() != QLatin1String("DejaVu Sans"))
            JUMBLETOP_SKIP_MISSING(QStringLiteral("DejaVu Sans is not installed"));
        const QFont kept = m_form->font();
        m_form->setFont(fallback);
        m_settings->setFont(fallback);
        for (const Caption &c : kCaptions) {
            checkCaption(c.name, c.caption, c.neighbour);
            // A failed QVERIFY returns only from checkCaption, so the loop stops here by hand.
            // This way the fonts below are still restored for the tests that follow.
            if (QTest::currentTestFailed())
                break;
        }
        m_form->setFont(kept);
        m_settings->setFont(kept);
    }

    void pageCaptionsShowWhole()
    {
        QTabBar *bar = m_form->PageControl->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            const int needed = QFontMetrics(bar->font()).horizontalAdvance(bar->tabText(i));
            // Strictly less than, unlike the captions above: the tab must leave at least one pixel
            // beyond its text.
            QVERIFY2(needed < bar->tabRect(i).width(), qPrintable(bar->tabText(i)));
        }
        // Without ElideNone, the tab bar could shorten a caption to fit, and the width check above
        // would not see it.
        QCOMPARE(bar->elideMode(), Qt::ElideNone);
    }
};

JUMBLETOP_APP_TEST_MAIN(CaptionsTest)
#include "CaptionsTest.moc"
