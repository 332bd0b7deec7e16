#pragma once

class QCoreApplication;

// Qt's own dialogs (buttons, file dialog) in Chinese, as the rest of the window: Debian's
// Qt translations, where they are installed. False when none could be loaded.
bool installQtTranslations(QCoreApplication& app);
