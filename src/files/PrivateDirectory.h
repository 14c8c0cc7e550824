#pragma once

#include <QString>
#include <QStringList>

// Directories of the user's own for things no other user may reach: the
// engine's lock files, the running program's socket. The checks refuse a
// place that another user made first (a shared /tmp), or a link planted there.
namespace PrivateDirectory {

// dir exists (made 0700 when missing), is a directory and not a link to one,
// belongs to this user and lets nobody else in (its mode is narrowed to 0700).
bool isOwnPrivate(const QString &dir);

// A parent of ours: present (or makeable) and owned by this user, who may write it.
bool isOwnParent(const QString &dir);

// $XDG_RUNTIME_DIR when it is set, absolute and the user's own; empty otherwise
// (a bare session, or one that left the variable empty).
QString runtimeDirectory();

// The first of candidates that isOwnPrivate accepts; empty when none does.
QString firstPrivate(const QStringList &candidates);

} // namespace PrivateDirectory
