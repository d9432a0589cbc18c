// Texts that look like markup are shown as the plain text they are: every
// kind of label (a label, a message box, a progress dialog's text) and every
// kind of tool tip (a widget's, a table cell's, a header's); a label the
// program itself set to rich text stays rich.
#include "KORUHVPlainTexts.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

const QString kMarkup = QStringLiteral("<b>9.9.9</b><font color=red size=6>CALL 555</font>");

bool shownPlain(const QLabel *label)
{
    return label->textFormat() == Qt::PlainText ||
           (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

/* The tool tip shown for a help event at pos of w. */
QString tipAt(QWidget *w, QPoint pos)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &help);
    return QToolTip::text();
}

} // namespace

TEST(PlainTexts, LabelsMessageBoxesAndProgressTextsArePlain)
{
    KORUHVPlainTexts::install();
    KORUHVPlainTexts::install(); // once is enough; twice changes nothing

    QWidget top;
    auto *label = new QLabel(kMarkup, &top);
    auto *rich = new QLabel(&top);
    rich->setTextFormat(Qt::RichText);
    rich->setText(QStringLiteral("<b>the program's own</b>"));
    top.show();
    EXPECT_TRUE(shownPlain(label));
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
    label->setText(QStringLiteral("<i>later</i>"));
    EXPECT_TRUE(shownPlain(label)) << "a text set after showing stays plain";

    QMessageBox box(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                    QStringLiteral("Unable to connect to %0.").arg(kMarkup));
    box.show();
    int plainBoxLabels = 0;
    for (QLabel *l : box.findChildren<QLabel *>())
        if (l->text().contains(QStringLiteral("CALL 555"))) {
            EXPECT_TRUE(shownPlain(l));
            ++plainBoxLabels;
        }
    EXPECT_EQ(plainBoxLabels, 1);
    box.hide();

    QProgressDialog progress(QStringLiteral("Please wait while %0 is fetching data..").arg(kMarkup),
                             QString(), 0, 100);
    progress.show();
    const QList<QLabel *> progressLabels = progress.findChildren<QLabel *>();
    ASSERT_FALSE(progressLabels.isEmpty());
    for (QLabel *l : progressLabels)
        EXPECT_TRUE(shownPlain(l));
}

TEST(PlainTexts, ToolTipsOfWidgetsCellsAndHeadersArePlain)
{
    KORUHVPlainTexts::install();
    QTableWidget table(2, 2);
    table.resize(400, 200);
    table.setToolTip(kMarkup);
    auto *cell = new QTableWidgetItem(QStringLiteral("1"));
    cell->setToolTip(kMarkup);
    table.setItem(0, 0, cell);
    auto *header = new QTableWidgetItem(QStringLiteral("VMon"));
    header->setToolTip(kMarkup);
    table.setHorizontalHeaderItem(1, header);
    auto *ordinary = new QTableWidgetItem(QStringLiteral("2"));
    ordinary->setToolTip(QStringLiteral("a plain tip"));
    table.setItem(1, 1, ordinary);
    table.show();

    const QString plain = Qt::convertFromPlainText(kMarkup, Qt::WhiteSpaceNormal);
    EXPECT_EQ(tipAt(table.viewport(), table.visualItemRect(cell).center()), plain);
    QHeaderView *hh = table.horizontalHeader();
    EXPECT_EQ(tipAt(hh->viewport(), QPoint(hh->sectionViewportPosition(1) + 5, hh->height() / 2)), plain);
    EXPECT_EQ(tipAt(table.viewport(), table.visualItemRect(ordinary).center()),
              QStringLiteral("a plain tip"));
    QWidget w;
    w.setToolTip(kMarkup);
    w.resize(50, 50);
    w.show();
    EXPECT_EQ(tipAt(&w, QPoint(10, 10)), plain);
    QToolTip::hideText();
}
