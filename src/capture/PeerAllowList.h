#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// The addresses a listening capture takes connections from: single addresses and subnets
// (192.0.2.7, 192.0.2.0/24, 2001:db8::/32). Any other host could cut the switchboard's link
// and write calls that get charged. An empty list stands for this host alone (127.0.0.1 and
// ::1): a switchboard elsewhere must be named.
class PeerAllowList
{
  public:
    // Adds the entries of `text`, separated by commas or blanks; false with *error naming the
    // first that is not an IP address or ADDRESS/PREFIX (host names are not looked up).
    bool add(const QString& text, QString* error);
    bool isEmpty() const { return m_subnets.isEmpty(); }
    // An IPv4 peer seen through an IPv6 socket (::ffff:192.0.2.7) counts as its IPv4 address.
    bool allows(const QHostAddress& peer) const;
    // For messages: "192.0.2.7, 192.0.2.0/24"; the empty list names what it stands for.
    QString text() const;
    // ::ffff:192.0.2.7 as 192.0.2.7; any other address as it is.
    static QHostAddress ipv4IfMapped(const QHostAddress& address);

  private:
    using Subnet = QPair<QHostAddress, int>;
    const QList<Subnet>& effective() const;

    QList<Subnet> m_subnets;
};
