/* What the custom-view tests read back: the notice a load leaves open, and
 * the channels whose rows show in a table. */
#pragma once

#include "KORUHVNode.h"

#include <QApplication>
#include <QMessageBox>
#include <QSet>
#include <QTableWidget>
#include <QVector>

#include <gtest/gtest.h>

/* The text of the box the load leaves open (empty: none), closed here. */
inline QString loadNotice()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->objectName() == QLatin1String("configurationMismatch") && box->isVisible()) {
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            const QString text = box->text();
            box->accept();
            return text;
        }
    return QString();
}

/* The channels whose rows show in a table with a row per channel. */
inline QSet<KORUHVNode *> shownRowsOf(QTableWidget *table, const QVector<KORUHVNode *> &channels)
{
    EXPECT_EQ(table->rowCount(), channels.size());
    QSet<KORUHVNode *> out;
    for (int r = 0; r < table->rowCount() && r < channels.size(); ++r)
        if (!table->isRowHidden(r))
            out.insert(channels[r]);
    return out;
}
