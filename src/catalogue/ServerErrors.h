#pragma once

#include "CatalogueLink.h"

#include <QString>
#include <optional>

// Turns what the Firebird client library says about a shared catalogue into
// words for the user. The library's texts are long and name the parts of the
// protocol; these say which of the three things went wrong: the server, the
// login or the catalogue.
namespace ServerErrors {

// The message for a failure of an attachment to link, or of a statement on it;
// nullopt when the engine's text is none of the server's own failures (a
// damaged catalogue, a refused row), which the caller reports as before.
// A failure to connect is looked at once more with a plain TCP connection to
// tell a refused connection from a host that does not answer.
std::optional<QString> describe(const CatalogueLink &link, const QString &engineText);

// True when the text says the connection to the server is gone or could not be made.
bool isNetworkFailure(const QString &engineText);

// True when the text is that of a call cut off because the server did not answer in time.
bool isNoAnswer(const QString &text);

} // namespace ServerErrors
