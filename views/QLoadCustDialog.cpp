#include "QLoadCustDialog.h"
#include "KORUHVBoxOver.h"

#include "KORUHVCustomizationRules.h"
#include "KORUHVCustomizations.h"
#include "KORUHVNode.h"
#include "KORUHVOperatorFile.h"
#include "KORUHVSettingsStore.h"
#include "KORUHVUtils.h"
#include "QCustomLineEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace KORUHVCustomizationRules;

QLoadCustDialog::QLoadCustDialog(QWidget *parent, QString file, KORUHVCustomizations *controller)
    : QDialog(parent), controller(controller)
{
    resize(660, 152);
    setWindowTitle(QStringLiteral("Load Customization Views"));
    auto *layout = new QVBoxLayout(this);
    views = new QGroupBox(QStringLiteral("Views"), this);
    views->setObjectName(QStringLiteral("views"));
    /* However many rows the folder gives, each keeps its size and is
     * reached by scrolling, the dialog staying on the screen. */
    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("viewsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(views);
    layout->addWidget(scroll);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setAttribute(Qt::WA_DeleteOnClose);
    if (!file.isEmpty()) {
        checkedCount = 0;
        createWidgetsForPSInFile(file);
        fitRowsToScreen();
        /* A reason wraps at the dialog's width, but a window gets no height
         * for its width from its layout: it is given here, at its width. */
        const int w = qMax(width(), sizeHint().width());
        const int h = qMax(heightForWidth(w), sizeHint().height());
        setMinimumSize(w, h);
        resize(w, h);
        connect(buttonBox, &QDialogButtonBox::accepted, this, &QLoadCustDialog::okButtonClicked);
    }
    updateOkButton();
}

void QLoadCustDialog::updateOkButton()
{
    // A ticked connected row counts too: its stored view is applied. With
    // no row at all OK only closes the dialog.
    bool anyTicked = rowWidgets.isEmpty();
    for (QWidget *row : rowWidgets)
        anyTicked = anyTicked || (row->isEnabled() && row->findChild<QCheckBox *>()->isChecked());
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(anyTicked);
}

QString QLoadCustDialog::getSubdirPath(QString file)
{
    return KORUHVUtils::KORUHVConfigurationFolderPath(file);
}

QStringList QLoadCustDialog::getSubFiles(QString dir)
{
    QString why;
    const int folder = korufile::openFolder(dir, false, false, &why);
    if (folder < 0)
        return {};
    // A link to a pipe or a device is listed too, and refused with its
    // reason when read, rather than left out without a word.
    const QStringList names = korufile::namesIn(folder, QStringLiteral(".kvc"), MaxListedFiles);
    ::close(folder);
    return names;
}

int QLoadCustDialog::countPSAlreadyConnected()
{
    return controller ? controller->countMainSystemsConnected() : 0;
}

bool QLoadCustDialog::checkConnected(QString initParam)
{
    return controller && !initParam.isEmpty() && controller->checkLoadingSystemIfConnected(initParam) >= 0;
}

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

void QLoadCustDialog::fitRowsToScreen()
{
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    const int inner = qMax(width() - 2 * layout()->contentsMargins().left(), views->sizeHint().width());
    views->setMinimumWidth(views->sizeHint().width());
    const int content =
        views->hasHeightForWidth() ? views->heightForWidth(inner) : views->sizeHint().height();
    /* At most two thirds of the screen's free height: the note, the
     * buttons and the window's frame keep the rest. */
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const int room = screen ? screen->availableGeometry().height() * 2 / 3 : 480;
    const int shown = qMin(content, qMax(room, 120));
    scroll->setMinimumSize(inner + (content > shown ? bar : 0), shown);
    /* What shows at first is the top of the list: a row whose box lies
     * below it is never ticked for the operator, so OK connects only
     * systems that were on the screen (or ticked by hand). */
    views->resize(inner, content);
    views->layout()->activate();
    int unticked = 0;
    for (QWidget *row : rowWidgets) {
        auto *box = row->findChild<QCheckBox *>();
        if (!box->isChecked() || box->mapTo(views, QPoint(0, box->height())).y() <= shown)
            continue;
        box->setChecked(false);
        row->setProperty("belowFirstScreen", true);
        ++unticked;
    }
    if (unticked > 0) {
        const QString said =
            QStringLiteral(
                "%1 of the rows below the first screen were not ticked: scroll down to see and tick them.")
                .arg(unticked);
        noticeLabel->setText(noticeLabel->isHidden() ? said : noticeLabel->text() + QLatin1Char('\n') + said);
        noticeLabel->show();
    }
}

QString QLoadCustDialog::notice() const
{
    return noticeLabel && !noticeLabel->isHidden() ? noticeLabel->text() : QString();
}

namespace {

struct ReadFile {
    QMultiHash<QString, QVariant> hash;
    QString why;
};

// Reads one file on a thread of its own, so that the window repaints and
// the wait shows; the thread is joined before the folder is closed.
class FileReader : public QThread {
public:
    FileReader(int folder, const QString &name) : folder(folder), name(name) {}
    ReadFile result;

protected:
    void run() override
    {
        result.hash = KORUHVUtils::KORUHVReadConfigurationFileAt(folder, name, &result.why);
    }

private:
    const int folder;
    const QString name;
};

ReadFile readWhileShowing(int folder, const QString &name, QProgressDialog *progress)
{
    auto reader = std::make_unique<FileReader>(folder, name);
    reader->start();
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); // the wait cursor shows
    while (!reader->wait(20)) {
        if (!progress->isVisible() && clock.elapsed() >= 300)
            progress->show(); // a wait the operator sees, once it is long
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return reader->result;
}

} // namespace

void QLoadCustDialog::createWidgetsForPSInFile(QString file)
{
    const QString folder = getSubdirPath(file);
    // The folder is opened once, never through a link at its name, and
    // every file is read relative to it.
    QString folderWhy;
    const int dir = korufile::openFolder(folder, false, false, &folderWhy);
    int total = 0;
    const QStringList files =
        dir >= 0 ? korufile::namesIn(dir, QStringLiteral(".kvc"), MaxListedFiles, &total) : QStringList();
    const int limit = 4 - countPSAlreadyConnected();
    auto *layout = new QVBoxLayout();
    noticeLabel = plainLabel(QString(), views);
    noticeLabel->setObjectName(QStringLiteral("loadNotice"));
    noticeLabel->setWordWrap(true);
    layout->addWidget(noticeLabel);
    if (dir < 0) {
        // The systems are kept in the folder beside the main file, not in it.
        noticeLabel->setText(
            QStringLiteral("Nothing to load: the folder \"%1\" that holds the systems of "
                           "\"%2\" %3.")
                .arg(QDir::toNativeSeparators(folder), QFileInfo(file).fileName(), folderWhy));
    } else if (files.isEmpty()) {
        noticeLabel->setText(QStringLiteral("Nothing to load: the folder \"%1\" holds no \".kvc\" file.")
                                 .arg(QDir::toNativeSeparators(folder)));
    } else if (total > files.size()) {
        noticeLabel->setText(QStringLiteral("The folder \"%1\" holds %2 \".kvc\" files; only the first %3 "
                                            "by name are listed.")
                                 .arg(QDir::toNativeSeparators(folder))
                                 .arg(total)
                                 .arg(files.size()));
    } else {
        noticeLabel->hide();
    }
    /* What is read is kept until OK: at most MaxReadBytes of files in
     * all, whatever the folder holds; the rows past that say so. */
    QProgressDialog progress(QStringLiteral("Reading the saved systems..."), QString(), 0, int(files.size()),
                             parentWidget());
    progress.setObjectName(QStringLiteral("loadProgress"));
    progress.setWindowTitle(QStringLiteral("LUMO2020"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    if (!files.isEmpty())
        QApplication::setOverrideCursor(Qt::WaitCursor);
    qint64 spent = 0;
    for (int i = 0; i < files.size(); ++i) {
        const QString &name = files[i];
        progress.setLabelText(
            QStringLiteral("Reading \"%1\" (%2 of %3)...").arg(name).arg(i + 1).arg(files.size()));
        progress.setValue(i);
        struct stat st {};
        const qint64 size =
            ::fstatat(dir, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode)
                ? qint64(st.st_size)
                : 0;
        ReadFile read;
        if (size > 0 && spent + size > MaxReadBytes) {
            read.why = QStringLiteral("was not read: with it the files of this folder would pass %1 MiB, the "
                                      "most the dialog reads at once")
                           .arg(MaxReadBytes / (1024 * 1024));
        } else {
            spent += size;
            read = readWhileShowing(dir, name, &progress);
        }
        LoadRow row = loadRowFromHash(read.hash);
        if (!read.why.isEmpty())
            row.why = read.why;
        const QString problem = row.usable ? QString() : QStringLiteral("\"%1\" %2").arg(name, row.why);
        QWidget *w = createSystemRowWidget(row.name, row.initParam, row.psType, row.connType, limit,
                                           row.isCustomView, row.usable, problem);
        layout->addWidget(w);
        hashes.append(read.hash);
    }
    if (!files.isEmpty())
        QApplication::restoreOverrideCursor();
    progress.hide();
    if (dir >= 0)
        ::close(dir);
    views->setLayout(layout);
}

QWidget *QLoadCustDialog::createSystemRowWidget(QString name, QString initParam, int psType, int connType,
                                                int limit, bool isCustomView, bool usable,
                                                const QString &problem)
{
    auto *row = new QWidget(views);
    row->setObjectName(QStringLiteral("widgetRow"));
    auto *lines = new QVBoxLayout(row);
    auto *layout = new QHBoxLayout();
    lines->addLayout(layout);
    layout->setSpacing(15);
    auto *box = new QCheckBox(name, row);
    layout->addWidget(box);
    if (!problem.isEmpty()) {
        // A file that did not read has no types: its row says only why, on
        // a line of its own as wide as the dialog, so that it shows whole.
        auto *label = plainLabel(problem, row);
        label->setObjectName(QStringLiteral("rowProblem"));
        label->setWordWrap(true);
        lines->addWidget(label);
    }
    if (!usable && initParam.isEmpty() && name.isEmpty()) {
        layout->addStretch();
    } else {
        layout->addWidget(plainLabel(initParam, row));
        layout->addSpacing(10);
        layout->addWidget(plainLabel(psTypeText(psType), row));
        layout->addSpacing(5);
        layout->addWidget(plainLabel(connTypeText(connType), row));
        layout->addStretch();
    }
    QWidget *login = nullptr;
    if (isCustomView) {
        box->setObjectName(QStringLiteral("CustomView"));
    } else {
        box->setObjectName(QStringLiteral("system"));
        if (usable && needsLogin(psType)) {
            login = createWidgetForUserPassField();
            login->setParent(row);
            layout->addWidget(login);
            /* The user the connection dialog remembers for this type; the
             * password is never kept. */
            if (auto *user = login->findChild<QLineEdit *>(QStringLiteral("user")))
                user->setText(korusettings::open()->value(rememberedUserKey(psType)).toString());
        }
    }
    /* Said on the row whenever the limit greys it out. */
    auto *limitLabel = plainLabel(limitReason(), row);
    limitLabel->setObjectName(QStringLiteral("rowLimit"));
    limitLabel->setWordWrap(true);
    limitLabel->hide();
    lines->addWidget(limitLabel);
    row->setProperty("usable", usable);
    rowWidgets.append(row);
    const bool connected = !isCustomView && checkConnected(initParam);
    if (!usable) {
        // Never ticked, never enabled again: it does not count.
        row->setEnabled(false);
        box->setChecked(false);
    } else if (isCustomView) {
        box->setChecked(true);
    } else if (checkedCount < limit || connected) {
        box->setChecked(true);
        if (connected && login)
            login->setEnabled(false);
        else if (!connected)
            ++checkedCount;
    } else {
        showOverLimit(row, true);
    }
    row->setProperty("connected", connected);
    connect(box, &QCheckBox::stateChanged, this, &QLoadCustDialog::checkPressed);
    return row;
}

QWidget *QLoadCustDialog::createWidgetForUserPassField()
{
    auto *w = new QWidget();
    auto *layout = new QHBoxLayout(w);
    auto *user = new QCustomLineEdit(false, w);
    user->setObjectName(QStringLiteral("user"));
    user->setPlaceholderText(QStringLiteral("Username"));
    auto *pass = new QCustomLineEdit(false, w);
    pass->setObjectName(QStringLiteral("pass"));
    pass->setPlaceholderText(QStringLiteral("Password"));
    pass->setEchoMode(QLineEdit::Password);
    pass->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    for (QLineEdit *e : {user, pass})
        e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(user);
    layout->addSpacing(5);
    layout->addWidget(pass);
    return w;
}

QString QLoadCustDialog::limitReason()
{
    return QStringLiteral("at most 4 systems can be connected at once");
}

void QLoadCustDialog::showOverLimit(QWidget *row, bool over)
{
    row->setEnabled(!over);
    row->setProperty("overLimit", over);
    row->setToolTip(over ? QStringLiteral("Not ticked: %1").arg(limitReason()) : QString());
    if (auto *label = row->findChild<QLabel *>(QStringLiteral("rowLimit")))
        label->setVisible(over);
}

void QLoadCustDialog::checkPressed(int state)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    // Ticking a connected or custom-view row costs no connection.
    const bool counts = !box || (box->objectName() == QLatin1String("system") &&
                                 !box->parentWidget()->property("connected").toBool());
    if (counts)
        checkedCount += state != 0 ? 1 : -1;
    const int limit = 4 - countPSAlreadyConnected();
    for (QWidget *row : rowWidgets) {
        if (!row->property("usable").toBool())
            continue;
        auto *rowBox = row->findChild<QCheckBox *>();
        const bool free =
            row->property("connected").toBool() || rowBox->objectName() == QLatin1String("CustomView");
        showOverLimit(row, !(checkedCount < limit || rowBox->isChecked() || free));
    }
    updateOkButton();
}

void QLoadCustDialog::okButtonClicked()
{
    if (!controller) {
        close();
        return;
    }
    /* A ticked system that needs a login gets one before anything is
     * loaded: an empty user or password would only fail, and the dialog
     * with the operator's choices would be gone. */
    QStringList lacking;
    for (QWidget *row : rowWidgets) {
        auto *box = row->findChild<QCheckBox *>();
        if (!row->isEnabled() || !box->isChecked() || row->property("connected").toBool())
            continue;
        QStringList empty;
        for (const char *name : {"user", "pass"}) {
            auto *field = row->findChild<QLineEdit *>(QLatin1String(name));
            if (!field || !field->isEnabled() || !field->text().isEmpty())
                continue;
            empty << field->placeholderText().toLower();
            field->setStyleSheet(QStringLiteral("border: 1px solid red;"));
            field->setToolTip(QStringLiteral("Needed to log in to %1").arg(box->text()));
        }
        if (!empty.isEmpty())
            lacking << QStringLiteral("%1: %2").arg(box->text(), empty.join(QStringLiteral(" and ")));
    }
    if (!lacking.isEmpty()) {
        KORUHVMessageOver(this, QMessageBox::Warning,
                          QStringLiteral("Nothing was loaded. These systems need a login:\n") +
                              lacking.join(QLatin1Char('\n')));
        return;
    }
    /* The systems the limit kept out are named, not left out without a
     * word. */
    QStringList kept;
    for (QWidget *row : rowWidgets)
        if (row->property("overLimit").toBool())
            kept << row->findChild<QCheckBox *>()->text();
    if (!kept.isEmpty() &&
        KORUHVMessageOver(
            this, QMessageBox::Information,
            QStringLiteral("Not loaded: %1.\n%2").arg(limitReason(), kept.join(QLatin1Char('\n'))))
            .ownerGone)
        return;
    QVector<QMultiHash<QString, QVariant> *> systems;
    QVector<QString> users;
    QVector<QString> passwords;
    bool withCustomView = false;
    for (int i = 0; i < rowWidgets.size(); ++i) {
        QWidget *row = rowWidgets[i];
        auto *box = row->findChild<QCheckBox *>();
        if (!row->isEnabled() || !box->isChecked())
            continue;
        if (box->objectName().compare(QLatin1String("CustomView"), Qt::CaseInsensitive) == 0)
            withCustomView = true;
        systems.append(new QMultiHash<QString, QVariant>(hashes[i]));
        auto *user = row->findChild<QLineEdit *>(QStringLiteral("user"));
        auto *pass = row->findChild<QLineEdit *>(QStringLiteral("pass"));
        users.append(user ? user->text() : QString());
        passwords.append(pass ? pass->text() : QString());
    }
    QPointer<KORUHVCustomizations> c = controller;
    close();
    c->loadCustomizedViewCallback(systems, users, passwords, withCustomView);
}
