#pragma once

#include "CatalogueFile.h"
#include "SqlConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

// Bytes that no compression makes smaller, the same for the same seed.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// One game row of a benchmark catalogue: name, counter, thumbnail, movie.
struct BenchGame
{
    QString name;
    int points;
    QByteArray thumbnail;
    QByteArray movie;
};

// Creates a catalogue at path holding games rows, game(i) giving row i (from 1).
// Rows go in by batches of 500, each batch one transaction with a prepared
// statement of its own: a prepared statement does not outlive its transaction.
inline void fillBenchCatalogue(const QString &path, int games, const std::function<BenchGame(int)> &game)
{
    const QString user = QStringLiteral("SYSDBA"), password = QStringLiteral("quartzite");
    CatalogueFile::create(path, user, password);
    SqlConnection connection(QStringLiteral("bench-fill"));
    connection.setParam(QStringLiteral("Database"), path);
    connection.setParam(QStringLiteral("User_Name"), user);
    connection.setParam(QStringLiteral("Password"), password);
    connection.Open();
    for (int first = 1; first <= games; first += 500) {
        QSqlDatabase db = connection.database();
        db.transaction();
        {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO FLASH VALUES (?, ?, ?, ?, ?)"));
            for (int i = first; i < first + 500 && i <= games; ++i) {
                const BenchGame row = game(i);
                insert.bindValue(0, i);
                insert.bindValue(1, row.name);
                insert.bindValue(2, row.points);
                insert.bindValue(3, row.thumbnail);
                insert.bindValue(4, row.movie);
                if (!insert.exec())
                    qFatal("insert failed: %s", qPrintable(insert.lastError().text()));
            }
        }
        db.commit();
    }
    connection.Close();
}
