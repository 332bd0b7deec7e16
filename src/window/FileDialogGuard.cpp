#include "FileDialogGuard.h"

#include "NameOnlyIconProvider.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>

void FileDialogGuard::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->findChild<FileDialogGuard*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // A platform dialog (GTK's, a portal's) sniffs files by itself, out of reach.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    app->installEventFilter(new FileDialogGuard(app));
}

// Never destroyed: a dialog's folder reader may still ask it while the dialog goes, and
// its icons must not outlive the application object.
NameOnlyIconProvider& FileDialogGuard::iconProvider()
{
    static NameOnlyIconProvider* provider = new NameOnlyIconProvider;
    return *provider;
}

// The models take in what their reader thread found from the event loop, so a provider set
// before the dialog first runs it is asked about every file.
void FileDialogGuard::protect(QWidget* dialog)
{
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setIconProvider(&iconProvider());
    }
    for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
        if (model->iconProvider() != &iconProvider())
            model->setIconProvider(&iconProvider());
}

// A dialog is polished as it is first shown, before its event loop runs.
bool FileDialogGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish)
        if (auto* dialog = qobject_cast<QDialog*>(watched))
            protect(dialog);
    return QObject::eventFilter(watched, event);
}
