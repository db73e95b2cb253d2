// Where the help launcher finds the manual, beside the program or in the
// installed share folder.
#include "widgets/HelpLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace moravel;

namespace {

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(ManualPath, BesideTheProgramFirstThenTheShareFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("usr/bin"));
    ASSERT_TRUE(dir.mkpath("usr/share/moravel"));
    const QString bin = root.filePath("usr/bin");
    const QString shared = root.filePath("usr/share/moravel/Moravel.html");

    // Neither copy: the path beside the program, for the error to name.
    EXPECT_EQ(ManualPath(bin), bin + "/Moravel.html");
    Touch(shared);
    EXPECT_EQ(ManualPath(bin), shared);
    Touch(bin + "/Moravel.html");
    EXPECT_EQ(ManualPath(bin), bin + "/Moravel.html");
}

TEST(HelpLauncher, OpensTheAbsoluteUrlAtTheContents)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString manual = root.filePath("a b#c.html");
    Touch(manual);
    THelpLauncher launcher;
    launcher.Helpfile = manual;
    QUrl opened;
    launcher.OpenUrl = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    launcher.ShowContents();
    // The blank and the '#' of the name are escaped, not taken for the anchor.
    EXPECT_EQ(opened.toLocalFile(), manual);
    EXPECT_EQ(opened.fragment(), "contents");
    EXPECT_TRUE(opened.toEncoded().endsWith("a%20b%23c.html#contents"));
}
