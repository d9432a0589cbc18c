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

namespace {

/* What a window manager's frame may add around the dialog, across. */
constexpr int WindowFrame = 24;

/* The screen's free area the dialog opens on. */
QRect freeArea(const QWidget *dialog)
{
    const QScreen *screen = dialog->parentWidget() ? dialog->parentWidget()->screen() : dialog->screen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

/* A text shortened to width, whole in the widget's tip when it was. */
QString fitted(QWidget *w, const QString &full, int width, Qt::TextElideMode mode)
{
    const QString shown = w->fontMetrics().elidedText(full, mode, qMax(width, 0));
    w->setToolTip(shown == full ? QString() : full);
    return shown;
}

/* A wrapped label breaks between words only: a word wider than width (a
 * long file or folder name) is shortened in its middle, the whole text in
 * the tip. */
void setWrapped(QLabel *label, const QString &full, int width)
{
    label->setProperty("fullText", full);
    if (width <= 0) {
        label->setText(full);
        return;
    }
    const QFontMetrics fm = label->fontMetrics();
    QStringList lines = full.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString &word : words)
            if (fm.horizontalAdvance(word) > width)
                word = fm.elidedText(word, Qt::ElideMiddle, width);
        line = words.join(QLatin1Char(' '));
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    label->setText(shown);
    label->setToolTip(shown == full ? QString() : full);
}

} // namespace

QLoadCustDialog::QLoadCustDialog(QWidget *parent, QString file, KORUHVCustomizations *controller)
    : QDialog(parent), controller(controller)
{
    resize(660, 152);
    setWindowTitle(QStringLiteral("Load Customization Views"));
    auto *layout = new QVBoxLayout(this);
    views = new QGroupBox(QStringLiteral("Views"), this);
    views->setObjectName(QStringLiteral("views"));
    layout->addWidget(views);
    /* However many rows the folder gives, each keeps its size and is
     * reached by scrolling, the dialog staying on the screen. The box's
     * title stands above what scrolls, so it never scrolls away. */
    auto *inBox = new QVBoxLayout(views);
    inBox->setContentsMargins(0, 0, 0, 0);
    scroll = new QScrollArea(views);
    scroll->setObjectName(QStringLiteral("viewsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    list = new QWidget();
    list->setObjectName(QStringLiteral("viewsList"));
    scroll->setWidget(list);
    inBox->addWidget(scroll);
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
        const int w = qMax(qMin(width(), freeArea(this).width() - WindowFrame), sizeHint().width());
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

/* The size hints under w, measured again after texts changed (a layout
 * inside another keeps its old measure until asked). */
void measureAgain(QWidget *w)
{
    for (QLayout *l : w->findChildren<QLayout *>())
        l->invalidate();
    if (w->layout())
        w->layout()->invalidate();
}

} // namespace

void QLoadCustDialog::setNotice(const QString &text)
{
    setWrapped(noticeLabel, text, listWidth);
}

void QLoadCustDialog::fitRowAcross(QWidget *row, int width)
{
    const int inRow =
        width - row->layout()->contentsMargins().left() - row->layout()->contentsMargins().right();
    for (const char *name : {"rowProblem", "rowLimit"})
        if (auto *label = row->findChild<QLabel *>(QLatin1String(name)))
            setWrapped(label,
                       label->property("fullText").isValid() ? label->property("fullText").toString()
                                                             : label->text(),
                       inRow);
    auto *box = row->findChild<QCheckBox *>();
    auto *address = row->findChild<QLabel *>(QStringLiteral("rowAddress"));
    const QString name = row->property("name").toString();
    const QString where = address ? address->property("fullText").toString() : QString();
    box->setText(name);
    box->setToolTip(QString());
    if (address) {
        address->setText(where);
        address->setToolTip(QString());
    }
    measureAgain(row);
    const int excess = row->sizeHint().width() - width;
    if (excess <= 0)
        return;
    /* The name and the address give up what the row has too much, the
     * longer one first, each keeping a few characters. */
    const int wName = box->fontMetrics().horizontalAdvance(name);
    const int wWhere = address ? address->fontMetrics().horizontalAdvance(where) : 0;
    const int target = qMax(wName + wWhere - excess, 0);
    int bName = target, bWhere = 0;
    if (address) {
        if (wName <= target / 2)
            bName = wName;
        else if (wWhere <= target / 2)
            bName = target - wWhere;
        else
            bName = target / 2;
        bWhere = target - bName;
    }
    const int least = box->fontMetrics().averageCharWidth() * 6;
    box->setText(fitted(box, name, qMax(bName, least), Qt::ElideRight));
    if (address)
        address->setText(fitted(address, where, qMax(bWhere, least), Qt::ElideMiddle));
    measureAgain(row);
}

void QLoadCustDialog::fitRowsToScreen()
{
    const QRect free = freeArea(this);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    /* Across, the list gets the screen's width less what stands around it
     * (the dialog's and the box's margins, a scroll bar, a window's frame):
     * a row wider than that shortens its name and address, and a long word
     * of a reason, whole in their tips, so that no name widens the dialog
     * past the screen. */
    const QMargins dm = layout()->contentsMargins();
    const QMargins bm = views->contentsMargins();
    const int around = dm.left() + dm.right() + bm.left() + bm.right() + bar + WindowFrame;
    const int across = qMax(free.width() - around, 200);
    const QMargins lm = list->layout()->contentsMargins();
    listWidth = across - lm.left() - lm.right();
    for (QWidget *row : rowWidgets)
        fitRowAcross(row, listWidth);
    setNotice(noticeLabel->property("fullText").toString());
    measureAgain(list);
    list->setMinimumWidth(list->sizeHint().width());
    const int inner = qMin(qMax(width() - around + bar + WindowFrame, list->sizeHint().width()), across);
    const int content = list->hasHeightForWidth() ? list->heightForWidth(qMax(inner, list->minimumWidth()))
                                                  : list->sizeHint().height();
    /* Down, at most two thirds of the screen's free height: the note, the
     * buttons and the window's frame keep the rest. */
    const int room = free.height() * 2 / 3;
    const int acrossBar =
        list->minimumWidth() > inner ? scroll->horizontalScrollBar()->sizeHint().height() : 0;
    const int shown = qMin(content, qMax(room, 120));
    scroll->setMinimumSize(inner + (content > shown ? bar : 0), shown + acrossBar);
    /* What shows at first is the top of the list: a row whose box lies
     * below it is never ticked for the operator, so OK connects only
     * systems that were on the screen (or ticked by hand). */
    list->resize(qMax(inner, list->minimumWidth()), content);
    list->layout()->activate();
    int unticked = 0;
    for (QWidget *row : rowWidgets) {
        auto *box = row->findChild<QCheckBox *>();
        if (!box->isChecked() || box->mapTo(list, QPoint(0, box->height())).y() <= shown)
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
        setNotice(noticeLabel->isHidden() ? said : notice() + QLatin1Char('\n') + said);
        noticeLabel->show();
    }
}

QString QLoadCustDialog::notice() const
{
    return noticeLabel && !noticeLabel->isHidden() ? noticeLabel->property("fullText").toString() : QString();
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
    noticeLabel = plainLabel(QString(), list);
    noticeLabel->setObjectName(QStringLiteral("loadNotice"));
    noticeLabel->setWordWrap(true);
    layout->addWidget(noticeLabel);
    if (dir < 0) {
        // The systems are kept in the folder beside the main file, not in it.
        setNotice(QStringLiteral("Nothing to load: the folder \"%1\" that holds the systems of "
                                 "\"%2\" %3.")
                      .arg(QDir::toNativeSeparators(folder), QFileInfo(file).fileName(), folderWhy));
    } else if (files.isEmpty()) {
        setNotice(QStringLiteral("Nothing to load: the folder \"%1\" holds no \".kvc\" file.")
                      .arg(QDir::toNativeSeparators(folder)));
    } else if (total > files.size()) {
        setNotice(QStringLiteral("The folder \"%1\" holds %2 \".kvc\" files; only the first %3 "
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
    list->setLayout(layout);
}

QWidget *QLoadCustDialog::createSystemRowWidget(QString name, QString initParam, int psType, int connType,
                                                int limit, bool isCustomView, bool usable,
                                                const QString &problem)
{
    auto *row = new QWidget(list);
    row->setObjectName(QStringLiteral("widgetRow"));
    row->setProperty("name", name);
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
        label->setProperty("fullText", problem);
        lines->addWidget(label);
    }
    if (!usable && initParam.isEmpty() && name.isEmpty()) {
        layout->addStretch();
    } else {
        auto *address = plainLabel(initParam, row);
        address->setObjectName(QStringLiteral("rowAddress"));
        address->setProperty("fullText", initParam);
        layout->addWidget(address);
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
    limitLabel->setProperty("fullText", limitReason());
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
            field->setToolTip(QStringLiteral("Needed to log in to %1").arg(row->property("name").toString()));
        }
        if (!empty.isEmpty())
            lacking << QStringLiteral("%1: %2").arg(row->property("name").toString(),
                                                    empty.join(QStringLiteral(" and ")));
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
            kept << row->property("name").toString();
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
