#include "InstanceMessage.h"

#include <QtEndian>

QByteArray InstanceMessage::encode() const
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(file.size()), bytes.data());
    return bytes + file;
}

InstanceMessage::Decoded InstanceMessage::decode(const QByteArray &received)
{
    Decoded result;
    if (received.size() < 4)
        return result;
    const quint32 length = qFromBigEndian<quint32>(received.constData());
    if (length > kMaxLength) {
        result.status = Status::Bad;
        return result;
    }
    if (quint64(received.size()) < 4 + quint64(length))
        return result;
    const QByteArray file = received.mid(4, length);
    // The sender makes the path absolute (the two programs' working
    // directories differ), and no path holds a NUL.
    if (file.contains('\0') || (!file.isEmpty() && !file.startsWith('/'))) {
        result.status = Status::Bad;
        return result;
    }
    result.status = Status::Complete;
    result.message.file = file;
    return result;
}
