#pragma once

#include <QByteArray>
#include <QMetaType>

// What a second start of the program tells the one that runs: the file to
// open, or nothing, which only brings the window to the front.
//
// On the socket: a 32-bit big-endian length, then that many bytes: the
// file's absolute path in the file system's own bytes.
struct InstanceMessage
{
    // Far above any path: a peer that announces more is not the program.
    static constexpr quint32 kMaxLength = 64 * 1024;

    QByteArray file;

    QByteArray encode() const;

    enum class Status { NeedMore, Complete, Bad };
    struct Decoded;
    // Reads one message from the start of what has arrived so far.
    static Decoded decode(const QByteArray &received);
};

struct InstanceMessage::Decoded
{
    Status status = Status::NeedMore;
    InstanceMessage message; // when Complete
};

Q_DECLARE_METATYPE(InstanceMessage)
