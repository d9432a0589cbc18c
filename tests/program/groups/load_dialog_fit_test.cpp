/* The load dialog opens whole on a 1600 x 1000 screen whatever the saved
 * files hold: long names, addresses and file or folder names are shortened
 * with the whole text in their tips rather than widen it past the screen,
 * nothing needs scrolling sideways, and the "Views" title shows whole with
 * the list scrolled anywhere. Real files, real widgets; KORU_SHOTS (under
 * an X server) saves a picture of each case. */
#include "../app/text_fit.h"
#include "KvcStream.h"
#include "QLoadCustDialog.h"
#include "groups_fixture.h"
#include "qt_gtest_print.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Row {
    QString file, name, initParam;
    int psType = 2, connType = 0;
    bool customView = false;
};

void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path;
    f.write(data);
}

void writeRows(const QString &folder, const QVector<Row> &rows)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Row &r : rows) {
        KvcStream::Hash h;
        h.insert("name", r.name);
        h.insert("initParam", r.initParam);
        h.insert("psType", r.psType);
        h.insert("connType", r.connType);
        h.insert("isCustomView", r.customView ? 1 : 0);
        write(folder + QLatin1Char('/') + r.file, KvcStream::encode(h));
    }
}

/* What of the group box's title does not show: outside the box's visible
 * part, off the screen, or narrower than its text. Empty when whole. */
QString titleCut(QGroupBox *box)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.textAlignment = box->alignment();
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title =
        box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    const QRect onScreen(box->mapToGlobal(title.topLeft()), title.size());
    if (title.width() < box->fontMetrics().horizontalAdvance(box->title()))
        return QStringLiteral("narrower than its text");
    if (!(QRegion(title) - box->visibleRegion()).isEmpty())
        return QStringLiteral("hidden in part by what holds it");
    if (!box->screen()->availableGeometry().contains(onScreen))
        return QStringLiteral("off the screen");
    return QString();
}

void shoot(QWidget *w, const QString &name)
{
    const QByteArray dir = qgetenv("KORU_SHOTS");
    if (!dir.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb"))
        w->screen()->grabWindow(0).save(QString::fromLocal8Bit(dir) +
                                        QStringLiteral("/load-%1.png").arg(name));
}

} // namespace

class LoadDialogFit : public gt::CustomizationsTest {
protected:
    QTemporaryDir dir;
};

TEST_F(LoadDialogFit, LongNamesKeepTheDialogOnTheScreenAndTheTitleWhole)
{
    ASSERT_TRUE(dir.isValid());
    const QString longName = QStringLiteral("PowerSupplyOfTheOuterDetectorRing").repeated(8);
    const QString longAddress =
        QStringLiteral("127.0.0.") + QString(71, QLatin1Char('7')); // 79, the most kept
    QVector<Row> many;
    for (int i = 0; i < 40; ++i)
        many.append({QStringLiteral("r%1.kvc").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("HV%1").arg(i),
                     QStringLiteral("127.0.1.%1").arg(i + 1)});
    const struct Case {
        const char *what;
        QString main; /* the main file's base name: its folder holds the rows */
        QVector<Row> rows;
        QByteArray unreadable; /* a further file, named longName, that does not read */
    } cases[] = {
        {"long-names",
         "long",
         {{"1.kvc", longName, longAddress},
          {"2.kvc", longName + QStringLiteral("W"), QStringLiteral("0_1_8000"), 5, 4},
          {"3.kvc", QStringLiteral("HV1"), QStringLiteral("127.0.0.2")},
          {"4.kvc", QStringLiteral("CustomView"), QString(), -1, -1, true}},
         {}},
        {"long-file-name",
         "file",
         {{"1.kvc", QStringLiteral("HV1"), QStringLiteral("127.0.0.2")}},
         "no stream"},
        {"long-folder-name", QStringLiteral("Run").repeated(83), {}, {}},
        {"many-rows", "many", many, {}},
    };
    host.window.setGeometry(host.window.screen()->availableGeometry());
    host.window.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.filePath(c.main);
        if (c.rows.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        writeRows(folder, c.rows);
        if (!c.unreadable.isEmpty())
            write(folder + QLatin1Char('/') + longName.left(250) + QStringLiteral(".kvc"), c.unreadable);
        write(dir.filePath(c.main + QStringLiteral(".ksc")), "");

        QLoadCustDialog dialog(&host.window, dir.filePath(c.main + QStringLiteral(".ksc")), controller.get());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QTest::qWait(50);
        shoot(&dialog, QLatin1String(c.what));
        const QRect free = dialog.screen()->availableGeometry();
        const QRect f = dialog.frameGeometry();
        EXPECT_TRUE(free.contains(f)) << QStringLiteral("%1x%2 at (%3,%4) on a free area of %5x%6")
                                             .arg(f.width())
                                             .arg(f.height())
                                             .arg(f.x())
                                             .arg(f.y())
                                             .arg(free.width())
                                             .arg(free.height());
        const QVector<textfit::Clip> clips = textfit::clippedTexts(&dialog);
        EXPECT_TRUE(clips.isEmpty()) << textfit::report(clips).toStdString();
        auto *scroll = dialog.findChild<QScrollArea *>();
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "a row needs scrolling sideways";
        /* A name shows whole, or shortened with the whole name in its tip
         * (the file that did not read lists last, without a name). */
        ASSERT_EQ(dialog.rows().size(), c.rows.size() + (c.unreadable.isEmpty() ? 0 : 1));
        for (int i = 0; i < c.rows.size(); ++i) {
            auto *box = dialog.rows()[i]->findChild<QCheckBox *>();
            const QString &name = c.rows[i].name;
            EXPECT_TRUE(box->text() == name ||
                        (box->text().endsWith(QChar(0x2026)) && box->toolTip() == name))
                << box->text() << " / " << box->toolTip() << " for " << name;
        }
        auto *views = dialog.findChild<QGroupBox *>(QStringLiteral("views"));
        ASSERT_TRUE(views);
        EXPECT_EQ(titleCut(views), QString()) << "at the first screen";
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
        QTest::qWait(20);
        EXPECT_EQ(titleCut(views), QString()) << "scrolled to the end";
        shoot(&dialog, QLatin1String(c.what) + QStringLiteral("-end"));
    }
}
