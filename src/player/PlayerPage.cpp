#include "PlayerPage.h"

#include <QJsonDocument>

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
