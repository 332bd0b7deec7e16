/*
 * Turns a typed list of addresses and subnets into address/prefix pairs and tests connecting peers
 * against them. add() splits the text and appends what parseEntry() yields; allows() and text()
 * both read the list through effective(), so messages show the list that peers are tested against.
 * Mapped IPv4 is reduced to plain IPv4 both on entry and on lookup, because isInSubnet() finds no
 * match between addresses of different protocols.
 */
#include "PeerAllowList.h"

#include <QRegularExpression>
#include <optional>

namespace
{
constexpr int Ipv4Bits = 32;
constexpr int Ipv6Bits = 128;

// "192.0.2.7", "192.0.2.0/24", "2001:db8::/32", "::ffff:192.0.2.7"; IPv4 in its four parts
// only, so that "10.1" is not taken for 10.0.0.1.
std::optional<QPair<QHostAddress, int>> parseEntry(const QString& entry)
{
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f:.]+)(?:/(\\d{1,3}))?$"));
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(?:\\.\\d{1,3}){3}$"));
    const QRegularExpressionMatch m = form.match(entry);
    if (!m.hasMatch())
        return std::nullopt;
    const QString addressText = m.captured(1);
    QHostAddress address(addressText);
    if (address.isNull() || (!addressText.contains(u':') && !ipv4.match(addressText).hasMatch()))
        return std::nullopt;
    const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? Ipv4Bits : Ipv6Bits;
    // No prefix means one single address: 32 bits for IPv4, 128 for IPv6. The pattern lets three
    // digits through, so /33 on an IPv4 address gets this far and is refused below.
    const int prefix = m.captured(2).isEmpty() ? bits : m.captured(2).toInt();
    if (prefix > bits)
        return std::nullopt;
    const QHostAddress ipv4Form = PeerAllowList::ipv4IfMapped(address);
    if (ipv4Form.protocol() != address.protocol() && prefix >= Ipv6Bits - Ipv4Bits)
        return QPair<QHostAddress, int>{ipv4Form, prefix - (Ipv6Bits - Ipv4Bits)};
    return QPair<QHostAddress, int>{address, prefix};
}
} // namespace

QHostAddress PeerAllowList::ipv4IfMapped(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 ipv4 =
        address.protocol() == QAbstractSocket::IPv6Protocol ? address.toIPv4Address(&mapped) : 0;
    return mapped ? QHostAddress(ipv4) : address;
}

bool PeerAllowList::add(const QString& text, QString* error)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = text.split(separators, Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        *error = QStringLiteral("no address given");
        return false;
    }
    for (const QString& entry : entries) {
        const auto subnet = parseEntry(entry);
        if (!subnet) {
            *error = QStringLiteral("\"%1\" is not an IP address or ADDRESS/PREFIX (e.g. 192.0.2.7 or "
                                    "192.0.2.0/24)")
                         .arg(entry);
            return false;
        }
        // Appended one at a time: entries ahead of a bad one are already in the list when add()
        // returns false.
        m_subnets.append(*subnet);
    }
    return true;
}

const QList<PeerAllowList::Subnet>& PeerAllowList::effective() const
{
    static const QList<Subnet> thisHost{{QHostAddress(QHostAddress::LocalHost), Ipv4Bits},
                                        {QHostAddress(QHostAddress::LocalHostIPv6), Ipv6Bits}};
    return m_subnets.isEmpty() ? thisHost : m_subnets;
}

bool PeerAllowList::allows(const QHostAddress& peer) const
{
    const QHostAddress address = ipv4IfMapped(peer);
    for (const Subnet& subnet : effective())
        if (address.isInSubnet(subnet.first, subnet.second))
            return true;
    return false;
}

QString PeerAllowList::text() const
{
    QStringList out;
    for (const Subnet& subnet : effective()) {
        const int bits = subnet.first.protocol() == QAbstractSocket::IPv4Protocol ? Ipv4Bits : Ipv6Bits;
        out << (subnet.second == bits
                    ? subnet.first.toString()
                    : QStringLiteral("%1/%2").arg(subnet.first.toString()).arg(subnet.second));
    }
    return out.join(QStringLiteral(", "));
}
