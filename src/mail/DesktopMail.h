#pragma once

#include <QString>
#include <QStringList>

// Hands a mail to the desktop's own mail program, for users whose network
// lets no mail out by any other way: xdg-email asks the desktop which program
// handles mailto and opens a new message there, filled in, for the user to
// send. The program is started with an argument list, never through a shell.
namespace DesktopMail {

// xdg-email's arguments: the subject, the body (lines joined by LF), one
// --attach per existing file, in order, then the recipient when it looks like
// an address (xdg-email takes nothing else as one; the user types it then).
QStringList arguments(const QString &recipient, const QString &subject, const QStringList &bodyLines,
                      const QStringList &attachments);

// Starts xdg-email detached: for some desktops it waits until the mail
// program closes, which may be long after this program has. False, with
// why, when it cannot be started.
bool open(const QString &recipient, const QString &subject, const QStringList &bodyLines,
          const QStringList &attachments, QString *why);

} // namespace DesktopMail
