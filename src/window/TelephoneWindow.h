#pragma once

#include "SheetWindow.h"
#include "host/SheetState.h"
#include "sheet/TelSheet.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class BackgroundCycle;
class Notice;
class Connection;
class DataGrid;

// What the file selection dialog returned: status 1 when files were chosen, 0 when the
// user cancelled, -1 on an error. For one file `path` is its full path; for several it is
// their folder and `names` holds the file names.
struct FileChoice {
    int status = 0;
    QString path;
    QStringList names;
};

// The telephone interface window: shows the state of its TelSheet in widgets and forwards
// the user's actions to it.
class TelephoneWindow : public SheetWindow
{
    Q_OBJECT
  public:
    // The size the sheet opens at: its 5029 x 2088 layout units at four units a pixel.
    static QSize designSize();

    TelephoneWindow(Connection& connection, Notice& notice, QWidget* parent = nullptr);
    ~TelephoneWindow() override;

    TelSheet& sheet() { return m_sheet; }
    Notice& notice() { return m_notice; }
    QSize sizeHint() const override;

    void ue_start() override;
    // Insert and delete act on roomPhones, which they bring to the front first; a
    // deletion is asked for.
    void cb_insert() override;
    void cb_delete() override;
    // With the cycle in the background the save is queued to it, and the mapping cannot be
    // edited until its outcome shows.
    void cb_save() override;
    // With the cycle in the background the posting is queued to it: 1 once queued.
    int of_inserttel();
    // From here on the import cycle and the postings run on a thread and a connection of
    // their own; the window shows what they report.
    void runCycleInBackground();
    // Windows made from now on run their cycle in the background from the start: their
    // grids are retrieved on the cycle's connection, and the window's thread opens without
    // a statement of its own.
    static void setCycleInBackgroundFromStart(bool on);
    BackgroundCycle* backgroundCycle() const { return m_background.get(); }

    // The "选择" button's action; also callable directly.
    void selectFile();
    // Builds and runs the file selection dialog; tests put a fake in its place.
    std::function<FileChoice()> fileDialog;
    static FileChoice runFileDialog(QWidget* parent);
    // Asks the user a yes/no question; tests put an answer in its place.
    std::function<bool(const QString& title, const QString& question)> confirm;

    // How far the clerk moved the splitter from where it stands by default at the window's
    // width, as kept in the settings between runs.
    int splitterOffset() const;
    void setSplitterOffset(int offset);

    QLineEdit* readCountEdit = nullptr;
    DataGrid* roomPhones = nullptr;
    DataGrid* callHistory = nullptr;
    QPushButton* selectButton = nullptr;
    QLineEdit* fileNameEdit = nullptr;
    QLabel* fileNameLabel = nullptr;
    QSplitter* splitter = nullptr;
    QTabWidget* callTabs = nullptr;
    QTabWidget* mappingTabs = nullptr;
    QLabel* statusPicture = nullptr;
    QLabel* lastCallDateLabel = nullptr;
    QLabel* recordTimeLabel = nullptr;
    DataGrid* roomPhoneCodes = nullptr;
    DataGrid* liveCalls = nullptr;
    QLineEdit* recordedTimeEdit = nullptr;
    QLineEdit* fileTimeEdit = nullptr;
    QTimer* importTimer = nullptr;

  protected:
    void onCreate() override;
    void onOpen() override;
    void onDestroy() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void startBackgroundCycle(bool loadsGrids);
    template <class T> T* named(T* control, const QString& name);
    QLineEdit* makeEdit(SheetState::Field field, const QString& name);
    QLabel* makeLabel(const QString& name, const QString& text);
    QLabel* makeCaption(const QString& name, const QString& text, QWidget* field, const QString& toolTip);
    DataGrid* makeGrid(DataStore& store, const QString& name);
    void createControls();
    void createStatusPicture();
    void layOutControls();
    QWidget* fileRow();
    QWidget* timeRow();
    static int defaultLeftWidth(int panesWidth);
    int panesWidth() const;
    void followSplitter();
    void applyLeftShare();
    void bindState();
    void showField(SheetState::Field field, const QString& text);
    void showStatus(bool visible);
    QLineEdit* edit(SheetState::Field field) const;
    // A save of the mapping is queued to the background cycle: the grid waits for its outcome.
    bool mappingBeingSaved() const;
    void commitFileName();

    Notice& m_notice;
    TelSheet m_sheet;
    std::unique_ptr<BackgroundCycle> m_background;
    QMovie* m_movie = nullptr;
    QLabel* m_changeCountCaption = nullptr;
    QLabel* m_recordedTimeCaption = nullptr;
    QLabel* m_fileTimeCaption = nullptr;
    // The left pane's part of the width the two panes share.
    double m_leftShare = 0;
    // Asked for before the sheet showed, when the panes' width was not yet known.
    std::optional<int> m_pendingSplitterOffset = 0;
};
