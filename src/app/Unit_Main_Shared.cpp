#include "Unit_Main.h"

#include "DataError.h"
#include "LinkPasswords.h"
#include "AutoThumbnailer.h"
#include "ServerCall.h"
#include "ServerErrors.h"
#include "UserDialogs.h"
#include "Unit_Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QSignalBlocker>
#include <QUuid>

// Catalogues that a Firebird server holds, reached through a .GAMELINK file.

namespace {

const QString kBadLink = QStringLiteral("The catalogue link \"%1\" cannot be read: %2");
const QString kNoPassword = QStringLiteral(
    "No password is stored for %1 on %2.\rLink the catalogue again with: jumbletop-catalog link");
const QString kCouldNotOpenShared = QStringLiteral("Could not open the shared catalogue %1 on %2.");
const QString kWaiting = QStringLiteral("Waiting for the server %1...");
const QString kSilent = QStringLiteral("The server %1 does not answer; the catalogue %2 was closed.");

} // namespace

void TForm_Main::openCatalogueLink(const CatalogueEntry &entry)
{
    QString why;
    const std::optional<CatalogueLink> link = CatalogueLink::readFile(entry.enginePath(), &why);
    if (!link) {
        m_dialogs.information(this, kBadLink.arg(entry.displayPath(), why));
        return;
    }
    const std::optional<QString> password = LinkPasswords::lookup(link->server(), link->user);
    if (!password) {
        m_dialogs.information(this, kNoPassword.arg(link->user, link->server()));
        return;
    }

    // The server is reached first on an attachment of its own: when it cannot
    // be reached, or turns the login or the path away, the catalogue open now
    // stays open, as when a local file fails its checks.
    {
        SqlConnection probe(QStringLiteral("link-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        probe.setServer(link->host, link->port);
        probe.setParam(QStringLiteral("Database"), link->path);
        probe.setParam(QStringLiteral("User_Name"), link->user);
        probe.setParam(QStringLiteral("Password"), *password);
        try {
            probe.Open();
        } catch (const DataError &e) {
            // The program is ending (its close box, a signal): the opening
            // that hung was cut off for it, and no box may hold the end up.
            if (m_closing)
                return;
            if (const QString old = oldSharedCatalogueMessage(*link, e.message()); !old.isEmpty()) {
                m_dialogs.information(this, old);
                return;
            }
            m_dialogs.information(this, ServerErrors::describe(*link, e.message())
                                            .value_or(kCouldNotOpenShared.arg(link->path, link->host)));
            return;
        }
    }

    C_Fla.Close();
    Connection.Close();
    m_engineFileName.reset();
    Connection.setServer(link->host, link->port);
    Connection.setParam(QStringLiteral("Database"), link->path);
    Connection.setParam(QStringLiteral("User_Name"), link->user);
    Connection.setParam(QStringLiteral("Password"), *password);
    m_openLink.reset();

    const std::unique_ptr<TForm_Wait> wait = showWaitWindow();
    try {
        Connection.Open();
        m_openLink = link;
        C_Fla.Open();
        OpenDatabasePath = entry.displayPath();
        OpenDatabase = entry;
    } catch (const DataError &e) {
        C_Fla.Close();
        Connection.Close();
        m_openLink.reset();
        wait->hide();
        if (m_closing)
            return;
        m_dialogs.information(this, ServerErrors::describe(*link, e.message())
                                        .value_or(kCouldNotOpenShared.arg(link->path, link->host)));
    }
}

void TForm_Main::setupServerCalls()
{
    ServerCall::Notifier *calls = ServerCall::notifier();
    connect(calls, &ServerCall::Notifier::waiting, this, [this](const QString &host, bool waiting) {
        if (m_waitWindow)
            m_waitWindow->Label_Wait->setText(waiting ? kWaiting.arg(host) : QStringLiteral("Loading database. Please wait..."));
        setStatusText(1, waiting ? kWaiting.arg(host) : QString());
    });
    connect(calls, &ServerCall::Notifier::silent, this, &TForm_Main::serverSilent);
    // The rows after the first cards could not be read: the cards on show stay.
    connect(&C_Fla, &ClientDataSet::rowsFailed, this, [this](const QString &message) {
        if (!reportServerFailure(message))
            m_dialogs.information(this, message);
    });
    // Prepared while the first cards are on show: a play, its counter and F2
    // then cost no round trip to prepare.
    C_Fla.setPreparedAhead({kPlayCounterSQL.toUtf8(), S_Fla.statementText().toUtf8()});
}

void TForm_Main::serverSilent(const QString &host, int port)
{
    if (m_closing || !m_openLink || m_openLink->host != host
        || (m_openLink->port > 0 ? m_openLink->port : 3050) != (port > 0 ? port : 3050))
        return;
    // A command of the window whose call was cut off unwinds first; the
    // catalogue is closed under nobody's feet.
    if (ServerCall::windowCalls() > 0) {
        QTimer::singleShot(20, this, [this, host, port] { serverSilent(host, port); });
        return;
    }
    const QString name = Combo_Database->currentText();
    if (Thumbnailer)
        Thumbnailer->clear();
    C_Fla.Close();
    Connection.Close();
    m_openLink.reset();
    {
        // Choosing the entry again attaches anew.
        QSignalBlocker quiet(Combo_Database);
        Combo_Database->setCurrentIndex(-1);
    }
    setStatusText(1, QString());
    m_dialogs.information(this, kSilent.arg(host, name));
}

bool TForm_Main::reportServerFailure(const QString &engineText)
{
    if (!m_openLink)
        return false;
    // A server that does not answer is told once, when its catalogue is closed.
    if (ServerErrors::isNoAnswer(engineText))
        return true;
    const std::optional<QString> message = ServerErrors::describe(*m_openLink, engineText);
    if (!message)
        return false;
    if (ServerErrors::isNetworkFailure(engineText)) {
        // The cards stay as they were read; choosing the entry again attaches
        // anew once the server is back.
        QSignalBlocker quiet(Combo_Database);
        Combo_Database->setCurrentIndex(-1);
    }
    m_dialogs.information(this, *message);
    return true;
}

bool TForm_Main::reportGoneGame()
{
    if (!C_Fla.lastRefusalIsRowGone())
        return false;
    m_dialogs.information(this, C_Fla.lastRefusal());
    return true;
}

void TForm_Main::refreshSharedCatalogue()
{
    if (!m_openLink || !C_Fla.Active())
        return;
    try {
        C_Fla.Refresh();
    } catch (const DataError &e) {
        reportServerFailure(e.message());
    }
}
