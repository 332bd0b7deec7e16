/*
 * Checks the conversion of raw switchboard records into the 13-field call line, from single
 * functions up to the finished program. The first tests feed tables of records to a
 * RecordConverter and compare the outcome: a call with its exact line, or an ignored or rejected
 * record with a part of the reason. The tariff tests then price numbers directly and through a
 * converter, which shows whose amount ends up in the line. The last tests start the built binary
 * with records on its standard input and check output, messages and exit code, finally with the
 * tariff kept in a database. Expected totals from the shipped tariff.ini depend on that file's
 * present prices, so changing a price there means changing the expected lines here.
 */
#include "app/TariffCommand.h"
#include "capture/RecordConverter.h"
#include "database/TariffTable.h"
#include "host/HostServices.h"
#include "import/CallLine.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

// Builds the path from the name the compiler was given for this source, so the tests read the
// shipped ini files out of the source tree. They need that tree to be present when they run, not
// just the built test program.
QString distFile(const QString& name)
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(u"../dist/"_s + name);
}

// HOTELTEL_BINARY has to be defined by the build as a string literal, because QStringLiteral
// accepts nothing else.
QString binary()
{
    return QStringLiteral(HOTELTEL_BINARY);
}

// The text carries no offset, so Qt reads it as local time. A text that is not ISO gives an
// invalid QDateTime and no error here; the mistake would show up later as an unexpected
// conversion.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Loads a shipped profile and, unless told otherwise, the shipped tariff. The checks are EXPECT
// because gtest's ASSERT macros return without a value and so do not compile in a function that
// returns something. After a failed load the caller therefore still gets a converter, and the
// failures that follow are only consequences of the first.
RecordConverter worked(const QString& name, bool withTariff = true)
{
    RecordConverter c;
    QString error;
    EXPECT_TRUE(c.load(distFile(u"switchboard.ini"_s), name, &error)) << error.toStdString();
    if (withTariff) {
        Tariff t;
        EXPECT_TRUE(t.loadFile(distFile(u"tariff.ini"_s), &error)) << error.toStdString();
        // The local tariff is gone once this function returns, while the converter goes on pricing
        // with what it was given here. The tests rely on that.
        c.setTariff(t);
    }
    return c;
}

// Wraps the keys in a section [p] and parses them under that name, so a test can state just the
// keys it is about. No tariff is set; a test that wants prices calls setTariff on the result.
RecordConverter inlineProfile(const QString& keys)
{
    FormatProfile p;
    QString error;
    EXPECT_TRUE(p.parse(u"[p]\n"_s + keys, u"p"_s, &error)) << error.toStdString();
    RecordConverter c;
    c.setProfile(p);
    return c;
}

// One record and what must become of it. The record is a QByteArray because a switchboard may send
// bytes that are not valid text, as the garbled row of the am-pm table does. receivedAt stands in
// for the clock, which keeps the results the same on whatever day the tests run.
struct Case {
    const char* what;
    QByteArray record;
    const char* receivedAt;
    Conversion::Kind kind;
    const char* expected; // Call: the line; otherwise a part of the reason
};

// Compares a call line in full but a reason just by a fragment, so the wording of a reason can
// grow without breaking the tables. An ignored or rejected record must also leave the line empty,
// so that a caller cannot pass on a half-built call.
void check(const RecordConverter& converter, const Case& c)
{
    // Puts the row's description into the failure messages below; without it a failing row of a
    // long table could not be told from its neighbours.
    SCOPED_TRACE(c.what);
    const Conversion out = converter.convert(c.record, at(c.receivedAt));
    EXPECT_EQ(out.kind, c.kind) << out.reason.toStdString() << " / " << out.line.toStdString();
    if (c.kind == Conversion::Call) {
        EXPECT_EQ(out.line.toStdString(), std::string(c.expected));
    } else {
        EXPECT_TRUE(out.line.isEmpty());
        EXPECT_TRUE(out.reason.contains(QString::fromUtf8(c.expected))) << out.reason.toStdString();
    }
}

// A call line must read back through the import as the call it stands for.
void expectImportable(const QByteArray& line)
{
    // This must be an ASSERT, since the columns indexed below exist only when the line splits into
    // the right number of fields. It leaves just this helper: the calling test goes on with its
    // next line.
    QStringList fields;
    ASSERT_EQ(HostServices::splitFields(CallLine::decode(line), fields), CallLine::Pieces)
        << line.toStdString();
    // The columns count from 0: in "S 8101 - 05 2025-12-31 23:37:44 00:14:16 ..." column 4 is the
    // date, 5 the start and 6 the duration. A null value means that the import could not read that
    // text.
    const QList<Value> values = CallLine::values(fields);
    for (int column : {4, 5, 6}) // teldate, teltime, telthtime
        EXPECT_FALSE(values[column].isNull()) << line.toStdString();
}

} // namespace

TEST(ConvertProfiles, FixedWidthWithEndTimeAndNoYear)
{
    // The fixed-dm records give the time a call ended and no year. The converter has to subtract
    // the duration to get the start, and has to take the year from the time of reception.
    const RecordConverter c = worked(u"fixed-dm"_s);
    // First row: 10:18:20 less 200 s is 10:15:00, and four started minutes at 1.20 make 4.80; the
    // expected 6.52 fits 15 percent plus 1.00 on top. The year is settled before the duration
    // comes off: "01/01 00:00:30" received on 31 December 2026 is read as 2027, and 40 s earlier
    // is 2026-12-31 23:59:50. The cut-short row has lost its direction column too, yet it must be
    // rejected and not ignored as "not a call", or a damaged call would vanish quietly.
    const Case cases[] = {
        {"outgoing long distance, end time minus 200 s",
         "14/12 10:18:20 8101  T03 075588886666         00200 1234       O", "2026-12-14T10:20:00",
         Conversion::Call, "S 8101 - T03 2026-12-14 10:15:00 00:03:20 长途 075588886666 1.20 6.52 1234 E"},
        {"ended after midnight: starts the day before",
         "15/12 00:01:00 8102  T01 88886666             00120            O", "2026-12-15T00:05:00",
         Conversion::Call, "S 8102 - T01 2026-12-14 23:59:00 00:02:00 市话 88886666 0.30 1.35 - E"},
        {"31 Dec read on 1 Jan is last year's",
         "31/12 23:59:30 8103  T02 88886666             00010            O", "2027-01-01T00:02:00",
         Conversion::Call, "S 8103 - T02 2026-12-31 23:59:20 00:00:10 市话 88886666 0.30 1.35 - E"},
        {"1 Jan read on 31 Dec (switchboard clock ahead) is next year's",
         "01/01 00:00:30 8103  T02 88886666             00040            O", "2026-12-31T23:59:00",
         Conversion::Call, "S 8103 - T02 2026-12-31 23:59:50 00:00:40 市话 88886666 0.30 1.35 - E"},
        {"header", "DATE  TIME     EXT   TRK NUMBER               DUR   ACCOUNT    D", "2026-12-14T10:20:00",
         Conversion::Ignored, "header"},
        {"page line", "---------------------------------------- page", "2026-12-14T10:20:00",
         Conversion::Ignored, "page"},
        {"incoming", "14/12 10:18:20 8101  T03 075588886666         00200            I",
         "2026-12-14T10:20:00", Conversion::Ignored, "incoming"},
        {"internal", "14/12 10:18:20 8101  T03 8102                 00200            N",
         "2026-12-14T10:20:00", Conversion::Ignored, "internal"},
        {"unknown direction is not a call",
         "14/12 10:18:20 8101  T03 8102                 00200            X", "2026-12-14T10:20:00",
         Conversion::Ignored, "not a call"},
        {"cut short", "14/12 10:18:20 8101  T03 0755", "2026-12-14T10:20:00", Conversion::Rejected,
         "cut short"},
        {"29 Feb without a year in a common year",
         "29/02 10:18:20 8101  T03 075588886666         00200            O", "2026-03-01T10:20:00",
         Conversion::Rejected, "does not exist in 2026"},
        {"duration not in seconds", "14/12 10:18:20 8101  T03 075588886666         02:00            O",
         "2026-12-14T10:20:00", Conversion::Rejected, "is not a duration"},
        {"no extension", "14/12 10:18:20       T03 075588886666         00200            O",
         "2026-12-14T10:20:00", Conversion::Rejected, "no extension"},
    };
    for (const Case& k : cases)
        check(c, k);
}

TEST(ConvertProfiles, CommaSeparatedWithStartTime)
{
    // Here the record gives the start, so it goes into the line unchanged; subtracting the
    // duration as for fixed-dm would be wrong.
    const RecordConverter c = worked(u"csv-start"_s);
    // Blanks inside a value become underscores because the call line separates its fields by
    // blanks: "Room 8101" would otherwise count as two. The comma in "Smith, J" survives since the
    // quotes keep it from splitting the column. The internal row has direction O like an outgoing
    // call and differs by the 1 in its ninth column, so direction alone does not decide. The call
    // to 110 costs 0.00, with no surcharge added to a free call.
    const Case cases[] = {
        {"outgoing, name with a blank",
         "2026/12/14 10:15:00,00:03:20,4,8101,O,075588886666,075588886666,,0,1000012,0,E8101,Room 8101",
         "2026-12-14T10:20:00", Conversion::Call,
         "S 8101 Room_8101 - 2026-12-14 10:15:00 00:03:20 长途 075588886666 1.20 6.52 - E"},
        {"quoted value with a comma and a blank",
         "2026/12/14 10:18:00,00:00:40,4,8101,O,110,110,A 1,0,1000015,0,E8101,\"Smith, J\"",
         "2026-12-14T10:20:00", Conversion::Call,
         "S 8101 Smith,_J - 2026-12-14 10:18:00 00:00:40 免费 110 0.00 0.00 A_1 E"},
        {"header", "Call Start,Connected Time,Ring Time,Caller,Direction,Called Number,Dialled Number",
         "2026-12-14T10:20:00", Conversion::Ignored, "header"},
        {"internal", "2026/12/14 10:16:00,00:01:00,4,8102,O,8103,8103,,1,1000013,0,E8102,Room 8102",
         "2026-12-14T10:20:00", Conversion::Ignored, "internal"},
        {"incoming", "2026/12/14 10:17:00,00:00:40,4,075512345678,I,8101,,,0,1000014,0,E8101,Room 8101",
         "2026-12-14T10:20:00", Conversion::Ignored, "incoming"},
        {"unanswered", "2026/12/14 10:17:00,00:00:00,9,8101,O,88886666,88886666,,0,1000016,0,E8101,Room 8101",
         "2026-12-14T10:20:00", Conversion::Ignored, "unanswered"},
        {"too few columns", "2026/12/14 10:17:00,00:00:40,4,8101,O", "2026-12-14T10:20:00",
         Conversion::Rejected, "has 5 columns"},
        {"quote not closed", "2026/12/14 10:17:00,00:00:40,4,8101,O,1,1,,0,1,0,E8101,\"Room",
         "2026-12-14T10:20:00", Conversion::Rejected, "not closed"},
        {"date without its time", "2026/12/14,00:00:40,4,8101,O,1,1,,0,1,0,E8101,R", "2026-12-14T10:20:00",
         Conversion::Rejected, "not a date and a time"},
    };
    for (const Case& k : cases)
        check(c, k);
}

TEST(ConvertProfiles, SpaceAlignedWithAmPmTimes)
{
    // These times mark the end of the call again, to the minute, so the start gets its seconds
    // from the duration alone.
    const RecordConverter c = worked(u"am-pm"_s);
    // First row: 11:52PM is 23:52:00, less 14:16 gives 23:37:44, still on 31 December although the
    // record was received the next day. The 14:16 count as 15 started minutes, 18.00 before the
    // surcharge and 21.70 after it. With AM and PM, hour 12 is the special case: 12:04AM is 00:04
    // and 12:05 PM is 12:05, while 13:04AM is no time at all and is rejected. The garbled row
    // checks that bytes which are not valid text end in a plain rejection.
    const Case cases[] = {
        {"two-digit year, PM end time across New Year's Eve",
         "12/31/25 11:52PM   8101 05  075588886666         00:14'16  1234", "2026-01-01T00:10:00",
         Conversion::Call, "S 8101 - 05 2025-12-31 23:37:44 00:14:16 长途 075588886666 1.20 21.70 1234 E"},
        {"12 AM is midnight; * marks a transfer", "01/01/26 *12:04AM  8103 02  88886666             00:00'16",
         "2026-01-01T00:10:00", Conversion::Call,
         "S 8103 - 02 2026-01-01 00:03:44 00:00:16 市话 88886666 0.30 1.35 - E"},
        {"blank before PM, 12 PM is noon", "06/15/26 12:05 PM  8104 01  0085212345678        00:02'00\"",
         "2026-06-15T12:10:00", Conversion::Call,
         "S 8104 - 01 2026-06-15 12:03:00 00:02:00 国际 0085212345678 8.00 19.40 - E"},
        {"header", "  Date     Time    Ext  CO  Dial Number          Duration  Acc code",
         "2026-01-01T00:10:00", Conversion::Ignored, "header"},
        {"rule line", "--------------------------------------------------------------", "2026-01-01T00:10:00",
         Conversion::Ignored, "rule"},
        {"incoming <I>", "01/01/26  1:04 AM  8102 02  <I>0755123456        00:01'43", "2026-01-01T01:10:00",
         Conversion::Ignored, "incoming"},
        {"incoming with blanks", "01/01/26  1:04 AM  8102 02  < incoming >         00:01'43",
         "2026-01-01T01:10:00", Conversion::Ignored, "incoming"},
        {"internal", "01/01/26 12:04AM  8103 02  EXT8101             00:00'16", "2026-01-01T00:10:00",
         Conversion::Ignored, "internal"},
        {"13 AM", "01/01/26 13:04AM  8103 02  88886666             00:00'16", "2026-01-01T00:10:00",
         Conversion::Rejected, "not a time of day"},
        {"30 Feb", "02/30/26 10:04AM  8103 02  88886666             00:00'16", "2026-03-01T00:10:00",
         Conversion::Rejected, "date 02/30/26 does not exist"},
        {"seconds past 59", "01/01/26 10:04AM  8103 02  88886666             00:00'75", "2026-01-01T10:10:00",
         Conversion::Rejected, "is not a duration"},
        {"garbled", "\x01\xff\xfe 12/31/25 ?? 8101", "2026-01-01T00:10:00", Conversion::Rejected,
         "does not match"},
    };
    for (const Case& k : cases)
        check(c, k);
}

TEST(ConvertProfiles, DateOrderDurationFormsDefaultsAndBlanks)
{
    // No tariff here: the profiles keep the switchboard's amounts, which it does not give.
    const QString base = u"layout = pattern\npattern = ^(?<date>\\S+) (?<time>\\S+) (?<extension>\\S+) "
                         u"(?<number>\\S+) (?<duration>\\S+)(?: (?<name>.*))?$\npricing = switchboard\n"_s;
    // The same text must give different days under these two: 03/04/2026 is 3 April for DD/MM and
    // 4 March for MM/DD. Both are valid dates, so a mix-up would raise no error and would show
    // only in the expected line.
    const RecordConverter dm = inlineProfile(base + u"date = DD/MM/YYYY\n"_s);
    const RecordConverter md = inlineProfile(base + u"date = MM/DD/YYYY\n"_s);
    const RecordConverter compact = inlineProfile(base + u"date = YYMMDD\n"_s);
    // Without the duration key, 02:35 means 2 minutes 35 seconds. With hh:mm the same text means 2
    // hours 35 minutes, and the expected line then says 02:35:00.
    const RecordConverter hoursMinutes = inlineProfile(base + u"date = DD/MM/YYYY\nduration = hh:mm\n"_s);
    // Fills fields the pattern does not supply. "front desk" contains a blank and the profile says
    // blank = drop, so it becomes "frontdesk", which shows that a default goes through the same
    // blank handling as a value from the record.
    const RecordConverter defaults = inlineProfile(
        base + u"date = DD/MM/YYYY\ndefault.telzx = T00\ndefault.starttel = X\ndefault.teltotal = 0.50\n"
               u"default.telname = front desk\nblank = drop\n"_s);
    // Unlike with fixed-dm, the dates in these rows carry a year, so the reception time is not
    // needed to supply a missing one.
    const char* when = "2026-05-04T12:00:00";
    // Pairs a case with the profile it runs under, so one table can mix several. The pointers
    // refer to the converters declared above, which must stay in scope as long as the rows are
    // used.
    struct Row {
        const RecordConverter* c;
        Case k;
    };
    // 155 seconds are 2 minutes 35 seconds, so the first rows write one duration in several
    // notations and must agree on 00:02:35. A plain number of seconds may be large but has to stay
    // under a day: 86400 is exactly 24 hours and is refused. In a divided form the smaller parts
    // must stay below 60, hence the rejection of 0:61:00. A line of nothing but blanks is ignored,
    // since it holds no call that could get lost.
    const Row rows[] = {
        {&dm,
         {"DD/MM", "03/04/2026 10:00 8101 8888 155", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 00:02:35 - 8888 - - - E"}},
        {&md,
         {"MM/DD", "03/04/2026 10:00 8101 8888 155", when, Conversion::Call,
          "S 8101 - - 2026-03-04 10:00:00 00:02:35 - 8888 - - - E"}},
        {&compact,
         {"YYMMDD", "260304 10:00 8101 8888 155", when, Conversion::Call,
          "S 8101 - - 2026-03-04 10:00:00 00:02:35 - 8888 - - - E"}},
        {&dm,
         {"00:02'35\"", "03/04/2026 10:00 8101 8888 00:02'35\"", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 00:02:35 - 8888 - - - E"}},
        {&dm,
         {"2'35", "03/04/2026 10:00 8101 8888 2'35", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 00:02:35 - 8888 - - - E"}},
        {&dm,
         {"0:02:35", "03/04/2026 10:00 8101 8888 0:02:35", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 00:02:35 - 8888 - - - E"}},
        {&dm,
         {"02:35 is minutes and seconds", "03/04/2026 10:00 8101 8888 02:35", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 00:02:35 - 8888 - - - E"}},
        {&hoursMinutes,
         {"02:35 as hours and minutes", "03/04/2026 10:00 8101 8888 02:35", when, Conversion::Call,
          "S 8101 - - 2026-04-03 10:00:00 02:35:00 - 8888 - - - E"}},
        {&dm,
         {"24-hour time with seconds", "03/04/2026 22:03:09 8101 8888 5", when, Conversion::Call,
          "S 8101 - - 2026-04-03 22:03:09 00:00:05 - 8888 - - - E"}},
        {&dm,
         {"a name with blanks", "03/04/2026 10:00 8101 8888 5   Zhang  Wei ", when, Conversion::Call,
          "S 8101 Zhang_Wei - 2026-04-03 10:00:00 00:00:05 - 8888 - - - E"}},
        {&defaults,
         {"defaults, blanks dropped", "03/04/2026 10:00 8101 8888 5", when, Conversion::Call,
          "X 8101 frontdesk T00 2026-04-03 10:00:00 00:00:05 - 8888 - 0.50 - E"}},
        {&dm,
         {"a day or longer", "03/04/2026 10:00 8101 8888 86400", when, Conversion::Rejected,
          "a day or longer"}},
        {&dm,
         {"minutes past 59", "03/04/2026 10:00 8101 8888 0:61:00", when, Conversion::Rejected,
          "is not a duration"}},
        {&dm,
         {"not a duration", "03/04/2026 10:00 8101 8888 abc", when, Conversion::Rejected,
          "is not a duration"}},
        {&dm, {"31 April", "31/04/2026 10:00 8101 8888 5", when, Conversion::Rejected, "does not exist"}},
        {&md,
         {"date in the other order", "2026-04-03 10:00 8101 8888 5", when, Conversion::Rejected,
          "not in the form MM/DD/YYYY"}},
        {&dm, {"blank line", "   \r\n", when, Conversion::Ignored, "blank line"}},
        {&dm, {"too long", QByteArray(5000, 'x'), when, Conversion::Rejected, "no switchboard writes"}},
    };
    for (const Row& r : rows)
        check(*r.c, r.k);
}

TEST(ConvertProfiles, OwnFormatIsCheckedAndPassedOn)
{
    // This format takes lines that already have the shape of a call line. It checks them and
    // passes them on, and no tariff is set here, so the amounts must come through as they were
    // written.
    RecordConverter c;
    QString error;
    // Needs no profiles file.
    ASSERT_TRUE(c.load(u"/nonexistent/switchboard.ini"_s, FormatProfile::ownFormatName(), &error))
        << error.toStdString();
    // Tabs and runs of blanks count as one separator and come out as single blanks, and the line
    // end is dropped. A carriage return in the middle is different: it is rejected as a control
    // character instead of being taken for a separator, even though the line would split into 13
    // fields at that place. The amount 1,20 is refused, as the decimal sign has to be a point.
    const Case cases[] = {
        {"a simulator line", "S 8101 张伟 T03 2026-12-14 10:15:00 00:03:20 市话 88886666 0.30 1.20 - E\r\n",
         "2026-12-14T10:20:00", Conversion::Call,
         "S 8101 张伟 T03 2026-12-14 10:15:00 00:03:20 市话 88886666 0.30 1.20 - E"},
        {"tabs and runs of blanks", "S\t8101  A T03 2026-12-14 10:15:00 00:03:20 L 888 0.30 1.20 - E",
         "2026-12-14T10:20:00", Conversion::Call,
         "S 8101 A T03 2026-12-14 10:15:00 00:03:20 L 888 0.30 1.20 - E"},
        {"12 fields", "S 8101 A T03 2026-12-14 10:15:00 00:03:20 L 888 0.30 1.20 E", "2026-12-14T10:20:00",
         Conversion::Rejected, "has 12 fields"},
        {"no such date", "S 8101 A T03 2026-02-30 10:15:00 00:03:20 L 888 0.30 1.20 - E",
         "2026-12-14T10:20:00", Conversion::Rejected, "date 2026-02-30"},
        {"amount with a comma", "S 8101 A T03 2026-12-14 10:15:00 00:03:20 L 888 0.30 1,20 - E",
         "2026-12-14T10:20:00", Conversion::Rejected, "teltotal 1,20"},
        {"a carriage return inside", "S 8101 A T03 2026-12-14 10:15:00 00:03:20 L 888\r0.30 1.20 - E",
         "2026-12-14T10:20:00", Conversion::Rejected, "control characters"},
    };
    for (const Case& k : cases)
        check(c, k);
}

TEST(ConvertProfiles, UnusableProfilesAreRefusedWithTheReason)
{
    // The rows cover errors that would otherwise surface much later, as calls converted wrongly: a
    // misspelt key, a missing required field, a date with no stated form, an ignore rule on a
    // field the layout lacks. The first row also fixes how an error is located, by line, section
    // and key.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"layout = fixed\nfeild.date = 1-5\n", "line 5 ([P] feild.date): unknown key"},
        {"layout = sideways\n", "layout is fixed"},
        {"layout = pattern\npattern = (?<time>[\n", "not a valid regular expression"},
        {"layout = fixed\nfield.time = 1-5\nfield.extension = 6-9\nfield.number = 10-20\n", "named duration"},
        {"layout = fixed\nfield.time = 1-5\nfield.extension = 6-9\nfield.number = 10-20\nfield.duration = "
         "21-25\n"
         "field.date = 26-30\n",
         "say how it is written"},
        {"layout = fixed\nfield.time = 1-5\nfield.extension = 6-9\nfield.number = 10-20\nfield.duration = "
         "21-25\n"
         "ignore.x = direction ~ I\n",
         "field direction, which the layout does not have"},
        {"layout = fixed\nfield.time = 9-5\n", "is empty"},
        {"layout = fixed\ndate = DD/MM/YYY\n", "YY or YYYY"},
        {"layout = fixed\nmap.teldate = date\n", "computed"},
        {"layout = fixed\nignore.x = direction = I\n", "expected `line ~ REGEX`"},
    };
    for (const auto& k : cases) {
        // The profile text serves as the label, since these rows have no description of their own.
        SCOPED_TRACE(k.text);
        FormatProfile p;
        QString error;
        EXPECT_FALSE(p.parse(u"[other]\nlayout = csv\n[P]\n"_s + QString::fromUtf8(k.text), u"p"_s, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(k.reason))) << error.toStdString();
    }
    FormatProfile p;
    QString error;
    // The message lists the sections it did find, in their order in the text, so that whoever
    // mistyped a name can see the right one. It is compared in full because the list is the point
    // of it.
    EXPECT_FALSE(p.parse(u"[one]\nlayout = csv\n[two]\nlayout = csv\n"_s, u"three"_s, &error));
    EXPECT_EQ(error, u"no profile [three] (there are: one, two)"_s);
}

namespace
{
// A small tariff made for the tests, independent of the shipped one. The prefixes 0, 00 and 0085
// lie inside one another and lead to long, intl and long again, so a search that stopped at the
// first or shortest match would give a wrong type. Prefix * catches the numbers that no other
// prefix fits.
const QString testTariff = uR"([type local]
price = 0.30
unit = 180
free = 5
minimum = 0.50

[type long]
price = 1.20
unit = 60

[type intl]
price = 8.00
unit = 6
minimum = 8.00

[type mobile]
price = 0.25
unit = 60

[type free]
price = 0

[prefixes]
0 = long
00 = intl
0085 = long
13 = mobile
110 = free
800 = free
* = local
)"_s;
} // namespace

TEST(ConvertTariff, PricesByLongestPrefixUnitsFreeSecondsMinimumAndSurcharge)
{
    // Both tariffs hold the same prices and prefixes; the second has a [tariff] section in front
    // that adds 10 percent and 0.50 to a charge.
    Tariff plain;
    Tariff surcharged;
    QString error;
    ASSERT_TRUE(plain.parse(testTariff, &error)) << error.toStdString();
    ASSERT_TRUE(surcharged.parse(u"[tariff]\nsurcharge_percent = 10\nsurcharge_fixed = 0.50\n"_s + testTariff,
                                 &error))
        << error.toStdString();
    // A started unit counts in full: 181 s at 180 s a unit are two units, 2 x 0.30 = 0.60, and 125
    // s at 6 s a unit are 21 units, 21 x 8.00 = 168.00. A call no longer than the free seconds
    // costs 0.00, but one second more brings in the minimum: 6 s are one unit of 0.30, raised to
    // 0.50. The number 0-0852P123 is matched without its dash, as 00852, and so finds 0085.
    const struct {
        const char* what;
        const Tariff* tariff;
        const char* number;
        int seconds;
        const char* type;
        const char* total;
    } cases[] = {
        {"local, one started unit", &plain, "88886666", 181, "local", "0.60"},
        {"local, exactly one unit", &plain, "88886666", 180, "local", "0.50"}, // 0.30, raised to the minimum
        {"local within the free seconds", &plain, "88886666", 5, "local", "0.00"},
        {"local just past the free seconds", &plain, "88886666", 6, "local", "0.50"},
        {"long distance, started minutes", &plain, "075588886666", 61, "long", "2.40"},
        {"international, 6-second units", &plain, "0044207946000", 125, "intl", "168.00"},
        {"international, minimum", &plain, "0044207946000", 3, "intl", "8.00"},
        {"longest prefix wins over 00", &plain, "0085212345678", 60, "long", "1.20"},
        {"dashes and pauses do not hide the prefix", &plain, "0-0852P123", 60, "long", "1.20"},
        {"mobile", &plain, "13912345678", 59, "mobile", "0.25"},
        {"emergency number is free", &plain, "110", 300, "free", "0.00"},
        {"toll-free number is free", &plain, "8008101234", 300, "free", "0.00"},
        {"surcharge percent and fixed", &surcharged, "075588886666", 120, "long",
         "3.14"}, // 2.40 + 0.24 + 0.50
        {"surcharge rounds half away from zero", &surcharged, "13912345678", 60, "mobile", "0.78"}, // 0.775
        {"no surcharge on a free call", &surcharged, "110", 60, "free", "0.00"},
        {"no surcharge within the free seconds", &surcharged, "88886666", 4, "local", "0.00"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        QString why;
        const auto charge = k.tariff->charge(QString::fromLatin1(k.number), k.seconds, &why);
        // Has to stop the test, because the next lines read through the optional, and an empty one
        // must not be dereferenced.
        ASSERT_TRUE(charge.has_value()) << why.toStdString();
        EXPECT_EQ(charge->type.toStdString(), k.type);
        // Comparing text with two decimals checks the rounding as well: 0.25 plus 10 percent plus
        // 0.50 is 0.775 and has to be shown as 0.78.
        EXPECT_EQ(charge->total.toString(2).toStdString(), k.total);
    }
    // Without the prefix * a number may fit nothing. The result is then empty and the reason names
    // the number, instead of a charge of zero that would look like a free call.
    Tariff noCatchAll;
    ASSERT_TRUE(noCatchAll.parse(u"[type long]\nprice = 1\n[prefixes]\n0 = long\n"_s, &error));
    QString why;
    EXPECT_FALSE(noCatchAll.charge(u"88886666"_s, 60, &why));
    EXPECT_TRUE(why.contains(u"no prefix for the number 88886666"_s)) << why.toStdString();
}

TEST(ConvertTariff, UnusableTariffsAreRefusedWithTheLine)
{
    // A type name goes into the call line as one field, so a blank in it would add a field; hence
    // the refusal of "long distance". A prefix given twice is an error even when both lines agree,
    // and so is a prefix that leads to a type the text does not define. A unit of 0 is refused as
    // well, as a duration cannot be divided into units of no length.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[type long distance]\nprice = 1\n[prefixes]\n0 = long\n", "without blanks"},
        {"[type long]\nprice = 1,20\n", "line 2 ([type long] price): \"1,20\" is not an amount"},
        {"[type long]\nprice = -1\n", "is not an amount"},
        {"[type long]\nunit = 0\n", "is not a number of seconds"},
        {"[type long]\nprice = 1\n[prefixes]\n0 = short\n", "names the type short"},
        {"[type long]\nprice = 1\n[prefixes]\n0 = long\n0 = long\n", "given twice"},
        {"[type long]\nprice = 1\n[prefixes]\n0x = long\n", "a prefix is digits"},
        {"[type long]\nprice = 1\n", "no [prefixes]"},
        {"[rates]\n0 = 1\n", "unknown section"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        Tariff t;
        QString error;
        EXPECT_FALSE(t.parse(QString::fromUtf8(k.text), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(k.reason))) << error.toStdString();
    }
}

TEST(ConvertTariff, ProfileSaysWhoseAmountsCount)
{
    Tariff tariff;
    QString error;
    ASSERT_TRUE(tariff.parse(testTariff, &error)) << error.toStdString();
    // The record has columns for the switchboard's own total and type, so each row can show
    // whether these or the tariff's end up in the line.
    const QString base = u"layout = delimited\nfield.datetime = 1\nfield.duration = 2\nfield.extension = 3\n"
                         u"field.number = 4\nfield.total = 5\nfield.type = 6\ndate = YYYY-MM-DD\n"_s;
    // The tariff would charge 61 s as two started minutes, 2.40, while the switchboard says 9.50,
    // so the total shows which one won. "switchboard" keeps 9.50 and leaves an absent total as
    // "-", though it still takes the type from the tariff when the record has none. "tariff"
    // replaces both total and type. "missing" asks the tariff just where the record gives no
    // total. With no tariff set, "tariff" falls back on the record's amount. Leading zeros and
    // currency marks are removed from that amount: 00009.50RMB becomes 9.50.
    const struct {
        const char* pricing;
        bool withTariff;
        const char* record;
        const char* expected;
    } cases[] = {
        {"switchboard", true, "2026-05-04 10:00:00,61,8101,0755123,00009.50RMB,LD",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 LD 0755123 - 9.50 - E"},
        {"tariff", true, "2026-05-04 10:00:00,61,8101,0755123,9.50,LD",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 long 0755123 1.20 2.40 - E"},
        {"missing", true, "2026-05-04 10:00:00,61,8101,0755123,9.50,LD",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 LD 0755123 - 9.50 - E"},
        {"missing", true, "2026-05-04 10:00:00,61,8101,0755123,,",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 long 0755123 1.20 2.40 - E"},
        {"switchboard", true, "2026-05-04 10:00:00,61,8101,0755123,,",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 long 0755123 - - - E"},
        {"tariff", false, "2026-05-04 10:00:00,61,8101,0755123,¥3.00,",
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 - 0755123 - 3.00 - E"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.pricing) + " " + k.record);
        RecordConverter c = inlineProfile(base + u"pricing = "_s + QString::fromLatin1(k.pricing) + u"\n"_s);
        if (k.withTariff)
            c.setTariff(tariff);
        const Conversion out = c.convert(QByteArray(k.record), at("2026-05-04T12:00:00"));
        EXPECT_EQ(out.kind, Conversion::Call) << out.reason.toStdString();
        EXPECT_EQ(out.line.toStdString(), std::string(k.expected));
    }
    RecordConverter c = inlineProfile(base + u"pricing = switchboard\n"_s);
    // The second is in range as read but not once written with two decimals.
    for (const char* total : {"9.5.0", "644444444444444444444444444444444444"}) {
        // The reason must quote the amount as the switchboard sent it, so the reader can find it
        // in the raw log.
        const Conversion out = c.convert(QByteArray("2026-05-04 10:00:00,61,8101,0755123,") + total + ",LD",
                                         at("2026-05-04T12:00:00"));
        EXPECT_EQ(out.kind, Conversion::Rejected) << out.line.toStdString();
        EXPECT_TRUE(out.reason.contains(u"total \""_s + QLatin1StringView(total) + u"\" is not an amount"_s))
            << out.reason.toStdString();
    }
}

TEST(ConvertTariff, ChargeBeyondWhatTheLineCarriesIsRejected)
{
    // Two started units of a price near the decimal range: the total, written with its
    // decimals, is a number the call line's reader refuses.
    Tariff huge;
    QString error;
    ASSERT_TRUE(huge.parse(u"[type long]\nprice = 10000000000000000000000000000000000\nunit = 60\n"
                           u"[prefixes]\n* = long\n"_s,
                           &error))
        << error.toStdString();
    // No total field is named, so the tariff is the single source of an amount here and nothing
    // can take the place of the oversized charge.
    RecordConverter c = inlineProfile(u"layout = delimited\nfield.datetime = 1\nfield.duration = 2\n"
                                      u"field.extension = 3\nfield.number = 4\ndate = YYYY-MM-DD\n"
                                      u"pricing = tariff\n"_s);
    c.setTariff(huge);
    // The tariff loads and multiplies without complaint; what stops the call is that the converter
    // reads its finished line back before giving it out. The reason must begin with that wording,
    // which tells this check from the ordinary ones on the record's own fields.
    const Conversion out = c.convert("2026-05-04 10:00:00,61,8101,0755123", at("2026-05-04T12:00:00"));
    EXPECT_EQ(out.kind, Conversion::Rejected) << out.line.toStdString();
    EXPECT_TRUE(out.reason.startsWith(u"the converted line would not read back: "_s))
        << out.reason.toStdString();
    EXPECT_TRUE(out.line.isEmpty());
}

namespace
{
// What a finished run of the program left behind. The two streams are kept apart because converted
// calls go to one and messages to the other, and the output must be fit to feed to another run.
struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end with the given bytes as standard input. With an empty dir it
// inherits the tests' own working folder, so a run that is meant to find, or not to find, files
// beside it has to pass one.
Finished runBinary(const QStringList& args, const QByteArray& input = {}, const QString& dir = {})
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(binary(), args);
    EXPECT_TRUE(p.waitForStarted(10000)) << binary().toStdString();
    p.write(input);
    // Tells the program that its input is complete. Without this, a run that reads to the end of
    // its input would wait for more until the time limit below.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    // Qt defines the exit code only for a process that ended normally, so a crash must be reported
    // here and not be mistaken for a code.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}
} // namespace

TEST(ConvertCommand, RawLogWithHeadersAndMixedCalls)
{
    // The log mixes a header, a rule line, an incoming and an internal call, two bad records and
    // four good calls. The last line has no line end and must still be converted.
    const QByteArray log = "  Date     Time    Ext  CO  Dial Number          Duration  Acc code\r\n"
                           "--------------------------------------------------------------\r\n"
                           "12/31/25 11:52PM   8101 05  075588886666         00:14'16  1234\r\n"
                           "12/31/25 11:53PM   8102 02  <I>0755123456        00:01'43\r\n"
                           "12/31/25 11:55PM   8103 01  EXT8101              00:00'20\r\n"
                           "01/01/26 12:04AM   8103 02  88886666             00:00'16\r\n"
                           "01/01/26 12:0\r\n"
                           "02/30/26 10:04AM   8103 02  88886666             00:00'16\r\n"
                           "01/01/26 12:09AM   8104 02  110                  00:03'00\r\n"
                           "01/01/26 12:10AM   8105 02  0044207946000        00:00'30"; // no line end
    const QStringList args{u"convert"_s,
                           u"--format"_s,
                           u"am-pm"_s,
                           u"--profiles"_s,
                           distFile(u"switchboard.ini"_s),
                           u"--tariff"_s,
                           distFile(u"tariff.ini"_s),
                           u"--at"_s,
                           u"2026-01-01T00:15:00"_s};
    const Finished r = runBinary(args, log);
    // 65 says that at least one record was rejected. The good calls are written all the same, as
    // the checks below show, so one bad line does not hold up the rest of a log.
    EXPECT_EQ(r.exitCode, 65) << r.err.toStdString();
    const QList<QByteArray> calls = r.out.split('\n');
    ASSERT_EQ(calls.size(), 5)
        << r.out.toStdString(); // four calls and the empty piece after the last line end
    EXPECT_EQ(calls[0].toStdString(),
              "S 8101 - 05 2025-12-31 23:37:44 00:14:16 长途 075588886666 1.20 21.70 1234 E");
    EXPECT_EQ(calls[1].toStdString(), "S 8103 - 02 2026-01-01 00:03:44 00:00:16 市话 88886666 0.30 1.35 - E");
    EXPECT_EQ(calls[2].toStdString(), "S 8104 - 02 2026-01-01 00:06:00 00:03:00 免费 110 0.00 0.00 - E");
    EXPECT_EQ(calls[3].toStdString(),
              "S 8105 - 02 2026-01-01 00:09:30 00:00:30 国际 0044207946000 8.00 10.20 - E");
    for (int i = 0; i < 4; ++i)
        expectImportable(calls[i]);
    // The numbers count lines of the input, with header and ignored lines included, so they can be
    // looked up in the log directly: the cut-off record is its seventh line.
    EXPECT_TRUE(r.err.contains("line 7: rejected: the line does not match the profile's pattern"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("line 8: rejected: date 02/30/26 does not exist")) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("10 lines: 4 calls, 4 ignored (1 header, 1 incoming, 1 internal, 1 rule), 2 rejected"))
        << r.err.toStdString();

    // The same log without its bad lines converts cleanly; the own format passes the calls on.
    QByteArray clean;
    // Splitting at the line feed leaves the carriage return on each piece. The first comparison
    // needs it: "01/01/26 12:0" alone would also match the good records at 12:04AM and 12:09AM and
    // drop them.
    for (const QByteArray& line : log.split('\n'))
        if (!line.startsWith("01/01/26 12:0\r") && !line.startsWith("02/30"))
            clean += line + '\n';
    // Ignored lines do not count against the run: the header, the rule and the two calls that are
    // not outgoing are still in this input, and the exit code is 0.
    EXPECT_EQ(runBinary(args, clean).exitCode, 0);
    const Finished own =
        runBinary({u"convert"_s, u"--format"_s, u"hotel-tel"_s, u"--profiles"_s, u"/nonexistent"_s}, r.out);
    EXPECT_EQ(own.exitCode, 0) << own.err.toStdString();
    EXPECT_EQ(own.out, r.out);
}

TEST(ConvertCommand, UsageAndProfileErrors)
{
    // Leaving out the format is a mistake in the command line and gives 64. A format that is named
    // but does not exist, as below, gives 1. Scripts can tell the two apart.
    EXPECT_EQ(runBinary({u"convert"_s}).exitCode, 64);
    const Finished missing =
        runBinary({u"convert"_s, u"--format"_s, u"nope"_s, u"--profiles"_s, distFile(u"switchboard.ini"_s)});
    EXPECT_EQ(missing.exitCode, 1);
    // The list also offers hotel-tel, the format that loads without a profiles file.
    EXPECT_TRUE(missing.err.contains("no profile [nope] (there are: fixed-dm, csv-start, am-pm, hotel-tel)"))
        << missing.err.toStdString();
}

// A profile that prices with the tariff lets no call out without an amount: without a usable
// tariff the command does not start, and a call the tariff cannot price is rejected with its
// line number. A profile that keeps the switchboard's amounts needs no tariff.
TEST(ConvertCommand, TariffPricingNeedsATariffThatPricesEveryCall)
{
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, which also writes out its buffer, so the text
    // is on disk before a program is started on it. A failed ASSERT in here leaves just the
    // lambda, not the test.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    const QByteArray keys =
        "layout = delimited\nfield.datetime = 1\nfield.duration = 2\nfield.extension = 3\n"
        "field.number = 4\nfield.total = 5\ndate = YYYY-MM-DD\n";
    // Three profiles that differ in nothing but their pricing, so a difference between the runs
    // below can come from that key alone.
    write(u"switchboard.ini"_s, "[own]\n" + keys + "pricing = switchboard\n[tariff]\n" + keys +
                                    "pricing = tariff\n[missing]\n" + keys + "pricing = missing\n");
    write(u"long.ini"_s, "[type long]\nprice = 1.20\n[prefixes]\n0 = long\n");
    const QByteArray withTotal = "2026-05-04 10:00:00,61,8101,0755123,9.50\n";
    const QByteArray withoutTotal = "2026-05-04 10:05:00,61,8102,88886666,\n";
    // The first record carries a total and a number that starts with 0; the second has neither, so
    // long.ini cannot price it. The exit code separates three outcomes: 1 when the command does
    // not start, with no output; 65 when it ran and rejected a call; 0 when each call got through.
    // In the last row the shipped tariff gives 2 x 1.20 = 2.40, which with the surcharge comes to
    // 3.76 in place of the switchboard's 9.50.
    const struct {
        const char* profile;
        QString tariff; // empty: none given, and the working folder holds no database
        QByteArray records;
        int exitCode;
        const char* calls;
        QList<const char*> messages;
    } cases[] = {
        {"tariff", {}, withTotal, 1, "", {"(pricing = tariff)", "hotel-tel tariff load FILE"}},
        // The switchboard's own totals need no tariff; a call it leaves unpriced is rejected.
        {"missing",
         {},
         withTotal + withoutTotal,
         65,
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 - 0755123 - 9.50 - E\n",
         {"line 2: rejected: the call has no amount"}},
        {"own", {}, withTotal, 0, "S 8101 - - 2026-05-04 10:00:00 00:01:01 - 0755123 - 9.50 - E\n", {}},
        {"tariff",
         u"long.ini"_s,
         withTotal + withoutTotal,
         65,
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 long 0755123 1.20 2.40 - E\n",
         {"line 2: rejected: the tariff has no prefix for the number 88886666", "1 rejected"}},
        {"missing",
         u"long.ini"_s,
         withTotal + withoutTotal,
         65,
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 long 0755123 - 9.50 - E\n",
         {"line 2: rejected: the tariff has no prefix for the number 88886666"}},
        {"tariff",
         distFile(u"tariff.ini"_s),
         withTotal + withoutTotal,
         0,
         "S 8101 - - 2026-05-04 10:00:00 00:01:01 长途 0755123 1.20 3.76 - E\n"
         "S 8102 - - 2026-05-04 10:05:00 00:01:01 市话 88886666 0.30 1.35 - E\n",
         {"0 rejected"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.profile) + " with " + k.tariff.toStdString());
        QStringList args{u"convert"_s, u"--format"_s, QString::fromLatin1(k.profile)};
        if (!k.tariff.isEmpty())
            args << u"--tariff"_s << k.tariff;
        // Neither a profiles file nor a database is named in the arguments: the program has to
        // find switchboard.ini in this working folder, and long.ini is given relative to it.
        const Finished r = runBinary(args, k.records, dir.path());
        EXPECT_EQ(r.exitCode, k.exitCode) << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), k.calls);
        for (const char* message : k.messages)
            EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"hotel.db"_s)))
        << "looking for a tariff creates no database";

    // Given no tariff at all, the converter itself rejects what it cannot price.
    RecordConverter missing;
    QString error;
    ASSERT_TRUE(missing.load(dir.filePath(u"switchboard.ini"_s), u"missing"_s, &error))
        << error.toStdString();
    // Calls the converter directly, without the start-up checks of the command, so the rule that
    // an unpriced call is rejected is shown to hold for other users of the converter too.
    const Conversion out = missing.convert(withoutTotal, at("2026-05-04T12:00:00"));
    EXPECT_EQ(out.kind, Conversion::Rejected) << out.line.toStdString();
    EXPECT_TRUE(out.reason.contains(u"the call has no amount"_s)) << out.reason.toStdString();
}

// A named fixture of its own lets this suite be instantiated at the end without touching other
// tests built on DbTest, which supplies the database used as db.
class ConvertStoredTariff : public DbTest
{
};

// The steps build on one another: nothing stored, then stored through the table class, then
// replaced through the command, then a failed load that must change nothing. The conversion is run
// before and after with the same arguments and the same record, so what differs comes from the
// stored tariff.
TEST_P(ConvertStoredTariff, LoadedOnceSeenByEveryConverter)
{
    QFile file(distFile(u"tariff.ini"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());

    TariffTable::Stored none;
    EXPECT_EQ(TariffTable::read(db->connection(), TariffTable::defaultName(), none), Connection::NotFound);
    // The record has no year, so --at has to supply one; otherwise the expected date would depend
    // on the day the test runs. No --tariff is given, which leaves the database as the place to
    // look for prices.
    const QStringList convertFixed{
        u"convert"_s, u"--format"_s, u"fixed-dm"_s, u"--profiles"_s,         distFile(u"switchboard.ini"_s),
        u"--db"_s,    db->url(),     u"--at"_s,     u"2026-12-14T10:20:00"_s};
    const QByteArray fixedRecord = "14/12 10:18:20 8101  T03 075588886666         00200 1234       O\n";
    const Finished unpriced = runBinary(convertFixed, fixedRecord);
    EXPECT_EQ(unpriced.exitCode, 1) << "nothing stored yet";
    EXPECT_TRUE(unpriced.out.isEmpty()) << unpriced.out.toStdString();
    EXPECT_TRUE(unpriced.err.contains("no tariff is stored in")) << unpriced.err.toStdString();
    // Stored twice: the second replaces the first.
    for (const QString& body : {u"[type x]\nprice = 1\n[prefixes]\n* = x\n"_s, text}) {
        ASSERT_EQ(
            TariffTable::save(db->connection(), TariffTable::defaultName(), {body, u"/etc/t.ini"_s, {}}),
            Connection::Ok)
            << db->connection().errorText().toStdString();
        // The programs started below open their own connection and would not see a row that was
        // saved but not committed.
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
    }
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM tel_tariff"_s), 1);

    Tariff stored;
    QString error;
    ASSERT_EQ(TariffCommand::readStored(db->url(), &stored, &error), TariffCommand::Found::Yes)
        << error.toStdString();
    // The text must come back unchanged, character for character, so that what is shown or edited
    // later is the file that was loaded and not a rewritten form of it.
    EXPECT_EQ(stored.text(), text);
    const auto charge = stored.charge(u"075588886666"_s, 200, &error);
    ASSERT_TRUE(charge.has_value());
    EXPECT_EQ(charge->total.toString(2), u"6.52"_s);

    // The commands, as IT runs them: load a changed file, show it, convert with it.
    QTemporaryDir dir;
    const QString changed = dir.filePath(u"tariff.ini"_s);
    QFile out(changed);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Depends on the shipped file spelling this key exactly so. If it did not, replace would
    // change nothing and the checks for 2.00 further down would fail.
    out.write(QString(text).replace(u"surcharge_fixed = 1.00"_s, u"surcharge_fixed = 2.00"_s).toUtf8());
    // Closing writes out the buffered text; the load command that follows runs in another process
    // and would otherwise read an empty or partial file.
    out.close();
    const Finished load = runBinary({u"tariff"_s, u"load"_s, changed, u"--db"_s, db->url()});
    EXPECT_EQ(load.exitCode, 0) << load.err.toStdString();
    EXPECT_TRUE(load.out.contains("(4 types, 9 prefixes)")) << load.out.toStdString();
    const Finished show = runBinary({u"tariff"_s, u"show"_s, u"--db"_s, db->url()});
    EXPECT_EQ(show.exitCode, 0) << show.err.toStdString();
    EXPECT_TRUE(show.out.contains("surcharge_fixed = 2.00")) << show.out.toStdString();
    const Finished conv = runBinary(convertFixed, fixedRecord);
    EXPECT_EQ(conv.exitCode, 0) << conv.err.toStdString();
    // One more than the 6.52 the same call cost before, because the fixed surcharge went from 1.00
    // to 2.00. The new price therefore reached a separate process through the database.
    EXPECT_EQ(conv.out.toStdString(),
              "S 8101 - T03 2026-12-14 10:15:00 00:03:20 长途 075588886666 1.20 7.52 1234 E\n");

    // A profiles file is a well-formed ini file but no tariff, a likely mix-up as the two lie side
    // by side. It must be refused before it replaces the stored text.
    const Finished bad =
        runBinary({u"tariff"_s, u"load"_s, distFile(u"switchboard.ini"_s), u"--db"_s, db->url()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("unknown section")) << bad.err.toStdString();
    EXPECT_TRUE(TariffCommand::readStored(db->url(), &stored, &error) == TariffCommand::Found::Yes);
    EXPECT_TRUE(
        stored.text().contains(u"surcharge_fixed = 2.00"_s)); // the bad file left the stored one alone
}

// A TEST_P does not run until its suite is instantiated, so without this line the stored tariff
// would go untested.
HOTELTEL_INSTANTIATE_DB(ConvertStoredTariff);
