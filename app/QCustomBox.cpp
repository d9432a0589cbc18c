/*
 * Draws the header of an accordion entry, made of an expand picture, a shortened name and up to
 * two optional buttons, and turns clicks into signals that carry widgetIdx. Its colours come from
 * showLook, which combines isSelected and systemLost, and its picture comes from isSystemBox and
 * isExpanded. Board boxes start in the selected style. System boxes keep a plain "border: none"
 * until setSelected or showSystemLost first runs showLook.
 */
#include "QCustomBox.h"

#include "QCustomLabel.h"
#include "QElidingLabel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace {
// The disabled rule draws a grey gradient, and it is shared by both styles, so a disabled box
// looks the same whether selected or not.
const char *selectedStyle =
    "QGroupBox:enabled { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7fec2f, stop:1 "
    "#439847); "
    "border: 1px solid lightgrey; } "
    "QGroupBox:!enabled { border: 1px solid grey; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 lightgrey, stop:1 grey); color: black; }";
const char *unselectedStyle =
    "QGroupBox:enabled { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7dadcb, stop:1 "
    "#4a5c62); "
    "border: none; } "
    "QGroupBox:!enabled { border: 1px solid grey; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
    "stop:0 lightgrey, stop:1 grey); color: black; }";
const char *boldName = "background: transparent; border:none; color:white; font:bold;";
/* The grey of values shown lost, on the panel's header: no colour that the
 * header of a live system has. */
const char *lostStyle =
    "QGroupBox { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e4e4e4, stop:1 #b4b4b4); "
    "border: 1px solid #a0a0a0; }";
// The selected lost style differs from lostStyle only by a thicker, darker border.
const char *lostSelectedStyle =
    "QGroupBox { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e4e4e4, stop:1 #b4b4b4); "
    "border: 2px solid #606060; }";
const char *lostName = "background: transparent; border:none; color:#505050; font-weight:normal;";
} // namespace

// The group box gets no Qt parent here; pw is only kept for getParentWidget.
QCustomBox::QCustomBox(QString name, int index, QWidget *pw, bool custom, bool systemBox,
                       QString disconnectText, QString extraText)
    : QGroupBox(nullptr), widgetIdx(index), parentWidget(pw), isSystemBox(systemBox), isCustomView(custom)
{
    setFlat(true);
    setContentsMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("border: none;"));
    auto *layout = new QHBoxLayout(this);
    // This empty label's vertical margins of 10 set part of the header's height.
    auto *spacerLabel = new QLabel(this);
    spacerLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    spacerLabel->setContentsMargins(0, 10, 0, 10);
    layout->addWidget(spacerLabel);
    layout->setContentsMargins(3, 5, 5, 5);
    layout->setSpacing(0);
    expandLabel = new QCustomLabel(this);
    expandLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    connect(expandLabel, &QCustomLabel::clicked, this, &QCustomBox::expandButtonClick);
    layout->addWidget(expandLabel);
    layout->addSpacing(10);
    /* A long name is shortened (whole in its tool tip); the buttons
     * always show their words. */
    nameLabel = new QElidingLabel(name, this);
    nameLabel->setObjectName(QStringLiteral("sysNameLabel"));
    layout->addWidget(nameLabel);
    layout->addStretch();
    // A button exists only for non-empty text; the getter and setter below check for null because
    // of this.
    if (!disconnectText.isEmpty()) {
        disconnectButton = new QPushButton(disconnectText, this);
        disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
        disconnectButton->setFlat(true);
        disconnectButton->setStyleSheet(QStringLiteral("background: transparent; border:none"));
        disconnectButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(disconnectButton, &QPushButton::clicked, this, &QCustomBox::disconnectButtonClick);
        layout->addWidget(disconnectButton);
    }
    if (!extraText.isEmpty()) {
        extraButton = new QPushButton(extraText, this);
        extraButton->setObjectName(QStringLiteral("extraButton"));
        extraButton->setFlat(true);
        extraButton->setStyleSheet(QStringLiteral("background: transparent; border:none"));
        extraButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(extraButton, &QPushButton::clicked, this, &QCustomBox::extraButtonClick);
        layout->addWidget(extraButton);
    }
    // Only system boxes get the bold name here; board boxes get a white, non-bold name until
    // showLook runs.
    if (isSystemBox) {
        nameLabel->setStyleSheet(QLatin1String(boldName));
    } else {
        nameLabel->setStyleSheet(QStringLiteral("background: transparent; border:none; color: white;"));
        setStyleSheet(QLatin1String(selectedStyle));
    }
    // isExpanded starts true, so the first picture is the down arrow or ON switch, matching
    // addChildWidget, which expands each new entry.
    showExpandPicture();
}

QString QCustomBox::getName() const
{
    // Returns the whole name, even while the label shows it cut short.
    return nameLabel->fullText();
}

QString QCustomBox::getDisconnectButtonText() const
{
    // Returns an empty string when the box was built without this button.
    return disconnectButton ? disconnectButton->text() : QString();
}

void QCustomBox::setDisconnectButtonText(QString text)
{
    if (disconnectButton)
        disconnectButton->setText(text);
}

void QCustomBox::setSelected(bool selected)
{
    isSelected = selected;
    showLook();
}

void QCustomBox::showSystemLost(bool lost)
{
    // Skips repeated calls with the same state, so the style sheets are not reapplied for nothing.
    if (lost == systemLost)
        return;
    systemLost = lost;
    showLook();
}

void QCustomBox::showLook()
{
    // The lost look wins over the selection colours; selection only changes the border.
    if (systemLost) {
        setStyleSheet(QLatin1String(isSelected ? lostSelectedStyle : lostStyle));
        nameLabel->setStyleSheet(QLatin1String(lostName));
        setToolTip(QStringLiteral("%1 is shown lost: its values are the last known ones, not live ones")
                       .arg(nameLabel->fullText()));
        return;
    }
    // From here on the name is bold for every box, board boxes included.
    setStyleSheet(QLatin1String(isSelected ? selectedStyle : unselectedStyle));
    nameLabel->setStyleSheet(QLatin1String(boldName));
    setToolTip(QString());
}

void QCustomBox::disconnectButtonClick()
{
    emit clickedDisconnectButton(widgetIdx);
}

void QCustomBox::extraButtonClick()
{
    emit clickedExtraButton(widgetIdx);
}

void QCustomBox::expandButtonClick()
{
    // The signal goes out before the flag flips. Expansion changed by other means, such as
    // setAllChildrenExpanded, does not update isExpanded or the picture.
    emit clickedExpandButton(widgetIdx);
    isExpanded = !isExpanded;
    showExpandPicture();
}

void QCustomBox::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left button selects, and QGroupBox's own handler is not called.
    if (event->button() == Qt::LeftButton)
        emit itemClicked(widgetIdx);
}

void QCustomBox::showExpandPicture()
{
    const char *picture =
        isSystemBox
            ? (isExpanded ? ":/Resources/Elementi/switch_ON.gif" : ":/Resources/Elementi/switch_OFF.gif")
            : (isExpanded ? ":/Resources/Elementi/arrd.png" : ":/Resources/Elementi/arrr.png");
    expandLabel->setPixmap(QPixmap(QLatin1String(picture)));
    expandLabel->setProperty("picture", QLatin1String(picture));
}
