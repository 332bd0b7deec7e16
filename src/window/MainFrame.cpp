#include "MainFrame.h"

#include "CallStatementDialog.h"
#include "WidgetNotice.h"
#include "w_tel.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

MainFrame::MainFrame(Sqlca& sqlca, QWidget* parent) : QMainWindow(parent)
{
    m_ownNotice = std::make_unique<WidgetNotice>(this);
    setUp(sqlca, *m_ownNotice);
}

MainFrame::MainFrame(Sqlca& sqlca, Notice& notice, QWidget* parent) : QMainWindow(parent)
{
    setUp(sqlca, notice);
}

// The sheet goes first, while the notice it tells through is still there; its destroy
// handler writes the settings.
MainFrame::~MainFrame()
{
    delete m_sheet;
    m_sheet = nullptr;
}

void MainFrame::setUp(Sqlca& sqlca, Notice& notice)
{
    m_sheet = new w_tel(sqlca, notice, this);
    setWindowTitle(m_sheet->windowTitle() + QStringLiteral(" - hotel-tel"));
    createToolBar();
    m_readStatus = new QLabel(this);
    m_readStatus->setObjectName(QStringLiteral("readStatus"));
    m_postingStatus = new QLabel(this);
    m_postingStatus->setObjectName(QStringLiteral("postingStatus"));
    m_pendingStatus = new QLabel(this);
    m_pendingStatus->setObjectName(QStringLiteral("pendingStatus"));
    statusBar()->addWidget(m_readStatus, 1);
    statusBar()->addWidget(m_postingStatus, 1);
    statusBar()->addWidget(m_pendingStatus, 1);

    TelSheet& telSheet = m_sheet->sheet();
    connect(&telSheet, &TelSheet::readFinished, this, &MainFrame::showRead);
    connect(&telSheet, &TelSheet::postingFinished, this, &MainFrame::showPosting);
    connect(&telSheet.state(), &SheetState::p1VisibleChanged, this, &MainFrame::followStatus);
    connect(m_sheet, &w_tavro_basesheet::baseChanged, this, [this](bool on) {
        for (QAction* a : std::as_const(m_sheetActions))
            a->setEnabled(on);
    });

    m_sheet->open();
    setCentralWidget(m_sheet);
    showPending();
    // The frame's bars around the sheet at its design size.
    resize(sizeHint());
}

QAction* MainFrame::addSheetAction(const QString& text, const QString& name, void (MainFrame::*slot)())
{
    QToolBar* bar = findChild<QToolBar*>(m_sheet->wintools());
    QAction* action = bar->addAction(text);
    action->setObjectName(name);
    action->setEnabled(m_sheet->isBaseOn());
    connect(action, &QAction::triggered, this, slot);
    m_sheetActions << action;
    return action;
}

void MainFrame::createToolBar()
{
    QToolBar* bar = addToolBar(m_sheet->wintools());
    bar->setObjectName(m_sheet->wintools());
    bar->setMovable(false);
    m_start = addSheetAction(QStringLiteral("开始/停止"), QStringLiteral("ue_start"), &MainFrame::start);
    m_start->setCheckable(true);
    addSheetAction(QStringLiteral("插入"), QStringLiteral("cb_insert"), &MainFrame::insert);
    addSheetAction(QStringLiteral("删除"), QStringLiteral("cb_delete"), &MainFrame::remove);
    addSheetAction(QStringLiteral("保存"), QStringLiteral("cb_save"), &MainFrame::save);
    addSheetAction(QStringLiteral("计费"), QStringLiteral("of_inserttel"), &MainFrame::post);
    addSheetAction(QStringLiteral("通话账单"), QStringLiteral("cb_statement"), &MainFrame::statement);
}

QString MainFrame::readText(int lines, int calls, int added, int skipped, bool saveFailed)
{
    QString text = QStringLiteral("读入 %1 行，通话 %2 条，新增 %3 条，已有 %4 条")
                       .arg(lines)
                       .arg(calls)
                       .arg(added)
                       .arg(skipped);
    if (saveFailed)
        text += QStringLiteral("，保存失败");
    return text;
}

QString MainFrame::postingText(int posted, int skipped, int failed)
{
    return QStringLiteral("已计费 %1 条，跳过 %2 条，失败 %3 条").arg(posted).arg(skipped).arg(failed);
}

// Clicking toggles the check mark at once; the sheet's running state decides it, since a
// start fails when the call-record file is missing.
void MainFrame::start()
{
    m_sheet->ue_start();
    followStatus();
}

void MainFrame::followStatus()
{
    m_start->setChecked(m_sheet->sheet().state().p1Visible());
}

void MainFrame::insert()
{
    m_sheet->cb_insert();
}

void MainFrame::remove()
{
    m_sheet->cb_delete();
}

void MainFrame::save()
{
    m_sheet->cb_save();
}

void MainFrame::post()
{
    m_sheet->of_inserttel();
}

void MainFrame::statement()
{
    CallStatementDialog::showFor(m_sheet->sheet(), this);
}

void MainFrame::showRead()
{
    const ImportCycle& cycle = m_sheet->sheet().cycle();
    const ReadStats& r = cycle.lastRead();
    QString text = r.busy ? QStringLiteral("其他工作站正在导入通话，稍后自动重试")
                          : readText(r.lines, r.calls, r.added, r.skipped, cycle.lastSaveResult() < 0);
    if (r.heldBack)
        text += QStringLiteral("，最后一行尚未写完，稍后读入");
    m_readStatus->setText(text);
    m_readStatus->setToolTip(cycle.lastError());
    showPending();
}

void MainFrame::showPosting()
{
    const PostingStats& p = m_sheet->sheet().lastPosting();
    m_postingStatus->setText(postingText(p.posted, p.skipped, p.failed));
    showPending();
}

// Calls imported but not charged yet, with why the tried ones failed: the clerk sees
// what needs fixing (a missing mapping row, the expense code) before the guest leaves.
void MainFrame::showPending()
{
    m_pendingStatus->setText(m_sheet->sheet().pendingReport());
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    m_sheet->destroy();
    QMainWindow::closeEvent(event);
}
