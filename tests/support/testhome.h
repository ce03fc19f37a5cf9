#pragma once

#include "mockclock.h"
#include "platform/xdgdirs.h"
#include "store/storeenvironment.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away home folder with the XDG layout beneath it.
class TestHome
{
public:
    TestHome();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    XdgDirs dirs() const { return XdgDirs::underHome(m_dir.path()); }
    // A store environment on this home, on a free port, named "Test Host", with no account
    // services (set makeAccount to give it some).
    StoreEnvironment environment(const Clock &clock = {}) const;
    // The same on `clock`'s wall and steady time.
    StoreEnvironment environment(const MockClock &clock) const;

    // Writes `bytes` at `relativePath`, creating the folders on the way.
    bool write(const QString &relativePath, const QByteArray &bytes) const;
    QByteArray read(const QString &relativePath) const;

private:
    QTemporaryDir m_dir;
};
