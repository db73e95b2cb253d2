#pragma once
// Points XDG_CONFIG_HOME at a fresh temporary folder for one test, so the
// settings file under test is never the user's own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace moravel::test {

class TSettingsHome {
public:
    TSettingsHome() : fHadOld(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        fOld = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", fDir.path().toLocal8Bit());
    }
    ~TSettingsHome()
    {
        // A test may have taken the write permission away.
        QFile::setPermissions(fDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (fHadOld)
            qputenv("XDG_CONFIG_HOME", fOld);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TSettingsHome(const TSettingsHome&) = delete;
    TSettingsHome& operator=(const TSettingsHome&) = delete;

    QString Home() const { return fDir.path(); }
    QString Folder() const { return fDir.path() + "/Tarnwick"; }
    QString File() const { return Folder() + "/Moravel.conf"; }

    void Write(const QByteArray& content) const
    {
        ASSERT_TRUE(QDir().mkpath(Folder()));
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    QByteArray Content() const
    {
        QFile file(File());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Every commit syncs the file to disk; a memory file system keeps the
    // many commits of these tests from waiting on the disk.
    static QString TemplatePath()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        return base + QStringLiteral("/moravel-settings-XXXXXX");
    }

    QTemporaryDir fDir{TemplatePath()};
    bool fHadOld;
    QByteArray fOld;
};

// Permission tests mean nothing to a process that ignores permissions.
inline bool IgnoresPermissions()
{
    return geteuid() == 0;
}

}  // namespace moravel::test
