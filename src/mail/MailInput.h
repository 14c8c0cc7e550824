#pragma once

#include <QString>
#include <QStringList>

// Rules for the texts that go into a mail, shared by the send command and the
// relay worker.
namespace MailInput {

// False when text holds a character that would change what the SMTP dialogue
// or a header line says: a control character (C0, DEL, C1, which covers CR,
// LF, NEL and TAB) or the Unicode line and paragraph separators. The send
// command refuses such a recipient, sender name or sender address before it
// starts the worker; the worker refuses it as well.
bool isSafeHeaderText(const QString &text);

// The lines of text: a line ends at CR, at LF or at a CR LF pair, and a line
// break at the very end does not start a further, empty line. An empty text
// has no lines.
QStringList splitLines(const QString &text);

// The domain whose mail exchangers receive mail for address: the part after
// its first "@", or the whole address when it has none.
QString lookupDomain(const QString &address);

} // namespace MailInput
