#include "w_tel.h"

#include "CallGridStyle.h"
#include "FileDialogFactory.h"
#include "MappingGridStyle.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "host/TavroIni.h"
#include "sheet/BackgroundCycle.h"
#include "u_base_datawindow.h"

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

QSize w_tel::designSize()
{
    return QSize(1257, 522);
}

w_tel::w_tel(Sqlca& sqlca, Notice& notice, QWidget* parent)
    : w_tavro_basesheet(parent), m_notice(notice), m_sheet(sqlca, notice), m_leftShare(DefaultLeftShare)
{
    fileDialog = [this] { return runFileDialog(this); };
    confirm = [this](const QString& title, const QString& question) {
        return QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    create();
}

w_tel::~w_tel()
{
    destroy();
}

void w_tel::runCycleInBackground()
{
    if (m_background)
        return;
    m_background = std::make_unique<BackgroundCycle>(m_sheet, m_notice);
    connect(m_background.get(), &BackgroundCycle::busyChanged, this, [this](bool busy) {
        if (busy)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    });
}

void w_tel::ue_start()
{
    if (m_background)
        m_background->ue_start();
    else
        m_sheet.ue_start();
}

int w_tel::of_inserttel()
{
    if (!m_background)
        return m_sheet.of_inserttel();
    m_background->of_inserttel();
    return 1;
}

QSize w_tel::sizeHint() const
{
    return designSize();
}

void w_tel::onCreate()
{
    installFontFallbacks();
    setWindowTitle(QStringLiteral("电话接口程序"));
    setWintools(QStringLiteral("u_tel_tool"));
    setFont(textFont());
    resize(designSize());
    createControls();
    layOutControls();
    bindState();
    m_sheet.constructControls();
}

template <class T> T* w_tel::named(T* control, const QString& name)
{
    control->setObjectName(name);
    return control;
}

QLineEdit* w_tel::makeEdit(Field field, const QString& name)
{
    auto* e = named(new QLineEdit(m_sheet.state().text(field), this), name);
    e->setFrame(true);
    return e;
}

QLabel* w_tel::makeLabel(const QString& name, const QString& text)
{
    return named(new QLabel(text, this), name);
}

// A field's caption says what the field holds; its tooltip says it at more length.
QLabel* w_tel::makeCaption(const QString& name, const QString& text, QWidget* field, const QString& toolTip)
{
    QLabel* caption = makeLabel(name, text);
    caption->setBuddy(field);
    caption->setToolTip(toolTip);
    field->setToolTip(toolTip);
    return caption;
}

u_base_datawindow* w_tel::makeGrid(DataStore& store, const QString& name)
{
    auto* grid = named(new u_base_datawindow(store, m_notice, this), name);
    grid->setMinimumHeight(GridMinHeight);
    return grid;
}

// Created in this order; the layouts place them (layOutControls) and the pagers take the
// grids as their pages when the sheet opens.
void w_tel::createControls()
{
    SheetState& state = m_sheet.state();
    em_3 = makeEdit(Field::em_3, QStringLiteral("em_3"));
    em_3->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,9}")), em_3));
    em_3->setMaxLength(9);
    // As wide as a day's changes need; the file name takes the room left.
    em_3->setFixedWidth(QFontMetrics(textFont()).horizontalAdvance(CounterDigits) + EditPadding);
    dw_roomtel = makeGrid(state.dw_roomtel, QStringLiteral("dw_roomtel"));
    dw_roomtel->setEditable(true);
    dw_tel_history = makeGrid(state.dw_tel_history, QStringLiteral("dw_tel_history"));
    cx_button_select =
        named(new QPushButton(QStringLiteral("选择"), this), QStringLiteral("cx_button_select"));
    connect(cx_button_select, &QPushButton::clicked, this, &w_tel::selectFile);
    sle_filename = makeEdit(Field::sle_filename, QStringLiteral("sle_filename"));
    sle_filename->setMinimumWidth(FileNameMinWidth);
    st_3 = makeLabel(QStringLiteral("st_3"), QStringLiteral("接口文件名称"));
    st_3->setBuddy(sle_filename);
    st_spliter_we = named(new QSplitter(Qt::Horizontal, this), QStringLiteral("st_spliter_we"));
    st_spliter_we->setChildrenCollapsible(false);
    st_spliter_we->setHandleWidth(SplitterHandleWidth);
    connect(st_spliter_we, &QSplitter::splitterMoved, this, &w_tel::followSplitter);
    uo_2 = named(new QTabWidget(this), QStringLiteral("uo_2"));
    uo_1 = named(new QTabWidget(this), QStringLiteral("uo_1"));
    for (QTabWidget* pager : {uo_1, uo_2}) {
        // The titles are shown whole; the pane is kept wide enough for them.
        pager->setElideMode(Qt::ElideNone);
        pager->setUsesScrollButtons(false);
        pager->setDocumentMode(true);
    }
    createStatusPicture();
    st_2 = makeLabel(QStringLiteral("st_2"), QStringLiteral("最后通话日期"));
    st_2->hide();
    st_1 = makeLabel(QStringLiteral("st_1"), QStringLiteral("当前记录时间"));
    st_1->hide();
    dw_roomtel_param = makeGrid(state.dw_roomtel_param, QStringLiteral("dw_roomtel_param"));
    dw_tel = makeGrid(state.dw_tel, QStringLiteral("dw_tel"));
    for (u_base_datawindow* calls : {dw_tel, dw_tel_history})
        CallGridStyle::apply(*calls, m_sheet);
    for (u_base_datawindow* mapping : {dw_roomtel, dw_roomtel_param})
        MappingGridStyle::apply(*mapping);
    em_1 = makeEdit(Field::em_1, QStringLiteral("em_1"));
    em_2 = makeEdit(Field::em_2, QStringLiteral("em_2"));
    for (QLineEdit* e : {em_1, em_2}) {
        e->setReadOnly(true);
        e->setFont(timeFont());
        e->setMinimumWidth(QFontMetrics(timeFont()).horizontalAdvance(TimeMaskText) + EditPadding);
    }
    m_changeCountCaption = makeCaption(QStringLiteral("changeCountCaption"), QStringLiteral("变化次数"), em_3,
                                       QStringLiteral("检测到接口文件变化的次数"));
    m_recordedTimeCaption =
        makeCaption(QStringLiteral("recordedTimeCaption"), QStringLiteral("已读入的文件时间"), em_1,
                    QStringLiteral("上次读入时接口文件的修改时间；文件的修改时间晚于它时读入新的通话"));
    m_fileTimeCaption = makeCaption(QStringLiteral("fileTimeCaption"), QStringLiteral("文件当前时间"), em_2,
                                    QStringLiteral("上次检查时接口文件的修改时间"));
    timing_1 = &m_sheet.cycle().timing_1;
    timing_1->setObjectName(QStringLiteral("timing_1"));
}

void w_tel::createStatusPicture()
{
    p_1 = named(new QLabel(this), QStringLiteral("p_1"));
    p_1->setAlignment(Qt::AlignCenter);
    p_1->setFixedSize(StatusPictureSize);
    p_1->setToolTip(QStringLiteral("正在导入"));
    // The file row keeps its place whether the picture shows or not.
    QSizePolicy keepRoom = p_1->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    p_1->setSizePolicy(keepRoom);
    // The picture next to the settings file, as the sheet expects it; else the installed one.
    QString file = QDir::current().absoluteFilePath(StatusPicture);
    if (!QFileInfo(file).isFile())
        file = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/hotel-tel/circle.gif");
    if (QFileInfo(file).isFile()) {
        m_movie = new QMovie(file, {}, p_1);
        if (!m_movie->isValid()) {
            delete m_movie;
            m_movie = nullptr;
        }
    }
    if (m_movie)
        p_1->setMovie(m_movie);
    else
        p_1->setPixmap(drawnStatus(p_1->size()));
    p_1->hide();
}

// Each pane is a row of fields over its tabbed grids; the splitter shares the width
// between the panes.
void w_tel::layOutControls()
{
    auto* left = named(new QWidget(st_spliter_we), QStringLiteral("leftPane"));
    auto* right = named(new QWidget(st_spliter_we), QStringLiteral("rightPane"));
    QWidget* files = fileRow();
    QWidget* times = timeRow();
    // Both rows as high as the higher, so that the two rows of tabs line up.
    const int rowHeight = std::max(files->sizeHint().height(), times->sizeHint().height());
    for (QWidget* row : {files, times})
        row->setMinimumHeight(rowHeight);
    for (auto [pane, row, pager] : {std::tuple{left, files, uo_1}, std::tuple{right, times, uo_2}}) {
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(PaneSpacing);
        column->addWidget(row);
        column->addWidget(pager, 1);
        st_spliter_we->addWidget(pane);
    }
    auto* sheetLayout = new QVBoxLayout(this);
    sheetLayout->setContentsMargins(SheetMargin, SheetMargin, SheetMargin, SheetMargin);
    sheetLayout->addWidget(st_spliter_we);
    for (QLabel* hidden : {st_1, st_2})
        hidden->setParent(right);
}

// The status picture, then the file name with its caption, the counter and "选择".
QWidget* w_tel::fileRow()
{
    auto* row = named(new QWidget(this), QStringLiteral("fileRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(RowSpacing);
    grid->addWidget(p_1, 0, 0, 2, 1, Qt::AlignCenter);
    grid->addWidget(st_3, 0, 1, Qt::AlignBottom);
    grid->addWidget(m_changeCountCaption, 0, 2, Qt::AlignBottom);
    grid->addWidget(sle_filename, 1, 1);
    grid->addWidget(em_3, 1, 2);
    grid->addWidget(cx_button_select, 1, 3);
    grid->setColumnStretch(1, 1);
    return row;
}

// The two file times at the right, each under its caption.
QWidget* w_tel::timeRow()
{
    auto* row = named(new QWidget(this), QStringLiteral("timeRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(RowSpacing);
    grid->setColumnStretch(0, 1);
    grid->addWidget(m_recordedTimeCaption, 0, 1, Qt::AlignBottom);
    grid->addWidget(em_1, 1, 1);
    grid->addWidget(m_fileTimeCaption, 0, 2, Qt::AlignBottom);
    grid->addWidget(em_2, 1, 2);
    return row;
}

void w_tel::bindState()
{
    SheetState& state = m_sheet.state();
    connect(&state, &SheetState::textChanged, this, &w_tel::showField);
    connect(&state, &SheetState::p1VisibleChanged, this, &w_tel::showStatus);
    connect(em_3, &QLineEdit::textEdited, this,
            [&state](const QString& text) { state.setText(Field::em_3, text); });
    // A typed name counts once the typing is done: the import must not chase every
    // half-typed name and warn of each as a missing file.
    connect(sle_filename, &QLineEdit::editingFinished, this, &w_tel::commitFileName);
}

QLineEdit* w_tel::edit(Field field) const
{
    switch (field) {
    case Field::sle_filename:
        return sle_filename;
    case Field::em_1:
        return em_1;
    case Field::em_2:
        return em_2;
    case Field::em_3:
        return em_3;
    }
    return nullptr;
}

void w_tel::commitFileName()
{
    SheetState& state = m_sheet.state();
    if (state.text(Field::sle_filename) != sle_filename->text())
        state.setText(Field::sle_filename, sle_filename->text());
}

void w_tel::showField(Field field, const QString& text)
{
    QLineEdit* e = edit(field);
    if (e && e->text() != text)
        e->setText(text);
}

void w_tel::showStatus(bool visible)
{
    p_1->setVisible(visible);
    if (!m_movie)
        return;
    if (visible)
        m_movie->start();
    else
        m_movie->stop();
}

void w_tel::onOpen()
{
    of_setbase(true);
    uo_1->addTab(dw_roomtel, QStringLiteral("客房电话对应表"));
    uo_1->addTab(dw_roomtel_param, QStringLiteral("电话代码接口对应表"));
    uo_2->addTab(dw_tel, QStringLiteral("实时电话接口计费"));
    uo_2->addTab(dw_tel_history, QStringLiteral("历史电话接口计费"));
    uo_1->setCurrentWidget(dw_roomtel);
    uo_2->setCurrentWidget(dw_tel);
    // A clerk's keys go to the mapping, where rows are added and corrected, not to the counter.
    dw_roomtel->setFocus();
}

// The left pane's share of the panes' width by default: what it has at the design size.
int w_tel::defaultLeftWidth(int panesWidth)
{
    return qRound(panesWidth * DefaultLeftShare);
}

int w_tel::panesWidth() const
{
    const QList<int> sizes = st_spliter_we->sizes();
    return sizes.value(0) + sizes.value(1);
}

int w_tel::splitterOffset() const
{
    if (m_pendingSplitterOffset)
        return *m_pendingSplitterOffset;
    return st_spliter_we->sizes().value(0) - defaultLeftWidth(panesWidth());
}

void w_tel::setSplitterOffset(int offset)
{
    if (!isVisible()) {
        m_pendingSplitterOffset = offset;
        return;
    }
    const int panes = std::max(1, panesWidth());
    m_leftShare = double(defaultLeftWidth(panes) + offset) / panes;
    applyLeftShare();
}

void w_tel::followSplitter()
{
    m_leftShare = double(st_spliter_we->sizes().value(0)) / std::max(1, panesWidth());
}

// The panes keep the share the clerk gave them at every size, so that a window made
// smaller and enlarged again looks as it did; the splitter keeps each pane at least as
// wide as its fields and tabs need.
void w_tel::applyLeftShare()
{
    const int panes = panesWidth();
    const int left = qRound(panes * m_leftShare);
    st_spliter_we->setSizes({left, panes - left});
}

void w_tel::showEvent(QShowEvent* event)
{
    w_tavro_basesheet::showEvent(event);
    if (!m_pendingSplitterOffset)
        return;
    const int offset = *m_pendingSplitterOffset;
    m_pendingSplitterOffset.reset();
    setSplitterOffset(offset);
}

void w_tel::resizeEvent(QResizeEvent* event)
{
    w_tavro_basesheet::resizeEvent(event);
    if (isVisible() && !m_pendingSplitterOffset)
        applyLeftShare();
}

void w_tel::cb_insert()
{
    uo_1->setCurrentWidget(dw_roomtel);
    m_sheet.cb_insert();
}

void w_tel::cb_delete()
{
    const long row = m_sheet.state().dw_roomtel.getRow();
    if (row <= 0)
        return;
    uo_1->setCurrentWidget(dw_roomtel);
    if (!confirm(noticeTitle(), QStringLiteral("确定删除%1吗？").arg(m_sheet.mapping().rowName(row))))
        return;
    m_sheet.cb_delete();
}

// The timer stops with the window: reads after the settings were written would be lost.
void w_tel::onDestroy()
{
    commitFileName();
    if (m_background)
        m_background->stop();
    timing_1->stop();
    m_sheet.state().setP1Visible(false);
    m_sheet.destructControls();
}

void w_tel::selectFile()
{
    const FileChoice choice = fileDialog();
    if (choice.status < 1 || choice.names.isEmpty())
        return;
    SheetState& state = m_sheet.state();
    if (choice.names.size() == 1) {
        state.setText(Field::sle_filename, choice.path);
        return;
    }
    QString text = state.text(Field::sle_filename);
    for (const QString& name : choice.names)
        text += choice.path + u'\\' + name + QStringLiteral("\r\n");
    state.setText(Field::sle_filename, text);
    if (!Settings::CallFile.write(text))
        m_notice.show(noticeTitle(), QStringLiteral("接口文件名称无法写入设置文件 ") + TavroIni::path());
}

// On Linux the patterns match case-sensitively, so each filter names both spellings;
// "*" is Windows' "*.*", which here would leave out names without a dot. The caption and
// the filters' names are in the clerk's language, as the rest of the dialog is.
FileChoice w_tel::runFileDialog(QWidget* parent)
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
