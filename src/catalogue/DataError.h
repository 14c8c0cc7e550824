#pragma once

#include <QString>
#include <stdexcept>

// A failure of the catalogue's data layer. The callers catch it and decide what
// the user sees; the text is for the application's default error report.
class DataError final : public std::runtime_error
{
public:
    explicit DataError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};
