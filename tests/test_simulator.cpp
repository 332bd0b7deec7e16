/*
 * Exercises the call simulator and the demo hotel through the same parser, database layer and
 * service that real call files go through. The first tests generate lines from a fixed seed and
 * split, convert and price them again independently; the next ones let the simulator append to a
 * temporary file and check what ends its run. The fixture tests build a demo folder with
 * Demo::prepare, which has to come before the database is opened, and compare its tables, settings
 * and files with what is expected. The last test joins both halves: simulated calls go into the
 * demo's call file, the service charges them, and the sums per account must match those worked out
 * here.
 */
#include "app/Demo.h"
#include "app/Service.h"
#include "app/Simulator.h"
#include "database/Connection.h"
#include "host/HostServices.h"
#include "host/TavroIni.h"
#include "import/CallLine.h"
#include "support/CurrentDirGuard.h"
#include "support/PrintTo.h"
#include "support/Queries.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

// Field numbers of a split call line (splitFields numbers them from 1).
enum Field {
    // These numbers index the split list directly, where entry 0 is not a field. The list from
    // CallLine::values starts at 0, so there the same field is read as v[telno - 1].
    starttel = 1,
    telno,
    telname,
    telzx,
    teldate,
    teltime,
    telthtime,
    teltype,
    telsno,
    telprc,
    teltotal,
    telmemo,
    endtel
};

// The result holds one entry more than the line has fields, because of the unused entry 0.
QStringList split(const QString& line)
{
    QStringList fields;
    HostServices::splitFields(line, fields);
    return fields;
}

QStringList makeLines(quint32 seed, int n, const QStringList& extensions, const QDateTime& when)
{
    // One engine serves the whole batch, so successive lines differ, while a new call with the
    // same arguments repeats the same batch.
    std::mt19937 rng(seed);
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << Simulator::makeLine(rng, extensions, when);
    return lines;
}

QStringList fileLines(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty list rather than a failure here; the caller's
    // comparison has to notice it.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Text that ends in CR LF leaves an empty last piece: "a\r\nb\r\n" splits into "a", "b" and
    // "". That piece proves the last line is complete and is then dropped. An empty file gives
    // just the empty piece and so an empty list.
    QStringList lines = QString::fromUtf8(bytes).split(u"\r\n"_s);
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line has no CR LF";
    lines.removeLast();
    return lines;
}

// The price is kept as text because it is compared with the raw field, so "0.3" would not pass for
// "0.30".
struct CallKind {
    QString type;
    QString pricePerMinute;
    QString dialledPattern;
};

// The leading digits keep the three patterns apart: a local number starts with 2 to 9, a
// long-distance number with a single 0, an international one with 00. The [1-9] after the first 0
// is what stops an international number from matching the long-distance pattern.
const QList<CallKind> callKinds{
    {u"市话"_s, u"0.30"_s, u"^[2-9]\\d{7}$"_s},
    {u"长途"_s, u"1.20"_s, u"^0[1-9]\\d{1,2}[2-9]\\d{6,7}$"_s},
    {u"国际"_s, u"8.00"_s, u"^00[1-9]\\d{0,2}[2-9]\\d{7,9}$"_s},
};

// Returns a pointer into the constant list above, or null for an unknown type, which the caller
// must check before using it.
const CallKind* kindOf(const QString& type)
{
    for (const CallKind& k : callKinds)
        if (k.type == type)
            return &k;
    return nullptr;
}

} // namespace

// Every generated line must go through the importer's own split and conversions, and be
// priced per started minute to the cent.
TEST(SimulatorLine, SplitsParsesAndPricesPerStartedMinute)
{
    const QStringList extensions = Simulator::defaultExtensions();
    ASSERT_EQ(extensions.size(), 50);
    // These are the demo's room numbers 101 to 510 with an 8 in front, so default calls can be
    // matched to demo rooms.
    EXPECT_EQ(extensions.first(), u"8101"_s);
    EXPECT_EQ(extensions.last(), u"8510"_s);
    const QDateTime when(QDate(2026, 12, 14), QTime(9, 5, 7));
    QSet<QString> typesSeen, extensionsSeen;
    for (const QString& line : makeLines(7, 400, extensions, when)) {
        SCOPED_TRACE(line.toStdString());
        const QStringList f = split(line);
        // Has to stop the test on failure, since the field numbers used below would otherwise
        // index past the end of the list.
        ASSERT_EQ(f.size() - 1, CallLine::Pieces);
        const QList<Value> v = CallLine::values(f);
        // Once each value is known to have converted, the optionals below can be dereferenced
        // without another check.
        for (int i = 0; i < CallLine::Pieces; ++i)
            ASSERT_FALSE(v[i].isNull()) << "field " << i + 1 << " does not convert";
        EXPECT_EQ(f[endtel], u"E"_s);
        EXPECT_TRUE(extensions.contains(f[telno]));
        EXPECT_EQ(v[teldate - 1].toDate(), when.date());
        EXPECT_EQ(v[teltime - 1].toTime(), TimeOfDay::fromHms(9, 5, 7));
        const CallKind* kind = kindOf(f[teltype]);
        ASSERT_NE(kind, nullptr) << "unknown call type";
        EXPECT_EQ(f[telprc], kind->pricePerMinute);
        EXPECT_TRUE(QRegularExpression(kind->dialledPattern).match(f[telsno]).hasMatch()) << "dialled number";
        EXPECT_TRUE(QRegularExpression(u"^\\d+\\.\\d\\d$"_s).match(f[teltotal]).hasMatch()) << "two decimals";

        const TimeOfDay duration = *v[telthtime - 1].toTime();
        const int seconds = duration.hour() * 3600 + duration.minute() * 60 + duration.second();
        // A call of zero seconds would round to zero minutes and cost nothing, so the generator
        // must not produce one.
        ASSERT_GT(seconds, 0);
        // Rounds up to whole minutes: 60 seconds give 119 / 60 = 1, 61 seconds give 120 / 60 = 2.
        // A long-distance call of 61 seconds therefore has to cost 2 * 1.20 = 2.40.
        const long long startedMinutes = (seconds + 59) / 60;
        EXPECT_EQ(*v[teltotal - 1].toDecimal(),
                  *v[telprc - 1].toDecimal() * Decimal::fromInt(startedMinutes));
        typesSeen << f[teltype];
        extensionsSeen << f[telno];
    }
    // Both spread checks depend on the batch being large enough, here 400 lines; the fixed seed
    // keeps their outcome repeatable.
    EXPECT_EQ(typesSeen.size(), 3) << "every call type occurs";
    EXPECT_GT(extensionsSeen.size(), 40) << "calls come from all over the hotel";
}

TEST(SimulatorLine, SeedDecidesTheCallsAndTheCallerDecidesTheExtensions)
{
    const QDateTime when(QDate(2026, 12, 14), QTime(23, 59, 59));
    const QStringList defaults = Simulator::defaultExtensions();
    EXPECT_EQ(makeLines(42, 50, defaults, when), makeLines(42, 50, defaults, when));
    EXPECT_NE(makeLines(42, 50, defaults, when), makeLines(43, 50, defaults, when));

    // LOBBY shows that an extension need not be a number.
    const QStringList own{u"201"_s, u"202"_s, u"LOBBY"_s};
    QSet<QString> seen;
    for (const QString& line : makeLines(1, 100, own, when))
        seen << split(line)[telno];
    // Comparing whole sets checks two things: no extension from outside the list appears, and each
    // of the three is used at least once.
    EXPECT_EQ(seen, QSet<QString>(own.begin(), own.end()));
}

TEST(SimulatorRun, AppendsWholeLinesAndStopsOnCountOrRequest)
{
    QTemporaryDir tmp;
    // The inner block closes the file, which flushes the earlier line to disk before the simulator
    // opens the same path.
    const QString path = tmp.filePath(u"calls.txt"_s);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier line\r\n");
    }
    Simulator::Options options;
    options.file = path;
    options.ratePerSecond = 1000;
    options.count = 5;
    options.seed = 9;
    QStringList reported;
    QString error;
    // The empty second argument means nobody asks for a stop, so the count alone ends this run.
    // The result is the number of lines written.
    EXPECT_EQ(Simulator::run(
                  options, {}, [&](const QString& l) { reported << l; }, &error),
              5)
        << error.toStdString();
    // The old line must still come first, followed by the reported lines in the order they were
    // reported.
    EXPECT_EQ(fileLines(path), QStringList{u"earlier line"_s} + reported);

    // With no count it runs until asked to stop.
    options.count = 0;
    int written = 0;
    // The two callbacks work together: the second counts each written line and the first refuses
    // to go on once the count is 3. The result is exactly 3 only if the request is checked again
    // before a fourth line.
    EXPECT_EQ(Simulator::run(
                  options, [&] { return written < 3; }, [&](const QString&) { ++written; }),
              3);
    EXPECT_EQ(fileLines(path).size(), 1 + 5 + 3);
}

TEST(SimulatorRun, RefusesUnusableOptionsWithoutWriting)
{
    QTemporaryDir tmp;
    struct Case {
        const char* name;
        Simulator::Options options;
    };
    const QString file = tmp.filePath(u"calls.txt"_s);
    // The options are given in the order file, rate, count, seed, extensions, and each case spoils
    // one of them. An empty extension list is not an error in itself; the charging test below runs
    // with one.
    const QList<Case> cases{
        {"extension with a blank", {file, 1000, 1, 1, {u"8101"_s, u"81 02"_s}}},
        {"empty extension", {file, 1000, 1, 1, {u"8101"_s, QString()}}},
        {"rate of zero", {file, 0, 1, 1, {}}},
        {"negative count", {file, 1000, -1, 1, {}}},
        {"no file", {QString(), 1000, 1, 1, {}}},
        {"file in a missing folder", {tmp.filePath(u"no/such/calls.txt"_s), 1000, 1, 1, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // A refusal returns -1, which keeps it distinct from a run that wrote no lines.
        EXPECT_EQ(Simulator::run(c.options, {}, {}, &error), -1);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(file));
    }
}

// ---- the demo hotel ----

namespace
{

// Gives each test its own folder path and an optional connection to the database inside it. The
// folder does not exist until Demo::prepare creates it.
class DemoFolder : public ::testing::Test
{
  protected:
    void SetUp() override { dir = tmp.filePath(u"demo"_s); }
    void TearDown() override { db.reset(); }

    // Needs a prepared folder. Opening again replaces the held connection, so a reference from an
    // earlier call must not be used afterwards.
    Connection& open()
    {
        db = std::make_unique<Connection>(u"test-demo"_s);
        EXPECT_TRUE(db->connect(u"sqlite:"_s + dir + u"/hotel.db"_s)) << db->errorText().toStdString();
        return *db;
    }

    // Reads the first column of the first row as text; callers convert counts with toInt(). With
    // no rows, value(0) supplies a default Value instead of reading past the end.
    QString scalar(const QString& sql)
    {
        QList<Value> out;
        EXPECT_EQ(db->selectInto(sql, {}, {ColumnType::Text}, out), Connection::Ok) << sql.toStdString();
        return out.value(0).display();
    }

    // Every row of the seeded tables as text: equal before and after means untouched.
    QStringList seededRows()
    {
        QStringList seeded;
        // The table name in front keeps equal rows of different tables apart, and the rowid order
        // lets two snapshots be compared position by position. Needs an open connection.
        for (const QString& table :
             {u"frt_roomtel"_s, u"fcount"_s, u"sys_parameter"_s, u"pay_currency_class"_s}) {
            for (const QString& row : rows(*db, u"SELECT * FROM %1 ORDER BY rowid"_s.arg(table), u"NULL"_s))
                seeded << table + u'|' + row;
        }
        return seeded;
    }

    QString ini(const QString& section, const QString& key)
    {
        // The fallback equals none of the expected settings, so an absent key shows up as a
        // mismatch.
        return TavroIni::readText(dir + u"/tavro.ini"_s, section, key, u"(missing)"_s);
    }

    // Members are destroyed in reverse order, so the temporary folder is removed last, after the
    // connection and the directory guard are gone. Some platforms refuse to delete a folder that
    // is still in use.
    QTemporaryDir tmp;
    QString dir;
    CurrentDirGuard cwd;
    std::unique_ptr<Connection> db;
};

} // namespace

TEST_F(DemoFolder, PreparesAHotelWithRoomsGuestsSettingsAndPicture)
{
    QString error;
    ASSERT_TRUE(Demo::prepare(dir, &error)) << error.toStdString();
    Connection& connection = open();

    struct Room {
        QString roomno, telno, lasttelno, acno;
        Dec lastTotal;
        DateTimeV lasttime, acnotime;
    };
    // Keyed by room number: a duplicate room would replace the first one and make the size check
    // below fail.
    QMap<QString, Room> rooms;
    EXPECT_EQ(
        connection.selectRows(
            u"SELECT roomno, telno, lasttelno, acno, lastTotal, lasttime, acnotime FROM frt_roomtel"_s, {},
            {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal,
             ColumnType::DateTime, ColumnType::DateTime},
            [&](QList<Value>&& r) {
                rooms.insert(r[0].display(), {r[0].display(), r[1].display(), r[2].display(), r[3].display(),
                                              r[4].toDecimal(), r[5].toDateTime(), r[6].toDateTime()});
            }),
        Connection::Ok);
    ASSERT_EQ(rooms.size(), Demo::Floors * Demo::RoomsPerFloor);
    EXPECT_TRUE(rooms.contains(u"101"_s));
    EXPECT_TRUE(rooms.contains(u"510"_s));

    QMap<QString, QString> openAccountOfRoom;
    int closed = 0;
    EXPECT_EQ(connection.selectRows(
                  u"SELECT acno, room, checkout FROM fcount"_s, {},
                  {ColumnType::Text, ColumnType::Text, ColumnType::Text},
                  [&](QList<Value>&& r) {
                      EXPECT_TRUE(QRegularExpression(u"^A\\d{12}$"_s).match(r[0].display()).hasMatch());
                      EXPECT_TRUE(rooms.contains(r[1].display()));
                      // Closed accounts leave before the duplicate check, because a room may have
                      // had earlier guests besides its present one.
                      if (r[2].display() == u"1"_s) {
                          ++closed;
                          return;
                      }
                      EXPECT_EQ(r[2].display(), u"0"_s);
                      // Must come before the insert, which would silently replace the first
                      // account of the room.
                      EXPECT_FALSE(openAccountOfRoom.contains(r[1].display())) << "two open accounts";
                      openAccountOfRoom.insert(r[1].display(), r[0].display());
                  }),
              Connection::Ok);
    EXPECT_EQ(openAccountOfRoom.size(), Demo::OccupiedRooms);
    EXPECT_EQ(closed, Demo::ClosedAccounts);

    // The clock is read through the database connection after the folder was prepared, so check-in
    // times must lie before it. The lower bound is noon of the previous day: at 08:00 on the 14th,
    // a check-in from 12:00 on the 13th onwards is accepted.
    const DateTime now = *connection.serverTime();
    const DateTime yesterdayNoon(now.date().addDays(-1), *TimeOfDay::fromHms(12, 0, 0));
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.roomno.toStdString());
        EXPECT_EQ(r.telno, u"8"_s + r.roomno);
        // QString treats null and empty as equal, so this accepts either form of "no call yet".
        // The total below is stricter: a NULL there is an empty optional and does not equal 0.
        EXPECT_EQ(r.lasttelno, QString());
        EXPECT_EQ(r.acno, QString());
        EXPECT_EQ(r.lastTotal, Decimal::fromInt(0));
        EXPECT_TRUE(r.lasttime.has_value());
        EXPECT_EQ(r.acnotime.has_value(), openAccountOfRoom.contains(r.roomno))
            << "a check-in time exactly for the occupied rooms";
        if (r.acnotime) {
            EXPECT_LT(*r.acnotime, now);
            EXPECT_GE(*r.acnotime, yesterdayNoon);
        }
    }
    // The parameter holds the code under which the next query finds the charge class; the two rows
    // have to agree.
    EXPECT_EQ(scalar(u"SELECT value FROM sys_parameter WHERE name = 'qtxf_telcode'"_s), u"TEL"_s);
    EXPECT_EQ(scalar(u"SELECT name || '/' || register_class || '/' || expense_class FROM pay_currency_class"
                     " WHERE code = 'TEL'"_s),
              u"电话费/1/电话"_s);

    EXPECT_EQ(ini(u"W_TEL"_s, u"TELFILENAME"_s), u"calls.txt"_s);
    EXPECT_EQ(ini(u"W_TEL"_s, u"TELreftime"_s), u"2"_s);
    EXPECT_EQ(ini(u"W_TEL"_s, u"TELmaxsize"_s), u"0"_s);
    EXPECT_EQ(ini(u"W_TEL"_s, u"TELautopost"_s), u"1"_s);
    // The database address and the call file name are relative, so they lead to the demo's files
    // only when the demo folder is the current directory.
    EXPECT_EQ(ini(u"database"_s, u"url"_s), u"sqlite:hotel.db"_s);

    const QFileInfo calls(dir + u"/calls.txt"_s);
    // QFileInfo reports size 0 for a missing file too, so existence is checked separately.
    EXPECT_TRUE(calls.isFile());
    EXPECT_EQ(calls.size(), 0);
    const QImage picture(dir + u"/context/pic/circle.gif"_s);
    ASSERT_FALSE(picture.isNull()) << "the status picture is not a readable GIF";
    EXPECT_EQ(picture.size(), QSize(24, 24));
    // The centre must be opaque green, since QColor compares alpha as well, and the corner fully
    // transparent.
    EXPECT_EQ(picture.pixelColor(12, 12), QColor(0, 128, 0));
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
}

TEST_F(DemoFolder, PreparingAgainKeepsDataCallsAndChangedSettings)
{
    QString error;
    ASSERT_TRUE(Demo::prepare(dir, &error)) << error.toStdString();
    open();
    const QStringList before = seededRows();
    // Releases the database so that the second prepare does not run beside this test's own
    // connection.
    db.reset();
    // Preparing writes 2 here, so 7 can survive only if the second prepare leaves existing
    // settings alone.
    ASSERT_TRUE(TavroIni::writeText(dir + u"/tavro.ini"_s, u"W_TEL"_s, u"TELreftime"_s, u"7"_s));
    QString simError;
    ASSERT_TRUE(Simulator::appendLine(dir + u"/calls.txt"_s, u"a call"_s, &simError));

    ASSERT_TRUE(Demo::prepare(dir, &error)) << error.toStdString();
    open();
    EXPECT_EQ(seededRows(), before);
    EXPECT_EQ(scalar(u"SELECT count(*) FROM frt_roomtel"_s).toInt(), 50);
    EXPECT_EQ(ini(u"W_TEL"_s, u"TELreftime"_s), u"7"_s);
    EXPECT_EQ(fileLines(dir + u"/calls.txt"_s), QStringList{u"a call"_s});
}

TEST_F(DemoFolder, RefusesFoldersThatAreNotDemoHotels)
{
    struct Case {
        const char* name;
        QString path;
        QString existingFile; // inside the folder, or the path itself when empty
        bool accepted;
    };
    // The name "-" stands for a folder that is created but left empty, the one case that must be
    // accepted.
    const QList<Case> cases{
        {"a hotel's folder", tmp.filePath(u"hotel"_s), u"hotel.db"_s, false},
        {"a folder with a hidden file", tmp.filePath(u"hidden"_s), u".tavro"_s, false},
        {"a file", tmp.filePath(u"plain.txt"_s), QString(), false},
        {"an empty folder", tmp.filePath(u"empty"_s), u"-"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existingFile.isEmpty()) {
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            ASSERT_TRUE(QDir().mkpath(c.path));
            if (c.existingFile != u"-"_s) {
                QFile f(c.path + u'/' + c.existingFile);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("real data");
            }
        }
        // Hidden entries are listed too, or a file such as .tavro would be missed where a leading
        // dot hides it.
        const QStringList entriesBefore =
            QDir(c.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QString error;
        EXPECT_EQ(Demo::prepare(c.path, &error), c.accepted);
        // An accepted folder gets filled, so the error and "nothing written" checks apply to
        // refusals only.
        if (c.accepted)
            continue;
        EXPECT_TRUE(error.contains(QFileInfo(c.path).fileName())) << error.toStdString();
        EXPECT_EQ(QDir(c.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  entriesBefore)
            << "nothing written";
    }
}

// The demo's promise: simulated calls from occupied rooms are charged to the room's open
// account, each exactly once, also when the service reads the same file again.
TEST_F(DemoFolder, SimulatedCallsAreChargedOnceToTheOpenAccount)
{
    QString error;
    ASSERT_TRUE(Demo::prepare(dir, &error)) << error.toStdString();
    // The simulator and the service below use the relative names calls.txt and hotel.db, which
    // must resolve inside the demo folder.
    ASSERT_TRUE(QDir::setCurrent(dir));
    Connection& connection = open();

    QMap<QString, QString> accountOfExtension;
    QMap<QString, DateTime> checkInOfExtension;
    // The join leaves out empty rooms and closed accounts, so an extension missing from these maps
    // has nobody to charge. Room numbers are trimmed on both sides so that padding cannot prevent
    // a match.
    EXPECT_EQ(connection.selectRows(u"SELECT r.telno, f.acno, r.acnotime FROM frt_roomtel r JOIN fcount f"
                                    " ON trim(f.room) = trim(r.roomno) AND f.checkout = '0'"_s,
                                    {}, {ColumnType::Text, ColumnType::Text, ColumnType::DateTime},
                                    [&](QList<Value>&& r) {
                                        accountOfExtension.insert(r[0].display(), r[1].display());
                                        checkInOfExtension.insert(r[0].display(), *r[2].toDateTime());
                                    }),
              Connection::Ok);
    ASSERT_EQ(accountOfExtension.size(), Demo::OccupiedRooms);

    QMap<QString, Decimal> expected; // per account
    int chargeable = 0;
    // Appends calls to the shared file and works out from the reported lines what the service
    // should charge. Totals and the count carry over from one call to the next, as the charges in
    // the database do.
    auto simulate = [&](quint32 seed, int count) {
        QStringList lines;
        Simulator::Options options{u"calls.txt"_s, 1000, count, seed, {}};
        ASSERT_EQ(Simulator::run(
                      options, {}, [&](const QString& l) { lines << l; }, &error),
                  count);
        for (const QString& line : lines) {
            const QList<Value> v = CallLine::values(split(line));
            const QString ext = v[telno - 1].display();
            // A call counts only if the extension has an open account and the call began after
            // check-in; one at the very moment of check-in is left out. The account test comes
            // first, so the check-in lookup is made for known extensions only.
            if (!accountOfExtension.contains(ext) ||
                DateTime(*v[teldate - 1].toDate(), *v[teltime - 1].toTime()) <= checkInOfExtension[ext])
                continue;
            expected[accountOfExtension[ext]] =
                expected[accountOfExtension[ext]] + *v[teltotal - 1].toDecimal();
            ++chargeable;
        }
    };
    auto charged = [&] {
        QMap<QString, Decimal> sums;
        EXPECT_EQ(connection.selectRows(u"SELECT acno, expenditure FROM mecount"_s, {},
                                        {ColumnType::Text, ColumnType::Decimal},
                                        [&](QList<Value>&& r) {
                                            sums[r[0].display()] = sums[r[0].display()] + *r[1].toDecimal();
                                        }),
                  Connection::Ok);
        return sums;
    };
    // Each pass opens and drops its own connection, so whatever prevents double charging has to
    // outlast the connection.
    auto serviceOnce = [&] {
        Connection service(u"test-demo-service"_s);
        ASSERT_TRUE(service.connect(u"sqlite:hotel.db"_s));
        EXPECT_EQ(Service(service).run({true, true}), Service::Ran);
    };

    simulate(11, 40);
    // Guards against an empty proof: there must be calls to charge as well as calls to skip.
    ASSERT_GT(chargeable, 10);
    ASSERT_LT(chargeable, 40) << "some calls come from empty rooms";
    serviceOnce();
    EXPECT_EQ(scalar(u"SELECT count(*) FROM mecount"_s).toInt(), chargeable);
    // Comparing whole maps also catches money booked to an account that should have received none.
    EXPECT_EQ(charged(), expected);

    // The file has not changed since the first pass, so no row may be added.
    serviceOnce();
    EXPECT_EQ(scalar(u"SELECT count(*) FROM mecount"_s).toInt(), chargeable) << "charged twice";

    // Adds 20 lines behind the 40 already handled. The next pass must charge the new ones without
    // repeating the old ones, and the running totals cover both batches.
    simulate(12, 20);
    serviceOnce();
    EXPECT_EQ(scalar(u"SELECT count(*) FROM mecount"_s).toInt(), chargeable);
    EXPECT_EQ(charged(), expected);
}
