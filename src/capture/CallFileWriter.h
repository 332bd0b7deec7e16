#pragma once

#include <QByteArray>
#include <QString>

// Appends converted calls to the call-record file that the import reads. The importer reads
// by byte offset and holds back an unfinished last line, and other programs may append to
// the same file, so lines go in whole, each write ending at a line end, through O_APPEND.
// The file is opened for every write: it may be rotated or replaced while capture runs.
// Lines that cannot be written stay queued, in order, until a later write succeeds.
class CallFileWriter
{
  public:
    explicit CallFileWriter(QString path) : m_path(std::move(path)) {}

    QString path() const { return m_path; }
    // Queues the line (without a line end) and writes the queue.
    bool append(const QByteArray& line, QString* error);
    // Queues lines without writing; write() sends them in one write.
    void queue(const QByteArray& line);
    // Writes whatever is queued; false with the reason when some of it is still queued.
    bool write(QString* error);
    // Lines queued and not yet written.
    int pendingLines() const { return m_pendingLines; }

    static constexpr char LineEnd[] = "\r\n";

  private:
    QString m_path;
    QByteArray m_pending;
    int m_pendingLines = 0;
};
