#include "CallRecordReader.h"

#include "CallLine.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace
{
// A line the switchboard is still writing has no line end yet; it is left for the next
// read unless the file has been quiet for this long.
constexpr qint64 UnfinishedLineQuietMs = 2000;
} // namespace

int CallRecordReader::of_readtel()
{
    m_stats = {};
    const QString path = m_state.text(SheetState::Field::sle_filename);
    QFile file(path);
    const qint64 length = file.size();
    if (!file.open(QIODevice::ReadOnly)) {
        // Told once until the file opens again; every tick tries again meanwhile.
        if (!m_openFailed)
            m_notice.show(warningTitle(), QStringLiteral("无法打开电话接口文件 %1：%2。请检查文件权限。")
                                              .arg(path, file.errorString()));
        m_openFailed = true;
        m_stats.retry = true;
        return -1;
    }
    m_openFailed = false;
    if (m_maxSize > 0 && length >= m_maxSize) {
        file.close();
        m_notice.show(
            warningTitle(),
            QStringLiteral("电话接口文件 %1 有 %2 字节，达到上限 %3 字节，未读取。"
                           "请清理该文件，或在 tavro.ini 的 [W_TEL] 中把 TELmaxsize 调大（0 表示不限）。")
                .arg(path)
                .arg(length)
                .arg(m_maxSize));
        return -1;
    }
    QHash<QString, int> unsaved = unsavedHistory();
    QStringList fields;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        if (raw.isEmpty() && file.error() != QFile::NoError)
            break;
        if (isUnfinishedLastLine(raw, file.atEnd(), path))
            break;
        ++m_stats.lines;
        QByteArray bytes = raw;
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.size() > CallLine::MaxLineBytes)
            continue;
        if (HostServices::gf_arrarystrspace(CallLine::decode(bytes), fields) != CallLine::Pieces)
            continue;
        ++m_stats.calls;
        const QList<Value> call = CallLine::values(fields);
        switch (check(call, unsaved)) {
        case Check::New:
            appendCall(call);
            break;
        case Check::Stored:
            ++m_stats.skipped;
            break;
        case Check::Failed:
            // Taking the call for new could store and charge it twice: stop here and
            // read the file again from its first line next time. A lost connection is
            // reported once by the sheet, and then next time is the next tick.
            file.close();
            m_stats.retry = m_db.sqlca().isConnectionLost();
            if (!m_stats.retry)
                m_notice.show(
                    warningTitle(),
                    QStringLiteral(
                        "查询通话历史失败，本次读取已在第 %1 行停止，下次读取将重新检查整个文件：%2")
                        .arg(m_stats.lines)
                        .arg(m_db.lastError()));
            return -1;
        }
    }
    file.close();
    return 1;
}

bool CallRecordReader::isUnfinishedLastLine(const QByteArray& line, bool atEnd, const QString& path) const
{
    if (!atEnd || line.endsWith('\n'))
        return false;
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.msecsTo(QDateTime::currentDateTime()) < UnfinishedLineQuietMs;
}

// Calls appended by an earlier read whose save failed are not in the table yet, but they
// are already in the grids: they count as stored, once each.
QHash<QString, int> CallRecordReader::unsavedHistory() const
{
    QHash<QString, int> keys;
    const DataStore& history = m_state.dw_tel_history;
    for (long row = 1; row <= history.rowCount(); ++row) {
        if (!history.isNewRow(row))
            continue;
        QList<Value> call;
        for (int c = 0; c < CallLine::Pieces; ++c)
            call << history.getItem(row, c);
        ++keys[CallLine::key(call)];
    }
    return keys;
}

CallRecordReader::Check CallRecordReader::check(const QList<Value>& call, QHash<QString, int>& unsaved)
{
    Text telname = QString();
    const int code = m_db.findStoredCall(call, telname);
    if (code == Sqlca::Error)
        return Check::Failed;
    if (code == Sqlca::Ok)
        return Check::Stored;
    if (!unsaved.isEmpty()) {
        const auto it = unsaved.find(CallLine::key(call));
        if (it != unsaved.end() && it.value() > 0) {
            --it.value();
            return Check::Stored;
        }
    }
    return Check::New;
}

// Both rows carry one identity: the history save records the call as awaiting posting
// under it, and the posting of the real-time row marks it posted.
void CallRecordReader::appendCall(const QList<Value>& call)
{
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (DataStore* grid : {&m_state.dw_tel, &m_state.dw_tel_history}) {
        const long row = grid->insertRow(0);
        for (int c = 0; c < CallLine::Pieces; ++c)
            grid->setItem(row, c, call[c]);
        grid->setRowTag(row, tag);
    }
    ++m_stats.added;
}
