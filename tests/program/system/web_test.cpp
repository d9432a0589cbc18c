// The web interface against HTTP servers of the test on loopback: the start
// page, then the login page with user and password intact, the program's
// user agent on every request, the view shown only after the login page, and
// nothing reaching another host.
#include "KORUHVNode.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "QWebBrowserDialog.h"
#include "SysDialogLaunchers.h"
#include "qt_gtest_print.h"
#include "sysdialog_support.h"
#include "wait_progress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

/* A small HTTP server recording each request's target and User-Agent. */
class HttpRecorder : public QObject {
public:
    // One recorded request: `target` is the second word of the request line, so it carries the
    // path and any query, for example "/session_login.cgi?user=admin&pass=admin". `userAgent`
    // stays empty when no User-Agent header came.
    struct Request {
        QString target;
        QString userAgent;
    };

    // Tests must check ok() before use, because a failed listen is only recorded in `listening`
    // and nothing is thrown.
    explicit HttpRecorder(const QString &address)
    {
        // One newConnection signal can stand for several waiting sockets, so the loop drains
        // nextPendingConnection() until it returns null.
        QObject::connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // Parenting each socket to the recorder ties its lifetime to the recorder's,
                // unless it disconnects first and deleteLater removes it.
                s->setParent(this);
                // A request can arrive over several readyRead signals, so onData collects bytes
                // per socket before it parses anything.
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s]() { onData(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port; port() reads back the one it chose.
        listening = server.listen(QHostAddress(address), 0);
    }

    quint16 port() const { return server.serverPort(); }
    bool ok() const { return listening; }
    // Answer body for each recorded target; tests replace it before any request arrives, and the
    // reply headers are always 200 with text/html.
    std::function<QByteArray(const QString &target)> page = [](const QString &) {
        return QByteArray("<html><body>ok</body></html>");
    };
    // Every request in order of arrival, favicon look-ups included, so the User-Agent check also
    // covers those.
    QVector<Request> requests;

    /* Requests without the browser's own icon look-ups. */
    QStringList targets() const
    {
        QStringList t;
        for (const Request &r : requests)
            if (!r.target.startsWith(QLatin1String("/favicon")))
                t << r.target;
        return t;
    }

private:
    // Only the header block is parsed; any body is dropped, and each connection is answered once
    // and then closed.
    void onData(QTcpSocket *s)
    {
        QByteArray &buf = pending[s];
        buf += s->readAll();
        // The blank line "\r\n\r\n" ends the headers; until it has arrived, the bytes wait in
        // `pending` for the next readyRead.
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting on '\n' leaves a trailing '\r' on each line, which the later trimmed() calls
        // strip.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        buf.clear();
        Request r;
        // For "GET /x HTTP/1.1" the split gives ["GET", "/x", "HTTP/1.1"]; value(1) yields an
        // empty target instead of failing on a malformed line.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.target = QString::fromLatin1(first.value(1));
        // Header names are matched case-insensitively; mid(11) skips the 11 characters of
        // "user-agent:".
        for (const QByteArray &l : lines)
            if (l.toLower().startsWith("user-agent:"))
                r.userAgent = QString::fromLatin1(l.mid(11).trimmed());
        requests << r;
        // The request is stored before `page` is asked, so the test sees it even when the body is
        // computed from it.
        const QByteArray body = page(r.target);
        // Content-Length plus "Connection: close" tell the browser where the answer ends and that
        // the socket will not be reused.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer server;
    bool listening = false;
    QHash<QTcpSocket *, QByteArray> pending;
};

// QTest::qWait runs the event loop, so the sockets and the web engine progress during each 20 ms
// pause. The final done() lets a condition met right at the deadline still count.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    return done();
}

// The QPointer turns null once the dialog is deleted, so this expects close() to end in the
// dialog's destruction within the hang guard.
void closeAndWait(QPointer<QWebBrowserDialog> dialog)
{
    if (dialog)
        dialog->close();
    EXPECT_TRUE(waitFor([&]() { return dialog.isNull(); }, koru_test::kHangGuardMs))
        << "the dialog is still there";
}

// `loginTarget` is the exact path and query the second request to the system must carry, with the
// credentials percent-encoded.
struct LoginCase {
    const char *user;
    const char *password;
    const char *loginTarget;
};

// Makes gtest print a failing case by its user and password.
void PrintTo(const LoginCase &c, std::ostream *os)
{
    *os << "user \"" << c.user << "\", password \"" << c.password << "\"";
}

// Names are picked by the position of the case, so this array must match the order and number of
// cases in INSTANTIATE_TEST_SUITE_P.
std::string loginCaseName(const ::testing::TestParamInfo<LoginCase> &info)
{
    static const char *const names[] = {"Plain", "SpecialCharacters", "Empty"};
    return names[info.index];
}

class SysDlgWeb : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SysDlgWeb, LogsInWithTheUserAgentAndStaysOnTheMainframe)
{
    const LoginCase c = GetParam();
    // A second loopback host stands for everywhere else: any request reaching it fails the test.
    HttpRecorder other(QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(other.ok());
    HttpRecorder crate(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(crate.ok());
    const QString elsewhere = QStringLiteral("http://127.0.0.3:%1").arg(other.port());
    // The logged-in page reaches toward `other` by an image, window.open and a clicked link. 300
    // ms after onload it asks the system for "/done", which tells the test that the script has
    // run.
    crate.page = [elsewhere](const QString &target) {
        if (!target.startsWith(QLatin1String("/session_login.cgi")))
            return QByteArray("<html><body>start</body></html>");
        // The logged-in page points elsewhere three ways; none may leave.
        return QStringLiteral("<html><body><img src='%1/img.png'>"
                              "<a id='l' href='%1/page'>away</a>"
                              "<script>window.onload = function() {"
                              " window.open('%1/win');"
                              " document.getElementById('l').click();"
                              " setTimeout(function() { new Image().src = '/done'; }, 300);"
                              "};</script></body></html>")
            .arg(elsewhere)
            .toLatin1();
    };

    // The node's address is "host:port" of the recorder, which is the form the dialog accepts.
    auto sys = sdtest::systemNode(2, {}, QStringLiteral("127.0.0.2:%1").arg(crate.port()));
    // The user name and password of the connection live on the root node.
    sys->KORUHVPrepareNode(QStringLiteral("HV"), NODE_SYSTEM, 2, 0,
                           QStringLiteral("127.0.0.2:%1").arg(crate.port()), QString::fromLatin1(c.user),
                           QString::fromLatin1(c.password));

    QPointer<QWebBrowserDialog> dialog = sysdlg::openWebBrowserDialog(sys.get());
    ASSERT_TRUE(dialog);
    // One entry per finished load: the start page must finish with the view hidden, and the login
    // page with it shown.
    QVector<bool> viewShownAtFinish;
    // The dialog as context object drops the connection when the dialog dies. The vector captured
    // by reference outlives it, because closeAndWait runs before the test returns.
    QObject::connect(dialog->view(), &QWebEngineView::loadFinished, dialog,
                     [&viewShownAtFinish, dialog]() { viewShownAtFinish << dialog->view()->isVisible(); });
    EXPECT_FALSE(dialog->view()->isVisible());

    // "/done" comes only from the logged-in page's timer, so by then the start page, the login and
    // all three attempts to leave have happened.
    ASSERT_TRUE(
        waitFor([&]() { return crate.targets().contains(QStringLiteral("/done")); }, koru_test::kHangGuardMs))
        << crate.targets().join(QLatin1Char(' ')).toStdString();
    const QStringList targets = crate.targets();
    ASSERT_GE(targets.size(), 2);
    EXPECT_EQ(targets.at(0), QStringLiteral("/"));
    EXPECT_EQ(targets.at(1), QString::fromLatin1(c.loginTarget));
    // Every request to the system, favicon ones included, must carry the program's agent string.
    for (const auto &r : crate.requests)
        EXPECT_EQ(r.userAgent, QStringLiteral("KORU Control Sw Desktop")) << r.target.toStdString();
    ASSERT_GE(viewShownAtFinish.size(), 2);
    EXPECT_FALSE(viewShownAtFinish.at(0));
    EXPECT_TRUE(viewShownAtFinish.at(1));
    EXPECT_TRUE(dialog->view()->isVisible());
    // Give a stray request from the page a moment more, then look.
    QTest::qWait(200);
    EXPECT_TRUE(other.requests.isEmpty()) << other.requests.value(0).target.toStdString();
    closeAndWait(dialog);
}

// The second case shows the encoding: '%' becomes %25, so "u%2" becomes "u%252", and '&', ' ',
// '+', '#' become %26, %20, %2B, %23. The empty case still sends both keys.
INSTANTIATE_TEST_SUITE_P(
    Logins, SysDlgWeb,
    ::testing::Values(LoginCase{"admin", "admin", "/session_login.cgi?user=admin&pass=admin"},
                      LoginCase{"u%2", "a&b c+#", "/session_login.cgi?user=u%252&pass=a%26b%20c%2B%23"},
                      LoginCase{"", "", "/session_login.cgi?user=&pass="}),
    loginCaseName);

// An empty address, one with a path, one with a user part and one with a space each yield no
// dialog, as does a null node.
TEST(SysDlgWebOpen, AnAddressThatIsNoHostOpensNothing)
{
    for (const char *init : {"", "127.0.0.2/x", "user@127.0.0.2", "a b"}) {
        auto sys = sdtest::systemNode(2, {}, QString::fromLatin1(init));
        EXPECT_EQ(sysdlg::openWebBrowserDialog(sys.get()), nullptr) << init;
    }
    EXPECT_EQ(sysdlg::openWebBrowserDialog(nullptr), nullptr);
}

// Two calls give two distinct dialogs, and each one asks for "/", so the count must reach at least
// 2.
TEST(SysDlgWebOpen, EachCallOpensItsOwnWindow)
{
    HttpRecorder crate(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(crate.ok());
    auto sys = sdtest::systemNode(2, {}, QStringLiteral("127.0.0.2:%1").arg(crate.port()));
    QPointer<QWebBrowserDialog> a = sysdlg::openWebBrowserDialog(sys.get());
    QPointer<QWebBrowserDialog> b = sysdlg::openWebBrowserDialog(sys.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(
        waitFor([&]() { return crate.targets().count(QStringLiteral("/")) >= 2; }, koru_test::kHangGuardMs))
        << "the page was asked for " << crate.targets().count(QStringLiteral("/")) << " times, not twice";
    // Closing while a load may still run is clean.
    closeAndWait(a);
    closeAndWait(b);
}

/* The panel's "SETTINGS" button: a window of the system's address per click,
 * twenty times opened and closed, no look change; nothing for an address
 * that is no host. */
TEST(SysDlgWebOpen, PanelSettingsButtonOpensAWindowPerClick)
{
    HttpRecorder crate(QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(crate.ok());
    // Deferred deletions are flushed first, so dialogs already closed are not counted as open
    // windows.
    auto webWindows = []() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QPointer<QWebBrowserDialog>> found;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QWebBrowserDialog *>(w))
                found << d;
        return found;
    };
    for (const QString &address :
         {QStringLiteral("127.0.0.2:%1").arg(crate.port()), QStringLiteral("127.0.0.2/x")}) {
        const bool valid = !address.contains(QLatin1Char('/'));
        QSystemInterface iface(2, 0, address, QStringLiteral("HVSYS"), 0);
        // release() hands the raw node to the interface; the unique_ptr no longer deletes it.
        iface.setSystemNode(sdtest::systemNode(2, {}, address).release());
        QPixmap picture(40, 30);
        picture.fill(Qt::darkGray);
        auto panel = std::make_unique<QSystemInformations>(picture, 0, &iface, iface.panelFacts());
        panel->setSystemTree(iface.getSystemNode());
        // Buttons are matched by object name and by the text "SETTINGS"; the last match wins.
        QPushButton *settings = nullptr;
        for (QPushButton *b : panel->findChildren<QPushButton *>(QStringLiteral("settingsButton")))
            if (b->text() == QLatin1String("SETTINGS"))
                settings = b;
        ASSERT_NE(settings, nullptr);
        // The style sheet is kept so the test can check that the 22 clicks below leave the
        // button's look unchanged.
        const QString look = settings->styleSheet();
        // With an invalid address a click must open nothing; `continue` skips the window checks.
        if (!valid) {
            QTest::mouseClick(settings, Qt::LeftButton);
            EXPECT_TRUE(webWindows().isEmpty()) << address.toStdString();
            continue;
        }
        // Two clicks, two windows, each loading the system's start page.
        QTest::mouseClick(settings, Qt::LeftButton);
        QTest::mouseClick(settings, Qt::LeftButton);
        // Two clicks without closing give two windows, so a click does not reuse an open one.
        QList<QPointer<QWebBrowserDialog>> open = webWindows();
        ASSERT_EQ(open.size(), 2);
        // A non-modal window leaves the panel usable, which is how the second click could reach
        // the button.
        EXPECT_FALSE(open.at(0)->isModal());
        EXPECT_TRUE(waitFor([&]() { return crate.targets().count(QStringLiteral("/")) >= 2; },
                            koru_test::kHangGuardMs))
            << "the page was asked for " << crate.targets().count(QStringLiteral("/")) << " times, not twice";
        for (const auto &d : open)
            closeAndWait(d);
        // Opened and closed twenty times, closing while the page may load.
        for (int i = 0; i < 20; ++i) {
            QTest::mouseClick(settings, Qt::LeftButton);
            open = webWindows();
            ASSERT_EQ(open.size(), 1) << "round " << i;
            closeAndWait(open.at(0));
        }
        EXPECT_EQ(settings->styleSheet(), look);
    }
}

} // namespace

// The web window is a window of the main window's: a click on the main
// window never sinks it behind, and it goes with the main window.
TEST(SysDlgWebOpen, TheWebWindowStaysAboveTheWindowOfItsPanel)
{
    // The panel is a child of `main`; the dialog opened for the panel must take the panel's
    // top-level window as its parent.
    QWidget main;
    auto *panel = new QWidget(&main);
    main.show();
    // No server is started: the test checks window relations only, not loading.
    auto sys = sdtest::systemNode(2, {}, QStringLiteral("127.0.0.2:1"));
    QPointer<QWebBrowserDialog> dialog = sysdlg::openWebBrowserDialog(sys.get(), panel);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->parentWidget(), &main);
    ASSERT_TRUE(dialog->windowHandle());
    // A transient parent keeps the dialog's native window tied to the main window, above it, as
    // the comment before the test describes.
    EXPECT_EQ(dialog->windowHandle()->transientParent(), main.windowHandle());
    dialog->close();
    // Runs the dialog's deferred deletion now, while `main` and `panel` still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
