#include "database/Schema.h"
#include "sheet/BackgroundCycle.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/SheetLayout.h"
#include "support/TestDb.h"
#include "window/CallGridStyle.h"
#include "window/ChargeDetailsDialog.h"
#include "window/DataGrid.h"
#include "window/MainFrame.h"
#include "window/StatusLabel.h"
#include "window/TelephoneWindow.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{

// One call line of the call-record file: extension, time of 2024-05-01, dialled number, total.
QByteArray line(const char* telno, const char* time, const char* dialled, const char* total)
{
    return QStringLiteral("S %1 - 021 2024-05-01 %2 00:01:00 L %3 0.5 %4 - E\r\n")
        .arg(QLatin1String(telno), QLatin1String(time), QLatin1String(dialled), QLatin1String(total))
        .toUtf8();
}

// The calls of one read, one of each charge the ledger tells apart.
const QByteArray ReadOfEachKind = line("8101", "11:00:00", "D-GUEST", "0.6") + // charged to A101
                                  line("8102", "11:00:00", "D-VACANT", "1") +  // room without guest
                                  line("8101", "09:00:00", "D-BEFORE", "2") +  // before the stay
                                  line("8555", "11:00:00", "D-NOROOM", "3") +  // no mapping row
                                  line("8103", "11:00:00", "D-TWICE", "4");    // on two mapping rows

class ChargesTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_dir = std::make_unique<CurrentDirGuard>(db->dir());
        ASSERT_TRUE(m_dir->entered());
        Connection& s = db->connection();
        run(s, u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        run(s, u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
               " VALUES ('TEL', '电话费', 'R', 'EC', 1)"_s);
        mapping("101", "8101", "A101", "'2024-05-01 10:00:00'");
        mapping("102", "8102", "", "NULL");
        mapping("103", "8103", "A103", "'2024-05-01 10:00:00'");
        mapping("113", "8103", "A113", "'2024-05-01 10:00:00'");
        // The open accounts, from which every read fills the mapping's acno.
        run(s, u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0'), ('A103', '103', '0'),"
               " ('A113', '113', '0'), ('A009', '102', '1')"_s);
    }
    void TearDown() override
    {
        sheet.reset();
        m_dir.reset();
        DbTest::TearDown();
    }

    void mapping(const char* room, const char* telno, const char* acno, const char* acnotime)
    {
        run(db->connection(), QStringLiteral("INSERT INTO frt_roomtel (roomno, telno, acno, acnotime)"
                                             " VALUES ('%1', '%2', '%3', %4)")
                                  .arg(QLatin1String(room), QLatin1String(telno), QLatin1String(acno),
                                       QLatin1String(acnotime)));
    }

    // A sheet on the test database, as the window's controls bind it.
    std::unique_ptr<TelSheet> newSheet()
    {
        auto s = std::make_unique<TelSheet>(db->connection(), notice);
        s->state().roomPhones.setTransObject(&db->connection());
        s->state().callHistory.setTransObject(&db->connection());
        return s;
    }

    QString callFile() const { return QDir(db->dir()).filePath(u"hoteltxt.txt"_s); }

    void appendCalls(const QByteArray& lines)
    {
        QFile f(callFile());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(lines);
    }

    void read(TelSheet& s)
    {
        s.state().setText(SheetState::Field::FileName, callFile());
        s.importCalls();
        ASSERT_EQ(s.cycle().lastSaveResult(), 1) << db->connection().errorText().toStdString();
    }

    // The ledger row of each dialled number: state, reason, account, room.
    QStringList ledger()
    {
        return rows(db->connection(),
                    u"SELECT telsno, state, reason, acno, room FROM tel_posting ORDER BY telsno"_s, u"-"_s);
    }

    QString idOf(const char* dialled)
    {
        return rows(db->connection(), QStringLiteral("SELECT id FROM tel_posting WHERE telsno = '%1'")
                                          .arg(QLatin1String(dialled)))
            .value(0);
    }

    int entries() { return db->count(u"SELECT COUNT(*) FROM mecount"_s); }

    RecordingNotice notice;
    std::unique_ptr<TelSheet> sheet;

  private:
    std::unique_ptr<CurrentDirGuard> m_dir;
};

// Each call of a read ends in the state a clerk can tell from the others, with its room and
// account or the reason; the status counts what this read did, not what earlier ones did.
TEST_P(ChargesTest, EachCallOfAReadIsChargedOrSaysWhyNot)
{
    sheet = newSheet();
    appendCalls(ReadOfEachKind);
    read(*sheet);
    ASSERT_EQ(sheet->cycle().lastRead().added, 5);

    EXPECT_EQ(sheet->of_inserttel(), 1);

    const QStringList expected{
        u"D-BEFORE|not_charged|入住前的通话|-|101"_s,
        u"D-GUEST|posted|-|A101|101"_s,
        u"D-NOROOM|not_charged|分机不在对应表|-|-"_s,
        u"D-VACANT|not_charged|房间无住客|-|102"_s,
    };
    QStringList states = ledger();
    const qsizetype at = states.indexOf(QRegularExpression(u"D-TWICE\\|.*"_s));
    ASSERT_GE(at, 0) << states.join(u'\n').toStdString();
    const QString twice = states.takeAt(at);
    EXPECT_EQ(states, expected);
    EXPECT_EQ(twice, u"D-TWICE|pending|分机 8103 在房间电话对应表中有 2 行，无法唯一确定房间|-|-"_s);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(rows(db->connection(), u"SELECT acno, room, CAST(expenditure AS TEXT) FROM mecount"_s)
                  .value(0)
                  .section(u'|', 0, 1),
              u"A101|101"_s);

    const PostingStats first = sheet->lastPosting();
    EXPECT_EQ(first.posted, 1);
    EXPECT_EQ(first.notCharged, 3);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(MainFrame::postingText(first.posted, first.notCharged, first.failed),
              u"计费：已计费 1 条，未计费 3 条，待计费 1 条"_s);

    // The next run finds nothing new: the calls not charged were told of once; the call
    // that waits still waits.
    EXPECT_EQ(sheet->of_inserttel(), 1);
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    EXPECT_EQ(sheet->lastPosting().notCharged, 0);
    EXPECT_EQ(sheet->lastPosting().failed, 1);
    EXPECT_EQ(entries(), 1);

    // A call of the next read is counted by the run after that read.
    appendCalls(line("8102", "12:00:00", "D-VACANT2", "1"));
    read(*sheet);
    EXPECT_EQ(sheet->cycle().lastRead().added, 1);
    sheet->of_inserttel();
    EXPECT_EQ(sheet->lastPosting().notCharged, 1);
    EXPECT_EQ(sheet->lastPosting().posted, 0);
}

// A call whose record arrives after its guest checked out is listed with that stay's
// account, and the clerk's "重新计费" charges it there, not to the room's next guest.
TEST_P(ChargesTest, LateCallIsListedWithItsStaysAccountAndPostedThere)
{
    run(db->connection(),
        u"UPDATE frt_roomtel SET acno = 'A009', acnotime = '2024-05-01 08:00:00' WHERE telno = '8102'"_s);
    // The interface last saw the stay open after the call.
    run(db->connection(), u"INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open)"
                          " VALUES ('8102', '102', 'A009', '2024-05-01 08:00:00', '2024-05-01 08:00:01',"
                          " '2024-05-01 11:59:00')"_s);
    sheet = newSheet();
    ASSERT_GE(sheet->state().roomPhones.retrieve(), 1);
    appendCalls(line("8102", "11:00:00", "D-LATE", "2.5"));
    read(*sheet);
    sheet->refreshRoomAccounts(); // A009 is closed: the row loses it, the stay is kept
    sheet->of_inserttel();
    EXPECT_EQ(entries(), 0);

    ChargeDetailsDialog dialog(*sheet);
    ASSERT_TRUE(dialog.waitForReads());
    ASSERT_EQ(dialog.model()->rowCount(), 1) << dialog.summary()->text().toStdString();
    EXPECT_EQ(dialog.model()->item(0, ChargeDetailsDialog::StateCol)->text(), u"离店后通话"_s);
    EXPECT_EQ(dialog.model()->item(0, ChargeDetailsDialog::ReasonCol)->text(), u"账户 A009"_s);
    EXPECT_EQ(dialog.model()->item(0, ChargeDetailsDialog::RoomCol)->text(), u"102"_s);
    dialog.selectRows({0});
    dialog.repostButton()->click();
    ASSERT_TRUE(dialog.waitForReads());
    EXPECT_EQ(rows(db->connection(), u"SELECT acno, room FROM mecount"_s), QStringList{u"A009|102"_s});
    EXPECT_EQ(dialog.model()->rowCount(), 0);
}

// From the details list the clerk posts calls again: one whose room has since got its guest
// (with a check-in before the call) is charged, once, however often and from however many
// sheets it is posted again; the rule still holds for the others.
TEST_P(ChargesTest, PostingAgainFromTheDetailsChargesOnceAndOnlyOnce)
{
    sheet = newSheet();
    appendCalls(ReadOfEachKind);
    read(*sheet);
    sheet->of_inserttel();
    ASSERT_EQ(entries(), 1);
    run(db->connection(),
        u"UPDATE frt_roomtel SET acno = 'A102', acnotime = '2024-05-01 08:00:00' WHERE telno = '8102'"_s);
    run(db->connection(), u"INSERT INTO fcount (acno, room, checkout) VALUES ('A102', '102', '0')"_s);

    ChargeDetailsDialog dialog(*sheet);
    ASSERT_TRUE(dialog.waitForReads());
    ASSERT_EQ(dialog.model()->rowCount(), 4) << dialog.summary()->text().toStdString();
    EXPECT_TRUE(dialog.summary()->text().startsWith(u"待计费 1 条，未计费 3 条。"_s))
        << dialog.summary()->text().toStdString();
    QList<int> picked;
    for (int row = 0; row < dialog.model()->rowCount(); ++row) {
        const QString id = dialog.idOf(row);
        if (id == idOf("D-VACANT") || id == idOf("D-BEFORE"))
            picked << row;
        if (id == idOf("D-NOROOM")) {
            EXPECT_EQ(dialog.model()->item(row, ChargeDetailsDialog::StateCol)->text(), u"未计费"_s);
            EXPECT_EQ(dialog.model()->item(row, ChargeDetailsDialog::ReasonCol)->text(), u"分机不在对应表"_s);
            EXPECT_EQ(dialog.model()->item(row, ChargeDetailsDialog::AmountCol)->text(), u"3.00"_s);
        }
    }
    ASSERT_EQ(picked.size(), 2);
    EXPECT_FALSE(dialog.repostButton()->isEnabled());
    dialog.selectRows(picked);
    ASSERT_TRUE(dialog.repostButton()->isEnabled());
    dialog.repostButton()->click();
    ASSERT_TRUE(dialog.waitForReads());

    EXPECT_EQ(dialog.outcome()->text(), u"重新计费 2 条：已计费 1 条，未计费 1 条，待计费 0 条"_s);
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(rows(db->connection(), u"SELECT acno, room FROM mecount WHERE room = '102'"_s),
              QStringList{u"A102|102"_s});
    EXPECT_EQ(
        rows(db->connection(), u"SELECT state, acno, room FROM tel_posting WHERE telsno = 'D-VACANT'"_s),
        QStringList{u"posted|A102|102"_s});
    EXPECT_EQ(dialog.model()->rowCount(), 3) << "the charged call leaves the list";

    // Again from this sheet, from a second sheet (another workstation), and by the grid
    // posting that still holds the call: no second charge.
    sheet->repost({idOf("D-VACANT")});
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    std::unique_ptr<TelSheet> other = newSheet();
    other->repost({idOf("D-VACANT"), idOf("D-GUEST")});
    EXPECT_EQ(other->lastPosting().posted, 0);
    sheet->of_inserttel();
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    EXPECT_EQ(entries(), 2);
    EXPECT_TRUE(notice.shown.isEmpty()) << notice.lines().join(u'\n').toStdString();
}

// With the cycle on its worker the posting again goes there: the list says it is on its way
// and takes no second click, and shows the outcome once the worker's results are in.
TEST_P(ChargesTest, PostingAgainFromTheDetailsThroughTheWorkerShowsItsOutcomeWhenItEnds)
{
    sheet = newSheet();
    appendCalls(ReadOfEachKind);
    read(*sheet);
    sheet->of_inserttel();
    ASSERT_EQ(entries(), 1);
    run(db->connection(),
        u"UPDATE frt_roomtel SET acno = 'A102', acnotime = '2024-05-01 08:00:00' WHERE telno = '8102'"_s);
    run(db->connection(), u"INSERT INTO fcount (acno, room, checkout) VALUES ('A102', '102', '0')"_s);
    BackgroundCycle background(*sheet, notice);

    ChargeDetailsDialog dialog(*sheet, nullptr, &background);
    ASSERT_TRUE(dialog.waitForReads());
    ASSERT_EQ(dialog.model()->rowCount(), 4) << dialog.summary()->text().toStdString();
    QList<int> picked;
    for (int row = 0; row < dialog.model()->rowCount(); ++row)
        if (const QString id = dialog.idOf(row); id == idOf("D-VACANT") || id == idOf("D-BEFORE"))
            picked << row;
    ASSERT_EQ(picked.size(), 2);
    dialog.selectRows(picked);
    dialog.repostButton()->click();
    EXPECT_TRUE(dialog.isReposting());
    EXPECT_FALSE(dialog.repostButton()->isEnabled()) << "a second click would queue the calls again";
    EXPECT_EQ(dialog.outcome()->text(), u"正在重新计费 2 条……"_s);
    EXPECT_EQ(background.commandsPending(), 1);
    dialog.repostButton()->click();
    EXPECT_EQ(background.commandsPending(), 1);

    ASSERT_TRUE(background.waitForCommands(30'000));
    ASSERT_TRUE(dialog.waitForReads());
    EXPECT_FALSE(dialog.isReposting());
    EXPECT_EQ(dialog.outcome()->text(), u"重新计费 2 条：已计费 1 条，未计费 1 条，待计费 0 条"_s);
    EXPECT_EQ(entries(), 2);
    EXPECT_EQ(
        rows(db->connection(), u"SELECT state, acno, room FROM tel_posting WHERE telsno = 'D-VACANT'"_s),
        QStringList{u"posted|A102|102"_s});
    EXPECT_EQ(dialog.model()->rowCount(), 3) << "the charged call leaves the list";

    background.repost({idOf("D-VACANT")});
    ASSERT_TRUE(background.waitForCommands(30'000));
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    EXPECT_EQ(entries(), 2);
    EXPECT_TRUE(notice.shown.isEmpty()) << notice.lines().join(u'\n').toStdString();
}

// A database set up before the ledger kept the account and room still starts, imports and
// charges; init-db then adds the columns and later charges fill them.
TEST_P(ChargesTest, OldLedgerWithoutAccountColumnsKeepsWorkingUntilInitDb)
{
    run(db->connection(), u"ALTER TABLE tel_posting DROP COLUMN acno"_s);
    run(db->connection(), u"ALTER TABLE tel_posting DROP COLUMN room"_s);
    EXPECT_TRUE(Schema::missing(db->connection()).isEmpty());

    sheet = newSheet();
    appendCalls(line("8101", "11:00:00", "D-OLD", "1"));
    read(*sheet);
    sheet->of_inserttel();
    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(rows(db->connection(), u"SELECT state FROM tel_posting"_s), QStringList{u"posted"_s});
    HotelDb hotel(db->connection());
    QHash<QString, ChargeState> states;
    ASSERT_EQ(hotel.chargeStates({idOf("D-OLD")}, states), Connection::Ok)
        << db->connection().errorText().toStdString();
    EXPECT_EQ(states.value(idOf("D-OLD")).state, u"posted"_s);
    EXPECT_FALSE(states.value(idOf("D-OLD")).acno.has_value());

    ASSERT_TRUE(Schema::create(db->connection())) << db->connection().errorText().toStdString();
    ASSERT_TRUE(Schema::create(db->connection())) << "a second run finds the columns there";
    sheet = newSheet();
    appendCalls(line("8101", "12:00:00", "D-NEW", "1"));
    read(*sheet);
    sheet->of_inserttel();
    EXPECT_EQ(rows(db->connection(), u"SELECT telsno, acno, room FROM tel_posting ORDER BY telsno"_s, u"-"_s),
              (QStringList{u"D-NEW|A101|101"_s, u"D-OLD|-|-"_s}));
}

// The real window: each call grid shows, beside the call's columns, its room and its charge
// as the ledger keeps it, under Chinese headers; history rows retrieved when the window
// opens are found in the ledger too.
TEST_P(ChargesTest, WindowGridsShowEachCallsCharge)
{
    auto frame = std::make_unique<MainFrame>(db->connection(), notice);
    frame->show();
    TelephoneWindow* w = frame->sheet();
    TelSheet& s = w->sheet();
    appendCalls(ReadOfEachKind);
    s.state().setText(SheetState::Field::FileName, callFile());
    s.timer();
    QApplication::processEvents();
    // Waiting to be posted, a call already shows the room its extension is mapped to.
    {
        auto* calls = qobject_cast<CallGridModel*>(w->liveCalls->model());
        ASSERT_NE(calls, nullptr);
        const int dialled = DataObjects::liveCalls().indexOf(u"telsno"_s);
        QStringList waiting;
        for (int r = 0; r < calls->rowCount(); ++r)
            waiting << calls->index(r, dialled).data().toString() + u'|' +
                           calls->index(r, calls->extraColumn(CallGridModel::RoomExtra)).data().toString() +
                           u'|' +
                           calls->index(r, calls->extraColumn(CallGridModel::StateExtra)).data().toString();
        waiting.sort();
        EXPECT_EQ(waiting,
                  (QStringList{u"D-BEFORE|101|待计费"_s, u"D-GUEST|101|待计费"_s, u"D-NOROOM||待计费"_s,
                               u"D-TWICE||待计费"_s, u"D-VACANT|102|待计费"_s}));
    }
    s.of_inserttel();
    QApplication::processEvents();

    for (DataGrid* grid : {w->liveCalls, w->callHistory}) {
        SCOPED_TRACE(grid->objectName().toStdString());
        QAbstractItemModel* m = grid->model();
        auto* calls = qobject_cast<CallGridModel*>(m);
        ASSERT_NE(calls, nullptr);
        ASSERT_EQ(m->columnCount(), 16);
        const int total = DataObjects::liveCalls().indexOf(u"teltotal"_s);
        EXPECT_EQ(m->headerData(total, Qt::Horizontal, Qt::DisplayRole), u"金额"_s);
        EXPECT_EQ(m->headerData(total, Qt::Horizontal, Qt::ToolTipRole),
                  u"这次通话的话费（元），计费时记入客人账户"_s);
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString tip = m->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
            EXPECT_TRUE(inClerksWords(tip)) << c << ": " << tip.toStdString();
        }
        const int room = calls->extraColumn(CallGridModel::RoomExtra);
        const int state = calls->extraColumn(CallGridModel::StateExtra);
        const int detail = calls->extraColumn(CallGridModel::DetailExtra);
        EXPECT_EQ(m->headerData(state, Qt::Horizontal, Qt::DisplayRole), u"计费状态"_s);
        EXPECT_EQ(grid->horizontalHeader()->visualIndex(room), 0) << "the charge is seen first";
        EXPECT_EQ(grid->horizontalHeader()->visualIndex(state), 1);

        const int dialled = DataObjects::liveCalls().indexOf(u"telsno"_s);
        QStringList shown;
        for (int r = 0; r < m->rowCount(); ++r) {
            shown << QStringList{m->index(r, dialled).data().toString(), m->index(r, room).data().toString(),
                                 m->index(r, state).data().toString(), m->index(r, detail).data().toString(),
                                 m->index(r, total).data().toString()}
                         .join(u'|');
            const QColor background = m->index(r, state).data(Qt::BackgroundRole).value<QColor>();
            EXPECT_EQ(background, CallGridModel::stateBackground(calls->charge(r + 1))) << r;
        }
        shown.sort();
        ASSERT_EQ(shown.size(), 5);
        EXPECT_EQ(shown[0], u"D-BEFORE|101|未计费|入住前的通话|2.00"_s);
        EXPECT_EQ(shown[1], u"D-GUEST|101|已计费|A101|0.60"_s);
        EXPECT_EQ(shown[2], u"D-NOROOM||未计费|分机不在对应表|3.00"_s);
        EXPECT_EQ(shown[3], u"D-TWICE||待计费|分机 8103 在房间电话对应表中有 2 行，无法唯一确定房间|4.00"_s);
        EXPECT_EQ(shown[4], u"D-VACANT|102|未计费|房间无住客|1.00"_s);
    }
    EXPECT_NE(CallGridModel::stateBackground(ChargeState{u"posted"_s, {}, {}, {}}),
              CallGridModel::stateBackground(ChargeState{u"pending"_s, {}, {}, {}}));

    // A long text in the status bar is cut to its width, whole in the tooltip.
    auto* pending = qobject_cast<StatusLabel*>(frame->pendingStatus());
    ASSERT_NE(pending, nullptr);
    pending->setText(QString(400, u'长'));
    QApplication::processEvents();
    EXPECT_TRUE(pending->isElided());
    EXPECT_LE(pending->geometry().right(), frame->statusBar()->width());
    EXPECT_LE(frame->width(), 2000);

    // Opened again, the history grid finds its retrieved rows in the ledger.
    frame.reset();
    auto again = std::make_unique<TelephoneWindow>(db->connection(), notice);
    auto* history = qobject_cast<CallGridModel*>(again->callHistory->model());
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->rowCount(), 5);
    QStringList states;
    for (long r = 1; r <= 5; ++r)
        states << CallGridModel::stateText(history->charge(r));
    states.sort();
    EXPECT_EQ(states, (QStringList{u"已计费"_s, u"待计费"_s, u"未计费"_s, u"未计费"_s, u"未计费"_s}));
}

// A posting the database refuses: the cell says what failed in the clerk's words; the
// driver's text stays in the tooltip.
TEST_P(ChargesTest, FailedPostingShowsTheClerksWordsAndKeepsTheDriversInTheTooltip)
{
    auto w = std::make_unique<TelephoneWindow>(db->connection(), notice);
    TelSheet& s = w->sheet();
    appendCalls(line("8101", "11:00:00", "D-GUEST", "0.6"));
    s.state().setText(SheetState::Field::FileName, callFile());
    s.timer();
    run(db->connection(), u"ALTER TABLE mecount RENAME TO mecount_away"_s);
    s.of_inserttel();
    run(db->connection(), u"ALTER TABLE mecount_away RENAME TO mecount"_s);
    auto* calls = qobject_cast<CallGridModel*>(w->liveCalls->model());
    ASSERT_NE(calls, nullptr);
    ASSERT_EQ(calls->rowCount(), 1);
    const QModelIndex detail = calls->index(0, calls->extraColumn(CallGridModel::DetailExtra));
    EXPECT_EQ(detail.data().toString(), u"写入消费记录失败"_s);
    const QString tip = detail.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(u"写入消费记录失败："_s) && tip.contains(u"mecount"_s)) << tip.toStdString();
}

// The real-time grid follows new calls while the clerk is at its last row, and stays where
// the clerk scrolled to otherwise.
TEST_P(ChargesTest, RealTimeGridFollowsNewCallsUnlessScrolledAway)
{
    auto w = std::make_unique<TelephoneWindow>(db->connection(), notice);
    w->open();
    w->show();
    TelSheet& s = w->sheet();
    QByteArray many;
    for (int i = 0; i < 60; ++i)
        many += line("8555", qPrintable(QStringLiteral("12:%1:00").arg(i, 2, 10, QChar(u'0'))), "D", "1");
    appendCalls(many);
    s.state().setText(SheetState::Field::FileName, callFile());
    s.timer();
    QApplication::processEvents();
    QScrollBar* bar = w->liveCalls->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "more calls than the grid shows";
    EXPECT_EQ(bar->value(), bar->maximum());

    appendCalls(line("8555", "13:00:00", "D", "1"));
    s.state().firstReadPending = true;
    s.timer();
    QApplication::processEvents();
    EXPECT_EQ(w->liveCalls->model()->rowCount(), 61);
    EXPECT_EQ(bar->value(), bar->maximum()) << "at the bottom, the grid follows";

    bar->setValue(0);
    appendCalls(line("8555", "13:01:00", "D", "1"));
    s.state().firstReadPending = true;
    s.timer();
    QApplication::processEvents();
    EXPECT_EQ(w->liveCalls->model()->rowCount(), 62);
    EXPECT_EQ(bar->value(), 0) << "scrolled away, the grid stays";

    // Opened again, the history shows its newest calls, and follows a burst too.
    w.reset();
    auto again = std::make_unique<TelephoneWindow>(db->connection(), notice);
    again->open();
    again->show();
    QApplication::processEvents();
    QScrollBar* history = again->callHistory->verticalScrollBar();
    ASSERT_GT(history->maximum(), 0);
    EXPECT_EQ(history->value(), history->maximum()) << "the newest calls are in view";
    QByteArray burst;
    for (int i = 0; i < 30; ++i)
        burst += line("8555", qPrintable(QStringLiteral("14:%1:00").arg(i, 2, 10, QChar(u'0'))), "D", "1");
    appendCalls(burst);
    again->sheet().state().setText(SheetState::Field::FileName, callFile());
    again->sheet().timer();
    QApplication::processEvents();
    EXPECT_EQ(again->callHistory->model()->rowCount(), 92);
    EXPECT_EQ(history->value(), history->maximum()) << "after a burst, the history follows";
}

HOTELTEL_INSTANTIATE_DB(ChargesTest);

} // namespace
