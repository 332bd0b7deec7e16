#pragma once

#include <QString>
#include <QWidget>

// The ancestor of the host's sheets. Its create, open and destroy handlers run before the
// descendant's: create() runs the ancestor's part, then onCreate(); likewise open() and
// destroy(). These hide QWidget's native-window create()/destroy(), which a sheet never
// calls itself.
class SheetWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString wintools READ wintools WRITE setWintools)
  public:
    explicit SheetWindow(QWidget* parent = nullptr);

    void create();
    // Called by whoever shows the sheet, before showing it.
    void open();
    // Runs once; later calls do nothing, so both a close and the destructor may call it.
    void destroy();
    bool isDestroyed() const { return m_destroyed; }

    // The base service links the sheet to its frame: while it is on, the frame's toolbar
    // drives the sheet's events.
    void setBaseService(bool on);
    bool isBaseOn() const { return m_base; }

    // The name of the toolbar the frame shows for this sheet.
    QString wintools() const { return m_wintools; }
    void setWintools(const QString& name) { m_wintools = name; }

    // The events the frame's toolbar calls.
    virtual void cb_insert() {}
    virtual void cb_delete() {}
    virtual void cb_save() {}
    virtual void ue_start() {}

  signals:
    void baseChanged(bool on);

  protected:
    virtual void onCreate() {}
    virtual void onOpen() {}
    virtual void onDestroy() {}

  private:
    void ancestorCreate();
    void ancestorDestroy();

    QString m_wintools;
    bool m_base = false;
    bool m_destroyed = false;
};
