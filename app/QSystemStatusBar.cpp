/*
 * Shows one system's state in a status bar. The name label sits on the left and the
 * connection-parameter label stretches beside it. A right-hand container holds the merged-event
 * count, lost boards, unanswered writes, connection status and three event lights. The setters
 * change each label's text, style or visibility, and the getters read those values back from the
 * labels, so what the bar shows is the only state kept, apart from the running merged and dropped
 * totals. Each light also stores the path of its picture, so the light it shows can be queried.
 */
#include "QSystemStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

// The labels are created without a parent; the layout and addPermanentWidget give them one, and
// the status bar then deletes them along with itself.
QSystemStatusBar::QSystemStatusBar(QWidget *parent)
    : QStatusBar(parent), sysNameLabel(new QLabel), initParamLabel(new QLabel), connStatLabel(new QLabel),
      syncLed(new QLabel), asyncLed(new QLabel), unsyncLed(new QLabel), mergedLabel(new QLabel),
      lostBoardsLabel(new QLabel), unansweredLabel(new QLabel)
{
    // The right-hand items go into one container so they can be added as a single permanent
    // widget; their order in the layout is the left-to-right order on screen.
    auto *container = new QWidget;
    auto *layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->addWidget(mergedLabel);
    layout->addSpacing(15);
    layout->addWidget(lostBoardsLabel);
    layout->addSpacing(15);
    layout->addWidget(unansweredLabel);
    layout->addSpacing(15);
    layout->addWidget(connStatLabel);
    layout->addSpacing(15);
    layout->addWidget(syncLed);
    layout->addWidget(asyncLed);
    layout->addWidget(unsyncLed);
    sysNameLabel->setContentsMargins(10, 0, 10, 0);
    // These minimum sizes come from the labels' size hints now, before any text is set.
    sysNameLabel->setMinimumSize(sysNameLabel->sizeHint());
    sysNameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    initParamLabel->setMinimumSize(sysNameLabel->sizeHint());
    initParamLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connStatLabel->setMinimumSize(connStatLabel->sizeHint());
    connStatLabel->setAlignment(Qt::AlignCenter);
    sysNameLabel->setToolTip(QStringLiteral("Power supply name"));
    initParamLabel->setToolTip(QStringLiteral("Power supply connection parameter(s)"));
    connStatLabel->setToolTip(QStringLiteral("Connection status"));
    for (QLabel *led : {syncLed, asyncLed, unsyncLed})
        led->setToolTip(QStringLiteral("Events status"));
    mergedLabel->setObjectName(QStringLiteral("mergedEvents"));
    mergedLabel->setToolTip(
        QStringLiteral("Events that came faster than the window could show them: merged ones were "
                       "replaced by a later value of the same parameter; dropped ones are lost"));
    // Hidden until addMergedEvents has a nonzero total to show.
    mergedLabel->hide();
    lostBoardsLabel->setObjectName(QStringLiteral("lostBoards"));
    // Plain text, so board names are shown as given and never read as rich text.
    lostBoardsLabel->setTextFormat(Qt::PlainText);
    lostBoardsLabel->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
    lostBoardsLabel->setToolTip(
        QStringLiteral("Boards of this group that no longer answer; the others stay connected"));
    lostBoardsLabel->hide();
    unansweredLabel->setObjectName(QStringLiteral("unansweredWrites"));
    unansweredLabel->setTextFormat(Qt::PlainText);
    unansweredLabel->setStyleSheet(QStringLiteral("QLabel { color : #c07800; }"));
    unansweredLabel->hide();
    // Only the connection-parameter label has stretch 1, so it takes any spare width while the
    // name and the container keep their own sizes.
    addPermanentWidget(sysNameLabel, 0);
    addPermanentWidget(initParamLabel, 1);
    addPermanentWidget(container, 0);
    setMinimumHeight(28);
}

QSystemStatusBar::~QSystemStatusBar()
{
    /* The lights live in the container, which the status bar deletes. */
}

void QSystemStatusBar::setSysNameLabel(QString text)
{
    sysNameLabel->setText(text);
}

void QSystemStatusBar::setInitParamLabel(QString text)
{
    initParamLabel->setText(text);
}

void QSystemStatusBar::setConnStatLabel(connStatus status)
{
    // A status outside the four known ones leaves the label empty.
    switch (status) {
    case CONN_PENDING:
        connStatLabel->setText(QStringLiteral("PENDING CONNECTION"));
        break;
    case CONN_OK:
        connStatLabel->setText(QStringLiteral("CONNECTED"));
        connStatLabel->setStyleSheet(QStringLiteral("QLabel {color : green; }"));
        break;
    case CONN_KO:
        connStatLabel->setText(QStringLiteral("DISCONNECTED"));
        break;
    case CONN_TRANSPARENT:
        connStatLabel->setText(QStringLiteral("TRANSPARENT MODE ACTIVE"));
        connStatLabel->setStyleSheet(QStringLiteral("QLabel {color : red; }"));
        break;
    default:
        connStatLabel->clear();
    }
}

void QSystemStatusBar::setLostBoards(const QStringList &boards)
{
    // For example, {"B1", "B2"} shows "LOST: B1, B2"; an empty list clears the text and hides the
    // label.
    lostBoardsLabel->setText(
        boards.isEmpty() ? QString() : QStringLiteral("LOST: %1").arg(boards.join(QStringLiteral(", "))));
    lostBoardsLabel->setVisible(!boards.isEmpty());
}

void QSystemStatusBar::setUnansweredWrites(const QStringList &writes, const QStringList &neverSent)
{
    // With 2 unanswered writes and 1 never sent, the label reads "No answer to 2 write(s): they
    // may still take effect; 1 write(s) never sent". The tooltip holds both sections, separated by
    // a blank line. When both lists are empty, the label is hidden.
    QStringList said, tip;
    if (!writes.isEmpty()) {
        said << QStringLiteral("No answer to %1 write(s): they may still take effect").arg(writes.size());
        tip << QStringLiteral("Sent, with no answer from the device: each may still take effect. "
                              "The values are read again once the system answers.\n") +
                   writes.join(QLatin1Char('\n'));
    }
    /* A dialog that wrote may have closed since: the bar says them. */
    if (!neverSent.isEmpty()) {
        said << QStringLiteral("%1 write(s) never sent").arg(neverSent.size());
        tip << QStringLiteral("Never sent: the action that wrote stopped before them, and why:\n") +
                   neverSent.join(QLatin1Char('\n'));
    }
    unansweredLabel->setText(said.join(QStringLiteral("; ")));
    unansweredLabel->setToolTip(tip.join(QStringLiteral("\n\n")));
    unansweredLabel->setVisible(!said.isEmpty());
}

QString QSystemStatusBar::unansweredWritesText() const
{
    // Returns an empty string while the label is hidden, so callers see nothing when no writes are
    // pending.
    return unansweredLabel->isHidden() ? QString() : unansweredLabel->text();
}

QString QSystemStatusBar::unansweredWritesTip() const
{
    return unansweredLabel->toolTip();
}

QString QSystemStatusBar::lostBoardsText() const
{
    return lostBoardsLabel->text();
}

void QSystemStatusBar::setLed(QLabel *led, const char *picture)
{
    led->setPixmap(QPixmap(QLatin1String(picture)));
    // A QPixmap does not keep its source path, so the path is stored as a property for ledPicture
    // to return.
    led->setProperty("picture", QLatin1String(picture));
}

void QSystemStatusBar::setEvStatusSync(bool on)
{
    setLed(syncLed, on ? ":/Resources/buttons/led_on_mid.png" : ":/Resources/buttons/led_off_mid.png");
}

void QSystemStatusBar::setEvStatusAsync(bool on)
{
    setLed(asyncLed, on ? ":/Resources/buttons/led_warn_mid.png" : ":/Resources/buttons/led_off_mid.png");
}

void QSystemStatusBar::setEvStatusUnsync(bool on)
{
    setLed(unsyncLed, on ? ":/Resources/buttons/led_err_mid.png" : ":/Resources/buttons/led_off_mid.png");
}

void QSystemStatusBar::clearAllEvStatus()
{
    // This uses the plain off picture rather than the "_mid" one the setters use, so ledPicture
    // can tell a cleared light from one switched off.
    for (QLabel *led : {syncLed, asyncLed, unsyncLed})
        setLed(led, ":/Resources/buttons/led_off.png");
}

QString QSystemStatusBar::sysNameText() const
{
    return sysNameLabel->text();
}
QString QSystemStatusBar::initParamText() const
{
    return initParamLabel->text();
}
QString QSystemStatusBar::connStatText() const
{
    return connStatLabel->text();
}
QString QSystemStatusBar::connStatStyle() const
{
    return connStatLabel->styleSheet();
}

QString QSystemStatusBar::ledPicture(int led) const
{
    // 0 selects the sync light, 1 the async light, and any other value the unsync light.
    const QLabel *l = led == 0 ? syncLed : led == 1 ? asyncLed : unsyncLed;
    return l->property("picture").toString();
}

void QSystemStatusBar::addMergedEvents(quint64 merged, quint64 dropped)
{
    // The totals add up across calls and are never reset here. For example, (3, 0) followed by (0,
    // 2) shows "Events merged: 3, dropped: 2" in red, because something was dropped. While both
    // totals are zero, the label stays hidden.
    mergedTotal += merged;
    droppedTotal += dropped;
    if (!mergedTotal && !droppedTotal)
        return;
    mergedLabel->setText(QStringLiteral("Events merged: %1, dropped: %2").arg(mergedTotal).arg(droppedTotal));
    mergedLabel->setStyleSheet(droppedTotal ? QStringLiteral("QLabel {color : red; }") : QString());
    mergedLabel->show();
}

QString QSystemStatusBar::mergedEventsText() const
{
    // Empty while hidden, which means until the first nonzero total arrives.
    return mergedLabel->isHidden() ? QString() : mergedLabel->text();
}
