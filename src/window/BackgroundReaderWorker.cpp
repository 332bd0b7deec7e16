#include "BackgroundReaderWorker.h"

BackgroundReaderWorker::BackgroundReaderWorker(QString url, const Connection::Timeouts& timeouts,
                                               QString connectionName)
    : m_url(std::move(url)), m_timeouts(timeouts), m_connectionName(std::move(connectionName))
{
}

BackgroundReaderWorker::~BackgroundReaderWorker()
{
    close();
}

// A connection that could not be made stays closed: the read's statements fail with the
// reason, and the next read tries again.
Connection& BackgroundReaderWorker::connection()
{
    if (m_connection && m_connection->isConnected())
        return *m_connection;
    m_connection.reset();
    m_connection = std::make_unique<Connection>(m_connectionName);
    m_connection->setTimeouts(m_timeouts);
    (void)m_connection->connect(m_url);
    return *m_connection;
}

void BackgroundReaderWorker::run(const BackgroundReader::Read& read)
{
    Connection& c = connection();
    const bool inUnit = c.inTransaction();
    BackgroundReader::Shown shown = read(c);
    // Only read: ending the read's unit loses nothing, whatever the rollback says.
    if (!inUnit && c.isConnected() && c.inTransaction())
        (void)c.rollback();
    emit readEnded(std::move(shown));
}

void BackgroundReaderWorker::close()
{
    if (!m_connection)
        return;
    m_connection->disconnect();
    m_connection.reset();
}
