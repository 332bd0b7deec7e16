/*
 * Both constructors save the old path before anything changes it; the destructor restores it
 * unconditionally.
 */
#include "CurrentDirGuard.h"

#include <QDir>

CurrentDirGuard::CurrentDirGuard() : m_old(QDir::currentPath()) {}

CurrentDirGuard::CurrentDirGuard(const QString& dir) : m_old(QDir::currentPath())
{
    m_entered = QDir::setCurrent(dir);
}

CurrentDirGuard::~CurrentDirGuard()
{
    QDir::setCurrent(m_old);
}
