// Saved configuration files: names, the main file's content, per-system
// files written and read back, hostile files, and saves that fail.
#include "KORUHVUtils.h"
#include "tree_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one compare
// alike in the checks below.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // An ASSERT in this void helper ends only the helper on failure; the failure is still recorded
    // against the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the written count with the size catches a short write as well as an error, which
    // returns -1.
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Runs fn with writes limited to a few bytes per file, the way a full disk
// or an interrupted save stops a write half way.
template <typename Fn> auto withTinyFileSizeLimit(Fn fn)
{
    // The current limits are kept so that the restore below puts back exactly what the process
    // had.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process, so the code under test sees a failed write, as it would on a full disk.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Only the soft limit drops to 8 bytes; the hard limit is left as it was, which allows the
    // soft limit to be raised back afterwards without privileges.
    tiny.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &tiny);
    // The result type follows fn's return type; here the saves give a bool.
    auto result = fn();
    // The limit is restored before the handler, so no write runs under the tiny limit while
    // SIGXFSZ would end the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

} // namespace

// The suffix ".ksc" is matched without regard to case and added only when absent; the base name
// drops one such suffix, and the folder is the chosen path's folder plus the base name. Example:
// "/d/cfg.ksc.ksc" keeps its name, has base "cfg.ksc" and folder "/d/cfg.ksc"; "/d/cfg.kscx" does
// not match, so it becomes "/d/cfg.kscx.ksc". A bare "cfg" gets the folder "./cfg".
TEST(ConfigFileNames, MainFileBaseNameAndFolder)
{
    struct Case {
        const char *chosen, *main, *base, *folder;
    };
    const Case cases[] = {
        {"/d/cfg", "/d/cfg.ksc", "cfg", "/d/cfg"},
        {"/d/cfg.ksc", "/d/cfg.ksc", "cfg", "/d/cfg"},
        {"/d/cfg.KSC", "/d/cfg.KSC", "cfg", "/d/cfg"},
        {"/d/cfg.ksc.ksc", "/d/cfg.ksc.ksc", "cfg.ksc", "/d/cfg.ksc"},
        {"/d/run.old", "/d/run.old.ksc", "run.old", "/d/run.old"},
        {"/d/run.old.ksc", "/d/run.old.ksc", "run.old", "/d/run.old"},
        {"/d/cfg.kscx", "/d/cfg.kscx.ksc", "cfg.kscx", "/d/cfg.kscx"},
        {"cfg", "cfg.ksc", "cfg", "./cfg"},
    };
    for (const Case &c : cases) {
        // Each check streams the chosen path, so a failure names its case.
        EXPECT_EQ(KORUHVUtils::KORUHVMainConfigurationFilePath(c.chosen), QString(c.main)) << c.chosen;
        EXPECT_EQ(KORUHVUtils::KORUHVConfigurationBaseName(c.chosen), QString(c.base)) << c.chosen;
        EXPECT_EQ(KORUHVUtils::KORUHVConfigurationFolderPath(c.chosen), QString(c.folder)) << c.chosen;
    }
}

TEST(ConfigFileNames, PerSystemFileNames)
{
    struct Case {
        const char *name, *initParam, *file;
    };
    const Case cases[] = {
        // ordinary names: exactly the established form
        {"HV1", "10.0.0.5", "/f/HV1-10_0_0_5.kvc"},
        {"HV1", "ttyUSB0_9600_8_0_0", "/f/HV1-ttyUSB0_9600_8_0_0.kvc"},
        {"Crate A", "192.168.1.20_3", "/f/Crate A-192_168_1_20_3.kvc"},
        {"KORU", "", "/f/KORU-.kvc"},
        {"x.y", "1.2", "/f/x.y-1_2.kvc"},
        // names that would leave the folder
        {"../../etc/x", "1.2", "/f/.._.._etc_x-1_2.kvc"},
        {"HV1", "pts/3_9600", "/f/HV1-pts_3_9600.kvc"},
        {"a\\b", "x", "/f/a_b-x.kvc"},
        {"tab\there", "x", "/f/tab_here-x.kvc"},
    };
    // The name is read as UTF-8, so the byte strings of the table give the QString the program
    // would hold.
    for (const Case &c : cases)
        EXPECT_EQ(
            KORUHVUtils::KORUHVSingleConfigurationFilePath("/f", QString::fromUtf8(c.name), c.initParam),
            QString::fromUtf8(c.file))
            << c.name;
}

// The main file's content is the stream encoding of the base name alone, built here with
// mt::Bytes; hex strings make a mismatch readable byte by byte.
TEST(ConfigFiles, MainFileHoldsItsBaseName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *chosen, *written, *content;
    };
    const Case cases[] = {
        {"cfg", "cfg.ksc", "cfg"},
        {"up.KSC", "up.KSC", "up"},
        {"two.ksc.ksc", "two.ksc.ksc", "two.ksc"},
    };
    for (const Case &c : cases) {
        // ASSERT stops the test at the first failing save, since the read after it would only
        // repeat the failure.
        ASSERT_TRUE(KORUHVUtils::KORUHVSaveMainConfigurationFile(dir.filePath(c.chosen))) << c.chosen;
        EXPECT_EQ(readAll(dir.filePath(c.written)).toHex().toStdString(),
                  mt::Bytes().str(QString(c.content)).b.toHex().toStdString())
            << c.chosen;
    }
    // The upper-case suffix counts as present, so no second file with ".ksc" appended may appear
    // beside it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("up.KSC.ksc")));
    // A folder path has no base name: nothing is written, and it says so.
    EXPECT_FALSE(KORUHVUtils::KORUHVSaveMainConfigurationFile(dir.path() + "/"));
    // The parent folder "missing" does not exist and is not made for the main file, so the save
    // reports failure.
    EXPECT_FALSE(KORUHVUtils::KORUHVSaveMainConfigurationFile(dir.filePath("missing/cfg")));
}

// A per-system save writes exactly the fixture bytes, and loading them gives back the same hash
// the tree produces.
TEST(ConfigFiles, PerSystemFileIsTheFixtureAndLoadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("sub/cfg"); // created with its parents
    KORUHVNode *sys = mt::fixtureTree();
    // The two true flags ask for both the view and the custom-view data, which the fixture bytes
    // hold.
    ASSERT_TRUE(KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true));
    const QString file = folder + "/HV1-10_0_0_5.kvc";
    EXPECT_EQ(readAll(file).toHex().toStdString(), mt::fixtureBytes().toHex().toStdString());

    const QMultiHash<QString, QVariant> loaded = KORUHVUtils::KORUHVLoadConfigurationFile(file);
    std::string why;
    // deepEqual fills why with the first difference it finds, shown only on failure.
    EXPECT_TRUE(mt::deepEqual(loaded, KORUHVUtils::KORUHVCreateHashFromNodeVector(sys, true, true), &why))
        << why;

    // Saving again replaces the file (same name and address, same file).
    sys->getChildren()[0]->setVisualIndex(7);
    // With the same system name and init parameter, the second save lands on the same file name,
    // so only one file may remain.
    ASSERT_TRUE(KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    const auto again = KORUHVUtils::KORUHVLoadConfigurationFile(file);
    // The board entry read back must carry the visual index 7 set just before this save.
    EXPECT_EQ(KvcStream::hashFromVariant(again.value("boards")).value("visualIndex").toInt(), 7);

    // A null system is refused with false.
    EXPECT_FALSE(KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, nullptr, true, true));
    // The tree from mt::fixtureTree is deleted here by the test.
    delete sys;
}

TEST(ConfigFiles, UnsafeSystemNameStaysInsideTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("cfg");
    // The name and the serial-line init parameter both hold slashes, which would lead out of the
    // folder if kept in the file name.
    KORUHVNode *sys = mt::makeSystem("../escape", 6, 5, "pts/4_9600_8_0_0");
    ASSERT_TRUE(KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, false));
    // The escaped name begins with a dot, so QDir::Hidden is needed for the file to be listed at
    // all.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{".._escape-pts_4_9600_8_0_0.kvc"});
    // Listing only the files of the parent folder shows that nothing went upward; the "cfg" folder
    // itself is not a file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    const auto loaded = KORUHVUtils::KORUHVLoadConfigurationFile(folder + "/.._escape-pts_4_9600_8_0_0.kvc");
    EXPECT_EQ(loaded.value("name").toString(), QStringLiteral("../escape")); // the name itself is kept
    delete sys;
}

// Each unreadable form loads as an empty hash rather than a partial one.
TEST(ConfigFiles, UnreadableFilesLoadAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray full = mt::fixtureBytes();
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // A stream cut by even one byte is refused, so loading checks the whole stream and not only a
    // leading part that parses.
    const Case cases[] = {
        {"zero length", QByteArray()},
        {"cut in the middle", full.left(full.size() / 2)},
        {"cut one byte short", full.left(full.size() - 1)},
        {"not a configuration", QByteArray("plain text, not a stream\n")},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath("x.kvc");
        // The same path is overwritten for each case, since writeAll truncates.
        writeAll(path, c.bytes);
        EXPECT_TRUE(KORUHVUtils::KORUHVLoadConfigurationFile(path).isEmpty()) << c.what;
    }
    EXPECT_TRUE(KORUHVUtils::KORUHVLoadConfigurationFile(dir.filePath("missing.kvc")).isEmpty());
    // Opening a folder as a file fails, and that loads as empty too.
    EXPECT_TRUE(KORUHVUtils::KORUHVLoadConfigurationFile(dir.path()).isEmpty()) << "a folder";
}

// A position (vectorIndex) no entry of the file can have, or one another
// entry of its list holds, would hide the channel it stands for: the file is refused and says why, as a
// damaged one is; a file saved by the program reads whole, byte for byte as before.
TEST(ConfigFiles, APositionOutsideItsListRefusesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A system without boards; one board with serial number 77, three channels and two parameters
    // in each is added next.
    KORUHVNode *sys = mt::makeSystem(QStringLiteral("HV1"), 2, 0, QStringLiteral("10.0.0.5"));
    sys->addChildNode(mt::makeBoard(0, 77u, 3, {QStringLiteral("VMon"), QStringLiteral("V0Set")}));
    // The hash holds a copy of the tree's data, so the tree can be deleted while the hash is in
    // use.
    const KvcStream::Hash saved = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys, true, true);
    delete sys;
    // The file with the first channel's (or its first parameter's) position
    // replaced, or as saved without a value.
    const auto withPosition = [&saved](bool parameter, const QVariant &position) {
        // Each call starts from an untouched copy, so the cases do not add up.
        KvcStream::Hash hash = saved;
        KvcStream::Hash board = KvcStream::hashFromVariant(hash.value("boards"));
        // values() lists a multi-hash key's entries newest first, so the last one is the entry
        // that was inserted first.
        QList<QVariant> channels = board.values("channels");
        KvcStream::Hash channel = KvcStream::hashFromVariant(channels.last()); // the first saved
        if (parameter) {
            QList<QVariant> parameters = channel.values("parameters");
            KvcStream::Hash first = KvcStream::hashFromVariant(parameters.last());
            first.replace("vectorIndex", position);
            parameters.last() = KvcStream::toVariant(first);
            // The key is emptied and the list is inserted again from its end, so the entry that
            // was inserted first goes in first again and the order values() gives is kept.
            channel.remove("parameters");
            for (auto it = parameters.crbegin(); it != parameters.crend(); ++it)
                channel.insert("parameters", *it);
        } else {
            channel.replace("vectorIndex", position);
        }
        // The changed channel goes back the same way, keeping the channels' order.
        channels.last() = KvcStream::toVariant(channel);
        board.remove("channels");
        for (auto it = channels.crbegin(); it != channels.crend(); ++it)
            board.insert("channels", *it);
        // replace keeps a single "boards" entry, this system's only board.
        hash.replace("boards", KvcStream::toVariant(board));
        return hash;
    };
    // A position is refused when another entry of the same list holds it, when it lies outside 0
    // to n-1, or when it is not a number. Among 3 channels, held at 0, 1 and 2, the positions 1,
    // 2, 3, -1, 100000 and the text "x" are refused, while 0, the saved value, reads; the text's
    // reason names no position.
    const struct {
        const char *what;
        bool parameter;
        QVariant position;
        const char *why; /* empty: the file reads */
    } cases[] = {
        {"as saved", false, QVariant(qint32(0)), ""},
        {"another channel's place", false, QVariant(qint32(2)),
         "places two channels of the board with serial "
         "number 77 at position 2"},
        {"the next channel's place", false, QVariant(qint32(1)),
         "two channels of the board with serial number "
         "77 at position 1"},
        {"the next parameter's place", true, QVariant(qint32(1)),
         "two parameters of a channel of the board "
         "with serial number 77 at position 1"},
        {"channel at -1", false, QVariant(qint32(-1)), "position -1, outside the 3 channels"},
        {"channel at 100000", false, QVariant(qint32(100000)), "position 100000, outside the 3 channels"},
        {"channel past its list", false, QVariant(qint32(3)), "position 3, outside the 3 channels"},
        {"channel at a text", false, QVariant(QStringLiteral("x")), "outside the 3 channels"},
        {"parameter at -1", true, QVariant(qint32(-1)), "position -1, outside the 2 parameters"},
        {"parameter at 100000", true, QVariant(qint32(100000)), "position 100000, outside the 2 parameters"},
    };
    for (const auto &c : cases) {
        const KvcStream::Hash hash = withPosition(c.parameter, c.position);
        bool encoded = false;
        // Encoding accepts any position, so the refusal has to come from reading.
        const QByteArray bytes = KvcStream::encode(hash, &encoded);
        ASSERT_TRUE(encoded) << c.what;
        const QString path = dir.filePath("HV1.kvc");
        writeAll(path, bytes);
        QString why;
        // ReadConfigurationFile, unlike LoadConfigurationFile, fills why with the reason a file is
        // refused.
        const KvcStream::Hash read = KORUHVUtils::KORUHVReadConfigurationFile(path, &why);
        // A non-empty expected reason means the file must be refused; an empty one means it reads
        // unchanged.
        if (*c.why) {
            EXPECT_TRUE(read.isEmpty()) << c.what;
            EXPECT_TRUE(why.contains("is damaged")) << c.what << ": " << why.toStdString();
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << c.what << ": " << why.toStdString();
            // Every refusal names the board by its serial number 77.
            EXPECT_TRUE(why.contains("serial number 77")) << why.toStdString();
        } else {
            std::string diff;
            EXPECT_TRUE(why.isEmpty()) << c.what << ": " << why.toStdString();
            EXPECT_TRUE(mt::deepEqual(read, hash, &diff)) << c.what << ": " << diff;
        }
    }
    // The saved fixture still reads as it always did.
    writeAll(dir.filePath("fixture.kvc"), mt::fixtureBytes());
    QString why;
    std::string diff;
    EXPECT_TRUE(mt::deepEqual(KORUHVUtils::KORUHVReadConfigurationFile(dir.filePath("fixture.kvc"), &why),
                              mt::fixtureHash(), &diff))
        << diff;
    // A file that reads gives no reason.
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
}

// A save that fails half way must leave the earlier main and per-system files byte for byte as
// they were.
TEST(ConfigFiles, FailedSaveKeepsThePreviousFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("cfg");
    KORUHVNode *sys = mt::fixtureTree();
    // Both files are saved first with no limit, so there are earlier versions to keep.
    ASSERT_TRUE(KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true));
    ASSERT_TRUE(KORUHVUtils::KORUHVSaveMainConfigurationFile(dir.filePath("cfg")));
    const QString kvc = folder + "/HV1-10_0_0_5.kvc";
    const QString ksc = dir.filePath("cfg.ksc");
    const QByteArray oldKvc = readAll(kvc);
    const QByteArray oldKsc = readAll(ksc);

    // The changed visual index makes the new per-system content differ from the kept one.
    sys->getChildren()[0]->setVisualIndex(9);
    // With writes limited to eight bytes, each save is expected to fail inside its write.
    const bool kvcSaved = withTinyFileSizeLimit(
        [&] { return KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true); });
    const bool kscSaved = withTinyFileSizeLimit(
        [&] { return KORUHVUtils::KORUHVSaveMainConfigurationFile(dir.filePath("cfg")); });
    EXPECT_FALSE(kvcSaved);
    EXPECT_FALSE(kscSaved);
    EXPECT_EQ(readAll(kvc), oldKvc);
    EXPECT_EQ(readAll(ksc), oldKsc);
    // QDir::Hidden makes any hidden temporary file left by a failed save show in the list.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"HV1-10_0_0_5.kvc"})
        << "no leftovers";
    delete sys;
}

// Deleting a file that is already gone still returns true.
TEST(ConfigFiles, DeleteRemovesAndMissingIsNoError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.kvc");
    writeAll(path, "x");
    EXPECT_TRUE(KORUHVUtils::KORUHVDeleteConfigurationFile(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(KORUHVUtils::KORUHVDeleteConfigurationFile(path));
}

namespace {

// Used as both the user and the group id when switching users and when changing owners.
constexpr uid_t Nobody = 65534;

// Runs fn as the user uid (root: here; another: in a child that became that
// user) and gives its result; false when the child did not end in time.
bool runAs(uid_t uid, const std::function<bool()> &fn)
{
    // For root, fn runs in this process; any other uid runs it in a forked child.
    if (uid == 0)
        return fn();
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60); // a hang guard for the child
        // Supplementary groups are dropped and the group is set before the user, because once the
        // process is no longer root, changing the group would be refused. Any failure ends the
        // child with 2, which counts as false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait gives false, as does a child that did not end normally with status 0,
    // such as one ended by the alarm.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void own(const QString &path, uid_t uid, mode_t mode)
{
    // The same id is given as owner and as group.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0) << qPrintable(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << qPrintable(path);
}

} // namespace

/* The folder beside a saved configuration, in a folder open to everyone,
 * where a stranger made its name first: a link to a folder of the operator
 * (another configuration of theirs, or a folder only root may write), or a
 * folder of their own. Nothing is written there, and the save says why;
 * as root and as a user. */
TEST(ConfigFiles, TheFolderBesideASaveIsNeverALinkNorAStrangers)
{
    // The test has to chown files to another user, which only root may do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's files needs root";
    struct Case {
        const char *name;
        uid_t operatorUid, strangerUid;
        bool link;
        const char *why;
    };
    // The operator runs the save; the stranger owns the link or folder already standing at the
    // save's folder name. Root and Nobody swap these roles between cases.
    const Case cases[] = {
        {"root, a stranger's link to a root-only folder", 0, Nobody, true, "symbolic link"},
        {"root, a stranger's folder", 0, Nobody, false, "another user"},
        {"a user, a stranger's link to another save of theirs", Nobody, 0, true, "symbolic link"},
        {"a user, a stranger's folder", Nobody, 0, false, "another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A sticky folder writable by everyone, in which both users can create entries.
        own(dir.path(), 0, 01777); // a shared folder
        const QString target = dir.filePath("kept");
        const QString kept = target + "/HV1-10_0_0_5.kvc";
        ASSERT_TRUE(QDir().mkdir(target));
        writeAll(kept, "an earlier save\n");
        // The operator's earlier save lies in a folder only they can enter, the target a link
        // would lead to.
        own(target, c.operatorUid, 0700);
        own(kept, c.operatorUid, 0600);
        const QString folder = dir.filePath("cfg");
        if (c.link) {
            ASSERT_TRUE(QFile::link(target, folder));
            // lchown changes the owner of the link itself, not of the folder it points to.
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), c.strangerUid, c.strangerUid), 0);
        } else {
            ASSERT_TRUE(QDir().mkdir(folder));
            // Mode 0777 would let the operator write into the stranger's folder, so a refusal here
            // rests on the owner, not on permissions.
            own(folder, c.strangerUid, 0777);
        }
        KORUHVNode *sys = mt::fixtureTree();
        // The reason is printed from inside fn because only a bool comes back from the child.
        const bool refusedWithReason = runAs(c.operatorUid, [&] {
            QString why;
            const bool saved = KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true, &why);
            if (!saved && !why.contains(QLatin1String(c.why)))
                std::fprintf(stderr, "reason: %s\n", qPrintable(why));
            return !saved && why.contains(QLatin1String(c.why));
        });
        // The tree is deleted after the child has ended; a child works on its own copy.
        delete sys;
        EXPECT_TRUE(refusedWithReason);
        EXPECT_EQ(readAll(kept), QByteArray("an earlier save\n")) << "written through the link";
        // The target folder must hold only the earlier file, with nothing written through the
        // link.
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"HV1-10_0_0_5.kvc"});
        if (!c.link) {
            EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                << "written into a stranger's folder";
        }
    }
}

/* A file name of 250 to 255 bytes is legal: it is saved, the name aside
 * kept within the limit, as root and as a user. */
TEST(ConfigFiles, ALongestLegalNameIsSaved)
{
    const bool root = ::geteuid() == 0;
    // The first pass runs as the current user and the second as Nobody, which needs root.
    for (const uid_t uid : {uid_t(::geteuid()), Nobody}) {
        if (uid == Nobody && !root) {
            std::printf("the user row needs root to become another user; skipped\n");
            continue;
        }
        for (const int length : {250, 253, 255}) {
            SCOPED_TRACE(QStringLiteral("uid %1, %2 bytes").arg(uid).arg(length).toStdString());
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            // As root, the folder is given to the user who will save, so that user may write in
            // it.
            if (root)
                own(dir.path(), uid, 0700);
            // The chosen name is length-4 letters plus ".ksc", exactly length bytes: for 255, that
            // is 251 letters and 4.
            const QString chosen = dir.filePath(QString(length - 4, QLatin1Char('c')) + ".ksc");
            // The folder's name is the chosen name without ".ksc", 4 bytes shorter.
            const QString folder = dir.filePath(QString(length - 4, QLatin1Char('c')));
            KORUHVNode *sys = mt::fixtureTree();
            // The 13 bytes of "-10_0_0_5.kvc" follow the name, so the per-system file name is
            // length bytes too: for 255, 242 letters.
            sys->setNodeName(QString(length - 13, QLatin1Char('n'))); // "-10_0_0_5.kvc" follows
            const bool saved = runAs(uid, [&] {
                QString why;
                bool ok = KORUHVUtils::KORUHVSaveMainConfigurationFile(chosen, &why);
                // The per-system save runs only when the main save succeeded, and both write their
                // reason into the same why.
                ok = ok && KORUHVUtils::KORUHVSaveSingleConfigurationFile(folder, sys, true, true, &why);
                if (!ok)
                    std::fprintf(stderr, "not saved: %s\n", qPrintable(why));
                return ok;
            });
            EXPECT_TRUE(saved);
            EXPECT_TRUE(QFileInfo(chosen).isFile());
            const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            // The file read back is whichever one is listed, and the name stored in it must equal
            // the system's name.
            ASSERT_EQ(files.size(), 1) << "no leftovers";
            EXPECT_EQ(KORUHVUtils::KORUHVReadConfigurationFile(folder + "/" + files.first(), nullptr)
                          .value("name")
                          .toString(),
                      sys->getNodeName());
            delete sys;
        }
    }
}
