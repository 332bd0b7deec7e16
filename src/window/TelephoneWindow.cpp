#include "TelephoneWindow.h"

#include "CallGridStyle.h"
#include "DataGrid.h"
#include "FileDialogFactory.h"
#include "MappingGridStyle.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "host/TavroIni.h"
#include "sheet/BackgroundCycle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

namespace
{
using Field = SheetState::Field;

const QString StatusPicture = QStringLiteral("context/pic/circle.gif");

bool cycleInBackgroundFromStart = false;

// The narrowest file name field and grid: below these the left pane would hide its text.
constexpr int FileNameMinWidth = 60;
constexpr int GridMinHeight = 120;
// A line edit's frame and margins around its text.
constexpr int EditPadding = 12;
// The panes' widths at the design size, and the room around and between the controls.
constexpr double DefaultLeftShare = 305.0 / (305 + 938);
constexpr int SheetMargin = 4;
constexpr int SplitterHandleWidth = 6;
constexpr int PaneSpacing = 4;
constexpr int RowSpacing = 2;
constexpr QSize StatusPictureSize(50, 41);
const QString CounterDigits = QStringLiteral("0000000");
const QString TimeMaskText = QStringLiteral("0000-00-00 00:00:00:0000");

// The window's fonts are Windows fonts; where they are missing, fonts that also carry the
// Chinese texts take their place.
void installFontFallbacks()
{
    static const bool installed = [] {
        const QStringList fallbacks{QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Noto Sans CJK SC")};
        QFont::insertSubstitutions(QStringLiteral("Arial"), fallbacks);
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), fallbacks);
        return true;
    }();
    Q_UNUSED(installed);
}

QFont textFont()
{
    return QFont(QStringLiteral("Arial"), 9);
}

QFont timeFont()
{
    return QFont(QStringLiteral("Tahoma"), 9);
}

// Without the picture file the running status still shows, as a green dot.
QPixmap drawnStatus(const QSize& size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::darkGreen, 1));
    painter.setBrush(QColor(0, 170, 0));
    const int d = std::max(4, std::min(size.width(), size.height()) - 4);
    painter.drawEllipse(QRect((size.width() - d) / 2, (size.height() - d) / 2, d, d));
    return pixmap;
}
} // namespace

QSize TelephoneWindow::designSize()
{
    return QSize(1257, 522);
}

TelephoneWindow::TelephoneWindow(Connection& connection, Notice& notice, QWidget* parent)
    : SheetWindow(parent), m_notice(notice), m_sheet(connection, notice), m_leftShare(DefaultLeftShare)
{
    fileDialog = [this] { return runFileDialog(this); };
    confirm = [this](const QString& title, const QString& question) {
        return QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    create();
}

TelephoneWindow::~TelephoneWindow()
{
    destroy();
}

void TelephoneWindow::setCycleInBackgroundFromStart(bool on)
{
    cycleInBackgroundFromStart = on;
}

void TelephoneWindow::runCycleInBackground()
{
    startBackgroundCycle(false);
}

void TelephoneWindow::startBackgroundCycle(bool loadsGrids)
{
    if (m_background)
        return;
    m_background = std::make_unique<BackgroundCycle>(m_sheet, m_notice, loadsGrids);
    connect(m_background.get(), &BackgroundCycle::busyChanged, this, [this](bool busy) {
        if (busy)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    });
    connect(m_background.get(), &BackgroundCycle::mappingSaveChanged, this,
            [this](bool pending) { roomPhones->setEditable(!pending); });
}

void TelephoneWindow::ue_start()
{
    if (m_background)
        m_background->ue_start();
    else
        m_sheet.ue_start();
}

int TelephoneWindow::of_inserttel()
{
    if (!m_background)
        return m_sheet.of_inserttel();
    m_background->of_inserttel();
    return 1;
}

QSize TelephoneWindow::sizeHint() const
{
    return designSize();
}

void TelephoneWindow::onCreate()
{
    installFontFallbacks();
    setWindowTitle(QStringLiteral("电话接口程序"));
    setWintools(QStringLiteral("u_tel_tool"));
    setFont(textFont());
    resize(designSize());
    const bool inBackground = cycleInBackgroundFromStart;
    // Before the grids exist: they then read the charges the worker reports, not the database.
    if (inBackground)
        m_sheet.showBackgroundCycle();
    createControls();
    layOutControls();
    bindState();
    m_sheet.constructControls(!inBackground);
    if (inBackground) {
        startBackgroundCycle(true);
        // The worker's connect and first retrieve: the grids fill when it is done.
        if (m_background->commandsPending() > 0)
            setCursor(Qt::BusyCursor);
    }
}

template <class T> T* TelephoneWindow::named(T* control, const QString& name)
{
    control->setObjectName(name);
    return control;
}

QLineEdit* TelephoneWindow::makeEdit(Field field, const QString& name)
{
    auto* e = named(new QLineEdit(m_sheet.state().text(field), this), name);
    e->setFrame(true);
    return e;
}

QLabel* TelephoneWindow::makeLabel(const QString& name, const QString& text)
{
    return named(new QLabel(text, this), name);
}

// A field's caption says what the field holds; its tooltip says it at more length.
QLabel* TelephoneWindow::makeCaption(const QString& name, const QString& text, QWidget* field,
                                     const QString& toolTip)
{
    QLabel* caption = makeLabel(name, text);
    caption->setBuddy(field);
    caption->setToolTip(toolTip);
    field->setToolTip(toolTip);
    return caption;
}

DataGrid* TelephoneWindow::makeGrid(DataStore& store, const QString& name)
{
    auto* grid = named(new DataGrid(store, m_notice, this), name);
    grid->setMinimumHeight(GridMinHeight);
    return grid;
}

// Created in this order; the layouts place them (layOutControls) and the pagers take the
// grids as their pages when the sheet opens.
void TelephoneWindow::createControls()
{
    SheetState& state = m_sheet.state();
    readCountEdit = makeEdit(Field::ReadCount, QStringLiteral("em_3"));
    readCountEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,9}")), readCountEdit));
    readCountEdit->setMaxLength(9);
    // As wide as a day's changes need; the file name takes the room left.
    readCountEdit->setFixedWidth(QFontMetrics(textFont()).horizontalAdvance(CounterDigits) + EditPadding);
    roomPhones = makeGrid(state.roomPhones, QStringLiteral("dw_roomtel"));
    roomPhones->setEditable(true);
    callHistory = makeGrid(state.callHistory, QStringLiteral("dw_tel_history"));
    selectButton = named(new QPushButton(QStringLiteral("选择"), this), QStringLiteral("cx_button_select"));
    connect(selectButton, &QPushButton::clicked, this, &TelephoneWindow::selectFile);
    fileNameEdit = makeEdit(Field::FileName, QStringLiteral("sle_filename"));
    fileNameEdit->setMinimumWidth(FileNameMinWidth);
    fileNameLabel = makeLabel(QStringLiteral("st_3"), QStringLiteral("接口文件名称"));
    fileNameLabel->setBuddy(fileNameEdit);
    splitter = named(new QSplitter(Qt::Horizontal, this), QStringLiteral("st_spliter_we"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(SplitterHandleWidth);
    connect(splitter, &QSplitter::splitterMoved, this, &TelephoneWindow::followSplitter);
    callTabs = named(new QTabWidget(this), QStringLiteral("uo_2"));
    mappingTabs = named(new QTabWidget(this), QStringLiteral("uo_1"));
    for (QTabWidget* pager : {mappingTabs, callTabs}) {
        // The titles are shown whole; the pane is kept wide enough for them.
        pager->setElideMode(Qt::ElideNone);
        pager->setUsesScrollButtons(false);
        pager->setDocumentMode(true);
    }
    createStatusPicture();
    lastCallDateLabel = makeLabel(QStringLiteral("st_2"), QStringLiteral("最后通话日期"));
    lastCallDateLabel->hide();
    recordTimeLabel = makeLabel(QStringLiteral("st_1"), QStringLiteral("当前记录时间"));
    recordTimeLabel->hide();
    roomPhoneCodes = makeGrid(state.roomPhoneCodes, QStringLiteral("dw_roomtel_param"));
    liveCalls = makeGrid(state.liveCalls, QStringLiteral("dw_tel"));
    for (DataGrid* calls : {liveCalls, callHistory})
        CallGridStyle::apply(*calls, m_sheet);
    for (DataGrid* mapping : {roomPhones, roomPhoneCodes})
        MappingGridStyle::apply(*mapping);
    recordedTimeEdit = makeEdit(Field::RecordedFileTime, QStringLiteral("em_1"));
    fileTimeEdit = makeEdit(Field::CurrentFileTime, QStringLiteral("em_2"));
    for (QLineEdit* e : {recordedTimeEdit, fileTimeEdit}) {
        e->setReadOnly(true);
        e->setFont(timeFont());
        e->setMinimumWidth(QFontMetrics(timeFont()).horizontalAdvance(TimeMaskText) + EditPadding);
    }
    m_changeCountCaption = makeCaption(QStringLiteral("changeCountCaption"), QStringLiteral("变化次数"),
                                       readCountEdit, QStringLiteral("检测到接口文件变化的次数"));
    m_recordedTimeCaption = makeCaption(
        QStringLiteral("recordedTimeCaption"), QStringLiteral("已读入的文件时间"), recordedTimeEdit,
        QStringLiteral("上次读入时接口文件的修改时间；文件的修改时间晚于它时读入新的通话"));
    m_fileTimeCaption = makeCaption(QStringLiteral("fileTimeCaption"), QStringLiteral("文件当前时间"),
                                    fileTimeEdit, QStringLiteral("上次检查时接口文件的修改时间"));
    importTimer = &m_sheet.cycle().importTimer;
    importTimer->setObjectName(QStringLiteral("timing_1"));
}

void TelephoneWindow::createStatusPicture()
{
    statusPicture = named(new QLabel(this), QStringLiteral("p_1"));
    statusPicture->setAlignment(Qt::AlignCenter);
    statusPicture->setFixedSize(StatusPictureSize);
    statusPicture->setToolTip(QStringLiteral("正在导入"));
    // The file row keeps its place whether the picture shows or not.
    QSizePolicy keepRoom = statusPicture->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    statusPicture->setSizePolicy(keepRoom);
    // The picture next to the settings file, as the sheet expects it; else the installed one.
    QString file = QDir::current().absoluteFilePath(StatusPicture);
    if (!QFileInfo(file).isFile())
        file = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/hotel-tel/circle.gif");
    if (QFileInfo(file).isFile()) {
        m_movie = new QMovie(file, {}, statusPicture);
        if (!m_movie->isValid()) {
            delete m_movie;
            m_movie = nullptr;
        }
    }
    if (m_movie)
        statusPicture->setMovie(m_movie);
    else
        statusPicture->setPixmap(drawnStatus(statusPicture->size()));
    statusPicture->hide();
}

// Each pane is a row of fields over its tabbed grids; the splitter shares the width
// between the panes.
void TelephoneWindow::layOutControls()
{
    auto* left = named(new QWidget(splitter), QStringLiteral("leftPane"));
    auto* right = named(new QWidget(splitter), QStringLiteral("rightPane"));
    QWidget* files = fileRow();
    QWidget* times = timeRow();
    // Both rows as high as the higher, so that the two rows of tabs line up.
    const int rowHeight = std::max(files->sizeHint().height(), times->sizeHint().height());
    for (QWidget* row : {files, times})
        row->setMinimumHeight(rowHeight);
    for (auto [pane, row, pager] :
         {std::tuple{left, files, mappingTabs}, std::tuple{right, times, callTabs}}) {
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(PaneSpacing);
        column->addWidget(row);
        column->addWidget(pager, 1);
        splitter->addWidget(pane);
    }
    auto* sheetLayout = new QVBoxLayout(this);
    sheetLayout->setContentsMargins(SheetMargin, SheetMargin, SheetMargin, SheetMargin);
    sheetLayout->addWidget(splitter);
    for (QLabel* hidden : {recordTimeLabel, lastCallDateLabel})
        hidden->setParent(right);
}

// The status picture, then the file name with its caption, the counter and "选择".
QWidget* TelephoneWindow::fileRow()
{
    auto* row = named(new QWidget(this), QStringLiteral("fileRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(RowSpacing);
    grid->addWidget(statusPicture, 0, 0, 2, 1, Qt::AlignCenter);
    grid->addWidget(fileNameLabel, 0, 1, Qt::AlignBottom);
    grid->addWidget(m_changeCountCaption, 0, 2, Qt::AlignBottom);
    grid->addWidget(fileNameEdit, 1, 1);
    grid->addWidget(readCountEdit, 1, 2);
    grid->addWidget(selectButton, 1, 3);
    grid->setColumnStretch(1, 1);
    return row;
}

// The two file times at the right, each under its caption.
QWidget* TelephoneWindow::timeRow()
{
    auto* row = named(new QWidget(this), QStringLiteral("timeRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(RowSpacing);
    grid->setColumnStretch(0, 1);
    grid->addWidget(m_recordedTimeCaption, 0, 1, Qt::AlignBottom);
    grid->addWidget(recordedTimeEdit, 1, 1);
    grid->addWidget(m_fileTimeCaption, 0, 2, Qt::AlignBottom);
    grid->addWidget(fileTimeEdit, 1, 2);
    return row;
}

void TelephoneWindow::bindState()
{
    SheetState& state = m_sheet.state();
    connect(&state, &SheetState::textChanged, this, &TelephoneWindow::showField);
    connect(&state, &SheetState::importingChanged, this, &TelephoneWindow::showStatus);
    connect(readCountEdit, &QLineEdit::textEdited, this,
            [&state](const QString& text) { state.setText(Field::ReadCount, text); });
    // A typed name counts once the typing is done: the import must not chase every
    // half-typed name and warn of each as a missing file.
    connect(fileNameEdit, &QLineEdit::editingFinished, this, &TelephoneWindow::commitFileName);
}

QLineEdit* TelephoneWindow::edit(Field field) const
{
    switch (field) {
    case Field::FileName:
        return fileNameEdit;
    case Field::RecordedFileTime:
        return recordedTimeEdit;
    case Field::CurrentFileTime:
        return fileTimeEdit;
    case Field::ReadCount:
        return readCountEdit;
    }
    return nullptr;
}

void TelephoneWindow::commitFileName()
{
    SheetState& state = m_sheet.state();
    if (state.text(Field::FileName) != fileNameEdit->text())
        state.setText(Field::FileName, fileNameEdit->text());
}

void TelephoneWindow::showField(Field field, const QString& text)
{
    QLineEdit* e = edit(field);
    if (e && e->text() != text)
        e->setText(text);
}

void TelephoneWindow::showStatus(bool visible)
{
    statusPicture->setVisible(visible);
    if (!m_movie)
        return;
    if (visible)
        m_movie->start();
    else
        m_movie->stop();
}

void TelephoneWindow::onOpen()
{
    setBaseService(true);
    mappingTabs->addTab(roomPhones, QStringLiteral("客房电话对应表"));
    mappingTabs->addTab(roomPhoneCodes, QStringLiteral("电话代码接口对应表"));
    callTabs->addTab(liveCalls, QStringLiteral("实时电话接口计费"));
    callTabs->addTab(callHistory, QStringLiteral("历史电话接口计费"));
    mappingTabs->setCurrentWidget(roomPhones);
    callTabs->setCurrentWidget(liveCalls);
    // A clerk's keys go to the mapping, where rows are added and corrected, not to the counter.
    roomPhones->setFocus();
}

// The left pane's share of the panes' width by default: what it has at the design size.
int TelephoneWindow::defaultLeftWidth(int panesWidth)
{
    return qRound(panesWidth * DefaultLeftShare);
}

int TelephoneWindow::panesWidth() const
{
    const QList<int> sizes = splitter->sizes();
    return sizes.value(0) + sizes.value(1);
}

int TelephoneWindow::splitterOffset() const
{
    if (m_pendingSplitterOffset)
        return *m_pendingSplitterOffset;
    return splitter->sizes().value(0) - defaultLeftWidth(panesWidth());
}

void TelephoneWindow::setSplitterOffset(int offset)
{
    if (!isVisible()) {
        m_pendingSplitterOffset = offset;
        return;
    }
    const int panes = std::max(1, panesWidth());
    m_leftShare = double(defaultLeftWidth(panes) + offset) / panes;
    applyLeftShare();
}

void TelephoneWindow::followSplitter()
{
    m_leftShare = double(splitter->sizes().value(0)) / std::max(1, panesWidth());
}

// The panes keep the share the clerk gave them at every size, so that a window made
// smaller and enlarged again looks as it did; the splitter keeps each pane at least as
// wide as its fields and tabs need.
void TelephoneWindow::applyLeftShare()
{
    const int panes = panesWidth();
    const int left = qRound(panes * m_leftShare);
    splitter->setSizes({left, panes - left});
}

void TelephoneWindow::showEvent(QShowEvent* event)
{
    SheetWindow::showEvent(event);
    if (!m_pendingSplitterOffset)
        return;
    const int offset = *m_pendingSplitterOffset;
    m_pendingSplitterOffset.reset();
    setSplitterOffset(offset);
}

void TelephoneWindow::resizeEvent(QResizeEvent* event)
{
    SheetWindow::resizeEvent(event);
    if (isVisible() && !m_pendingSplitterOffset)
        applyLeftShare();
}

bool TelephoneWindow::mappingBeingSaved() const
{
    return m_background && m_background->mappingSavePending();
}

void TelephoneWindow::cb_insert()
{
    if (mappingBeingSaved())
        return;
    mappingTabs->setCurrentWidget(roomPhones);
    if (!m_background) {
        m_sheet.cb_insert();
        return;
    }
    // The new row's time is the server's, known from the worker's reading of its clock.
    QPointer<TelephoneWindow> self(this);
    m_background->withServerTime([self](const DateTimeV& serverNow) {
        if (self && !self->isDestroyed())
            self->m_sheet.cb_insert(serverNow);
    });
}

void TelephoneWindow::cb_delete()
{
    if (mappingBeingSaved())
        return;
    const long row = m_sheet.state().roomPhones.getRow();
    if (row <= 0)
        return;
    mappingTabs->setCurrentWidget(roomPhones);
    if (!confirm(noticeTitle(), QStringLiteral("确定删除%1吗？").arg(m_sheet.mapping().rowName(row))))
        return;
    m_sheet.cb_delete();
}

void TelephoneWindow::cb_save()
{
    if (m_background)
        m_background->saveMapping();
    else
        m_sheet.cb_save();
}

// The timer stops with the window: reads after the settings were written would be lost.
void TelephoneWindow::onDestroy()
{
    commitFileName();
    if (m_background)
        m_background->stop();
    importTimer->stop();
    m_sheet.state().setImporting(false);
    m_sheet.destructControls();
}

void TelephoneWindow::selectFile()
{
    const FileChoice choice = fileDialog();
    if (choice.status < 1 || choice.names.isEmpty())
        return;
    SheetState& state = m_sheet.state();
    if (choice.names.size() == 1) {
        state.setText(Field::FileName, choice.path);
        return;
    }
    QString text = state.text(Field::FileName);
    for (const QString& name : choice.names)
        text += choice.path + u'\\' + name + QStringLiteral("\r\n");
    state.setText(Field::FileName, text);
    if (!Settings::CallFile.write(text))
        m_notice.show(noticeTitle(), QStringLiteral("接口文件名称无法写入设置文件 ") + TavroIni::path());
}

// On Linux the patterns match case-sensitively, so each filter names both spellings;
// "*" is Windows' "*.*", which here would leave out names without a dot. The caption and
// the filters' names are in the clerk's language, as the rest of the dialog is.
FileChoice TelephoneWindow::runFileDialog(QWidget* parent)
{
    const QString cwd = QDir::currentPath();
    const std::unique_ptr<QFileDialog> dialog =
        FileDialogFactory::create(parent, QStringLiteral("选择文件"), cwd);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDefaultSuffix(QStringLiteral("DOC"));
    dialog->setNameFilters({QStringLiteral("文本文件 (*.TXT *.txt)"),
                            QStringLiteral("文档文件 (*.DOC *.doc)"), QStringLiteral("所有文件 (*)")});
    const int result = dialog->exec();
    // The settings file is found through the working directory: no dialog may move it.
    QDir::setCurrent(cwd);
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty())
        return {0, {}, {}};
    if (files.size() == 1)
        return {1, QDir::toNativeSeparators(files.first()), {QFileInfo(files.first()).fileName()}};
    QStringList names;
    for (const QString& f : files)
        names << QFileInfo(f).fileName();
    return {1, QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath()), names};
}
