#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The call-record file of the benchmark: switchboard lines for one day, as many as fit
// under the reader's size limit. The first half is stored in the history beforehand, so a
// read finds half its calls stored and imports the other half.
class CallFile
{
  public:
    // Files of 32,767 bytes or more are not read.
    static constexpr qint64 MaxBytes = 32766;

    // The day of the read cycle's file.
    static QDate day() { return QDate(2026, 12, 14); }
    // Writes the file with CR LF line ends, as many lines of `date` as fit under MaxBytes,
    // or `lines` lines; false when it cannot be written.
    bool write(const QString& path, const QStringList& extensions, QDate date = day(), int lines = 0);

    QString path() const { return m_path; }
    QDate date() const { return m_date; }
    qint64 bytes() const { return m_bytes; }
    // The thirteen fields of each line, in file order.
    const QList<QStringList>& calls() const { return m_calls; }
    int storedCount() const { return int(m_calls.size() / 2); }
    int newCount() const { return int(m_calls.size()) - storedCount(); }
    // The time of the last stored call: every later call of the day is one the read adds.
    QString lastStoredTime() const { return m_calls[storedCount() - 1][5]; }

  private:
    QString m_path;
    QDate m_date = day();
    qint64 m_bytes = 0;
    QList<QStringList> m_calls;
};
