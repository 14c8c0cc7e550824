/*
 * Starts each of the two built executables with arguments from a table, with the variables that
 * choose a display removed from its environment, and checks its exit code and that each output
 * stream holds an expected line or nothing at all. run() gathers the code and both streams into a
 * Run, and answersWithoutADisplay() checks them against the row. The completion test fills a
 * temporary folder with sample files. It has bash source the completion script, find its function
 * through complete -p and call it with COMP_WORDS built from the row. It then compares the sorted
 * COMPREPLY with the expected words.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Both programs' command lines as a user meets them in a terminal, and the
// tool's completion as bash offers it. Run without a display, as on a
// server or over ssh: help and errors must not need one.
class CommandLineTest : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays -1 when the program did not finish in time or did not end by a normal exit, so no
        // row's expected code (0 or 2) can match it.
        int code = -1;
        QString out, err;
    };

    // The caller's environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, so the
    // program's answers are those it gives in a session with no display and no platform chosen for
    // it.
    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        Run result;
        // After 60 seconds the process is killed and waited for again, so it has ended before the
        // QProcess is destroyed; the result then keeps code -1 and empty outputs, and the row
        // fails showing "exit -1".
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // On a crash exitCode() does not report an exit, so that case is mapped to -1 as well.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // Runs a script under bash without the user's startup files, so nothing from a personal bashrc
    // can change the completion. Standard output and standard error are joined and trimmed, so an
    // error message from the script ends up among the offered words and makes the comparison fail
    // visibly.
    static QString bash(const QString &script, const QString &workingDirectory)
    {
        QProcess shell;
        shell.setWorkingDirectory(workingDirectory);
        shell.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
        shell.waitForFinished(30000);
        return QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError()).trimmed();
    }

private slots:
    // Each row gives the executable, its arguments, the exit code (0 for help and version, 2 for a
    // usage error) and a line that each stream must hold. An empty line demands an empty stream,
    // so help must go only to standard output and errors only to standard error.
    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // a line the standard output must hold, or "" for none at all
        QTest::addColumn<QString>("err"); // the same for the standard error
        // Both macros name executables that QProcess starts directly.
        const QString program = QStringLiteral(JUMBLETOP_PROGRAM);
        const QString tool = QStringLiteral(JUMBLETOP_TOOL);
        QTest::newRow("program --help") << program << QStringList{"--help"} << 0 << "usage: jumbletop [FILE]" << "";
        QTest::newRow("program -h") << program << QStringList{"-h"} << 0 << "usage: jumbletop [FILE]" << "";
        QTest::newRow("program --version") << program << QStringList{"--version"} << 0 << "jumbletop 1.01" << "";
        QTest::newRow("program unknown option")
            << program << QStringList{"--frobnicate"} << 2 << "" << "jumbletop: unknown option '--frobnicate'";
        // A usage error also prints the usage line on standard error, here for a short option.
        QTest::newRow("program unknown option, usage") << program << QStringList{"-x"} << 2 << ""
                                                       << "usage: jumbletop [FILE]";
        // More than one file argument is a usage error with code 2, with a message about the
        // count.
        QTest::newRow("program two files") << program << QStringList{"a.GAME", "b.GAME"} << 2 << ""
                                           << "one file at a time";
        QTest::newRow("tool --help") << tool << QStringList{"--help"} << 0 << "usage: jumbletop-catalog create FILE.GAME"
                                     << "";
        // "usage: " is seven characters, so the help command's line is indented by seven spaces to
        // sit under the first usage line.
        QTest::newRow("tool help") << tool << QStringList{"help"} << 0 << "       jumbletop-catalog help [COMMAND]" << "";
        // Both "help convert" and "convert --help" print the same usage line for the command.
        QTest::newRow("tool help command") << tool << QStringList{"help", "convert"} << 0
                                           << "usage: jumbletop-catalog convert OLD.GAME [NEW.GAME] [--salvage]" << "";
        QTest::newRow("tool command --help") << tool << QStringList{"thumbnails", "--help"} << 0
                                             << "usage: jumbletop-catalog thumbnails FILE.GAME" << "";
        QTest::newRow("tool --version") << tool << QStringList{"--version"} << 0 << "jumbletop-catalog 1.01" << "";
        QTest::newRow("tool unknown option") << tool << QStringList{"--frobnicate"} << 2 << ""
                                             << "jumbletop-catalog: unknown option '--frobnicate'";
        // An unknown command prints the full usage, while "help" with an unknown command names it
        // instead.
        QTest::newRow("tool unknown command") << tool << QStringList{"drop"} << 2 << ""
                                              << "usage: jumbletop-catalog create FILE.GAME";
        QTest::newRow("tool help unknown command") << tool << QStringList{"help", "drop"} << 2 << ""
                                                   << "jumbletop-catalog: unknown command 'drop'";
        // An option that exists for one command (convert) is refused for another, and the message
        // names both the command and the option.
        QTest::newRow("tool option the command lacks")
            << tool << QStringList{"list", "--salvage", "x.GAME"} << 2 << ""
            << "jumbletop-catalog: list: unknown option '--salvage'";
        QTest::newRow("tool nothing") << tool << QStringList{} << 2 << "" << "usage: jumbletop-catalog";
    }
    void answersWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run result = run(program, arguments);
        // Everything the program did, attached to each failed check, so a mismatch shows the whole
        // exchange and not only which check failed.
        const QString seen = QStringLiteral("exit %1; out: %2; err: %3").arg(result.code).arg(result.out, result.err);
        QVERIFY2(result.code == code, qPrintable(seen));
        // Containment and not equality, since help text holds more lines than the one that is
        // checked.
        if (out.isEmpty())
            QVERIFY2(result.out.isEmpty(), qPrintable(seen));
        else
            QVERIFY2(result.out.contains(out), qPrintable(seen));
        if (err.isEmpty())
            QVERIFY2(result.err.isEmpty(), qPrintable(seen));
        else
            QVERIFY2(result.err.contains(err), qPrintable(seen));
    }

    // The completion as bash runs it for a user who pressed Tab: the words
    // typed so far in COMP_WORDS, the one being completed in COMP_CWORD.
    void completionOffersWhatFits_data()
    {
        QTest::addColumn<QStringList>("words"); // the last one is being completed
        QTest::addColumn<QStringList>("offered");
        // An empty word after the tool's name offers every command and the two global options.
        QTest::newRow("commands") << QStringList{"jumbletop-catalog", ""}
                                  << QStringList{"create", "add", "list", "convert", "demo", "thumbnails",
                                                 "link", "share", "help", "--help", "--version"};
        QTest::newRow("a command begun") << QStringList{"jumbletop-catalog", "co"} << QStringList{"convert"};
        // Only the two catalogues, whatever the case of their extension, plus the folder that may
        // hold more; notes.txt and Pong.SWF are left out.
        QTest::newRow("catalogues for list") << QStringList{"jumbletop-catalog", "list", ""}
                                             << QStringList{"Arcade.GAME", "puzzles.game", "shelf"};
        // After a catalogue, add offers the movie file and the folder, and not other catalogues.
        QTest::newRow("movies after the catalogue") << QStringList{"jumbletop-catalog", "add", "Arcade.GAME", ""}
                                                    << QStringList{"Pong.SWF", "shelf"};
        QTest::newRow("options of convert") << QStringList{"jumbletop-catalog", "convert", "--"}
                                            << QStringList{"--salvage", "--help"};
        // demo offers folders only, so every file in the folder is left out.
        QTest::newRow("folders for demo") << QStringList{"jumbletop-catalog", "demo", ""} << QStringList{"shelf"};
        // After help, the word is completed as a command name.
        QTest::newRow("commands for help") << QStringList{"jumbletop-catalog", "help", "th"}
                                           << QStringList{"thumbnails"};
    }
    void completionOffersWhatFits()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QTemporaryDir dir;
        // Four empty files, each opened for writing only to create it and closed when the loop's
        // scope ends; each row expects a different subset of them.
        for (const char *name : {"Arcade.GAME", "puzzles.game", "notes.txt", "Pong.SWF"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shelf")));
        // Each word goes into the bash array in single quotes, so an empty word stays an element.
        // For example, {"jumbletop-catalog", ""} becomes 'jumbletop-catalog' '' with COMP_CWORD=1.
        QStringList quoted;
        for (const QString &word : words)
            quoted << QLatin1Char('\'') + word + QLatin1Char('\'');
        // Found through `complete -p` as bash finds it, then called as bash calls it.
        const QString script =
            QStringLiteral("source '%1' || exit 1; spec=$(complete -p jumbletop-catalog) || exit 1; "
                           "function=$(sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p' <<<\"$spec\"); "
                           "COMP_WORDS=(%2); COMP_CWORD=%3; COMP_LINE=\"${COMP_WORDS[*]}\"; "
                           "COMP_POINT=${#COMP_LINE}; \"$function\" jumbletop-catalog \"${COMP_WORDS[COMP_CWORD]}\" "
                           "\"${COMP_WORDS[COMP_CWORD-1]}\"; printf '%s\\n' \"${COMPREPLY[@]}\"")
                .arg(QStringLiteral(JUMBLETOP_COMPLETION), quoted.join(QLatin1Char(' ')))
                .arg(words.size() - 1);
        // bash runs in the folder of sample files, so the completion's file names come from it.
        // The script exits with 1 if the file cannot be sourced or registers no completion for the
        // tool. sed takes the function's name after -F from the complete -p line, and the function
        // gets the command, the current word and the previous word, as bash passes them.
        const QString output = bash(script, dir.path());
        // With COMPREPLY empty, printf still prints one empty line, and skipping empty parts turns
        // that into an empty list.
        QStringList got = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Both lists are sorted, so the order in which completions are offered is not checked.
        got.sort();
        offered.sort();
        QCOMPARE(got, offered);
    }
};

JUMBLETOP_GUILESS_TEST_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
