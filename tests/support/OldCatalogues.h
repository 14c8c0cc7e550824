#pragma once

#include "CatalogueFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QtTest>

// Catalogues written by the genuine Firebird 1.5 and 2.5 engines (tests/ods/
// old-catalogues, see its README), with what those engines read back from
// them. A test works on a copy: an engine must never attach a fixture.
namespace OldCatalogues {

inline QString fixture(const QString &name)
{
    return QStringLiteral(OLD_CATALOGUES_DIR "/") + name;
}

inline QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A writable copy of the fixture at path.
inline bool copyTo(const QString &name, const QString &path)
{
    QFile::remove(path);
    return QFile::copy(fixture(name), path)
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// One line of NAME.expected.tsv: id, name bytes in hex or NULL, points or
// NULL, then length and SHA-256 of the thumbnail and of the movie, or NULL.
inline QMap<int, QStringList> expected(const QString &catalogue)
{
    QMap<int, QStringList> rows;
    QFile f(fixture(catalogue + QStringLiteral(".expected.tsv")));
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = QString::fromLatin1(line.trimmed()).split(QLatin1Char('\t'));
        rows.insert(fields.at(0).toInt(), fields);
    }
    return rows;
}

inline QString blobFields(const QVariant &blob)
{
    if (blob.isNull())
        return QStringLiteral("NULL\tNULL");
    const QByteArray bytes = blob.toByteArray();
    return QString::number(bytes.size()) + QLatin1Char('\t')
           + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The rows of a catalogue the engine attaches, in the fixtures' form.
inline QMap<int, QStringList> readThroughEngine(const QString &path)
{
    QMap<int, QStringList> rows;
    CatalogueFixture::Session session(path);
    const int count = session.value(QStringLiteral("SELECT COUNT(*) FROM FLASH")).toInt();
    const QList<QVariant> ids = [&] {
        QList<QVariant> all;
        for (int i = 0; i < count; ++i)
            all << session.value(QStringLiteral("SELECT FLA_ID FROM FLASH ORDER BY FLA_ID ROWS %1 TO %1").arg(i + 1));
        return all;
    }();
    for (const QVariant &id : ids) {
        const QVariant name = session.value(
            QStringLiteral("SELECT CAST(FLA_NAME AS BLOB SUB_TYPE 0) FROM FLASH WHERE FLA_ID=?"), {id});
        const QVariant points = session.value(QStringLiteral("SELECT FLA_POINTS FROM FLASH WHERE FLA_ID=?"), {id});
        const QVariant tumb = session.value(QStringLiteral("SELECT FLA_TUMB FROM FLASH WHERE FLA_ID=?"), {id});
        const QVariant swf = session.value(QStringLiteral("SELECT FLA_SWF FROM FLASH WHERE FLA_ID=?"), {id});
        const QString line = id.toString() + QLatin1Char('\t')
                             + (name.isNull() ? QStringLiteral("NULL")
                                              : QString::fromLatin1(name.toByteArray().toHex()))
                             + QLatin1Char('\t') + (points.isNull() ? QStringLiteral("NULL") : points.toString())
                             + QLatin1Char('\t') + blobFields(tumb) + QLatin1Char('\t') + blobFields(swf);
        rows.insert(id.toInt(), line.split(QLatin1Char('\t')));
    }
    return rows;
}

// Empty when the catalogue at path holds exactly the rows the old engine read
// from the fixture; otherwise the first difference.
inline QString differenceFromExpected(const QString &path, const QString &catalogue, const QList<int> &leftOut = {})
{
    QMap<int, QStringList> want = expected(catalogue);
    if (want.isEmpty())
        return QStringLiteral("no expected rows for %1").arg(catalogue);
    for (const int id : leftOut)
        want.remove(id);
    const QMap<int, QStringList> got = readThroughEngine(path);
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        if (!got.contains(it.key()))
            return QStringLiteral("game %1 is missing").arg(it.key());
        if (got.value(it.key()) != it.value())
            return QStringLiteral("game %1: got %2, expected %3")
                .arg(it.key())
                .arg(got.value(it.key()).join(QLatin1Char(' ')), it.value().join(QLatin1Char(' ')));
    }
    if (got.size() != want.size())
        return QStringLiteral("%1 games, expected %2").arg(got.size()).arg(want.size());
    return {};
}

} // namespace OldCatalogues
