#include "PlayerPage.h"

#include <QJsonDocument>

PlayerPage::PlayerPage(QWebEngineProfile *profile)
    : QWebEnginePage(profile)
{
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_ready = ok;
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
    if (!message.startsWith(prefix))
        return; // Ruffle's own chatter and the movie's
    const QJsonDocument document = QJsonDocument::fromJson(message.mid(prefix.size()).toUtf8());
    if (document.isObject())
        emit playerMessage(document.object());
}
