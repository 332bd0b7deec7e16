#pragma once

#include <QString>
#include <optional>

// The state of a running capture's link to the switchboard, kept in a small file of the
// working folder so that `hotel-tel status` run there can tell it: written at each change,
// removed when capture stops.
class CaptureLinkFile
{
  public:
    struct Link {
        qint64 pid = 0;
        QString source; // the serial port or address capture reads
        bool up = false;
        QString peer;   // the other end, while up
        QString reason; // why it is down
        QString since;  // when it came up or went down, ISO 8601
    };

    static QString fileName() { return QStringLiteral("capture-link.json"); }
    static void write(const Link& link);
    static std::optional<Link> read();
    static void remove();
    // Whether the process that wrote the link still runs.
    static bool isRunning(const Link& link);
};
