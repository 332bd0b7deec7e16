#include "w_tel.h"

#include "CallGridStyle.h"
#include "FileDialogFactory.h"
#include "MappingGridStyle.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "host/TavroIni.h"
#include "sheet/BackgroundCycle.h"
#include "st_spliter_we.h"
#include "u_appwin_tabpager.h"
#include "u_base_datawindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTimer>
#include <algorithm>

namespace
{
using Field = SheetState::Field;

const QString StatusPicture = QStringLiteral("context/pic/circle.gif");

// The narrowest file name field and grid: below these the left pane would hide its text.
constexpr int FileNameMinWidth = 60;
constexpr int GridMinHeight = 120;
// Room between the right pane's tabs and the time fields.
constexpr int TabGap = 4;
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

int w_tel::px(int units)
{
    return qRound(units * PixelsPerUnit);
}

QRect w_tel::pixels(int x, int y, int w, int h)
{
    return QRect(px(x), px(y), px(w), px(h));
}

QSize w_tel::designSize()
{
    return QSize(px(5029), px(2088));
}

w_tel::w_tel(Sqlca& sqlca, Notice& notice, QWidget* parent)
    : w_tavro_basesheet(parent), m_notice(notice), m_sheet(sqlca, notice)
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
    bindState();
    m_sheet.constructControls();
}

template <class T> T* w_tel::place(T* control, const QString& name, const QRect& geometry)
{
    control->setObjectName(name);
    control->setGeometry(geometry);
    m_design.emplace_back(control, geometry);
    return control;
}

QLineEdit* w_tel::makeEdit(Field field, const QString& name, const QRect& geometry)
{
    auto* e = place(new QLineEdit(m_sheet.state().text(field), this), name, geometry);
    e->setFrame(true);
    return e;
}

QLabel* w_tel::makeLabel(const QString& name, const QString& text, const QRect& geometry)
{
    return place(new QLabel(text, this), name, geometry);
}

u_base_datawindow* w_tel::makeGrid(DataStore& store, const QString& name, const QRect& geometry)
{
    return place(new u_base_datawindow(store, m_notice, this), name, geometry);
}

// Created in this order, so that later controls lie above earlier ones.
void w_tel::createControls()
{
    SheetState& state = m_sheet.state();
    // The counter is as wide as a day's changes need, taken from the file name field; its
    // right edge stays where it was laid out.
    const QRect counter = pixels(818, 184, 137, 104);
    const int counterWidth =
        std::max(counter.width(), QFontMetrics(textFont()).horizontalAdvance(CounterDigits) + 8);
    const int widened = counterWidth - counter.width();
    em_3 = makeEdit(Field::em_3, QStringLiteral("em_3"),
                    QRect(counter.x() - widened, counter.y(), counterWidth, counter.height()));
    em_3->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,9}")), em_3));
    em_3->setMaxLength(9);
    dw_roomtel = makeGrid(state.dw_roomtel, QStringLiteral("dw_roomtel"), pixels(14, 308, 1216, 1588));
    dw_roomtel->setEditable(true);
    dw_tel_history =
        makeGrid(state.dw_tel_history, QStringLiteral("dw_tel_history"), pixels(1262, 116, 3721, 1764));
    cx_button_select = place(new QPushButton(QStringLiteral("选择"), this),
                             QStringLiteral("cx_button_select"), pixels(997, 188, 219, 88));
    connect(cx_button_select, &QPushButton::clicked, this, &w_tel::selectFile);
    sle_filename = makeEdit(Field::sle_filename, QStringLiteral("sle_filename"),
                            pixels(238, 192, 567, 84).adjusted(0, 0, -widened, 0));
    st_3 = makeLabel(QStringLiteral("st_3"), QStringLiteral("接口文件名称"), pixels(229, 120, 338, 64));
    // The bar ends where the right pane begins, rounded alike.
    st_spliter_we = place(new ::st_spliter_we(this), QStringLiteral("st_spliter_we"),
                          QRect(px(1234), px(4), px(1234 + 23) - px(1234), px(1900)));
    uo_2 = place(new u_appwin_tabpager(this), QStringLiteral("uo_2"), pixels(1257, 4, 3712, 0));
    uo_1 = place(new u_appwin_tabpager(this), QStringLiteral("uo_1"), pixels(14, 8, 1216, 0));
    createStatusPicture();
    st_2 = makeLabel(QStringLiteral("st_2"), QStringLiteral("最后通话日期"), pixels(2450, 28, 375, 68));
    st_2->hide();
    st_1 = makeLabel(QStringLiteral("st_1"), QStringLiteral("当前记录时间"), pixels(1321, 32, 370, 68));
    st_1->hide();
    dw_roomtel_param =
        makeGrid(state.dw_roomtel_param, QStringLiteral("dw_roomtel_param"), pixels(14, 304, 1216, 1588));
    dw_tel = makeGrid(state.dw_tel, QStringLiteral("dw_tel"), pixels(1257, 116, 3721, 1768));
    for (u_base_datawindow* calls : {dw_tel, dw_tel_history})
        CallGridStyle::apply(*calls, m_sheet);
    for (u_base_datawindow* mapping : {dw_roomtel, dw_roomtel_param})
        MappingGridStyle::apply(*mapping);
    em_1 = makeEdit(Field::em_1, QStringLiteral("em_1"), pixels(2523, 8, 795, 100));
    em_2 = makeEdit(Field::em_2, QStringLiteral("em_2"), pixels(3355, 8, 791, 100));
    for (QLineEdit* e : {em_1, em_2}) {
        e->setReadOnly(true);
        e->setFont(timeFont());
        e->raise();
    }
    timing_1 = &m_sheet.cycle().timing_1;
    timing_1->setObjectName(QStringLiteral("timing_1"));
}

void w_tel::createStatusPicture()
{
    p_1 = place(new QLabel(this), QStringLiteral("p_1"), pixels(18, 120, 201, 164));
    p_1->setAlignment(Qt::AlignCenter);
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
    of_setresize(true);
    inv_resize.of_setorigsize(width(), height());
    inv_resize.of_register(dw_roomtel, QStringLiteral("ScaleToBottom"));
    inv_resize.of_register(dw_roomtel_param, QStringLiteral("ScaleToBottom"));
    inv_resize.of_register(dw_tel, QStringLiteral("ScaleToRight&Bottom"));
    inv_resize.of_register(dw_tel_history, QStringLiteral("ScaleToRight&Bottom"));
    inv_resize.of_register(uo_2, QStringLiteral("ScaleToRight"));
    inv_resize.of_register(st_spliter_we, QStringLiteral("ScaleToBottom"));

    for (QWidget* left : {static_cast<QWidget*>(dw_roomtel), static_cast<QWidget*>(dw_roomtel_param),
                          static_cast<QWidget*>(uo_1)})
        st_spliter_we->of_register(left, 1);
    for (QWidget* right :
         {static_cast<QWidget*>(dw_tel), static_cast<QWidget*>(dw_tel_history), static_cast<QWidget*>(uo_2)})
        st_spliter_we->of_register(right, 2);

    u_appwin_tabbutton* button = nullptr;
    uo_1->of_opentab(QStringLiteral("客房电话对应表"), 1, dw_roomtel, button);
    uo_1->of_opentab(QStringLiteral("电话代码接口对应表"), 1, dw_roomtel_param, button);
    uo_2->of_opentab(QStringLiteral("实时电话接口计费"), 1, dw_tel, button);
    uo_2->of_opentab(QStringLiteral("历史电话接口计费"), 2, dw_tel_history, button);
    uo_1->of_opentabid(1);
    uo_2->of_opentabid(1);

    // The file row follows the left pane's edge, so the bar never covers "选择" or the
    // counter; the time fields follow the right pane (fitTimeFields).
    st_spliter_we->of_register(sle_filename, 1);
    st_spliter_we->of_register(em_3, ::st_spliter_we::MovesWithBar);
    st_spliter_we->of_register(cx_button_select, ::st_spliter_we::MovesWithBar);
    for (u_appwin_tabpager* pager : {uo_1, uo_2}) {
        // Short of room, the tabs shorten their titles rather than slide under the time fields.
        pager->tabBar()->setElideMode(Qt::ElideRight);
        pager->tabBar()->setUsesScrollButtons(true);
        for (int i = 0; i < pager->tabBar()->count(); ++i)
            pager->tabBar()->setTabToolTip(i, pager->tabBar()->tabText(i));
    }
    inv_resize.relayout = [this] { relayout(); };
    st_spliter_we->relayout = [this] { relayout(); };
    setMinimumSize(minimumLayoutSize());
    relayout();
    // A clerk's keys go to the mapping, where rows are added and corrected, not to the counter.
    dw_roomtel->setFocus();
}

QRect w_tel::designOf(const QWidget* control) const
{
    for (const auto& [c, rect] : m_design)
        if (c == control)
            return rect;
    return {};
}

int w_tel::timeFieldWidth() const
{
    return QFontMetrics(em_1->font()).horizontalAdvance(TimeMaskText) + 12;
}

int w_tel::rightPaneMinWidth() const
{
    const QRect d1 = designOf(em_1);
    const QRect d2 = designOf(em_2);
    const int between = d2.left() - d1.right() - 1;
    const int tabs = std::max(uo_2->tabBar()->minimumSizeHint().width(), 2 * TabGap);
    return tabs + TabGap + 2 * std::min(timeFieldWidth(), d1.width()) + between;
}

QSize w_tel::minimumLayoutSize() const
{
    const QSize design = designSize();
    const int leftShrink = designOf(sle_filename).width() - FileNameMinWidth;
    const int width = design.width() - designOf(uo_2).width() + rightPaneMinWidth() - leftShrink;
    int height = 0;
    for (const QWidget* grid : {dw_roomtel, dw_roomtel_param, dw_tel, dw_tel_history})
        height = std::max(height, design.height() - designOf(grid).height() + GridMinHeight);
    return QSize(std::min(width, design.width()), std::min(height, design.height()));
}

int w_tel::splitterOffset() const
{
    return st_spliter_we->offset();
}

void w_tel::setSplitterOffset(int offset)
{
    st_spliter_we->setOffset(offset);
}

// The left pane keeps room for the file name, the right pane for its tabs and both time
// fields.
void w_tel::updateSplitterRange()
{
    const int minOffset = FileNameMinWidth - designOf(sle_filename).width();
    const int rightWidth = inv_resize.scaled(uo_2, designOf(uo_2)).width();
    st_spliter_we->setRange(minOffset, std::max(minOffset, rightWidth - rightPaneMinWidth()));
}

void w_tel::relayout()
{
    updateSplitterRange();
    for (const auto& [control, design] : m_design) {
        if (!control)
            continue;
        QRect r = st_spliter_we->shifted(control, inv_resize.scaled(control, design));
        // A pager is as high as its tabs.
        if (design.height() == 0)
            r.setHeight(control->height());
        control->setGeometry(r);
    }
    fitTimeFields();
}

// The time fields keep their place in the right pane while it is wide enough; in a
// narrower pane they move left and narrow down to their text, and the tabs give way.
void w_tel::fitTimeFields()
{
    const QRect pane = uo_2->geometry();
    const QRect d1 = designOf(em_1);
    const QRect d2 = designOf(em_2);
    const int between = d2.left() - d1.right() - 1;
    const int least = std::min(timeFieldWidth(), d1.width());
    const int tabs = std::max(uo_2->tabBar()->minimumSizeHint().width(), 2 * TabGap);
    const int room = (pane.right() + 1 - (pane.left() + tabs + TabGap) - between) / 2;
    const int w1 = std::clamp(room, least, d1.width());
    const int w2 = std::clamp(room, least, std::max(least, d2.width()));
    int x = pane.left() + (d1.left() - designOf(uo_2).left());
    x = std::min(x, pane.right() + 1 - (w1 + between + w2));
    em_1->setGeometry(x, d1.y(), w1, d1.height());
    em_2->setGeometry(x + w1 + between, d2.y(), w2, d2.height());
    QTabBar* bar = uo_2->tabBar();
    bar->setMaximumWidth(std::max(0, x - TabGap - pane.left()));
    bar->resize(std::min(bar->maximumWidth(), uo_2->width()), bar->height());
}

void w_tel::cb_insert()
{
    uo_1->of_opentabid(1);
    m_sheet.cb_insert();
}

void w_tel::cb_delete()
{
    const long row = m_sheet.state().dw_roomtel.getRow();
    if (row <= 0)
        return;
    uo_1->of_opentabid(1);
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
