#pragma once

#include <QString>
#include <stdexcept>

// A failure of the catalogue's data layer. The callers catch it and decide what
// the user sees; the text is for the application's default error report.
class DataError final : public std::runtime_error
{
public:
    // RowGone: the game is no longer in the file (on a shared catalogue,
    // another program deleted it meanwhile). Conflict: another program kept
    // changing the game while ours tried again; nothing of ours was written.
    // Timeout: the server did not answer in time and the call was cut off.
    enum class Kind { Failure, RowGone, Conflict, Timeout };

    explicit DataError(const QString &message, Kind kind = Kind::Failure)
        : std::runtime_error(message.toStdString()), m_message(message), m_kind(kind)
    {
    }
    QString message() const { return m_message; }
    Kind kind() const { return m_kind; }

private:
    QString m_message;
    Kind m_kind;
};
