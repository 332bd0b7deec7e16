/*
 * Relays connections from a loopback port to a PostgreSQL server, holds the bytes back by a set
 * delay each way, and counts connections, round trips and the server's bytes. start() opens the
 * port and a thread; run(), on that thread, owns every relay and serves them all from one poll
 * loop. Each direction has a queue: reading adds bursts stamped with the time they are due,
 * writing drains them in order. stop() wakes the loop through a pipe and joins the thread before
 * closing the descriptors they share.
 */
#include "CountingProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Bytes read from one side, to be written to the other once their time has come.
struct Burst {
    Clock::time_point due;
    std::string bytes;
};

struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Burst> queue;
    // Set when reading ends or writing fails. After an end of input, queued bytes are still
    // delivered.
    bool closed = false;
};

struct Relay {
    Direction up;   // client → server
    Direction down; // server → client
    // True at first, so the client's opening bytes count as a round trip.
    bool clientsTurn = true;
    bool done() const { return (up.closed && up.queue.empty()) || (down.closed && down.queue.empty()); }
};

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false when the side has closed.
bool readInto(Direction& d, int delayMs)
{
    char buffer[65536];
    const ssize_t n = ::read(d.from, buffer, sizeof buffer);
    // The loop tries every open direction on each pass, ready or not, so EAGAIN is the usual
    // answer and not an end.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n > 0)
        d.queue.push_back(
            {Clock::now() + std::chrono::milliseconds(delayMs), std::string(buffer, size_t(n))});
    return true;
}

// Writes whatever is due; false when the other side has gone.
bool writeDue(Direction& d)
{
    const auto now = Clock::now();
    while (!d.queue.empty() && d.queue.front().due <= now) {
        std::string& bytes = d.queue.front().bytes;
        const ssize_t n = ::write(d.to, bytes.data(), bytes.size());
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        // After a partial write the rest stays at the front, already due, so later bursts cannot
        // overtake it.
        bytes.erase(0, size_t(n));
        if (!bytes.empty())
            return true;
        d.queue.pop_front();
    }
    return true;
}
} // namespace

CountingProxy::CountingProxy(QString serverHost, int serverPort)
    : m_serverHost(std::move(serverHost)), m_serverPort(serverPort)
{
}

CountingProxy::~CountingProxy()
{
    stop();
}

bool CountingProxy::start(QString* error)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, which lets the system pick a free one; getsockname() then puts the choice
    // into `address`.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(m_wake) != 0) {
        *error = QStringLiteral("proxy: cannot listen on loopback: %1")
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_port = ntohs(address.sin_port);
    // The loop accepts until nothing is pending; on a blocking socket that last accept() would
    // hang the thread.
    setNonBlocking(m_listen);
    m_thread = std::thread([this] { run(); });
    return true;
}

void CountingProxy::stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    // Closed only after the join, since the loop polls these descriptors. Setting them to -1 lets
    // the destructor call stop() again without harm.
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

int CountingProxy::connectToServer() const
{
    const QByteArray host = m_serverHost.toLocal8Bit();
    const QByteArray port = QByteArray::number(m_serverPort);
    // A host starting with a slash is a socket directory: /tmp with port 5432 gives
    // /tmp/.s.PGSQL.5432.
    if (host.startsWith('/')) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = host + "/.s.PGSQL." + port;
        // A path that fills sun_path is refused, because the zeroed structure must keep a byte for
        // the terminator.
        if (size_t(path.size()) >= sizeof address.sun_path)
            return -1;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // Tries each resolved address in turn; fd goes back to -1 after a failed connect so that the
    // loop goes on.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

void CountingProxy::run()
{
    std::list<Relay> relays;
    for (;;) {
        // The wake pipe and the listener keep places 0 and 1, which the checks after poll() rely
        // on.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        auto next = Clock::now() + std::chrono::milliseconds(100);
        for (Relay& r : relays)
            for (Direction* d : {&r.up, &r.down}) {
                // A socket at its end stays readable, so polling a closed direction would wake the
                // loop at once each time.
                if (!d->closed)
                    fds.push_back({d->from, POLLIN, 0});
                if (!d->queue.empty()) {
                    next = std::min(next, d->queue.front().due);
                    // An idle socket is nearly always writable, so POLLOUT is asked for only once
                    // a burst is due.
                    if (d->queue.front().due <= Clock::now())
                        fds.push_back({d->to, POLLOUT, 0});
                }
            }
        // The cast drops fractions and the added 1 ms makes up for it: with 2.7 ms left the wait
        // is 3 ms, not 2, which would wake too early.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        ::poll(fds.data(), fds.size(), int(std::max<long long>(0, wait) + 1));
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            for (int client; (client = ::accept(m_listen, nullptr, nullptr)) >= 0;) {
                const int server = connectToServer();
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                // Without TCP_NODELAY the system could hold small packets back and add to the set
                // delay. On a Unix socket the option does not apply and its failure is ignored.
                for (int fd : {client, server}) {
                    setNonBlocking(fd);
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                }
                Relay& r = relays.emplace_back();
                r.up.from = r.down.to = client;
                r.up.to = r.down.from = server;
                ++m_connections;
            }
        }
        const int delay = m_delayMs;
        for (Relay& r : relays) {
            for (Direction* d : {&r.up, &r.down}) {
                const size_t queued = d->queue.size();
                if (!d->closed && !readInto(*d, delay))
                    d->closed = true;
                if (d->queue.size() > queued) {
                    // Client bursts in a row count once: three reads before any answer are one
                    // round trip, and the next client read after an answer starts the second.
                    if (d == &r.up && r.clientsTurn) {
                        ++m_roundTrips;
                        r.clientsTurn = false;
                    } else if (d == &r.down) {
                        r.clientsTurn = true;
                        m_serverBytes += static_cast<long long>(d->queue.back().bytes.size());
                    }
                }
                // Writing follows reading in the same pass, so with a delay of 0 a burst can go
                // out at once.
                if (!writeDue(*d))
                    d->closed = true;
            }
        }
        for (auto it = relays.begin(); it != relays.end();) {
            if (it->done()) {
                ::close(it->up.from);
                ::close(it->up.to);
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Connections still open at the stop are closed here, and bytes waiting in their queues are
    // dropped.
    for (Relay& r : relays) {
        ::close(r.up.from);
        ::close(r.up.to);
    }
}
