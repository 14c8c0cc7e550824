#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Attaching a local catalogue that this process detached a moment ago.
//
// The embedded engine gives a file up only when its own background threads
// (the cache writer, the garbage collector) have finished with it, some
// moments after the last detach and, on a busy machine, seconds after it.
// Until then a new attachment meets "Database already opened with engine
// instance". What attaches again at once (a catalogue made, converted or
// read back, then opened) waits for as long as this process alone holds the
// file, and gives up at once when another process holds it.
namespace EngineRelease {

// The longest wait for the engine of this process to give a file up; far
// beyond anything seen, so that only a fault ends it.
inline constexpr int kOwnReleaseLimitMs = 60000;

// Calls attach until it succeeds or fails for another reason than the file
// being held (refusedAsHeld, asked after each failure, tells), or until a
// holder other than this process is seen. Returns attach's last answer.
bool attachWhenReleased(const QByteArray &nativePath, const std::function<bool()> &attach,
                        const std::function<bool()> &refusedAsHeld);

// Who holds the file, for a refusal's message: " (held by process 1234,
// jumbletop-catalog)", or empty when the kernel lists nobody.
QString holdersText(const QByteArray &nativePath);

// How often an attach was refused while this process alone held its file,
// since the program started (tests watch it to know the wait is under way).
int ownHoldRefusals();

} // namespace EngineRelease
