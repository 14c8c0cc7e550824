#pragma once

#include <QJsonObject>
#include <QWebEnginePage>

// The page behind a player view. It outlives the views: a page that has
// Ruffle's module compiled is handed on to the next player, which then starts
// much sooner. The page reports Ruffle's events as console lines with a private
// prefix; this turns them back into objects.
class PlayerPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit PlayerPage(QWebEngineProfile *profile);

    // The player page has loaded and its scripts can be called.
    bool isReady() const { return m_ready; }
    // Its renderer died or it failed to load: not to be used again.
    bool isBroken() const { return m_broken; }
    // Ruffle has been compiled and has run a movie in it.
    bool isWarm() const { return m_warm; }

signals:
    void playerMessage(const QJsonObject &message);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    bool m_ready = false;
    bool m_broken = false;
    bool m_warm = false;
};
