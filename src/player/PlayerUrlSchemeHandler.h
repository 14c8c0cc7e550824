#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

// Serves the player page over the program's own URL scheme: the page itself,
// Ruffle's script and WebAssembly files, and the movies that players have been
// given. Every answer comes from a fixed table filled by the program (file
// names found in Ruffle's directory, movies by the hash of their bytes); no
// part of a request's URL is ever turned into a path on disk, so nothing else
// on the machine can be read through the scheme.
class PlayerUrlSchemeHandler final : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    static const QByteArray schemeName;
    static const QString host;

    explicit PlayerUrlSchemeHandler(QObject *parent = nullptr);

    // Lists Ruffle's files in dir; false, with the reason, when it does not hold
    // a usable copy of Ruffle (ruffle.js and at least one core module and .wasm).
    bool setRuffleDirectory(const QString &dir, QString *error);

    // The movie a player shows; one per player, replaced by the next call.
    // Returns the path part of the URL the movie is served under, which
    // depends only on the bytes.
    QString setMovie(const void *player, const QByteArray &bytes);
    void removeMovie(const void *player);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    static QByteArray pageHtml();

private:
    struct Movie
    {
        QString path;
        QByteArray bytes;
    };

    QHash<QString, QString> m_ruffleFiles; // URL path -> file on disk
    QHash<const void *, Movie> m_movies;
};
