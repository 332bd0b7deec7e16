/*
 * Sets up a self-contained demo hotel in one folder and runs it. Demo::prepare checks that the
 * folder may be used, then creates what is not there yet: marker, SQLite database, call file,
 * settings and picture, so a second run finds its earlier data. Demo::run makes the prepared
 * folder the working directory and opens a connection; a thread then simulates the switchboard
 * while the calling thread runs the window or the service. An atomic flag, set once that
 * foreground work returns, ends the thread. Failures in preparing come back as false plus a text,
 * which run prints.
 */
#include "Demo.h"

#include "Service.h"
#include "Simulator.h"
#include "database/Connection.h"
#include "database/HotelSetup.h"
#include "database/Schema.h"
#include "database/UnitOfWork.h"
#include "host/Settings.h"
#include "posting/ExpenseItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

const QString CallFile = u"calls.txt"_s;
const QString DatabaseFile = u"hotel.db"_s;
const QString StatusPicture = u"context/pic/circle.gif"_s;

// A green dot on a transparent 24 x 24 field, the picture the window shows while it
// watches the call-record file (made with ImageMagick: convert -size 24x24 xc:none
// -fill green -draw "circle 12,12 12,3").
const unsigned char circleGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x18, 0x00, 0x18, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x80, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
    0x18, 0x00, 0x18, 0x00, 0x00, 0x02, 0x34, 0x8c, 0x8f, 0xa9, 0xcb, 0xed, 0x0f, 0x11, 0x98, 0x33,
    0x4a, 0x8a, 0x41, 0xcc, 0xbc, 0xb6, 0x0e, 0x7e, 0x20, 0xc7, 0x8c, 0xa1, 0x62, 0x76, 0x68, 0xaa,
    0x5e, 0x6c, 0x96, 0xbc, 0xa4, 0x2b, 0x7b, 0x47, 0x8d, 0xad, 0xf5, 0x82, 0x6b, 0xbc, 0x2c, 0x7a,
    0x39, 0x84, 0x90, 0x91, 0xe5, 0x96, 0x3b, 0x2a, 0x97, 0x8c, 0x02, 0x00, 0x3b};

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Returns false whatever the text, so a caller can store the reason and leave in one statement; a
// null error drops the reason.
bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Drops the milliseconds. The time must be valid: an invalid QTime gives -1 for its parts.
DateTime toDateTime(const QDateTime& t)
{
    const QTime time = t.time();
    return DateTime(t.date(), TimeOfDay::fromHms(time.hour(), time.minute(), time.second()).value());
}

// QSaveFile replaces the target only at commit(), so a failed or short write leaves an existing
// file as it was.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

// ---- the hotel's rows ----

struct Account {
    QString acno;
    QString room;
    DateTime checkIn;
    bool open = true;
};

// Floor by floor, the room padded to two digits: floor 1, room 1 gives 101 and floor 5, room 10
// gives 510, 50 rooms in all.
QStringList roomNumbers()
{
    QStringList rooms;
    for (int floor = 1; floor <= Demo::Floors; ++floor)
        for (int room = 1; room <= Demo::RoomsPerFloor; ++room)
            rooms << u"%1%2"_s.arg(floor).arg(room, 2, 10, QChar(u'0'));
    return rooms;
}

// The sequence is padded to four digits, so 7 becomes 0007 after the eight digits of the date.
// makeAccounts never restarts it, which keeps numbers unique among guests of the same day.
QString accountNumber(QDate date, int sequence)
{
    return u"A%1%2"_s.arg(date.toString(u"yyyyMMdd"_s)).arg(sequence, 4, 10, QChar(u'0'));
}

// Every demo hotel has its guests in the same rooms (a fixed seed); the check-in times lie
// between yesterday noon and twenty minutes ago, so every call made from now on is later
// than its room's check-in and gets charged.
std::vector<Account> makeAccounts(const QStringList& rooms, const QDateTime& now)
{
    std::mt19937 rng(20261214);
    std::vector<int> order(rooms.size());
    std::iota(order.begin(), order.end(), 0);
    // A Fisher-Yates shuffle written out: the standard fixes the output of mt19937 but not how
    // std::shuffle uses it, so this order is the same with every library. It must stay ahead of
    // the check-in draws, whose range depends on the clock.
    for (int i = int(order.size()) - 1; i > 0; --i)
        std::swap(order[i], order[rng() % quint32(i + 1)]);

    const QDateTime earliest(now.date().addDays(-1), QTime(12, 0));
    // In seconds: at 10:00 the range ends at 09:40, 21 h 40 min after yesterday noon, so span is
    // 78000. Drawing modulo span + 1 lets the last second itself come up.
    const qint64 span = earliest.secsTo(now.addSecs(-20 * 60));
    std::vector<Account> accounts;
    int sequence = 0;
    for (int i = 0; i < Demo::OccupiedRooms; ++i) {
        const DateTime checkIn = toDateTime(earliest.addSecs(qint64(rng() % quint64(span + 1))));
        accounts.push_back({accountNumber(checkIn.date(), ++sequence), rooms[order[i]], checkIn, true});
    }
    // Guests who have left: half from rooms let again since, half from rooms now empty.
    for (int i = 0; i < Demo::ClosedAccounts; ++i) {
        // The first 35 entries of order are the occupied rooms. Even i (0, 2, 4) picks from them,
        // odd i (1, 3, 5) picks entries 36, 38 and 40, which are vacant. OccupiedRooms +
        // ClosedAccounts must therefore not exceed the number of rooms.
        const int room = i % 2 == 0 ? order[i] : order[Demo::OccupiedRooms + i];
        // Two to four days before yesterday noon, hence earlier than every open account. For a
        // closed account this time shows up only as the date in its number.
        const DateTime checkIn = toDateTime(earliest.addDays(-2 - i % 3));
        accounts.push_back({accountNumber(checkIn.date(), ++sequence), rooms[room], checkIn, false});
    }
    return accounts;
}

// Closed accounts must be skipped, since a room let again has one of each kind. The first match is
// enough: the shuffle holds each room once, so a room has at most one open account. Empty means
// vacant.
std::optional<DateTime> openCheckIn(const std::vector<Account>& accounts, const QString& room)
{
    for (const Account& a : accounts)
        if (a.open && a.room == room)
            return a.checkIn;
    return std::nullopt;
}

// Room 101 gets extension 8101. The first row refused ends the loop, and prepareDatabase then does
// not commit.
bool insertRooms(HotelSetup& setup, const QStringList& rooms, const std::vector<Account>& accounts,
                 const QDateTime& now)
{
    for (const QString& room : rooms)
        if (setup.addRoom(room, u"8"_s + room, toDateTime(now), openCheckIn(accounts, room)) !=
            Connection::Ok)
            return false;
    return true;
}

bool insertAccounts(HotelSetup& setup, const std::vector<Account>& accounts)
{
    for (const Account& a : accounts)
        if (setup.addAccount(a.acno, a.room, a.open) != Connection::Ok)
            return false;
    return true;
}

// Takes the time once, so that rooms and accounts are built from the same moment. Committing is
// left to the caller.
bool seedHotel(Connection& connection)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList rooms = roomNumbers();
    const std::vector<Account> accounts = makeAccounts(rooms, now);
    HotelSetup setup(connection);
    // The telephone expense item: added only when the hotel has none of that name or code yet.
    return insertRooms(setup, rooms, accounts, now) && insertAccounts(setup, accounts) &&
           setup.addTelephoneItem(ExpenseItems::parameterKey(), u"TEL"_s, u"电话费"_s, u"电话"_s) ==
               Connection::Ok;
}

// A database that already has rooms is the demo's own from an earlier run, perhaps with
// the user's changes: it is kept as it is.
bool prepareDatabase(const QString& path, QString* error)
{
    Connection connection(u"hotel-tel-demo-prepare"_s);
    if (!connection.connect(u"sqlite:"_s + path))
        return failWith(error, u"cannot open the demo database %1: %2"_s.arg(path, connection.errorText()));
    if (!Schema::create(connection))
        return failWith(error, u"cannot create the tables in %1: %2"_s.arg(path, connection.errorText()));
    long long rooms = 0;
    if (HotelSetup(connection).roomCount(rooms) != Connection::Ok)
        return failWith(error, u"cannot read %1: %2"_s.arg(path, connection.errorText()));
    if (rooms > 0)
        return true;
    // All rows belong to one unit because the room count above is the only test for a filled
    // database: rooms committed without their accounts would pass as complete at the next run.
    UnitOfWork unit(connection);
    if (!seedHotel(connection) || unit.commit() != Connection::Ok)
        return failWith(error, u"cannot fill the demo database %1: %2"_s.arg(path, connection.errorText()));
    return true;
}

// ---- the folder's files ----

bool looksLikeOtherData(const QDir& folder)
{
    // Hidden and system entries are asked for explicitly, as QDir::isEmpty leaves them out by
    // default; a folder holding just a dot file counts as occupied too.
    return !folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) &&
           !folder.exists(Demo::markerName());
}

// An existing file is left alone whatever it contains, so the calls collected in earlier runs are
// not emptied away.
bool createIfMissing(const QString& path, const QByteArray& bytes)
{
    return QFileInfo::exists(path) || writeFile(path, bytes);
}

// Settings the user has changed since are kept: only missing keys are written.
bool writeSettings(const QString& ini)
{
    const auto keepOrWrite = [&ini](const auto& setting, const auto& value) {
        return setting.isSetIn(ini) || setting.writeTo(ini, value);
    };
    // The first failed write ends the chain; keys already written stay, and the next run adds the
    // rest. The file and database names are relative, which fits run() changing into the demo
    // folder.
    return keepOrWrite(Settings::CallFile, CallFile) && keepOrWrite(Settings::RefreshSeconds, 2) &&
           keepOrWrite(Settings::MaxFileSize, 0) && keepOrWrite(Settings::AutoPost, true) &&
           keepOrWrite(Settings::DatabaseUrl, u"sqlite:"_s + DatabaseFile);
}

QByteArray markerText()
{
    return QByteArrayLiteral("This folder holds the hotel-tel demo hotel.\n"
                             "`hotel-tel demo --dir <this folder>` runs it again with its data;\n"
                             "delete the folder to start afresh.\n");
}

// The size is passed explicitly because the picture contains zero bytes, at which a plain C string
// would end.
QByteArray circleGifBytes()
{
    return QByteArray(reinterpret_cast<const char*>(circleGif), sizeof circleGif);
}

// An empty name is not headless here: displayAvailable goes on to look at the display variables,
// while isWindowPlatform rejects it itself.
bool isHeadless(QStringView platform)
{
    return platform == u"offscreen" || platform == u"minimal" || platform == u"minimalegl";
}

} // namespace

bool Demo::prepare(const QString& dir, QString* error)
{
    const QFileInfo info(dir);
    const QDir folder(info.absoluteFilePath());
    if (info.exists() && !info.isDir())
        return failWith(error, u"%1 exists and is not a folder"_s.arg(folder.path()));
    if (info.exists() && looksLikeOtherData(folder))
        return failWith(
            error, u"%1 is not empty and is not a demo folder (it has no %2); the demo writes only "
                   "into a new or empty folder or into its own. Choose one with --dir."_s.arg(folder.path(),
                                                                                              markerName()));
    // The picture's path is context/pic, so this one call makes the demo folder and both levels
    // below it, and succeeds when they already exist.
    if (!QDir().mkpath(folder.absoluteFilePath(QFileInfo(StatusPicture).path())))
        return failWith(error, u"cannot create the folder %1"_s.arg(folder.path()));
    // The marker comes first: a preparation that stops half-way can be run again.
    if (!createIfMissing(folder.absoluteFilePath(markerName()), markerText()))
        return failWith(error, u"cannot write %1"_s.arg(folder.absoluteFilePath(markerName())));
    if (!prepareDatabase(folder.absoluteFilePath(DatabaseFile), error))
        return false;
    // The file has to exist before run() starts anything: Service::run gives up with FileMissing
    // without it, and the simulator, on its own thread, may not have written yet.
    if (!createIfMissing(folder.absoluteFilePath(CallFile), {}))
        return failWith(error,
                        u"cannot create the call-record file %1"_s.arg(folder.absoluteFilePath(CallFile)));
    if (!writeSettings(folder.absoluteFilePath(u"tavro.ini"_s)))
        return failWith(error,
                        u"cannot write the settings %1"_s.arg(folder.absoluteFilePath(u"tavro.ini"_s)));
    if (!createIfMissing(folder.absoluteFilePath(StatusPicture), circleGifBytes()))
        return failWith(error, u"cannot write %1"_s.arg(folder.absoluteFilePath(StatusPicture)));
    return true;
}

bool Demo::displayAvailable()
{
    // The variable may carry options after a colon, so only the part before the first one is
    // compared.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(u':', 0, 0);
    if (isHeadless(platform))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool Demo::isWindowPlatform(const QString& platformName)
{
    return !platformName.isEmpty() && !isHeadless(platformName);
}

int Demo::run(const QString& dir, const std::function<int(Connection&)>& window)
{
    QString error;
    if (!prepare(dir, &error)) {
        printError(error);
        return 1;
    }
    // Made absolute before the directory changes; afterwards a relative "demo" would resolve to
    // demo/demo.
    const QString folder = QFileInfo(dir).absoluteFilePath();
    if (!QDir::setCurrent(folder)) {
        printError(u"cannot change to the demo folder %1"_s.arg(folder));
        return 1;
    }
    Connection connection;
    if (!connection.connect(u"sqlite:"_s + QDir(folder).absoluteFilePath(DatabaseFile))) {
        printError(u"cannot open the demo database: %1"_s.arg(connection.errorText()));
        return Service::DatabaseFailure;
    }

    Simulator::Options calls;
    calls.file = Simulator::defaultFile();
    calls.ratePerSecond = CallsPerSecond;
    // Keeps the low 32 bits of the clock, enough to make the calls differ from run to run, unlike
    // the rooms with their fixed seed.
    calls.seed = quint32(QDateTime::currentMSecsSinceEpoch());
    // Pieces joined rather than arg()ed: a folder name may itself hold "%1".
    printLine(
        u"demo hotel in "_s + folder +
        u": %1 rooms on %2 floors, extensions 8101..8%3; the switchboard simulator writes a call every %4 s to "_s
            .arg(Floors * RoomsPerFloor)
            .arg(Floors)
            .arg(Floors * 100 + RoomsPerFloor)
            .arg(1 / CallsPerSecond) +
        calls.file);

    // Read by the simulator's thread and written by this one, hence atomic. The thread holds
    // references to it and to calls, so both must live until the join below.
    std::atomic<bool> stop{false};
    std::thread switchboard([&calls, &stop] {
        QString why;
        if (Simulator::run(
                calls, [&stop] { return !stop.load(); }, {}, &why) < 0)
            printError(u"the switchboard simulator stopped: "_s + why);
    });
    // Blocks until the window or the service ends. The service gets once = false and post = true:
    // it keeps watching and posts after each read.
    const int rc = window ? window(connection) : Service(connection).run({false, true});
    // Must precede the join, which would otherwise wait for a simulator still being told to carry
    // on.
    stop = true;
    switchboard.join();
    return rc;
}
