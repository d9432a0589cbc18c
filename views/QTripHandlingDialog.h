/* The trip-line editor: assigns each channel of a board (internal lines,
 * "TripInt") or of every board (external lines, "TripExt") to a line by
 * colour, and on OK or Apply writes the masks of the channels the operator
 * changed, and only those: another client's newer line on a channel left
 * alone stays. A changed channel whose line another client changed while
 * the dialog was open is not written; the dialog says so, shows the
 * channels left alone as they are now, and the next OK or Apply writes what
 * is shown (OK then closes).
 * A channel on line L of N lines has the mask (1 << L) + (1 << (L + N)),
 * handled as a 32-bit unsigned word throughout. Deletes itself when closed.
 * GUI thread only. */
#ifndef QTRIPHANDLINGDIALOG_H
#define QTRIPHANDLINGDIALOG_H

#include "KORUHVShownValues.h"

#include <QDialog>
#include <QStringList>
#include <QVector>

class KORUHVNode;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class QWidget;

namespace koruviews {
/* Number of lines: external 4; internal half the board's channel rows, at
 * most 16. */
int tripLineCount(bool external, int rows);
/* Mask of a channel on line L of N lines (0 for a negative line). */
quint32 tripLineMask(int line, int lineCount);
/* The "Result" text: unit then the mask as 8 hexadecimal digits. */
QString tripResultText(const QString &unit, quint32 mask, bool upperCase);
/* The mask of a "Result" text: the unit removed as a prefix only, the rest
 * read as hexadecimal; false when it does not parse. */
bool tripMaskFromResult(const QString &text, const QString &unit, quint32 *mask);
} // namespace koruviews

class QTripHandlingDialog : public QDialog {
    Q_OBJECT

public:
    QTripHandlingDialog(int ext, KORUHVNode *systemNode, QWidget *parent = nullptr);
    ~QTripHandlingDialog() override;

    void createTablesForLinking();
    QWidget *createGroupWidget(KORUHVNode *board);
    QTableWidget *createTableWidget(KORUHVNode *board);
    void setCellValues(QTableWidget *table);
    QWidget *createColorButtons(int lineCount, int size, int boardPos);

    KORUHVNode *getSystemNode() const { return systemNode; }
    bool hasComplexValues() const { return complexValues; }
    QDialogButtonBox *getButtonBox() const { return buttonBox; }
    QList<QTableWidget *> boardTables() const;
    /* What the last OK or Apply did not write, and why; hidden when all was. */
    QLabel *writeReport() const { return report; }

public Q_SLOTS:
    /* Connected by the opener to the "tree is about to change" notices:
     * the dialog forgets its nodes and is rejected without writing. */
    void treeAboutToChange(int slot);
    void checkCell(QTableWidgetItem *curr);
    void chooseColor();
    void applyValues();
    void showWarningMessageBox();

private:
    const char *tripParameterName() const;
    KORUHVNode *tripParameter(KORUHVNode *channel) const;
    KORUHVNode *boardOfTable(QTableWidget *table) const;
    /* Writes the changed channels; false when another client's change
     * held them back (shown, nothing written). */
    bool writeChanged(bool keepSelection);
    /* One row as its node holds it now. */
    void showRow(QTableWidget *table, int row, KORUHVNode *param);

    QVBoxLayout *verticalLayout = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *scrollAreaWidgetContents = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    KORUHVNode *systemNode = nullptr;
    int ext = 0;
    QVector<QPushButton *> selectedLineButtons;
    QStringList lineColours;
    QString tripUnit;
    bool complexValues = false;
    KORUHVShownValues shown;
    QLabel *report = nullptr;
};

#endif
