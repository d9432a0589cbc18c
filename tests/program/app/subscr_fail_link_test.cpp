/* The subscription-failure log lives in the working folder, which others may
 * be able to write into: a symbolic link planted at its name is replaced by
 * the log, never written through, and "Details.." shows the log itself;
 * another user's file there is kept and "Details.." says so. */
#include "shell_fixture.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <sys/stat.h>
#include <unistd.h>

TEST_F(ShellTest, ALinkPlantedAtTheFailureLogsNameIsReplacedAndItsTargetKept)
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("operators-file"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the operator's own data\n");
    }
    const QString logName = env->path(QStringLiteral("RORERAVA2020SubscrFail_Crate.log"));
    ASSERT_TRUE(QFile::link(target, logName));

    fakehv::System sys = crate();
    sys.refusedSubscriptions = {"HVMax"};
    ModalAnswerer answer(clickButton(QStringLiteral("Details..")));
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), sys), 0);
    ASSERT_EQ(answer.seen().size(), 1);

    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the operator's own data\n")) << "written through the planted link";
    const QFileInfo at(logName);
    EXPECT_FALSE(at.isSymLink());
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(log.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("List of unsubscribed parameters:\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Crate\t|\t0\t|\t       \t|\tHVMax\n")));

    QTextBrowser *details = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QTextBrowser *>(w))
            details = b;
    ASSERT_TRUE(details);
    EXPECT_EQ(details->toPlainText(), text);
    /* Owned by the main window: a window of no owner kept the program
     * running after Exit. */
    EXPECT_EQ(details->parentWidget(), static_cast<QWidget *>(window));
    delete details;
}

/* Another user's file at the list's name (a shared working folder) is never
 * written over; "Details.." shows the list the program holds and says that
 * and why it could not be written. */
TEST_F(ShellTest, AnotherUsersFileAtTheFailureListsNameIsKeptAndDetailsShowTheProgramsList)
{
    ASSERT_EQ(::geteuid(), 0u) << "a file of another user needs root to be made";
    const QString logName = env->path(QStringLiteral("RORERAVA2020SubscrFail_Crate.log"));
    const QByteArray theirs("List of unsubscribed parameters:\n\nsomebody else's text\n");
    {
        QFile f(logName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(theirs);
    }
    ASSERT_EQ(::chown(QFile::encodeName(logName).constData(), 65534, 65534), 0);

    fakehv::System sys = crate();
    sys.refusedSubscriptions = {"HVMax"};
    ModalAnswerer answer(clickButton(QStringLiteral("Details..")));
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), sys), 0);
    ASSERT_EQ(answer.seen().size(), 1);

    QFile kept(logName);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), theirs) << "another user's file was written over";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logName).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);

    QTextBrowser *details = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QTextBrowser *>(w))
            details = b;
    ASSERT_TRUE(details);
    const QString shown = details->toPlainText();
    EXPECT_FALSE(shown.contains(QStringLiteral("somebody else's text"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("Crate\t|\t0\t|\t       \t|\tHVMax\n"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("could not be written to "))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("RORERAVA2020SubscrFail_Crate.log"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("belongs to another user"))) << qPrintable(shown);
    delete details;
}
