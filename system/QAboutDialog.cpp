/*
 * Shows the about box. Ui_QAboutDialog::setupUi builds a fixed-size layout: a logo strip, a flat
 * group of name, version, site, licence, agreement and support labels, and an Ok button that
 * closes the dialog. The constructor then replaces the placeholder name, version and image. It
 * also picks the site, support and licence texts by whether the locale's territory uses the
 * regional set. The three link labels report clicks to openLink, which asks korudata::openUrl to
 * open the link and shows a warning when it cannot.
 */
#include "QAboutDialog.h"

#include "KORUHVDataFolder.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

/* The about box's form, written as code. */
class Ui_QAboutDialog {
public:
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *imgLabel = nullptr;
    QGroupBox *groupBox = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *versionLabel = nullptr;
    // label_4 holds the site link, label_8 the licence, label_6 the agreement link, label_5 the
    // support note and label_7 the support link. They are laid out in that order, not in number
    // order.
    QLabel *label_4 = nullptr;
    QLabel *label_8 = nullptr;
    QLabel *label_6 = nullptr;
    QLabel *label_5 = nullptr;
    QLabel *label_7 = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *pushButton = nullptr;

    void setupUi(QDialog *dialog);
};

namespace {

/* The project's own placeholders: no real site, company or address. */
const char *const SiteLink =
    "<a href=\"https://example.org/lumo2020\"><span style=\" text-decoration: underline; "
    "color:#0000ff;\">example.org/lumo2020</span></a>";
// Each regional constant replaces its general counterpart in the constructor when
// usesRegionalTexts is true. The general SiteLink also fills label_4 in setupUi before that choice
// is made.
const char *const RegionalSiteLink =
    "<a href=\"https://example.org/lumo2020/regional\"><span style=\" "
    "text-decoration: underline; color:#0000ff;\">example.org/lumo2020/regional</span></a>";
const char *const SupportLink =
    "<a href=\"https://example.org/lumo2020/support\"><span style=\" text-decoration: "
    "underline; color:#0000ff;\">Support portal</span></a>";
const char *const RegionalSupportLink =
    "<a href=\"https://example.org/lumo2020/regional/support\"><span style=\" "
    "text-decoration: underline; color:#0000ff;\">Regional support page</span></a>";
// Only setupUi puts this into label_7; the constructor always overwrites it with one of the two
// support links.
const char *const FormSupportLink = "<a href=\"mailto:support@example.org\"><span style=\" text-decoration: "
                                    "underline; color:#0000ff;\">support@example.org</span></a>";
const char *const Licence = "<p style=\"font-size:8pt; font-weight:600;\">Software License<br/>"
                            "Copyright (C) 2020 the LUMO2020 project. All rights reserved.</p>";
const char *const RegionalLicence = "<p style=\"font-size:8pt; font-weight:600;\">Software License<br/>"
                                    "Copyright (C) 2020 the LUMO2020 project, regional office. All rights "
                                    "reserved.</p>";
// Eula has no regional counterpart, so label_6 shows it in every territory.
const char *const Eula = "<a href=\"https://example.org/lumo2020/eula\"><span style=\" font-size:8pt; "
                         "text-decoration: underline; color:#0000ff;\">End User License Agreement</span></a>";

// Both title lines use one bold 13-point face; only kerning differs, off for the name and on for
// the version.
QFont titleFont(bool kerning)
{
    QFont f(QStringLiteral("DejaVu Sans Condensed"), 13);
    f.setWeight(QFont::Bold);
    f.setKerning(kerning);
    return f;
}

} // namespace

void Ui_QAboutDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("QAboutDialog"));
    dialog->resize(520, 425);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A maximum equal to the starting size stops the box from growing past 520 by 425.
    dialog->setMaximumSize(520, 425);
    dialog->setWindowTitle(QStringLiteral("About"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    imgLabel = new QLabel(dialog);
    imgLabel->setObjectName(QStringLiteral("imgLabel"));
    // Equal minimum and maximum pin the logo strip to 500 by 42. With scaled contents off, the
    // pixmap is not scaled to fit it.
    imgLabel->setMinimumSize(500, 42);
    imgLabel->setMaximumSize(500, 42);
    imgLabel->setScaledContents(false);
    imgLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // This is placeholder text until the constructor sets the pixmap.
    imgLabel->setText(QStringLiteral("IMAGE"));
    verticalLayout->addWidget(imgLabel);

    groupBox = new QGroupBox(dialog);
    groupBox->setFlat(true);
    groupBox->setTitle(QString());
    verticalLayout_2 = new QVBoxLayout(groupBox);
    verticalLayout_2->setSpacing(6);
    // Keeps the layout's default top and bottom margins and narrows the text column with 60-pixel
    // side margins.
    const QMargins m = verticalLayout_2->contentsMargins();
    verticalLayout_2->setContentsMargins(60, m.top(), 60, m.bottom());

    nameLabel = new QLabel(QStringLiteral("LUMO 2020"), groupBox);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setFont(titleFont(false));
    nameLabel->setAlignment(Qt::AlignCenter);
    versionLabel = new QLabel(QStringLiteral("Version x.x.x"), groupBox);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setFont(titleFont(true));
    versionLabel->setAlignment(Qt::AlignCenter);
    label_4 = new QLabel(QString::fromLatin1(SiteLink), groupBox);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setAlignment(Qt::AlignCenter);
    label_4->setOpenExternalLinks(true);
    label_8 = new QLabel(QString::fromLatin1(Licence), groupBox);
    label_8->setObjectName(QStringLiteral("label_8"));
    label_6 = new QLabel(QString::fromLatin1(Eula), groupBox);
    label_6->setObjectName(QStringLiteral("label_6"));
    label_6->setTextFormat(Qt::RichText);
    label_6->setOpenExternalLinks(true);
    label_5 = new QLabel(groupBox);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setMaximumWidth(270);
    label_5->setAlignment(Qt::AlignJustify | Qt::AlignVCenter);
    label_5->setWordWrap(true);
    label_5->setTextFormat(Qt::RichText);
    label_5->setText(QStringLiteral("<p style=\"font-size:8pt;\"><br/>Our Software Support Group is "
                                    "available for questions, support and any "
                                    "other software related issue concerning KORU Power "
                                    "Supplies.<br/><br/>For software support, please refer "
                                    "to:</p>"));
    label_7 = new QLabel(QString::fromLatin1(FormSupportLink), groupBox);
    label_7->setObjectName(QStringLiteral("label_7"));
    label_7->setOpenExternalLinks(true);

    verticalLayout_2->addWidget(nameLabel);
    verticalLayout_2->addWidget(versionLabel);
    verticalLayout_2->addWidget(label_4);
    // The two expanding spacers share spare height, separating the name and site block, the
    // licence lines and the support note.
    verticalLayout_2->addItem(new QSpacerItem(20, 50, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout_2->addWidget(label_8);
    verticalLayout_2->addWidget(label_6);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout_2->addWidget(label_5);
    verticalLayout_2->addWidget(label_7);
    verticalLayout->addWidget(groupBox);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButton = new QPushButton(QStringLiteral("Ok"), dialog);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    horizontalLayout->addWidget(pushButton);
    verticalLayout->addLayout(horizontalLayout);
    // Ok closes rather than accepts; with WA_DeleteOnClose set by the constructor, closing also
    // deletes the dialog.
    QObject::connect(pushButton, &QPushButton::clicked, dialog, &QDialog::close);
    QMetaObject::connectSlotsByName(dialog);
}

// ui is a raw pointer created here and deleted in the destructor; the widgets it points to belong
// to the dialog.
QAboutDialog::QAboutDialog(QWidget *parent) : QDialog(parent), ui(new Ui_QAboutDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // %0 is the only marker, so arg fills it, and the title reads "About" followed by the program
    // name.
    setWindowTitle(QStringLiteral("About %0").arg(QStringLiteral("LUMO2020")));
    /* Qt 6 renumbered the territories: compare with the named value. */
    const bool regional = usesRegionalTexts(QLocale().territory());
    // Overwrites the placeholder texts that setupUi put in the name and version labels.
    ui->nameLabel->setText(QStringLiteral("LUMO2020"));
    ui->versionLabel->setText(QStringLiteral("Version 1.14.0"));
    ui->imgLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Elementi/logo_about.png")));
    ui->imgLabel->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop: 0 #788387, stop: 1 #4e5357);"));
    // Rich text is forced before the HTML constants are set, so their markup is drawn as styled
    // text and links rather than judged automatically.
    ui->label_8->setTextFormat(Qt::RichText);
    ui->label_4->setTextFormat(Qt::RichText);
    ui->label_7->setTextFormat(Qt::RichText);
    ui->label_7->setText(QString::fromLatin1(regional ? RegionalSupportLink : SupportLink));
    ui->label_4->setText(QString::fromLatin1(regional ? RegionalSiteLink : SiteLink));
    ui->label_8->setText(QString::fromLatin1(regional ? RegionalLicence : Licence));
    /* The links are opened here, not by the labels, which say nothing when
     * the desktop has no program for them. */
    for (QLabel *label : {ui->label_4, ui->label_6, ui->label_7}) {
        // External opening is turned off on all three link labels, including label_6, which
        // setupUi had turned on. Each click therefore goes only to openLink.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, &QAboutDialog::openLink);
    }
}

void QAboutDialog::openLink(const QString &link)
{
    // Only a failed open reaches the warning; success returns at once.
    if (korudata::openUrl(QUrl(link)))
        return;
    // The box is a child of the dialog and is shown without exec. It is deleted when it closes, or
    // with the about box.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                                QStringLiteral("The link could not be opened: no web browser or mail program "
                                               "was found to open it.\n%1")
                                    .arg(link),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("linkNotOpened"));
    // Plain text shows the link literally, markup and all, instead of rendering it.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks input only to the about box while the warning is up.
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

QAboutDialog::~QAboutDialog()
{
    // Only the Ui_QAboutDialog object is deleted here; the widgets are children of the dialog and
    // go with it.
    delete ui;
}
