// Malformed and hostile call-record lines: each is either skipped or stored with a known
// value, the history save succeeds on both engines, and nothing crashes.
#include "support/Recording.h"
#include "support/TestDb.h"

#include "database/HotelDb.h"
#include "host/Notice.h"
#include "host/SheetState.h"
#include "import/CallRecordReader.h"

#include <QFile>
#include <QStringEncoder>

namespace
{

// Runs a table of damaged or odd call-record lines through CallRecordReader, one file per line,
// and checks the result in the sheets and in the database. The table rows are built from one
// well-formed line with a single piece replaced, or written out whole where the shape itself is
// wrong. The test writes the line to disk, reads it, saves and commits the history, then reads the
// same file again into a new state. The save and commit must come before that second read, which
// has to recognise the call as already stored.
struct HostileCase {
    const char* name;
    // Raw bytes rather than text, so that NULs and invalid sequences reach the file unchanged.
    QByteArray line;
    bool stored;
    const char* column; // checked when stored
    const char* value;  // expected display text; nullptr for null
};

// Gives thirteen blank-separated pieces, the count a stored line needs. An argument containing a
// blank would add a piece and turn the case into a skipped line, which is why the SQL text in the
// table uses underscores.
QByteArray good(const QByteArray& date = "2026-12-14", const QByteArray& time = "10:15:00",
                const QByteArray& total = "1.20", const QByteArray& name = "guest")
{
    return "S 8101 " + name + " 01 " + date + " " + time + " 00:03:20 LOCAL 88886666 0.30 " + total + " - E";
}

QByteArray gb18030(const QString& text)
{
    // The encoder's result is converted to QByteArray as the function returns, while enc still
    // exists.
    QStringEncoder enc("GB18030");
    return enc.encode(text);
}

// A bad piece count drops the whole line, but an unusable date, time or amount only leaves its own
// column null: "2026-02-30" is stored with a null teldate. Values are display texts, so the total
// "1.20" is expected as "1.2". Byte arrays holding a NUL need an explicit length, because
// construction from a plain literal stops at the first NUL.
const HostileCase cases[] = {
    {"Valid", good(), true, "teltotal", "1.2"},
    {"EmptyLine", "", false, nullptr, nullptr},
    {"OnlyBlanks", "   \t  ", false, nullptr, nullptr},
    {"TwelvePieces", "S 8101 g 01 2026-12-14 10:15:00 00:03:20 L 888 0.30 1.20 -", false, nullptr, nullptr},
    {"FourteenPieces", good() + " extra", false, nullptr, nullptr},
    {"BinaryBytes", QByteArray("\x01\x02\xff\xfe\x80 \x90\x91", 9), false, nullptr, nullptr},
    {"MegabyteLine", good() + QByteArray(1 << 20, 'x'), false, nullptr, nullptr},
    {"MegabyteField",
     "S 8101 " + QByteArray(1 << 20, 'n') + " 01 2026-12-14 10:15:00 00:03:20 L 8 0.3 1.2 - E", false,
     nullptr, nullptr},
    {"NulInName", good("2026-12-14", "10:15:00", "1.20", QByteArray("ab\0cd", 5)), true, "telname", "abcd"},
    {"InvalidUtf8IsGb18030", good("2026-12-14", "10:15:00", "1.20", gb18030(QStringLiteral("张伟"))), true,
     "telname", "张伟"},
    {"InvalidGb18030", good("2026-12-14", "10:15:00", "1.20", QByteArray("\x81\x7f", 2)), true, "teltotal",
     "1.2"},
    {"Utf8Chinese", good("2026-12-14", "10:15:00", "1.20", QStringLiteral("王芳").toUtf8()), true, "telname",
     "王芳"},
    {"February30", good("2026-02-30"), true, "teldate", nullptr},
    {"Month13", good("2026-13-01"), true, "teldate", nullptr},
    {"SlashDate", good("2026/12/14"), true, "teldate", "2026-12-14"},
    {"CompactDate", good("20261214"), true, "teldate", "2026-12-14"},
    {"TwoDigitYear", good("26-12-14"), true, "teldate", nullptr},
    {"DateWithLetters", good("2026-1a-14"), true, "teldate", nullptr},
    {"Time256161", good("2026-12-14", "25:61:61"), true, "teltime", nullptr},
    {"TimeNegative", good("2026-12-14", "-1:00:00"), true, "teltime", nullptr},
    {"TimeWithFraction", good("2026-12-14", "10:15:00.5"), true, "teltime", "10:15:00.500000"},
    {"CompactTime", good("2026-12-14", "101500"), true, "teltime", "10:15:00"},
    {"Amount1e309", good("2026-12-14", "10:15:00", "1e309"), true, "teltotal", nullptr},
    {"AmountNegativeZero", good("2026-12-14", "10:15:00", "-0"), true, "teltotal", "0"},
    {"AmountComma", good("2026-12-14", "10:15:00", "12,50"), true, "teltotal", nullptr},
    {"AmountNegative", good("2026-12-14", "10:15:00", "-3.50"), true, "teltotal", "-3.5"},
    {"AmountTwoPoints", good("2026-12-14", "10:15:00", "1.2.3"), true, "teltotal", nullptr},
    {"AmountNaN", good("2026-12-14", "10:15:00", "NaN"), true, "teltotal", nullptr},
    {"AmountHuge", good("2026-12-14", "10:15:00", "99999999999999999999999999999999999999"), true, "teltotal",
     nullptr},
    {"AmountManyDecimals", good("2026-12-14", "10:15:00", "0.1234567890123456789"), true, "teltotal",
     nullptr},
    {"AmountPlusSign", good("2026-12-14", "10:15:00", "+2.5"), true, "teltotal", "2.5"},
    {"SqlInName", good("2026-12-14", "10:15:00", "1.20", "x');DROP_TABLE_h_frt_tel;--"), true, "telname",
     "x');DROP_TABLE_h_frt_tel;--"},
    {"QuoteInName", good("2026-12-14", "10:15:00", "1.20", "O'Brien\"x"), true, "telname", "O'Brien\"x"},
    {"TabsBetween", "S\t8101\tg\t01\t2026-12-14\t10:15:00\t00:03:20\tL\t888\t0.30\t1.20\t-\tE", true, "telno",
     "8101"},
    {"CarriageReturnOnly", good() + "\r\r", true, "endtel", "E"},
};

class HostileInput : public DbTest
{
};

TEST_P(HostileInput, EveryLineIsSkippedOrStoredAndTheSaveSucceeds)
{
    // All cases share one database and one file path, so each pass must clear what the last one
    // left. A failed ASSERT ends the whole loop, while a failed EXPECT lets later cases run.
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Many cases differ in one piece only; a row left behind could make the next line count as
        // already stored, and would upset the final count of 1.
        db->exec(QStringLiteral("DELETE FROM h_frt_tel"));
        SheetState state;
        for (DataStore* g : {&state.liveCalls, &state.callHistory})
            g->setTransObject(&db->connection());
        const QString path = db->dir() + QStringLiteral("/calls.txt");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.line + "\r\n");
        // Closing flushes the buffered line to disk before the reader opens the path.
        f.close();
        state.setText(SheetState::Field::FileName, path);

        HotelDb hotel(db->connection());
        RecordingNotice notice;
        CallRecordReader reader(state, hotel, notice);
        reader.setMaxSize(0);
        // Skipping a line is not a failure: the read still returns 1 and shows no notice.
        EXPECT_EQ(reader.readCallFile(), 1);
        EXPECT_TRUE(notice.shown.isEmpty()) << notice.lines().join(u'\n').toStdString();
        // Fatal, because the getItem call below needs row 1 to exist.
        ASSERT_EQ(state.liveCalls.rowCount(), c.stored ? 1 : 0);
        // Runs for skipped lines too, so saving must also succeed when the line brought no call.
        ASSERT_EQ(state.callHistory.update(), 1) << state.callHistory.lastError().toStdString();
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
        // Skipped cases carry null pointers for column and value, so they must leave before these
        // are used.
        if (!c.stored)
            continue;
        const Value v = state.liveCalls.getItem(1, QString::fromLatin1(c.column));
        // Null and zero are kept apart: "-0" must display "0", whereas "1e309" must give a null.
        if (c.value)
            EXPECT_EQ(v.display(), QString::fromUtf8(c.value));
        else
            EXPECT_TRUE(v.isNull()) << v.display().toStdString();

        // Stored once: a second read of the same file finds it, whatever did not convert.
        SheetState again;
        // Starts with empty sheets, so the row count below shows only what the second read added.
        again.setText(SheetState::Field::FileName, path);
        CallRecordReader second(again, hotel, notice);
        second.setMaxSize(0);
        EXPECT_EQ(second.readCallFile(), 1);
        EXPECT_EQ(again.liveCalls.rowCount(), 0);
        EXPECT_EQ(db->count(QStringLiteral("SELECT COUNT(*) FROM h_frt_tel")), 1);
    }
}

HOTELTEL_INSTANTIATE_DB(HostileInput);

} // namespace
