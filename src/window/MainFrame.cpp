/*
 * Builds the main window around the telephone sheet and keeps its toolbar and status bar in step
 * with the sheet. Both constructors end in setUp, which creates the sheet, the actions and the
 * labels, connects them, and only then opens the sheet. Toolbar slots hand the work to the sheet
 * or open a dialog on it; the sheet's signals come back to showRead, showPosting, showPending and
 * followStatus, which read the current figures from the sheet. On the way out the geometry is
 * saved before the sheet is destroyed, and it is written once, whether closeEvent or the
 * destructor comes first.
 */
#include "MainFrame.h"

#include "CallStatementDialog.h"
#include "ChargeDetailsDialog.h"
#include "DataGrid.h"
#include "FileDialogGuard.h"
#include "NightAuditDialog.h"
#include "StatusLabel.h"
#include "TelephoneWindow.h"
#include "WidgetNotice.h"

#include "host/Settings.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace
{
// Each status text's margins and the room between two of them.
constexpr int StatusTextPadding = 12;
} // namespace

MainFrame::MainFrame(Connection& connection, QWidget* parent) : QMainWindow(parent)
{
    // Made before setUp, because the sheet is built with a reference to it.
    m_ownNotice = std::make_unique<WidgetNotice>(connection, this);
    setUp(connection, *m_ownNotice);
}

// m_ownNotice stays null here, so closeEvent leaves showing the waiting messages to the notice's
// owner.
MainFrame::MainFrame(Connection& connection, Notice& notice, QWidget* parent) : QMainWindow(parent)
{
    setUp(connection, notice);
}

// The sheet goes first, while the notice it tells through is still there; its destroy
// handler writes the settings.
MainFrame::~MainFrame()
{
    // Covers a frame deleted without having been closed; after a completed close it returns at
    // once. It reads the splitter from the sheet, so it must run before the delete.
    saveWindowGeometry();
    // Left to Qt's parent ownership, the sheet would be deleted by the QWidget base destructor,
    // after m_ownNotice and the other members are gone.
    delete m_sheet;
    m_sheet = nullptr;
}

// The order counts: the sheet comes before the toolbar, which takes its name and enabled state
// from it, and the labels come before the connections that write to them.
void MainFrame::setUp(Connection& connection, Notice& notice)
{
    FileDialogGuard::install();
    m_sheet = new TelephoneWindow(connection, notice, this);
    setWindowTitle(m_sheet->windowTitle() + QStringLiteral(" - hotel-tel"));
    setWindowIcon(appIcon());
    createToolBar();
    m_runStatus = new QLabel(this);
    m_runStatus->setObjectName(QStringLiteral("runStatus"));
    statusBar()->addWidget(m_runStatus);
    m_readStatus = new StatusLabel(QStringLiteral("readStatus"), this);
    m_postingStatus = new StatusLabel(QStringLiteral("postingStatus"), this);
    auto* pending = new StatusLabel(QStringLiteral("pendingStatus"), this);
    pending->setClickable(true);
    connect(pending, &StatusLabel::clicked, this, &MainFrame::showCharges);
    m_pendingStatus = pending;
    statusBar()->addWidget(m_readStatus);
    statusBar()->addWidget(m_postingStatus);
    statusBar()->addWidget(m_pendingStatus);
    m_silenceStatus = new QLabel(this);
    m_silenceStatus->setObjectName(QStringLiteral("silenceStatus"));
    m_silenceStatus->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    m_silenceStatus->hide();
    statusBar()->addWidget(m_silenceStatus);
    // Measured with the font of m_readStatus, so that label has to exist by now.
    statusBar()->setMinimumWidth(ordinaryStatusWidth());

    TelSheet& telSheet = m_sheet->sheet();
    connect(&telSheet, &TelSheet::readFinished, this, &MainFrame::showRead);
    connect(&telSheet, &TelSheet::postingFinished, this, &MainFrame::showPosting);
    connect(&telSheet, &TelSheet::resultsShown, this, &MainFrame::showPending);
    connect(&telSheet, &TelSheet::silenceChanged, this, [this](bool silent, const QString& text) {
        m_silenceStatus->setText(text);
        m_silenceStatus->setVisible(silent);
    });
    connect(&telSheet.state(), &SheetState::importingChanged, this, &MainFrame::followStatus);
    connect(&telSheet.cycle(), &ImportCycle::fileMissingChanged, this, &MainFrame::followStatus);
    // Enables and disables all toolbar actions together; m_sheetActions was filled by
    // createToolBar above.
    connect(m_sheet, &SheetWindow::baseChanged, this, [this](bool on) {
        for (QAction* a : std::as_const(m_sheetActions))
            a->setEnabled(on);
    });

    // Opened after the connections, so that whatever the sheet emits while opening already reaches
    // the actions and labels.
    m_sheet->open();
    setCentralWidget(m_sheet);
    // The first texts are set by hand, since no signal need have arrived yet. The read and posting
    // labels stay as built until their first run ends.
    showPending();
    followStatus();
    restoreWindowGeometry();
    // Once the window is up, so that a warning about the file shows over it.
    if (Settings::AutoStart.read())
        QTimer::singleShot(0, this, [this] {
            // Asked when the timer fires, not when it is set: by then the sheet may be closed or
            // already running. start() is also what the button calls while it reads 停止, so a
            // running sheet is left alone.
            if (m_sheet && !m_sheet->isDestroyed() && !m_sheet->sheet().cycle().isRunning())
                start();
        });
}

void MainFrame::bringToFront()
{
    // Clears only the minimized bit, so a window that was maximized before it was minimized comes
    // back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// A telephone receiver on the button face's blue; drawn, so no file has to be found.
QIcon MainFrame::appIcon()
{
    QIcon icon;
    // Each size is drawn on its own instead of scaled, with corner and glyph in proportion: at 16
    // pixels the radius is 3.2 and the font 12 pixels, at 128 pixels 25.6 and 102.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(int(size * 0.8));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(0x260E)));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The frame's bars around the sheet at its design size, centred, on the first run; later
// where the clerk left it, moved and cut to lie wholly on the screen that shows most of it
// (a screen may have been removed or made smaller since).
void MainFrame::restoreWindowGeometry()
{
    // The size for a first run; it stands unless a usable saved size replaces it below.
    resize(sizeHint());
    const QRect saved(Settings::WindowX.read(), Settings::WindowY.read(), Settings::WindowWidth.read(),
                      Settings::WindowHeight.read());
    // A width or height of zero or less counts as nothing saved. A saved size smaller than the
    // layout needs is raised to the minimum size hint.
    if (saved.width() > 0 && saved.height() > 0)
        resize(saved.size().expandedTo(minimumSizeHint()));
    // Null both when nothing was saved and when the saved place touches no present screen; either
    // way the window is centred on the primary screen.
    QScreen* screen = saved.width() > 0 ? screenShowingMost(saved) : nullptr;
    if (screen) {
        const QRect area = screen->availableGeometry();
        resize(size().boundedTo(area.size()).expandedTo(minimumSize()));
        // QRect::right() is left + width - 1, hence the + 1. On an area from 0 to 1919, a window
        // 800 wide saved at x = 1700 moves to 1120, the last place where it fits. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp requires, when
        // the minimum size is larger than the screen.
        move(std::clamp(saved.x(), area.left(), std::max(area.left(), area.right() + 1 - width())),
             std::clamp(saved.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect area = primary->availableGeometry();
        QRect frame(QPoint(), size());
        frame.moveCenter(area.center());
        // A window larger than the area would centre to a place left of or above it; the max keeps
        // its top left corner, and so the title bar, in reach.
        move(std::max(frame.x(), area.x()), std::max(frame.y(), area.y()));
    }
    // Set after the normal size and place, so that leaving the maximized state returns to them.
    if (Settings::WindowMaximized.read())
        setWindowState(windowState() | Qt::WindowMaximized);
    m_sheet->setSplitterOffset(Settings::SplitterOffset.read());
}

// The status bar holds what it says on an ordinary day whole, however small the window is
// made; longer texts are cut, whole in their tooltips.
int MainFrame::ordinaryStatusWidth() const
{
    // Sums the widths of four sample texts, each with room beside it, and the size grip.
    const QFontMetrics metrics(m_readStatus->font());
    // The samples stand for the largest ordinary figures, built by the same functions that fill
    // the labels, so a change of wording changes the width too.
    const QStringList texts{QStringLiteral("正在导入"), readText(999, 999, 99, 999, false),
                            postingText(99, 99, 99), QStringLiteral("待计费通话：99")};
    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const int grip = style()->pixelMetric(QStyle::PM_SizeGripSize);
    int width = grip;
    // The style's spacing counts only when it exceeds the padding: 20 gives 20, 6 gives 12, and
    // the -1 a style may return for "no fixed value" gives 12 as well.
    for (const QString& text : texts)
        width += metrics.horizontalAdvance(text) + std::max(spacing, StatusTextPadding);
    return width;
}

// Compares the overlap of each screen's available area with the place. Only a strictly larger
// overlap replaces the best so far, so on a tie the earlier screen in Qt's list wins, and an
// overlap of zero never does, which leaves null.
QScreen* MainFrame::screenShowingMost(const QRect& place)
{
    QScreen* best = nullptr;
    long long bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(place);
        const long long area = shared.isEmpty() ? 0 : (long long)shared.width() * shared.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

void MainFrame::saveWindowGeometry()
{
    // A frame that was never shown has no geometry the clerk chose, and must not overwrite the
    // saved one. The second flag makes the destructor's call do nothing after closeEvent has
    // saved.
    if (!m_shown || m_geometrySaved || !m_sheet)
        return;
    m_geometrySaved = true;
    // While maximized, the geometry underneath is kept, so that restoring it and maximizing again
    // gives both back. pos() and size() are the values that move() and resize() take in
    // restoreWindowGeometry.
    const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
    Settings::WindowX.write(normal.x());
    Settings::WindowY.write(normal.y());
    Settings::WindowWidth.write(normal.width());
    Settings::WindowHeight.write(normal.height());
    Settings::WindowMaximized.write(isMaximized());
    Settings::SplitterOffset.write(m_sheet->splitterOffset());
}

QString MainFrame::unsavedMappingQuestion()
{
    return QStringLiteral("客房电话对应表有未保存的修改，关闭后这些修改将丢失。确定关闭吗？");
}

void MainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Never reset: hiding the window later does not make its geometry worthless.
    m_shown = true;
}

// Adds a button to the sheet's toolbar and lists it in m_sheetActions, which the baseChanged
// handler walks; an action added another way would not follow the base.
QAction* MainFrame::addSheetAction(const QString& text, const QString& name, void (MainFrame::*slot)())
{
    QToolBar* bar = findChild<QToolBar*>(m_sheet->wintools());
    QAction* action = bar->addAction(text);
    action->setObjectName(name);
    // Takes the present state, because baseChanged is connected only after the toolbar is built.
    action->setEnabled(m_sheet->isBaseOn());
    connect(action, &QAction::triggered, this, slot);
    m_sheetActions << action;
    return action;
}

void MainFrame::createToolBar()
{
    QToolBar* bar = addToolBar(m_sheet->wintools());
    // addSheetAction looks the bar up by this name, so it has to be set before the first action is
    // added.
    bar->setObjectName(m_sheet->wintools());
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_start = addSheetAction(QStringLiteral("开始"), QStringLiteral("ue_start"), &MainFrame::start);
    m_start->setCheckable(true);
    addSheetAction(QStringLiteral("插入"), QStringLiteral("cb_insert"), &MainFrame::insert);
    addSheetAction(QStringLiteral("删除"), QStringLiteral("cb_delete"), &MainFrame::remove);
    addSheetAction(QStringLiteral("保存"), QStringLiteral("cb_save"), &MainFrame::save);
    addSheetAction(QStringLiteral("计费"), QStringLiteral("of_inserttel"), &MainFrame::post);
    addSheetAction(QStringLiteral("通话账单"), QStringLiteral("cb_statement"), &MainFrame::statement);
    addSheetAction(QStringLiteral("夜审"), QStringLiteral("cb_night_audit"), &MainFrame::nightAudit);
}

// Called with 10, 8, 5, 3 and false it gives "读入 10 行，通话 8 条，新增 5 条，已有 3 条"; a failed save is
// appended to the figures, not put in their place.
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

QString MainFrame::postingText(int posted, int notCharged, int waiting)
{
    return QStringLiteral("计费：已计费 %1 条，未计费 %2 条，待计费 %3 条")
        .arg(posted)
        .arg(notCharged)
        .arg(waiting);
}

// Clicking toggles the check mark at once; the sheet's running state decides it, since a
// start fails when the call-record file is missing.
void MainFrame::start()
{
    m_sheet->ue_start();
    followStatus();
}

// Derives the button and the run label afresh from the sheet's state, so it may be called at any
// time and as often as wanted. Three cases show: stopped in red, importing in green, and importing
// with the call-record file missing, in red with the reason added.
void MainFrame::followStatus()
{
    const bool running = m_sheet->sheet().state().isImporting();
    m_start->setChecked(running);
    m_start->setText(running ? QStringLiteral("停止") : QStringLiteral("开始"));
    m_start->setToolTip(running ? QStringLiteral("停止导入和计费") : QStringLiteral("开始导入和计费"));
    m_start->setIcon(style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    QString text = running ? QStringLiteral("正在导入") : QStringLiteral("已停止");
    if (running && m_sheet->sheet().cycle().isFileMissing())
        text += QStringLiteral("（接口文件不存在）");
    m_runStatus->setText(text);
    // Red while nothing is imported, so that a glance tells.
    m_runStatus->setStyleSheet(running && !m_sheet->sheet().cycle().isFileMissing()
                                   ? QStringLiteral("QLabel { color: #006400; font-weight: bold; }")
                                   : QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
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

void MainFrame::nightAudit()
{
    NightAuditDialog::showFor(m_sheet->sheet().connection(), this);
}

void MainFrame::showRead()
{
    const ImportCycle& cycle = m_sheet->sheet().cycle();
    const ReadStats& r = cycle.lastRead();
    // When another workstation was importing, this read has no figures of its own to tell.
    // Otherwise a negative save result marks the save as failed.
    QString text = r.busy ? QStringLiteral("其他工作站正在导入通话，稍后自动重试")
                          : readText(r.lines, r.calls, r.added, r.skipped, cycle.lastSaveResult() < 0);
    if (r.heldBack)
        text += QStringLiteral("，最后一行尚未写完，稍后读入");
    m_readStatus->setText(text);
    m_readStatus->setToolTip(cycle.lastError());
    // A read can add calls that still await charging, so the pending count is refreshed with it.
    showPending();
}

void MainFrame::showPosting()
{
    const PostingStats& p = m_sheet->sheet().lastPosting();
    // The failed calls of the run are shown as waiting, since they stay open for a later posting.
    m_postingStatus->setText(postingText(p.posted, p.notCharged, p.failed));
    showPending();
}

// Calls imported but not charged yet, with why the tried ones failed: the clerk sees
// what needs fixing (a missing mapping row, the expense code) before the guest leaves.
void MainFrame::showPending()
{
    m_pendingStatus->setText(m_sheet->sheet().pendingReport());
    m_pendingStatus->setToolTip(QStringLiteral("单击查看待计费和未计费的通话及原因，可重新计费"));
}

void MainFrame::showCharges()
{
    ChargeDetailsDialog::showFor(m_sheet->sheet(), m_sheet->backgroundCycle(), this);
    showPending();
}

// Closing stops the charging and drops the mapping rows not saved: a clerk who closes by
// mistake is asked first. The questions are asked between units of work, holding nothing.
void MainFrame::closeEvent(QCloseEvent* event)
{
    // A sheet already destroyed has nothing left to lose, so no question is asked.
    if (!m_sheet->isDestroyed()) {
        // Text still in an open cell editor is not yet in the row set; committing it first makes
        // isModified count it.
        m_sheet->roomPhones->commitOpenEditor();
        const bool unsaved = m_sheet->sheet().state().roomPhones.isModified();
        // Up to two questions, the unsaved rows first. Refusing the first skips the second, and
        // refusing either leaves the sheet running and the window open.
        if ((unsaved && !m_sheet->confirm(noticeTitle(), unsavedMappingQuestion())) ||
            (m_sheet->sheet().cycle().isRunning() &&
             !m_sheet->confirm(noticeTitle(),
                               QStringLiteral("正在导入通话，关闭后将停止计费。确定关闭吗？")))) {
            event->ignore();
            return;
        }
    }
    // Before destroy(), whose handler writes the settings: the geometry has to be among them by
    // then, and the splitter is still there to be read.
    saveWindowGeometry();
    m_sheet->destroy();
    // What the sheet said as it closed, now that it holds nothing.
    if (m_ownNotice)
        m_ownNotice->showWaitingNow();
    QMainWindow::closeEvent(event);
}
