/*
 * Implements the dialog interface with Qt's standard boxes, each modal and run with exec(). Texts
 * shown to the user first pass through displayText, which turns the program's carriage-return line
 * breaks into newlines. Message boxes use plain text, so characters such as '<' show as typed.
 * Each function returns what the user chose: false, empty or nullopt on cancel.
 */
#include "UserDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Replaces "\r\n" first, so a pair becomes one newline and not two; for example "a\r\nb\rc"
// becomes "a\nb\nc".
QString displayText(QString text)
{
    // The program's texts break lines with a carriage return.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The title shown on every box except the confirmation box.
const QString kTitle = QStringLiteral("Jumbletop");

} // namespace

void QtUserDialogs::information(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Information, kTitle, displayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtUserDialogs::informationWithChoice(QWidget *parent, const QString &text, const QString &choice)
{
    QMessageBox box(QMessageBox::Information, kTitle, displayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton *other = box.addButton(choice, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // Only a press of the extra button returns true; OK, Escape or closing the box all return
    // false.
    return box.clickedButton() == other;
}

bool QtUserDialogs::confirm(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), displayText(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtUserDialogs::inputText(QWidget *parent, const QString &caption,
                                                const QString &prompt, const QString &value,
                                                int maxLength)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(displayText(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(value);
    // QInputDialog has no length setting of its own, so its line edit is looked up as a child.
    // Without one, the limit and the selection are skipped.
    if (auto *edit = dialog.findChild<QLineEdit *>()) {
        if (maxLength > 0)
            edit->setMaxLength(maxLength);
        // Selecting all lets the first keystroke replace the starting value.
        edit->selectAll();
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QString QtUserDialogs::openFileName(QWidget *parent, const QString &title, const QString &filter,
                                    const QString &defaultSuffix)
{
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile); // a typed name that does not exist is passed on
    dialog.setDefaultSuffix(defaultSuffix);
    // An accepted dialog with no selection is treated like a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QStringList QtUserDialogs::openFileNames(QWidget *parent, const QString &title, const QString &filter,
                                         const QString &defaultSuffix)
{
    // Choosing several files needs files that exist; a file that is gone by the
    // time it is read is reported like any other that cannot be read.
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString QtUserDialogs::saveFileName(QWidget *parent, const QString &title, const QString &suggestedPath)
{
    QFileDialog dialog(parent, title);
    // AcceptSave makes the dialog ask before replacing an existing file, as the interface
    // promises.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A path with a folder opens the dialog in that folder with the name filled in.
    dialog.selectFile(suggestedPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
