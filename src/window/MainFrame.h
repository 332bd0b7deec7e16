#pragma once

#include <QMainWindow>
#include <memory>

class Notice;
class WidgetNotice;
class QAction;
class QIcon;
class QLabel;
class QScreen;
class Connection;
class TelephoneWindow;

// The host frame around the telephone interface window: its toolbar drives the sheet's
// events, its status bar tells the figures of the last read and posting.
class MainFrame : public QMainWindow
{
    Q_OBJECT
  public:
    // Tells the user in message boxes over the frame, once no unit of work is open.
    explicit MainFrame(Connection& connection, QWidget* parent = nullptr);
    // Tells the user through the given notice, which must outlive the frame.
    MainFrame(Connection& connection, Notice& notice, QWidget* parent = nullptr);
    ~MainFrame() override;

    TelephoneWindow* sheet() const { return m_sheet; }
    // Shown, restored from the task bar and made the active window.
    void bringToFront();
    QAction* startAction() const { return m_start; }
    // "正在导入" or "已停止", with a missing call-record file.
    QLabel* runStatus() const { return m_runStatus; }
    static QIcon appIcon();
    QLabel* readStatus() const { return m_readStatus; }
    QLabel* postingStatus() const { return m_postingStatus; }

    // The screen whose available area holds most of `place`; none when it is on no screen.
    static QScreen* screenShowingMost(const QRect& place);
    static QString readText(int lines, int calls, int added, int skipped, bool saveFailed);
    // Posted, found not chargeable and left awaiting posting by the last posting run.
    static QString postingText(int posted, int notCharged, int waiting);
    // Asked when the window closes with mapping rows not saved.
    static QString unsavedMappingQuestion();
    // How many calls await posting; a click lists them and the calls not charged.
    QLabel* pendingStatus() const { return m_pendingStatus; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void setUp(Connection& connection, Notice& notice);
    void createToolBar();
    QAction* addSheetAction(const QString& text, const QString& name, void (MainFrame::*slot)());
    void start();
    void insert();
    void remove();
    void save();
    void post();
    void statement();
    void nightAudit();
    void showRead();
    void showPosting();
    void showPending();
    void showCharges();
    void followStatus();
    int ordinaryStatusWidth() const;
    void restoreWindowGeometry();
    void saveWindowGeometry();

    std::unique_ptr<WidgetNotice> m_ownNotice;
    TelephoneWindow* m_sheet = nullptr;
    QAction* m_start = nullptr;
    QList<QAction*> m_sheetActions;
    QLabel* m_readStatus = nullptr;
    QLabel* m_pendingStatus = nullptr;
    QLabel* m_postingStatus = nullptr;
    QLabel* m_runStatus = nullptr;
    QLabel* m_silenceStatus = nullptr;
    bool m_shown = false;
    bool m_geometrySaved = false;
};
