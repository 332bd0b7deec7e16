#include "database/HotelDb.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"
#include "import/CallLine.h"
#include "import/CallRecordReader.h"
#include "support/TestDb.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <ostream>

using namespace Qt::StringLiterals;

namespace
{

// Keeps each notice instead of displaying it, so that a test can check how many came, with which
// title and text. The list grows until a test clears it.
struct RecordingNotice : Notice {
    struct Shown {
        QString title;
        QString text;
    };
    void show(const QString& title, const QString& text) override { shown.append({title, text}); }
    QList<Shown> shown;
};

// Lines in the form the grids show them, so that most expected rows are the line itself.
const QString A = u"S 8001 A 021 2026-12-14 10:20:30 10:25:00 L 001 0.5 3 m E"_s;
const QString B = u"S 8002 B 021 2026-12-14 10:21:00 10:22:00 L 002 0.5 1 m E"_s;
const QString C = u"S 8003 C 021 2026-12-15 09:00:00 09:01:30 L 003 0.8 2.4 m E"_s;
// Differs from A by one second in the end time, and the next one by 0.01 in the total. Both share
// A's extension, date and start time, so a duplicate check on those alone would lose them.
const QString A_otherEnd = u"S 8001 A 021 2026-12-14 10:20:30 10:25:01 L 001 0.5 3 m E"_s;
const QString A_otherTotal = u"S 8001 A 021 2026-12-14 10:20:30 10:25:00 L 001 0.5 3.01 m E"_s;

// Puts `end` after every line, the last included, so no line counts as still being written. A test
// that wants an unfinished line appends its bytes without an end.
QByteArray lines(const QStringList& calls, const char* end = "\n")
{
    QByteArray bytes;
    for (const QString& c : calls)
        bytes += c.toUtf8() + end;
    return bytes;
}

// `content` followed by a one-piece filler line, `size` bytes in all.
QByteArray ofSize(const QByteArray& content, qsizetype size)
{
    // Needs `size` to be larger than `content`. With A (57 characters and its line end, 58 bytes)
    // and a size of 32766, the filler is 32707 times x and a line end. Being one piece, it is no
    // call and adds no row.
    return content + QByteArray(size - content.size() - 1, 'x') + '\n';
}

QByteArray gb18030(const QString& text)
{
    // Qt's list of encodings has no value for GB18030, so the encoder is opened by name; this
    // works only with a Qt that has the codec, for example through ICU.
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// One rewrite of the file and the read that follows. The defaults describe a read that succeeds,
// shows no notice and is not saved.
struct Read {
    QByteArray file;
    QStringList added; // rows this read appends to both grids, in order
    // Saves and commits the history grid after the read. Left false, the calls are in the grids
    // only, which is how a case checks that a later read still recognises them.
    bool saveAfter = false;
    int rc = 1;
    QString warning = {}; // what the one "警告" notice says besides the file name
    // A file of this many bytes or more is refused: with the default, 32766 bytes are read and
    // 32767 are not. Zero lifts the limit.
    qint64 maxSize = CallRecordReader::DefaultMaxSize;
    // Decides the fate of a last line without a line end: the same bytes give only A when just
    // written, and B as well once the file is an hour old.
    bool quiet = false; // the file was last written an hour ago, not just now
};

struct ReaderCase {
    const char* name;
    QList<Read> reads;
};

const QString Zhang = u"S 8004 张三 021 2026-12-14 10:20:30 10:25:00 长途 001 0.5 3 备注 E"_s;
const QString Li = u"S 8005 李四 021 2026-12-14 10:20:30 10:25:00 市话 001 0.5 3 备注 E"_s;
// The first line is GB18030 and the second UTF-8, so the encoding has to be found line by line;
// decoding the whole file one way would garble one of the names.
const QByteArray MixedEncodings = gb18030(Zhang + u'\n') + lines({Li});
// 30 February and 25:61:61 do not exist, 1e309 is beyond the range of a double, and 12,50 has a
// comma. These four become null while the end time 10:25:00 is kept. The second read must then
// match nulls with nulls, or the call would be imported again.
const QByteArray Malformed = lines({u"S 8006 M 021 2026-02-30 25:61:61 10:25:00 L 001 1e309 12,50 m E"_s});
// Here the date and start time convert and only the end time and amounts become null, so the
// duplicate check meets nulls beside good values.
const QByteArray MalformedAmounts = lines({u"S 8010 M 021 2026-12-14 10:20:30 2561 L 001 1e309 12,50 m E"_s});
// The grids must show the converted values, for example 102500 as 10:25:00, -0 as 0 and +1.50 as
// 1.5. Reading the same file again after saving must add nothing, so the check has to compare
// converted values and not the text of the file.
const QByteArray OtherForms =
    lines({u"S 8007 D1 021 2026/12/14 10:20 102500 L 001 -0 +1.50 m E"_s,
           u"S 8008 D2 021 2026.12.14 10:20:30.123456 10:25:00 L 001 .5 0012.50 m E"_s,
           u"S 8009 D3 021 20261214 10:20:30 10:25:00 L 001 -0.0001 12345678901.2345 m E"_s});

// Pieces that mean something in statement texts and in PostgreSQL's array literals.
const QString Quoted = u"S 8011 \"a,b\" {x} 2026-12-14 10:20:30 10:25:00 NULL \\y' 0.5 3 a\"b\\c} E"_s;

// The inner rows are filled by position in the order of Read's members, so a new member belongs at
// the end of Read; put anywhere else, it shifts the values of the longer rows.
const ReaderCase readerCases[] = {
    {"quotes, backslashes, braces, commas and the word NULL are a call's own text",
     {{lines({Quoted, A}), {Quoted, A}, true}, {lines({Quoted, A}), {}}}},
    {"a file of 32766 bytes is read", {{ofSize(lines({A}), 32766), {A}}}},
    {"a file of 32767 bytes is not read", {{ofSize(lines({A}), 32767), {}, false, -1, u"32767"_s}}},
    {"the notice gives the size of a larger file", {{ofSize(lines({A}), 40000), {}, false, -1, u"40000"_s}}},
    {"no size limit", {{ofSize(lines({A}), 40000), {A}, false, 1, {}, 0}}},
    {"empty file", {{QByteArray(), {}}}},
    {"lines of 12 and 14 pieces are skipped, their neighbours read",
     {{lines({A, u"S 8009 X 021 2026-12-14 10:20:30 10:25:00 L 001 0.5 3 m"_s,
              u"  S\t8002  B \t021 2026-12-14 10:21:00 10:22:00 L 002 0.5 1 m E  "_s, u""_s, C + u" extra"_s,
              C},
             "\r\n"),
       {A, B, C}}}},
    {"a saved call is skipped, one with another end time or total is added",
     {{lines({A}), {A}, true}, {lines({A, A_otherEnd, A_otherTotal}), {A_otherEnd, A_otherTotal}}}},
    {"identical lines of one file are one call: a resent record is stored once",
     {{lines({A, A, B}), {A, B}, true}, {lines({A, A, B}), {}}}},
    {"an unchanged file read again after saving adds nothing, a grown one its new line",
     {{lines({A, B}), {A, B}, true}, {lines({A, B}), {}, true}, {lines({A, B, C}), {C}}}},
    {"calls of an earlier read not yet saved count as stored",
     {{lines({A, A}), {A}}, {lines({A, A, A, B}), {B}}}},
    {"CR, LF and CRLF each end a line",
     {{A.toUtf8() + '\r' + B.toUtf8() + '\n' + C.toUtf8() + "\r\n", {A, B, C}}}},
    {"a file whose lines end in CR alone loses no call, first read or later",
     {{lines({A, B}, "\r"), {A, B}, true}, {lines({A, B, C}, "\r"), {C}}}},
    {"GB18030 and UTF-8 lines keep their Chinese names",
     {{MixedEncodings, {Zhang, Li}, true}, {MixedEncodings, {}}}},
    {"a malformed date, time and amounts are stored as null and not imported again",
     {{Malformed, {u"S 8006 M 021 NULL NULL 10:25:00 L 001 NULL NULL m E"_s}, true}, {Malformed, {}}}},
    {"a good date and time with malformed amounts and end time: stored once",
     {{MalformedAmounts, {u"S 8010 M 021 2026-12-14 10:20:30 NULL L 001 NULL NULL m E"_s}, true},
      {MalformedAmounts, {}}}},
    {"every accepted date, time and amount form is converted",
     {{OtherForms,
       {u"S 8007 D1 021 2026-12-14 10:20:00 10:25:00 L 001 0 1.5 m E"_s,
        u"S 8008 D2 021 2026-12-14 10:20:30.123456 10:25:00 L 001 0.5 12.5 m E"_s,
        u"S 8009 D3 021 2026-12-14 10:20:30 10:25:00 L 001 -0.0001 12345678901.2345 m E"_s},
       true},
      {OtherForms, {}}}},
    {"an unfinished last line waits until the file is quiet",
     {{lines({A}) + B.toUtf8(), {A}}, {lines({A}) + B.toUtf8(), {B}, false, 1, {}, 32767, true}}},
};

QString rowText(const DataStore& grid, long row)
{
    QStringList cells;
    // Columns count from 0, while the grid's rows count from 1.
    for (int c = 0; c < grid.definition().columns.size(); ++c) {
        const Value v = grid.getItem(row, c);
        cells << (v.isNull() ? u"NULL"_s : v.display());
    }
    return cells.join(u' ');
}

// The rows from `first` to the last. When `first` is past the end the list is empty, which is what
// a read that added nothing must give.
QStringList rowsFrom(const DataStore& grid, long first)
{
    QStringList rows;
    for (long r = first; r <= grid.rowCount(); ++r)
        rows << rowText(grid, r);
    return rows;
}

class CallRecordReaderTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        path = dir.filePath(u"tel.txt"_s);
    }

    void write(const QByteArray& bytes, bool quiet)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
        ASSERT_TRUE(f.flush()); // a later flush would make the file new again
        if (quiet) {
            // Qt sets a file's time only while the file is open, so this comes before close().
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
        }
        f.close();
    }

    int storedCalls() { return db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s); }

    QTemporaryDir dir;
    QString path;
};

TEST_P(CallRecordReaderTest, ReadsNewCallsOnly)
{
    Connection& connection = db->connection();
    for (const ReaderCase& c : readerCases) {
        SCOPED_TRACE(c.name);
        db->exec(u"DELETE FROM h_frt_tel"_s);
        SheetState state;
        HotelDb hotel(connection);
        RecordingNotice notice;
        CallRecordReader reader(state, hotel, notice);
        state.callHistory.setTransObject(&connection);
        state.setText(SheetState::Field::FileName, path);
        QSet<QString> tags;
        for (int i = 0; i < c.reads.size(); ++i) {
            const Read& r = c.reads[i];
            SCOPED_TRACE("read " + std::to_string(i + 1));
            write(r.file, r.quiet);
            reader.setMaxSize(r.maxSize);
            notice.shown.clear();
            const long before = state.liveCalls.rowCount();
            ASSERT_EQ(state.callHistory.rowCount(), before);
            const int stored = storedCalls();

            EXPECT_EQ(reader.readCallFile(), r.rc);

            EXPECT_EQ(rowsFrom(state.liveCalls, before + 1), r.added);
            EXPECT_EQ(rowsFrom(state.callHistory, before + 1), r.added);
            // Each new call's tag names it in both grids and in the ledger: a random UUID
            // of its own, never one another call of the file has.
            for (long row = before + 1; row <= state.liveCalls.rowCount(); ++row) {
                const QString tag = state.liveCalls.rowTag(row);
                EXPECT_EQ(QUuid(tag).version(), QUuid::Random) << tag.toStdString();
                EXPECT_EQ(QUuid(tag).variant(), QUuid::DCE) << tag.toStdString();
                EXPECT_EQ(state.callHistory.rowTag(row), tag);
                tags.insert(tag);
            }
            EXPECT_EQ(tags.size(), state.liveCalls.rowCount());
            EXPECT_EQ(storedCalls(), stored) << "the reader saved calls";
            if (r.warning.isEmpty()) {
                EXPECT_TRUE(notice.shown.isEmpty()) << notice.shown.value(0).text.toStdString();
            } else {
                ASSERT_EQ(notice.shown.size(), 1);
                EXPECT_EQ(notice.shown[0].title, u"警告"_s);
                EXPECT_TRUE(notice.shown[0].text.contains(path)) << notice.shown[0].text.toStdString();
                EXPECT_TRUE(notice.shown[0].text.contains(r.warning)) << notice.shown[0].text.toStdString();
            }
            if (r.saveAfter) {
                ASSERT_EQ(state.callHistory.update(), 1) << state.callHistory.lastError().toStdString();
                ASSERT_EQ(connection.commit(), Connection::Ok) << connection.errorText().toStdString();
                EXPECT_EQ(storedCalls(), state.callHistory.rowCount());
            }
        }
        (void)connection.rollback(); // only read
    }
}

// Hand-entered or older rows may carry blanks the switchboard's lines do not.
TEST_P(CallRecordReaderTest, DuplicateCheckComparesTextsTrimmed)
{
    db->exec(u"INSERT INTO h_frt_tel VALUES (' S ', '  8001 ', ' A  ', '021 ', '2026-12-14', '10:20:30',"
             " '10:25:00', ' L', '001  ', 0.5, 3, ' m ', 'E ')"_s);
    write(lines({A, B}), false);
    SheetState state;
    HotelDb hotel(db->connection());
    RecordingNotice notice;
    CallRecordReader reader(state, hotel, notice);
    state.setText(SheetState::Field::FileName, path);

    EXPECT_EQ(reader.readCallFile(), 1);

    EXPECT_EQ(rowsFrom(state.liveCalls, 1), QStringList{B});
    EXPECT_TRUE(notice.shown.isEmpty());
}

// A switchboard that writes minutes only gives many calls one date and time: the check
// tells them apart by extension, whichever index answers it, also when the time index is
// dropped under a running reader.
TEST_P(CallRecordReaderTest, CallsOfOneMinuteAreToldApartWithOrWithoutTheTimeIndex)
{
    const QString P1 = u"S 8001 A 021 2026-12-14 10:20:00 10:21:00 L 001 0.5 1 m E"_s;
    const QString P2 = u"S 8002 A 021 2026-12-14 10:20:00 10:21:00 L 001 0.5 1 m E"_s;
    const QString P3 = u"S 8003 A 021 2026-12-14 10:20:00 10:21:00 L 001 0.5 1 m E"_s;
    Connection& connection = db->connection();
    HotelDb hotel(connection);
    RecordingNotice notice;
    const auto read = [&](HotelDb& by, const QStringList& calls, bool save) {
        SheetState state;
        CallRecordReader reader(state, by, notice);
        state.callHistory.setTransObject(&connection);
        state.setText(SheetState::Field::FileName, path);
        write(lines(calls), false);
        EXPECT_EQ(reader.readCallFile(), 1);
        if (save) {
            EXPECT_EQ(state.callHistory.update(), 1) << state.callHistory.lastError().toStdString();
            EXPECT_EQ(connection.commit(), Connection::Ok) << connection.errorText().toStdString();
        }
        return rowsFrom(state.liveCalls, 1);
    };
    EXPECT_EQ(read(hotel, {P2, P1}, true), (QStringList{P2, P1}));

    EXPECT_EQ(read(hotel, {P1, P3, P2, P3}, false), QStringList{P3}) << "with the time index";
    db->exec(u"DROP INDEX h_frt_tel_time"_s);
    EXPECT_EQ(read(hotel, {P1, P3, P2, P3}, false), QStringList{P3}) << "the index dropped under the reader";
    HotelDb later(connection);
    EXPECT_EQ(read(later, {P1, P3, P2, P3}, false), QStringList{P3}) << "without the index";
    EXPECT_TRUE(notice.shown.isEmpty()) << notice.shown.value(0).text.toStdString();
    EXPECT_EQ(storedCalls(), 2);
}

TEST_P(CallRecordReaderTest, FailedDuplicateCheckStopsTheRead)
{
    db->exec(u"ALTER TABLE h_frt_tel RENAME TO h_frt_tel_elsewhere"_s);
    write(lines({A, B}), false);
    SheetState state;
    HotelDb hotel(db->connection());
    RecordingNotice notice;
    CallRecordReader reader(state, hotel, notice);
    state.setText(SheetState::Field::FileName, path);

    EXPECT_EQ(reader.readCallFile(), -1);

    EXPECT_EQ(state.liveCalls.rowCount(), 0);
    EXPECT_EQ(state.callHistory.rowCount(), 0);
    ASSERT_EQ(notice.shown.size(), 1);
    EXPECT_EQ(notice.shown[0].title, u"警告"_s);
}

// TEST_P bodies run only through an instantiation; without this line none of the tests above would
// run.
HOTELTEL_INSTANTIATE_DB(CallRecordReaderTest);

TEST(Split, PiecesAreRunsWithoutBlanksOrTabs)
{
    const struct {
        QString line;
        QStringList pieces;
    } cases[] = {
        {u"a b"_s, {u"a"_s, u"b"_s}},
        {u"  a\t\tb  c \t"_s, {u"a"_s, u"b"_s, u"c"_s}},
        {u"张三 \t 8001"_s, {u"张三"_s, u"8001"_s}},
        {u""_s, {}},
        {u" \t "_s, {}},
    };
    for (const auto& c : cases) {
        QStringList fields{u"stale"_s};
        EXPECT_EQ(HostServices::splitFields(c.line, fields), c.pieces.size()) << c.line.toStdString();
        EXPECT_EQ(fields, QStringList{QString()} + c.pieces) << c.line.toStdString();
    }
}

// The import splits and converts a line in one pass; it must take the lines, and give the
// values, that the split above and CallLine::values give.
TEST(Split, TheImportsOwnSplitTakesAndConvertsAsTheHostSplit)
{
    const QString lines[] = {
        A,
        u"\tS  8001\tA 021 2026/12/14 102030 10:25:00.5 L 001 +0.50 3. m E  "_s,
        u"S 8001 A 021 2026-12-14\v 10:20:30\f 10:25:00 L 001 0.5 3 m E"_s, // ends trimmed by the conversions
        u"S 8001 A 021 2026-02-30 25:00:00 1a:20:30 L 001 0.5x 3 m E"_s,    // pieces that do not convert
        u"S 8001 A 021 2026-12-14 10:20:30 10:25:00 L 001 0.5 3 m"_s,       // twelve pieces
        u"S 8001 A 021 2026-12-14 10:20:30 10:25:00 L 001 0.5 3 m E extra"_s, // fourteen
        u""_s,
    };
    for (const QString& line : lines) {
        QStringList fields;
        const bool hostTakes = HostServices::splitFields(line, fields) == CallLine::Pieces;
        QList<Value> call{Value(u"unchanged"_s)};
        EXPECT_EQ(CallLine::split(line, call), hostTakes) << line.toStdString();
        EXPECT_EQ(call, hostTakes ? CallLine::values(fields) : QList<Value>{Value(u"unchanged"_s)})
            << line.toStdString();
    }
}

} // namespace
