/*
 * Turns a mail's parts into xdg-email's argument list and starts xdg-email detached with it.
 * open() builds the list through arguments() and puts the reason in why when xdg-email is not
 * found on the path or cannot be started.
 */
#include "DesktopMail.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace DesktopMail {

QStringList arguments(const QString &recipient, const QString &subject, const QStringList &bodyLines,
                      const QStringList &attachments)
{
    QStringList args{QStringLiteral("--utf8")};
    if (!subject.isEmpty())
        args << QStringLiteral("--subject") << subject;
    const QString body = bodyLines.join(u'\n');
    if (!body.isEmpty())
        args << QStringLiteral("--body") << body;
    for (const QString &path : attachments) {
        // Paths that are missing or are not regular files are dropped without notice, and each
        // kept path is made absolute.
        if (QFileInfo(path).isFile())
            args << QStringLiteral("--attach") << QFileInfo(path).absoluteFilePath();
    }
    // A leading "-" would read as an option of xdg-email's own.
    if (recipient.contains(u'@') && !recipient.startsWith(u'-'))
        args << recipient;
    return args;
}

bool open(const QString &recipient, const QString &subject, const QStringList &bodyLines,
          const QStringList &attachments, QString *why)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) {
        *why = QStringLiteral("xdg-email (from the package xdg-utils) is not installed");
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments(recipient, subject, bodyLines, attachments));
    // Standard input comes from the null device, so the detached process never reads this
    // program's input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        *why = process.errorString();
        return false;
    }
    return true;
}

} // namespace DesktopMail
