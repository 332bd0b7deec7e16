#pragma once

#include "posting/NightAudit.h"

#include <QDateTime>

// Whether the switchboard has gone quiet: no new call for the watched minutes within the
// watched hours. A switchboard that stops sending costs the hotel its calls without a
// word; this says so once per silence, and once when calls come again.
class SwitchboardSilence
{
  public:
    enum class Change { None, Began, Ended };

    explicit SwitchboardSilence(SilenceWatch watch) : m_watch(watch) {}

    // The watch starts at `at`, as if a call had come then.
    void start(const QDateTime& at);
    // New calls were read at `at`; Ended when the link was silent until then.
    Change callsArrived(const QDateTime& at);
    // Began the first time `now` finds the link silent.
    Change check(const QDateTime& now);

    bool isSilent() const { return m_silent; }
    // The last call, or the start of the watched hours when that is later.
    QDateTime silentSince() const { return m_silentSince; }
    int minutes() const { return m_watch.minutes; }
    // "交换机已 45 分钟没有送来通话（自 14:05 起）"
    QString text(const QDateTime& now) const;

  private:
    QDateTime quietFrom(const QDateTime& now) const;

    SilenceWatch m_watch;
    QDateTime m_lastCall;
    QDateTime m_silentSince;
    bool m_silent = false;
};
