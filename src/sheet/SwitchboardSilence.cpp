/*
 * Measures the time since the last call against the watch's minutes and keeps one flag, so a
 * silence yields Began once and Ended once. Until start() or callsArrived() has set a time,
 * check() finds nothing.
 */
#include "SwitchboardSilence.h"

void SwitchboardSilence::start(const QDateTime& at)
{
    m_lastCall = at;
    m_silent = false;
}

SwitchboardSilence::Change SwitchboardSilence::callsArrived(const QDateTime& at)
{
    m_lastCall = at;
    if (!m_silent)
        return Change::None;
    m_silent = false;
    return Change::Ended;
}

// Quiet hours outside the watch do not count: the stretch starts at the later of the last
// call and today's first watched hour.
QDateTime SwitchboardSilence::quietFrom(const QDateTime& now) const
{
    const QDateTime watchStart(now.date(), QTime(m_watch.fromHour, 0));
    // Last call 23:50 yesterday, watch from 8: at 8:30 the quiet is 30 minutes, not 520.
    return m_lastCall.isValid() && m_lastCall > watchStart ? m_lastCall : watchStart;
}

SwitchboardSilence::Change SwitchboardSilence::check(const QDateTime& now)
{
    if (!m_watch.isOn() || !m_lastCall.isValid() || m_silent)
        return Change::None;
    const int hour = now.time().hour();
    // The end hour is outside: with 8 to 22, 21:59 is watched and 22:00 is not.
    if (hour < m_watch.fromHour || hour >= m_watch.toHour)
        return Change::None;
    const QDateTime from = quietFrom(now);
    if (from.secsTo(now) < qint64(m_watch.minutes) * 60)
        return Change::None;
    m_silent = true;
    m_silentSince = from;
    return Change::Began;
}

QString SwitchboardSilence::text(const QDateTime& now) const
{
    return QStringLiteral("交换机已 %1 分钟没有送来通话（自 %2 起），请检查交换机和连接")
        .arg(m_silentSince.secsTo(now) / 60)
        .arg(m_silentSince.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}
