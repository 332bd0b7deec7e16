#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

// A TCP relay on loopback between the interface and its PostgreSQL server that counts the
// round trips the interface makes: every burst the client sends after the server last spoke
// (or on a new connection) is one, which is what a slow uplink makes it wait for. It can
// hold every burst back for a while in each direction, as a hotel's link to its group's
// data centre does.
class CountingProxy
{
  public:
    // The server: a Unix socket folder (as libpq's host=/dir) or a host name, and its port.
    CountingProxy(QString serverHost, int serverPort);
    ~CountingProxy();
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    // Listens on 127.0.0.1 at a port of the system's choosing; false with the reason.
    bool start(QString* error);
    void stop();
    int port() const { return m_port; }

    // Milliseconds each burst is held back in each direction.
    void setDelayMs(int ms) { m_delayMs = ms; }
    long long roundTrips() const { return m_roundTrips; }
    long long connections() const { return m_connections; }
    // Bytes the server sent to the client.
    long long serverBytes() const { return m_serverBytes; }

  private:
    void run();
    int connectToServer() const;

    QString m_serverHost;
    int m_serverPort;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_delayMs{0};
    std::atomic<long long> m_roundTrips{0};
    std::atomic<long long> m_connections{0};
    std::atomic<long long> m_serverBytes{0};
};
