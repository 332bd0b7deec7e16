#pragma once

#include <QByteArray>
#include <QString>

// One call of the extension at 09:`minute` on the tests' day, as the switchboard writes it.
inline QByteArray callLine(const QString& telno, int minute)
{
    return QStringLiteral("S01 %1 guest LOCAL 2024-03-05 09:%2:00 00:01:30 IDD 007 0.5000 1.5000 - E\n")
        .arg(telno)
        .arg(minute, 2, 10, QChar(u'0'))
        .toUtf8();
}
