/* The panel's frame: construction, header, connection text, logging and
 * script controls, and the selection look. */
#include "QSystemInformations.h"
#include "KORUHVWrapper.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "QLogDialog.h"
#include "QScriptDialog.h"
#include "SystemPanelStyles.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace syspanel;

namespace {

// Works on a copy of the widget's font and changes only its size and weight.
QFont smallBoldFont(const QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    f.setWeight(QFont::Bold);
    return f;
}

// Flat, 7-point bold button. Every button made here gets the same object name "settingsButton", so
// it cannot pick out one of them in a name lookup.
QPushButton *settingsStyleButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("settingsButton"));
    b->setFlat(true);
    b->setContentsMargins(0, 0, 0, 0);
    b->setFont(smallBoldFont(b, 7));
    return b;
}

/* The dock is narrow: a wide picture goes smaller, so that the model's
 * words beside it stay whole (they wrap, never cut). */
QPixmap fitDockPicture(const QPixmap &picture)
{
    // Example: a 240-pixel-wide picture is scaled to 100 pixels wide with its height in
    // proportion. An 80-pixel or null picture is returned unchanged.
    constexpr int widest = 100;
    if (picture.isNull() || picture.width() <= widest)
        return picture;
    return picture.scaledToWidth(widest, Qt::SmoothTransformation);
}

} // namespace

QSystemInformations::QSystemInformations(QPixmap image, QString name, int widgetIdx_, QWidget *parent)
    : QSystemInformations(image, widgetIdx_, parent, SystemPanelFacts{-1, name, -1, nullptr})
{
}

QSystemInformations::QSystemInformations(QPixmap image, int widgetIdx_, QWidget *parent,
                                         const SystemPanelFacts &facts)
    : QGroupBox(nullptr), widgetIdx(widgetIdx_), addressText(facts.initParam), systemType(facts.systemType),
      parentWidget(parent), systemNode(facts.systemNode)
{
    const int linkType = facts.linkType;
    isCustomView = (systemType == -1);
    setContentsMargins(0, 0, 0, 0);

    /* Every command button exists for the panel's whole life; the ones
     * that stand in no row of the type stay hidden. */
    for (int i = 0; i < CommandButtonCount; ++i) {
        commandButtons[i] = new QPushButton(this);
        commandButtons[i]->hide();
    }

    // Must run before the header and frame are built. It creates connLabel, added below, and reads
    // systemType and addressText set in the initializer list.
    const QString model = createImgLabelAndConnParamWidget(linkType);

    mainLayout = new QVBoxLayout();
    mainLayout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setSpacing(0);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    imageLabel = new QLabel(header);
    imageLabel->setMargin(0);
    imageLabel->setPixmap(fitDockPicture(image));
    imageLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *modelLabel = new QLabel(model, header);
    modelLabel->setObjectName(QStringLiteral("modelLabel"));
    modelLabel->setMargin(0);
    modelLabel->setStyleSheet(QStringLiteral("color: #403b3a; font:bold;"));
    QFont modelFont = modelLabel->font();
    modelFont.setCapitalization(QFont::SmallCaps);
    modelLabel->setFont(modelFont);
    modelLabel->setWordWrap(true);
    headerLayout->addWidget(imageLabel);
    headerLayout->addSpacing(15);
    headerLayout->addWidget(modelLabel);
    headerLayout->addStretch();
    // The header is at least as tall as the taller of the picture and the model text.
    header->setMinimumHeight(qMax(imageLabel->sizeHint().height(), modelLabel->sizeHint().height()));

    mainLayout->addWidget(header);
    mainLayout->addSpacing(10);
    mainLayout->addWidget(connLabel);
    mainLayout->addSpacing(5);

    // A custom view gets no frame row. Otherwise layoutFor(systemType) picks the main widgets, the
    // log row, or neither.
    if (!isCustomView) {
        const Frame frame = layoutFor(systemType).frame;
        if (frame == Frame::MainWidgets)
            createSystemMainWidgets();
        else if (frame == Frame::LogRow)
            createLogWidget();
    }
    setLayout(mainLayout);
    // Captures the style sheet the panel has at the end of construction, before setSelected
    // replaces it.
    dialogStyleSheet = styleSheet();
}

QSystemInformations::~QSystemInformations()
{
    /* The script dialog is a top-level window of its own: close it (which
     * stops a running script and logs the stop while the tree is whole)
     * before the panel it reports to goes. Its deferred deletion may come
     * after the system's tree is freed, so it also forgets the tree. */
    QPointer<QScriptDialog> script = qobject_cast<QScriptDialog *>(openScriptDialog.data());
    if (openScriptDialog)
        openScriptDialog->close();
    if (script)
        script->systemRemoved();
}

QString QSystemInformations::createImgLabelAndConnParamWidget(int linkType)
{
    connLabel = new QLabel(QString(), this);
    connLabel->setObjectName(QStringLiteral("connLabel"));
    connLabel->setStyleSheet(QStringLiteral("font:bold;"));
    connLabel->setText(connectionText(systemType, linkType, addressText));
    // Without a node, modelText gets -1 as the slot count.
    const int slotCount = systemNode ? systemNode->getSlotCount() : -1;
    return modelText(systemType, systemNode != nullptr, slotCount);
}

void QSystemInformations::createSystemMainWidgets()
{
    settingsButton = settingsStyleButton(QStringLiteral("SETTINGS"), this);
    connect(settingsButton, &QPushButton::clicked, this, &QSystemInformations::webminClicked);

    advancedArea = new QWidget(this);
    advancedArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *areaLayout = new QVBoxLayout(advancedArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(6);

    auto *toggle = settingsStyleButton(QStringLiteral("ADVANCED FEATURES"), this);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setMaximumHeight(settingsButton->sizeHint().height());

    auto *advWid = new QWidget(advancedArea);
    auto *advLayout = new QHBoxLayout(advWid);
    advLayout->setContentsMargins(0, 0, 0, 0);
    advLayout->setSpacing(6);
    // Parented to the panel, then moved under advWid when the layouts below take them.
    scriptButton = settingsStyleButton(QStringLiteral("SCRIPT"), this);
    logButton = settingsStyleButton(QStringLiteral("LOG"), this);
    connect(scriptButton, &QPushButton::clicked, this, &QSystemInformations::scriptingClicked);
    connect(logButton, &QPushButton::clicked, this, &QSystemInformations::loggingClicked);

    auto *grid = new QWidget(advWid);
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    // Created without a parent; gridLayout adopts them into grid.
    logOnButton = new QPushButton(QStringLiteral("ON"));
    logOffButton = new QPushButton(QStringLiteral("OFF"));
    for (QPushButton *b : {logOnButton, logOffButton}) {
        b->setObjectName(QStringLiteral("onOffLogButton"));
        b->setFont(smallBoldFont(b, 6));
        b->setFlat(true);
        b->setCheckable(true);
        // Auto-exclusive and checkable, so at most one of ON and OFF is checked at a time.
        b->setAutoExclusive(true);
        // Disabled until logSetupAccepted, which only runs after the log dialog is accepted.
        b->setEnabled(false);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        b->setToolTip(QStringLiteral("No parameters/channels selected"));
    }
    connect(logOnButton, &QPushButton::clicked, this, &QSystemInformations::startLogClicked);
    connect(logOffButton, &QPushButton::clicked, this, &QSystemInformations::stopLogClicked);
    gridLayout->addWidget(logButton, 0, 0, 2, 1);
    gridLayout->addWidget(logOnButton, 0, 1);
    gridLayout->addWidget(logOffButton, 1, 1);
    advLayout->addWidget(scriptButton);
    advLayout->addWidget(grid);
    advWid->setObjectName(QStringLiteral("advWid"));
    areaLayout->addWidget(toggle);
    areaLayout->addWidget(advWid);

    mainLayout->addWidget(settingsButton);
    mainLayout->addSpacing(4);
    mainLayout->addWidget(advancedArea);
    mainLayout->addSpacing(4);
    connect(toggle, &QPushButton::clicked, this, &QSystemInformations::resizeSplitter);
}

void QSystemInformations::createLogWidget()
{
    // Has no parent until mainLayout, set on the panel later, adopts it.
    auto *row = new QWidget();
    row->setStyleSheet(QStringLiteral("border:1px solid transparent"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto *sw = new KORUHVSwitch(QStringLiteral("ON"), QStringLiteral("OFF"), 1, row);
    sw->setObjectName(QStringLiteral("logSwitch"));
    sw->setAccessibleName(QStringLiteral("Log"));
    sw->setCursor(Qt::PointingHandCursor);
    // The switch's clicked reaches loggingClicked, which reads the switch back through sender().
    connect(sw, &KORUHVSwitch::clicked, this, &QSystemInformations::loggingClicked);
    rowLayout->addWidget(new QLabel(QStringLiteral("Log"), row));
    rowLayout->addStretch();
    rowLayout->addWidget(sw);
    mainLayout->addSpacing(20);
    mainLayout->addWidget(row);
    mainLayout->addSpacing(10);
}

void QSystemInformations::showAdvancedFeatWidget(bool show)
{
    if (!advancedArea)
        return;
    // Finds the area by the object name set in createSystemMainWidgets. Panels built without it
    // return above.
    if (auto *advWid = advancedArea->findChild<QWidget *>(QStringLiteral("advWid")))
        advWid->setVisible(show);
}

void QSystemInformations::resizeSplitter()
{
    // Works only as a slot for the toggle; a direct call has no sender and does nothing.
    auto *toggle = qobject_cast<QPushButton *>(sender());
    if (!toggle || !advancedArea)
        return;
    if (auto *advWid = advancedArea->findChild<QWidget *>(QStringLiteral("advWid")))
        advWid->setVisible(toggle->isChecked());
}

void QSystemInformations::mouseReleaseEvent(QMouseEvent *)
{
    // Any release that reaches the panel selects it; child widgets that handle the release
    // themselves do not pass it on.
    emit clickedWidget();
}

void QSystemInformations::setSelected(bool selected)
{
    isSelected = selected;
    // An empty or missing picture name keeps the current picture.
    setStyleSheet(selected ? QStringLiteral("background: #f4f5f7;") : QStringLiteral("background: #d5d5d5;"));
    const TypeLayout &layout = layoutFor(isCustomView ? -1 : systemType);
    const char *picture = selected ? layout.pictureSelected : layout.pictureUnselected;
    if (picture && *picture)
        imageLabel->setPixmap(fitDockPicture(QPixmap(QString::fromLatin1(picture))));
    if (isCustomView)
        return;
    const QString look = selected ? selectedLook() : unselectedLook();
    // Only the buttons listed for the type are restyled.
    for (Cmd cmd : layout.restyled) {
        QPushButton *b = commandButton(cmd);
        /* A switched-on 48 V supply keeps its grey look on a selected
         * panel. */
        if (cmd == Cmd::Pw48 && selected && b->isChecked())
            continue;
        b->setStyleSheet(look);
    }
    // Runs last, so its without-item look overrides the look just applied.
    showButtonsWithoutItem();
}

void QSystemInformations::showButtonsWithoutItem()
{
    if (isCustomView || !systemNode)
        return;
    // A missing "RstRecFlag" affects both flag buttons.
    const bool noHvFlags = !findParameter(QStringLiteral("RstRecFlag"));
    const struct {
        Cmd cmd;
        bool absent;
    } buttons[] = {{Cmd::Pw48, !findParameter(QStringLiteral("ACDCPwr"))},
                   {Cmd::RecoveryFlag, noHvFlags},
                   {Cmd::ResetFlagCfg, noHvFlags}};
    for (const auto &b : buttons)
        if (b.absent) {
            /* Only on the rack, whose panel holds these buttons. */
            if (systemType != KORUHV_SYSTYPE_P8080)
                continue;
            QPushButton *button = commandButton(b.cmd);
            button->setChecked(false);
            /* Whatever look a selection, a press or a click gave it: never
             * that of a state the device never took. */
            const QString look = withoutItemLook();
            // The sheet is replaced only when it does not already begin with the without-item
            // look.
            if (!button->styleSheet().startsWith(look))
                button->setStyleSheet(look);
            KORUHVUnreadLook(button, true);
        }
}

void QSystemInformations::loggingClicked()
{
    // These two types open the log setup dialog. Every other type treats the call as a switch
    // toggle.
    if (systemType == KORUHV_SYSTYPE_HX4400 || systemType == KORUHV_SYSTYPE_HX5500) {
        if (!systemNode)
            return;
        /* Modal and without parent, so it is a window of its own; the
         * guard covers the panel going while the dialog runs. */
        QPointer<QSystemInformations> self(this);
        QPointer<QLogDialog> dialog = new QLogDialog(systemNode, nullptr);
        connect(this, &QSystemInformations::treeAboutToChange, dialog.data(), &QLogDialog::treeAboutToChange);
        const int result = dialog->exec();
        // Deleting through the guard is a no-op if the dialog is already gone.
        delete dialog.data();
        // exec() runs an event loop, so the panel may have been deleted meanwhile; self is null
        // then.
        if (self && result)
            logSetupAccepted();
        return;
    }
    // Emits only when the sender is a switch; a call from any other sender does nothing here.
    if (auto *sw = qobject_cast<KORUHVSwitch *>(sender()))
        emit startLog(sw->isChecked());
}

void QSystemInformations::logSetupAccepted()
{
    if (!logOnButton || !logOffButton)
        return;
    logOnButton->setEnabled(true);
    logOffButton->setEnabled(true);
    logOnButton->setToolTip(QString());
    logOffButton->setToolTip(QString());
    /* A new choice does not stop a running log: the switch keeps showing
     * what the logger does. */
    logOnButton->setChecked(logRunning);
    logOffButton->setChecked(!logRunning);
    QApplication::processEvents();
    logOnButton->setStyleSheet(logRunning ? litLook() : plainLook());
    logOffButton->setStyleSheet(logRunning ? plainLook() : litLook());
}

void QSystemInformations::startLogClicked()
{
    if (!logOnButton || !logOffButton)
        return;
    // State is set first, then both looks, then the signal, so anything reacting to startLog sees
    // logRunning already true.
    logRunning = true;
    logOnButton->setStyleSheet(litLook());
    logOffButton->setStyleSheet(plainLook());
    emit startLog(true);
}

void QSystemInformations::stopLogClicked()
{
    if (!logOnButton || !logOffButton)
        return;
    // Mirror of startLogClicked: state, then looks, then the signal.
    logRunning = false;
    logOnButton->setStyleSheet(plainLook());
    logOffButton->setStyleSheet(litLook());
    emit startLog(false);
}

void QSystemInformations::scriptingClicked()
{
    if (openScriptDialog) {
        // Minimizing and then showing normally brings the existing window forward instead of
        // opening a second one.
        openScriptDialog->showMinimized();
        openScriptDialog->showNormal();
        return;
    }
    /* Non-modal, one per panel; it deletes itself on close and says so
     * first. */
    auto *dialog = new QScriptDialog(systemNode, this, nullptr);
    connect(this, &QSystemInformations::treeAboutToChange, dialog, &QScriptDialog::treeAboutToChange);
    // closing clears openScriptDialog, so the next click builds a fresh dialog.
    connect(dialog, &QScriptDialog::closing, this, &QSystemInformations::scriptingClosed);
    openScriptDialog = dialog;
    dialog->show();
}

void QSystemInformations::scriptingClosed()
{
    openScriptDialog = nullptr;
}
