#pragma once

#include <QString>

#include <functional>

// On a shared catalogue another program may hold a change to the very row a
// statement of ours changes, or take the id we were about to give a new game.
// The engine then refuses our statement after the other transaction ends
// (an update conflict, or a primary-key clash). Our statement ran alone and
// was undone, so it is run again; only when it keeps meeting other programs
// is the user told. Nothing is reported done that was not committed.
namespace UpdateConflicts {

// What the user is told when a change still meets another program's after every attempt.
QString message();

// The engine's text says another transaction changed or holds the row.
bool isUpdateConflict(const QString &engineText);
// The engine's text says the primary key (FLA_ID) is taken already.
bool isKeyClash(const QString &engineText);

// Runs write(); when it throws DataError for an update conflict, runs it again,
// up to attempts() times in all, then throws DataError(Kind::Conflict, message()).
// write must leave nothing behind when it throws (its transaction rolled back).
void retry(const std::function<void()> &write);

// Attempts in all for one change (5). Tests lower it to see the last refusal.
int attempts();
void setAttempts(int attempts);

// Conflicts and clashes met so far in this process, each one counted once,
// whether a later attempt succeeded or not: tests and the benchmark read them
// to know that the other program really was in the way.
int conflictsSeen();
int keyClashesSeen();
void noteConflict();
void noteKeyClash();

} // namespace UpdateConflicts
