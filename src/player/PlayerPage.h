#pragma once

#include <QJsonObject>
#include <QWebEnginePage>

// The page behind one player view. The player page reports Ruffle's events as
// console lines with a private prefix; this turns them back into objects.
class PlayerPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

signals:
    void playerMessage(const QJsonObject &message);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
};
