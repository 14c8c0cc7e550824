#include "AppTestMain.h"
#include "CardSearchBar.h"
#include "CatalogueFixture.h"
#include "GameFilterModel.h"
#include "MainWindowTestBase.h"
#include "SwfMovie.h"
#include "Unit_Main.h"

#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTabWidget>

using namespace CatalogueFixture;

// Finding a game: the search bar over the card view, on a real catalogue in
// the real main window.
class SearchTest : public MainWindowTestBase
{
    Q_OBJECT

    // Names as the card view shows them, in order.
    static QStringList shownNames(const TForm_Main &form)
    {
        QStringList names;
        for (int row = 0; row < form.G_C->model()->rowCount(); ++row)
            names << form.G_C->model()->index(row, 0).data(Qt::DisplayRole).toString();
        return names;
    }
    static QString focusedName(const TForm_Main &form)
    {
        return form.G_C->currentIndex().data(Qt::DisplayRole).toString();
    }
    static QString currentRowName(TForm_Main &form)
    {
        return form.C_Fla.FieldByName(QStringLiteral("FLA_NAME")).AsString();
    }

    // Most played first: the card order is the order of this list.
    std::unique_ptr<TForm_Main> openShelf()
    {
        const QByteArray movie = SwfMovie::solidColour(Qt::darkCyan).toSwf();
        create(appPath("Shelf.GAME"), {{1, "Alpha Run", 50, {}, movie},
                                       {2, QByteArray("Beta Caf\xc3\xa9"), 40, {}, movie},
                                       {3, "Gamma", 30, {}, movie},
                                       {4, "CAFETERIA", 20, {}, movie},
                                       {5, "Delta", 10, {}, movie}});
        auto form = showMain();
        if (!form)
            return nullptr;
        // Keys and focus as the user has them: the window is the active one.
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return nullptr;
        form->PageControl->setCurrentIndex(0);
        select(*form, QStringLiteral("Shelf"));
        form->G_C->setFocus();
        return form;
    }

private slots:
    void init() { freshPlace(); }

    void matchesWithoutCaseOrAccents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        const QStringList names{"Café Racer", "CAFE noir", "Zebra", "Ωmega", "ﬁre drill", "naïve Ëlf"};
        QTest::newRow("nothing typed") << "" << names;
        QTest::newRow("plain letters find accents") << "cafe" << QStringList{"Café Racer", "CAFE noir"};
        QTest::newRow("accents find plain letters") << "CAFÉ" << QStringList{"Café Racer", "CAFE noir"};
        QTest::newRow("inside a name") << "ebr" << QStringList{"Zebra"};
        QTest::newRow("greek capitals") << "ω" << QStringList{"Ωmega"};
        QTest::newRow("ligature spelt out") << "fire" << QStringList{"ﬁre drill"};
        QTest::newRow("diaeresis") << "naive elf" << QStringList{"naïve Ëlf"};
        QTest::newRow("no match") << "xyz" << QStringList{};
    }
    void matchesWithoutCaseOrAccents()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QStringListModel names({"Café Racer", "CAFE noir", "Zebra", "Ωmega", "ﬁre drill", "naïve Ëlf"});
        GameFilterModel filter(&names);
        filter.setSearchText(text);
        QStringList shown;
        for (int row = 0; row < filter.rowCount(); ++row) {
            shown << filter.index(row, 0).data().toString();
            QCOMPARE(filter.mapFromSource(filter.mapToSource(filter.index(row, 0))).row(), row);
        }
        QCOMPARE(shown, found);
    }

    void renamedGameFollowsTheText()
    {
        QStringListModel names({"Alpha", "Beta"});
        GameFilterModel filter(&names);
        filter.setSearchText(QStringLiteral("al"));
        QCOMPARE(filter.rowCount(), 1);
        names.setData(names.index(1), QStringLiteral("Crystal"));
        QCOMPARE(filter.rowCount(), 2);
        names.setData(names.index(0), QStringLiteral("Omega"));
        QCOMPARE(filter.rowCount(), 1);
        QCOMPARE(filter.index(0, 0).data().toString(), QStringLiteral("Crystal"));
    }

    // Typing at the cards opens the bar; the cards narrow; the focused card
    // is always the current row; Esc shows every card with the same game current.
    void typingNarrowsAndEscRestores()
    {
        auto form = openShelf();
        QVERIFY(form);
        QCOMPARE(shownNames(*form).size(), 5);
        form->G_C->setCurrentIndex(form->G_C->model()->index(2, 0)); // Gamma
        QCOMPARE(currentRowName(*form), QStringLiteral("Gamma"));

        QTest::keyClicks(form->G_C, QStringLiteral("ca"));
        QVERIFY(form->SearchBar->isVisible());
        QCOMPARE(form->SearchBar->text(), QStringLiteral("ca"));
        QVERIFY(form->SearchBar->edit()->hasFocus());
        QCOMPARE(shownNames(*form), (QStringList{"Beta Café", "CAFETERIA"}));
        // Gamma is hidden, so the first card found became current.
        QCOMPARE(focusedName(*form), QStringLiteral("Beta Café"));
        QCOMPARE(currentRowName(*form), QStringLiteral("Beta Café"));
        QCOMPARE(form->statusText(1), QStringLiteral("2 of 5 games match"));

        // The user picks the second card found.
        form->G_C->setCurrentIndex(form->G_C->model()->index(1, 0));
        QCOMPARE(currentRowName(*form), QStringLiteral("CAFETERIA"));

        // A current game that still matches stays current.
        form->SearchBar->edit()->insert(QStringLiteral("fé")); // typed with an input method
        QCOMPARE(shownNames(*form), (QStringList{"Beta Café", "CAFETERIA"}));
        QCOMPARE(currentRowName(*form), QStringLiteral("CAFETERIA"));
        QTest::keyClicks(form->SearchBar->edit(), QStringLiteral("t"));
        QCOMPARE(shownNames(*form), QStringList{"CAFETERIA"});
        QCOMPARE(form->statusText(1), QStringLiteral("1 of 5 games matches"));

        // Nothing matches: no card, and the pop-up commands have nothing to act on.
        QTest::keyClicks(form->SearchBar->edit(), QStringLiteral("zz"));
        QCOMPARE(form->G_C->model()->rowCount(), 0);
        QCOMPARE(form->statusText(1), QStringLiteral("0 of 5 games match"));
        QTest::keyClick(form->SearchBar->edit(), Qt::Key_Return);
        QVERIFY(!form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 0);

        QTest::keyClick(form->SearchBar->edit(), Qt::Key_Escape);
        QVERIFY(!form->SearchBar->isVisible());
        QCOMPARE(shownNames(*form).size(), 5);
        QCOMPARE(focusedName(*form), QStringLiteral("CAFETERIA"));
        QCOMPARE(currentRowName(*form), QStringLiteral("CAFETERIA"));
        QVERIFY(form->G_C->hasFocus());
        QCOMPARE(form->statusText(1), QString());
        QCOMPARE(form->statusText(0), QStringLiteral("Played 20 times"));

        // Ctrl+F opens it again, empty, with the cards all shown.
        QTest::keyClick(form->G_C, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(form->SearchBar->isVisible());
        QVERIFY(form->SearchBar->text().isEmpty());
        QCOMPARE(shownNames(*form).size(), 5);
    }

    // Enter plays the first card found, whichever card had the focus.
    void enterPlaysTheFirstCardFound()
    {
        auto form = openShelf();
        QVERIFY(form);
        QTest::keyClick(form->G_C, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(form->SearchBar->edit(), QStringLiteral("E"));
        QCOMPARE(shownNames(*form), (QStringList{"Beta Café", "CAFETERIA", "Delta"}));
        QCOMPARE(currentRowName(*form), QStringLiteral("Beta Café"));
        // The arrow keys move among the cards found while the text keeps the focus.
        QTest::keyClick(form->SearchBar->edit(), Qt::Key_Down);
        QVERIFY(form->SearchBar->edit()->hasFocus());
        QVERIFY(currentRowName(*form) != QStringLiteral("Beta Café"));
        QCOMPARE(focusedName(*form), currentRowName(*form));

        QTest::keyClick(form->SearchBar->edit(), Qt::Key_Return);
        QCOMPARE(currentRowName(*form), QStringLiteral("Beta Café"));
        QVERIFY(form->FlashPlayer);
        QCOMPARE(form->PageControl->currentIndex(), 1);
        // The play was counted for that game, and for no other.
        form.reset();
        Session session(appPath("Shelf.GAME"));
        QCOMPARE(session.value("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID = 2").toInt(), 41);
        QCOMPARE(session.value("SELECT SUM(FLA_POINTS) FROM FLASH").toInt(), 151);
    }
};

JUMBLETOP_APP_TEST_MAIN(SearchTest)
#include "SearchTest.moc"
