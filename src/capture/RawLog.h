#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// Everything the switchboard sent, byte for byte, one file per day (YYYY-MM-DD.log), so that
// a day can be converted again after a profile or tariff is corrected. A record that is
// being received at midnight stays whole in the earlier day's file. The session adds one
// line end where a connection ended within a record, so that the next record stands on its own.
class RawLog
{
  public:
    explicit RawLog(QString dir) : m_dir(std::move(dir)) {}
    ~RawLog();
    RawLog(const RawLog&) = delete;
    RawLog& operator=(const RawLog&) = delete;

    // Creates the folder; false with the reason when it cannot be made or written.
    bool open(QString* error);
    // Appends the bytes received on `day`; false with the reason when they could not all be
    // written (the next append tries again).
    bool append(const QByteArray& bytes, const QDate& day, QString* error);
    // What an append had to mend (the folder made again), once; empty when nothing was.
    QString takeNotice();
    QString dir() const { return m_dir; }
    QString fileOf(const QDate& day) const;

  private:
    bool openFileIsAtItsPath() const;
    bool writeTo(const QDate& day, const char* data, qsizetype size, QString* error);

    QString m_dir;
    QDate m_day; // of the open file
    int m_fd = -1;
    QString m_notice;
    bool m_midLine = false;
    qsizetype m_sinceLineEnd = 0;
};
