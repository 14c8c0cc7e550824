/*
 * Tracks a WebEngine page's readiness and breakage from its load and renderer-exit signals, and
 * turns console messages carrying the program's prefix into JSON objects emitted to listeners,
 * marking the page warm on a "warm" or "loaded" event.
 */
#include "PlayerPage.h"

#include <QJsonDocument>

PlayerPage::PlayerPage(QWebEngineProfile *profile)
    : QWebEnginePage(profile)
{
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_ready = ok;
        // Broken only accumulates: a later successful load sets ready again but never clears
        // broken.
        m_broken |= !ok;
    });
    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] {
        m_ready = false;
        m_broken = true;
    });
}

void PlayerPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                          const QString &)
{
    static const QString prefix = QStringLiteral("\u0001jumbletop:");
    static const bool echo = qEnvironmentVariableIntValue("JUMBLETOP_PLAYER_CONSOLE") != 0;
    if (!message.startsWith(prefix)) {
        // Ruffle's own chatter and the movie's: shown only when asked for.
        if (echo)
            qInfo("player: %s", qPrintable(message));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(message.mid(prefix.size()).toUtf8());
    // Text after the prefix that is not a JSON object is dropped with no signal.
    if (!document.isObject())
        return;
    const QString event = document.object().value(QLatin1String("event")).toString();
    if (event == QLatin1String("warm") || event == QLatin1String("loaded"))
        m_warm = true;
    emit playerMessage(document.object());
}
