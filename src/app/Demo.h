#pragma once

#include <QString>
#include <functional>

class Connection;

// `hotel-tel demo`: a demo hotel in a folder of its own, so that a newcomer sees calls
// arrive and get charged within a minute, with no switchboard and no hotel database.
class Demo
{
  public:
    static constexpr int Floors = 5;
    static constexpr int RoomsPerFloor = 10;
    static constexpr int OccupiedRooms = 35;
    static constexpr int ClosedAccounts = 6;
    static constexpr double CallsPerSecond = 0.5;

    static QString defaultDir() { return QStringLiteral("demo"); }
    // The file that marks a folder as a demo hotel, which the demo may write into.
    static QString markerName() { return QStringLiteral("demo.marker"); }

    // Creates the demo hotel in dir, or takes up the one already there: the database with
    // rooms, extensions and guest accounts (seeded into a new database only), an empty
    // call-record file, the settings missing from tavro.ini and the status picture.
    // Refuses a folder that holds anything but has no demo marker, so it never writes into
    // a real hotel's files. False with the reason in *error.
    static bool prepare(const QString& dir, QString* error);

    // Whether the environment offers a display for the window: asked before the
    // application object exists, from QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY.
    static bool displayAvailable();
    // Whether the windows of this platform can be seen by anyone.
    static bool isWindowPlatform(const QString& platformName);

    // Prepares dir, makes it the working directory, runs the switchboard simulator in a
    // background thread (a call every two seconds, a new seed each time) and meanwhile
    // `window` when given, else the service with posting. The exit code.
    static int run(const QString& dir, const std::function<int(Connection&)>& window);
};
