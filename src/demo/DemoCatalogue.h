#pragma once

#include <QByteArray>
#include <QString>

class SqlConnection;

// The demo catalogue: a few small generated movies with thumbnails that match
// their first frames. The catalogue tool's "demo" command and the program's
// first start both make it through here.
namespace DemoCatalogue {

inline constexpr char kFileName[] = "Demo.GAME";

// Creates a catalogue at path (which must not exist yet) holding the demo
// games. On failure nothing is left at path; error says why.
bool create(const QString &path, const QString &user, const QString &password, QString *error = nullptr);

// Adds a game with the next free FLA_ID and a play count of 0; an empty
// thumbnail is stored as none. Returns the new FLA_ID. Throws DataError.
int insertGame(SqlConnection &connection, const QString &name, const QByteArray &swf,
               const QByteArray &thumbnail);

} // namespace DemoCatalogue
