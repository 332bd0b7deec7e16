/*
 * Lists the unsettled calls of the ledger in a dialog and lets the clerk post selected ones again.
 * A reload first reads the two capped counts in the background, then restarts the list model,
 * whose pageRead signal brings the summary up to date. Reposting goes to the background cycle when
 * one is running, otherwise straight through the sheet, and both ways end in showRepostOutcome,
 * which reloads the list. The repost button follows the selection and stays off while a background
 * repost is under way.
 */
#include "ChargeDetailsDialog.h"

#include "BackgroundReader.h"
#include "ChargeListModel.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "sheet/BackgroundCycle.h"
#include "sheet/TelSheet.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace
{
// Counting stops at the cap, so a count that reaches it is only a lower bound: 9999 is shown as
// exact, 10000 as that many or more.
QString countText(long long calls)
{
    return calls >= ChargeDetailsDialog::CountCap ? QStringLiteral("%1 条以上").arg(calls)
                                                  : QStringLiteral("%1 条").arg(calls);
}
} // namespace

// The model is built on the reader, so m_reader must stay declared before m_model: members are
// initialised in the order of their declaration. The sheet and the background cycle are only
// referred to and must outlive the dialog.
ChargeDetailsDialog::ChargeDetailsDialog(TelSheet& sheet, QWidget* parent, BackgroundCycle* background)
    : QDialog(parent), m_sheet(sheet), m_background(background),
      m_reader(new BackgroundReader(sheet.connection(), this)),
      m_model(new ChargeListModel(*m_reader, ColumnCount, this)), m_view(new QTableView(this)),
      m_summary(new QLabel(this)), m_outcome(new QLabel(this)),
      m_repost(new QPushButton(QStringLiteral("重新计费"), this))
{
    setWindowTitle(QStringLiteral("待计费和未计费的通话"));
    // The labels follow the order of the Column enum, as do the cells that ChargeListModel fills.
    m_model->setHorizontalHeaderLabels(
        {QStringLiteral("计费状态"), QStringLiteral("原因"), QStringLiteral("房间"), QStringLiteral("分机"),
         QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("被叫号码"), QStringLiteral("金额")});
    m_view->setObjectName(QStringLiteral("chargeList"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_summary->setWordWrap(true);
    m_outcome->setWordWrap(true);
    m_outcome->setObjectName(QStringLiteral("repostOutcome"));
    m_repost->setObjectName(QStringLiteral("repost"));
    m_repost->setToolTip(QStringLiteral("对选中的通话按计费规则再计费一次；已计费的通话不会重复计费"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_repost, QDialogButtonBox::ActionRole);
    QPushButton* again = buttons->addButton(QStringLiteral("刷新"), QDialogButtonBox::ActionRole);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_repost, &QPushButton::clicked, this, &ChargeDetailsDialog::repostSelected);
    connect(again, &QPushButton::clicked, this, [this] {
        // Only this button clears the last outcome; the reload after a repost leaves it readable.
        m_outcome->clear();
        reload();
    });
    // The selection model exists only once setModel has been called, and another model would bring
    // a new one that is not connected here.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ChargeDetailsDialog::followSelection);
    connect(m_model, &ChargeListModel::pageRead, this, &ChargeDetailsDialog::showSummary);
    connect(m_reader, &BackgroundReader::busyChanged, this, [this](bool busy) {
        if (busy)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_outcome);
    layout->addWidget(buttons);
    resize(860, 480);
    reload();
}

void ChargeDetailsDialog::showFor(TelSheet& sheet, BackgroundCycle* background, QWidget* parent)
{
    ChargeDetailsDialog dialog(sheet, parent, background);
    dialog.exec();
}

// Works in two steps: the counts are read first, and only when they are shown is the list's first
// page asked for.
void ChargeDetailsDialog::reload()
{
    m_summary->setText(QStringLiteral("正在读取计费记录……"));
    struct Counts {
        bool ok = false;
        long long waiting = 0;
        long long notCharged = 0;
        QString error;
    };
    QPointer<ChargeDetailsDialog> self(this);
    // The outer function runs on the reader's thread with its connection and must not touch
    // widgets. The function it returns shows the result on the dialog's thread, and the shared
    // Counts carries the values from one to the other.
    m_reader->read([self](Connection& c) -> BackgroundReader::Shown {
        auto counts = std::make_shared<Counts>();
        counts->ok =
            HotelDb(c).unsettledCountsUpTo(CountCap, counts->waiting, counts->notCharged) == Connection::Ok;
        if (!counts->ok)
            counts->error = c.errorText();
        return [self, counts] {
            if (!self)
                return;
            if (!counts->ok) {
                // Rows of an earlier read are removed, so that they do not pass for the current
                // state beside the error.
                self->m_model->removeRows(0, self->m_model->rowCount());
                self->m_summary->setText(QStringLiteral("无法读取计费记录：%1").arg(counts->error));
                self->followSelection();
                return;
            }
            // Stored before the restart, because showSummary reads them when the first page
            // arrives.
            self->m_waiting = counts->waiting;
            self->m_notCharged = counts->notCharged;
            self->m_model->restart();
            self->followSelection();
        };
    });
}

bool ChargeDetailsDialog::isReading() const
{
    return m_reader->isReading();
}

bool ChargeDetailsDialog::waitForReads(int timeoutMs)
{
    return m_reader->waitUntilShown(timeoutMs);
}

QStandardItemModel* ChargeDetailsDialog::model() const
{
    return m_model;
}

// Runs after each page, so the number of listed calls grows as the clerk scrolls: 200 after one
// full page, 400 after two.
void ChargeDetailsDialog::showSummary()
{
    if (!m_model->lastError().isEmpty()) {
        m_summary->setText(QStringLiteral("无法读取计费记录：%1").arg(m_model->lastError()));
        return;
    }
    QString text =
        QStringLiteral("待计费 %1，未计费 %2。").arg(countText(m_waiting), countText(m_notCharged));
    if (!m_model->atEnd())
        text += QStringLiteral("下面列出最近的 %1 条，向下滚动列出更早的。").arg(m_model->rowCount());
    text += QStringLiteral("选中通话后按“重新计费”，按计费规则再计费一次；已计费的通话不会重复计费。");
    m_summary->setText(text);
    m_view->resizeColumnsToContents();
}

// The id sits under Qt::UserRole in the state cell, put there by ChargeListModel::appendCall. A
// row outside the list gives an empty text.
QString ChargeDetailsDialog::idOf(int row) const
{
    return m_model->index(row, StateCol).data(Qt::UserRole).toString();
}

void ChargeDetailsDialog::selectRows(const QList<int>& rows)
{
    m_view->clearSelection();
    for (int row : rows)
        m_view->selectionModel()->select(m_model->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ChargeDetailsDialog::repostSelected()
{
    QStringList ids;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        ids << idOf(index.row());
    // The disabled button already prevents a second repost, but this method is public and can be
    // called without it.
    if (ids.isEmpty() || m_reposting)
        return;
    // Without a running background cycle the posting is done here, and the window waits for it.
    if (!m_background || m_background->isStopped()) {
        m_sheet.repost(ids);
        showRepostOutcome(ids.size());
        return;
    }
    // Set before the work is queued and cleared by its callback, which may come after the dialog
    // was closed, hence the QPointer.
    m_reposting = true;
    followSelection();
    m_outcome->setText(QStringLiteral("正在重新计费 %1 条……").arg(ids.size()));
    QPointer<ChargeDetailsDialog> self(this);
    m_background->repost(ids, [self, calls = ids.size()] {
        if (!self)
            return;
        // Must be cleared before the reload that follows: followSelection, called when that reload
        // is shown, then enables the button again if rows are selected.
        self->m_reposting = false;
        self->showRepostOutcome(calls);
    });
}

void ChargeDetailsDialog::showRepostOutcome(qsizetype calls)
{
    const PostingStats& p = m_sheet.lastPosting();
    m_outcome->setText(QStringLiteral("重新计费 %1 条：已计费 %2 条，未计费 %3 条，待计费 %4 条")
                           .arg(calls)
                           .arg(p.posted)
                           .arg(p.notCharged)
                           .arg(p.failed));
    // The skipped calls include those not charged, and the rest had been charged before: 3 skipped
    // with 1 not charged leaves 2. Nothing is added when the difference is zero.
    if (const int before = p.skipped - p.notCharged; before > 0)
        m_outcome->setText(m_outcome->text() +
                           QStringLiteral("，另有 %1 条此前已计费，未重复计费").arg(before));
    // The posting changed the ledger, so both counts and rows are read again.
    reload();
}

// Called on selection changes and also wherever m_reposting or the rows change, since the button
// depends on both.
void ChargeDetailsDialog::followSelection()
{
    m_repost->setEnabled(!m_reposting && m_view->selectionModel()->hasSelection());
}
