/* The operator-sequence walk's machinery: what can be connected, the walk
 * (generator, numbered log, the window's state as the steps see it, answers
 * to modal boxes, running steps and checking after each) and the helpers of
 * the steps, which operator_sequence_test.cpp lists in its step table. */
#ifndef OPERATOR_SEQUENCE_WALK_H
#define OPERATOR_SEQUENCE_WALK_H

#include "KORUHVGuiPulse.h"
#include "KORUHVScriptExecutor.h"
#include "KORUHVUtils.h"
#include "QCreateSetGroupsDialog.h"
#include "QDisconnectDialog.h"
#include "QSetGroupValueDialog.h"
#include "operator_sequence_checks.h"
#include "operator_sequence_devices.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>

namespace opseq {

/* ------------------------------------------------------------ what can be connected */

inline fakehv::Param param(unsigned type, unsigned mode, fakehv::Raw value,
                           std::map<std::string, fakehv::Raw> props = {})
{
    fakehv::Param p;
    p.type = type;
    p.mode = mode;
    p.value = std::move(value);
    p.props = std::move(props);
    return p;
}

/* The words and the set-point limit of a system's boards: systems differ in
 * both, so that set groups mixing them meet either. */
struct BoardKind {
    const char *on = "On";
    const char *off = "Off";
    float maxV = 3000.f;
};
inline const BoardKind kUpperWords{"ON", "OFF", 1000.f};

inline std::map<std::string, fakehv::Raw> numberLimits(float lo, float hi, short decimals)
{
    return {{"Minval", fakehv::Raw::f32(lo)},
            {"Maxval", fakehv::Raw::f32(hi)},
            {"Unit", fakehv::Raw::u16(2)},
            {"Exp", fakehv::Raw::i16(0)},
            {"Decimal", fakehv::Raw::i16(decimals)}};
}

inline void addChannelParams(fakehv::Board &b, const BoardKind &kind = {})
{
    for (auto &ch : b.channels) {
        ch.params.push_back({"V0Set", param(0, 2, fakehv::Raw::f32(10.f), numberLimits(0.f, kind.maxV, 1))});
        ch.params.push_back({"VMon", param(0, 0, fakehv::Raw::f32(0.f))});
        ch.params.push_back({"Pw", param(1, 2, fakehv::Raw::u32(0),
                                         {{"Onstate", fakehv::Raw::text(kind.on)},
                                          {"Offstate", fakehv::Raw::text(kind.off)}})});
        ch.params.push_back({"Status", param(2, 0, fakehv::Raw::u32(0))});
        /* A register word, edited as hexadecimal text. */
        ch.params.push_back({"TripInt", param(4, 2, fakehv::Raw::u32(0x1f), numberLimits(0.f, 65535.f, 0))});
    }
}

inline fakehv::Board &addBoard(fakehv::System &s, unsigned short slot, const char *model, uint32_t serial,
                               const BoardKind &kind = {})
{
    fakehv::Board &b = s.addBoard(slot, 2, model, serial);
    b.params.push_back({"BdStatus", param(3, 0, fakehv::Raw::u32(0))});
    b.params.push_back(
        {"HVMax", param(0, 2, fakehv::Raw::f32(kind.maxV),
                        {{"Minval", fakehv::Raw::f32(0.f)}, {"Maxval", fakehv::Raw::f32(kind.maxV)}})});
    /* A board switch on the BOARDS page. */
    b.params.push_back(
        {"Fan", param(1, 2, fakehv::Raw::u32(0),
                      {{"Onstate", fakehv::Raw::text(kind.on)}, {"Offstate", fakehv::Raw::text(kind.off)}})});
    addChannelParams(b, kind);
    return b;
}

/* A 16-slot system with boards in slots 0 and 1, and system parameters the
 * panel lets the operator set (a number and a switch). */
inline fakehv::System crateModel(const char *modelName, const BoardKind &kind = {})
{
    fakehv::System s;
    s.props.push_back({"ModelName", {fakehv::SYSPROP_TEXT, 0, fakehv::Raw::text(modelName)}});
    s.props.push_back({"IPAddr", {fakehv::SYSPROP_TEXT, 0, fakehv::Raw::text("192.168.0.99")}});
    s.props.push_back({"HvLimit", {fakehv::SYSPROP_FLOAT, 2, fakehv::Raw::f32(48.f)}});
    s.props.push_back({"Buzzer", {fakehv::SYSPROP_ONOFF, 2, fakehv::Raw::u32(0)}});
    s.crate.resize(16);
    addBoard(s, 0, "HB3002", 7, kind);
    addBoard(s, 1, "HB3002", 8, kind);
    return s;
}

inline fakehv::System vmeModel()
{
    fakehv::System s;
    addBoard(s, 0, "V1", 1);
    return s;
}

struct Offer {
    const char *what; /* as the walk's steps name it */
    int sysType;
    int linkType;
    const char *init;
    const char *name; /* the system's name, a W38XX board's name */
    char bridge;      /* W38XX: 'A' or 'B' */
};

inline const Offer kOffers[] = {
    {"crate HV1", 2, 0, "127.0.0.21", "HV1", 0},
    {"crate HV2", 2, 0, "127.0.0.22", "HV2", 0},
    {"rack supply", KORUHV_SYSTYPE_P8080, 0, "127.0.0.10", "Rack", 0},
    {"desktop module", 6, 0, "127.0.0.2_0", "Desk", 0},
    {"W38XX bridge A board A0", 5, 4, "0_1_8000", "A0", 'A'},
    {"W38XX bridge A board A1", 5, 4, "0_1_9000", "A1", 'A'},
    {"W38XX bridge A board A2", 5, 4, "0_1_a000", "A2", 'A'},
    {"W38XX bridge B board B0", 5, 4, "0_2_8000", "B0", 'B'},
    {"W38XX bridge B board B1", 5, 4, "0_2_9000", "B1", 'B'},
};

/* HV2 and the rack say "ON"/"OFF" and take at most 1000 V; the others "On"/"Off" and 3000 V. */
inline BoardKind boardKindOf(const QString &init)
{
    return init == QLatin1String("127.0.0.22") || init == QLatin1String("127.0.0.10") ? kUpperWords
                                                                                      : BoardKind{};
}

/* ------------------------------------------------------------ the walk */

inline std::vector<int> envList(const char *var)
{
    std::vector<int> out;
    const char *text = std::getenv(var);
    for (const QString &part :
         QString::fromLatin1(text ? text : "").split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.push_back(part.trimmed().toInt());
    return out;
}

inline long envNumber(const char *var, long otherwise)
{
    const char *text = std::getenv(var);
    return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

/* What a walk depends on follows its steps, never the wall clock, so that
 * a replay walks and finds alike: a script's waits pass by a test clock
 * that each step moves on by kStepMs, modal boxes are answered as they
 * show, event processing in progress dialogs happens at every beat, no
 * cursor blinks and nothing animates. Restored when the walk ends. */
constexpr qint64 kStepMs = 1000;

class StepDrivenTime {
public:
    explicit StepDrivenTime(QMainWindow *window)
        : window(window), flashMs(QApplication::cursorFlashTime()), animated(window->isAnimated()),
          effects(QApplication::isEffectEnabled(Qt::UI_General))
    {
        KORUHVScriptExecutor::setClockForTest(true);
        KORUHVGuiPulse::setIntervalForTest(0);
        QApplication::setCursorFlashTime(0);
        QApplication::setEffectEnabled(Qt::UI_General, false);
        window->setAnimated(false);
    }
    ~StepDrivenTime()
    {
        KORUHVScriptExecutor::setClockForTest(false);
        KORUHVGuiPulse::setIntervalForTest(25);
        QApplication::setCursorFlashTime(flashMs);
        QApplication::setEffectEnabled(Qt::UI_General, effects);
        window->setAnimated(animated);
    }
    StepDrivenTime(const StepDrivenTime &) = delete;
    StepDrivenTime &operator=(const StepDrivenTime &) = delete;

private:
    QMainWindow *window;
    int flashMs;
    bool animated;
    bool effects;
};

class Walk;
inline QVector<QScriptDialog *> scriptDialogs(bool running);

/* One row of the step table: its weight, name, whether it can run now, and
 * what it does (choosing with the walk's generator, announcing itself
 * before it acts). */
struct Step {
    int weight;
    const char *name;
    std::function<bool(Walk &)> possible;
    std::function<void(Walk &)> act;
};

const std::vector<Step> &steps();
/* The steps of operator_sequence_steps_edits.cpp: refused writes, panel and
 * register edits, groups mixing systems, board changes under open dialogs. */
const std::vector<Step> &editSteps();
/* The steps of operator_sequence_steps_wizard.cpp: wizard lines composed
 * with boards changing under them. */
const std::vector<Step> &wizardSteps();
/* The steps of operator_sequence_steps_devices.cpp: devices killed, stopped
 * and restarted, stranger connections to the event server. */
const std::vector<Step> &deviceSteps();

class Walk {
public:
    Walk(MainWindow *window, ShellTestEnvironment *env, unsigned seed, Devices *devices = nullptr)
        : w(window), env(env), seed(seed), rng(seed), devices(devices)
    {
    }

    /* ---- choosing ---- */
    int pick(int n) { return n <= 1 ? 0 : int(rng() % unsigned(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T> T pickOf(const QVector<T> &v) { return v[pick(int(v.size()))]; }

    /* ---- the log ---- */
    void announce(const std::string &what)
    {
        line = "step " + std::to_string(stepNo) + ": " + what;
        log.push_back(line);
        std::fprintf(stderr, "[opseq %u] %s\n", seed, line.c_str());
        std::fflush(stderr);
    }
    std::string history() const
    {
        std::string out;
        for (const std::string &l : log)
            out += "  " + l + "\n";
        return out;
    }

    /* ---- the window's state ---- */
    QVector<QSystemInterface *> systems() const { return w->getSysInterfaceVector(); }
    QSystemInterface *customView() const { return systems().value(w->hasCustomView()); }
    QSystemInterface *byInit(const char *init) const
    {
        for (QSystemInterface *s : systems())
            if (!s->getIsCustomView() && s->getSysInitParam() == QLatin1String(init))
                return s;
        return nullptr;
    }
    int mains() const
    {
        int n = 0;
        for (QSystemInterface *s : systems())
            n += s->getIsMainInterface() ? 1 : 0;
        return n;
    }
    static bool lost(QSystemInterface *s)
    {
        return s->getSystemNode() && s->getSystemNode()->getConnectionStatus() == CONN_KO;
    }
    /* Systems (not the custom view) whose own panel shows, connected. */
    QVector<QSystemInterface *> panelSystems() const
    {
        QVector<QSystemInterface *> out;
        for (QSystemInterface *s : systems())
            if (!s->getIsCustomView() && s->getSystemInfoWidget() && !lost(opseq::displayOf(w, s)))
                out.append(s);
        return out;
    }
    /* Handles of the connected systems shown with s (its W38XX group). */
    std::set<int> groupHandles(QSystemInterface *s) const
    {
        std::set<int> out;
        for (QSystemInterface *o : systems())
            if (o == s || opseq::sameBridge(o, s))
                out.insert(o->getSystemHandle());
        return out;
    }
    std::set<int> ownerHandle(const void *node) const
    {
        QSystemInterface *s = opseq::ownerOf(w, node);
        return s ? std::set<int>{s->getSystemHandle()} : std::set<int>{};
    }

    /* ---- modal boxes ---- */
    /* The next question box with this button gets it; every other box its
     * default button, every other dialog is rejected (file choosers take
     * filePath when one is set). */
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QString filePath;
    /* A dialog the step drives itself: left open for it. */
    QPointer<QWidget> driving;
    void answerModal(QWidget *m)
    {
        if (driving && (m == driving || driving->isAncestorOf(m)))
            return;
        if (auto *box = qobject_cast<QMessageBox *>(m)) {
            boxes.push_back((box->text() + QLatin1Char(' ') + box->informativeText()).toStdString());
            if (answer != QMessageBox::NoButton && box->button(answer)) {
                QAbstractButton *b = box->button(answer);
                answer = QMessageBox::NoButton;
                b->click();
                return;
            }
            clickButton()(m);
            return;
        }
        if (auto *files = qobject_cast<QFileDialog *>(m); files && !filePath.isEmpty()) {
            files->setOption(QFileDialog::DontConfirmOverwrite, true);
            files->setDirectory(QFileInfo(filePath).absolutePath());
            if (auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(QFileInfo(filePath).fileName());
            else
                files->selectFile(filePath);
            filePath.clear();
            QMetaObject::invokeMethod(files, "done", Q_ARG(int, QDialog::Accepted));
            return;
        }
        koru_test::rejectModal()(m);
    }

    /* Events run until no modal box is left (bounded). */
    void settle()
    {
        QCoreApplication::processEvents();
        waitUntil([] { return !koru_test::activeModalToAnswer(); }, 60000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    /* ---- steps ---- */
    /* Runs n steps; false with the findings when an invariant broke. */
    bool run(int n, std::string *report, std::set<int> *tolerated)
    {
        StepDrivenTime time(w);
        ModalAnswerer answerer([this](QWidget *m) { answerModal(m); }, 60000, koru_test::Notice::OnShow);
        const std::vector<int> knownList = envList("KORU_OPSEQ_KNOWN");
        const std::set<int> known(knownList.begin(), knownList.end());
        for (stepNo = 1; stepNo <= n; ++stepNo) {
            std::vector<const Step *> open;
            int total = 0;
            for (const Step &s : steps())
                if (s.possible(*this))
                    open.push_back(&s), total += s.weight;
            int at = pick(total);
            const Step *chosen = open.front();
            for (const Step *s : open) {
                if (at < s->weight) {
                    chosen = s;
                    break;
                }
                at -= s->weight;
            }
            expected.clear();
            boxes.clear();
            stepFindings.clear();
            fakehv::clearCalls();
            chosen->act(*this);
            if (driving && driving->isVisible())
                driving->close();
            driving = nullptr;
            settle();
            const std::vector<fakehv::Call> stepCalls = fakehv::calls();
            readBoxesLeftOpen();
            if (!refusedStep)
                echoWrites(stepCalls);
            refuseWrites(0);
            passTime();
            Findings found = opseq::checkWrites(stepCalls, expected);
            found.insert(found.end(), stepFindings.begin(), stepFindings.end());
            if (devices) {
                devices->forgetGone(w);
                /* A system the window made of another (a W38XX group handed
                 * over) has its device too. */
                std::string trouble;
                if (!devices->adopt(w, stepNo, &trouble))
                    found.push_back({0, trouble});
                Findings losses = devices->checkLosses(w);
                settle();
                Findings ended = devices->checkEndedStreams(w);
                found.insert(found.end(), ended.begin(), ended.end());
                Findings foreign = opseq::checkNoForeignValues(w);
                found.insert(found.end(), losses.begin(), losses.end());
                found.insert(found.end(), foreign.begin(), foreign.end());
            }
            if (refusedStep) {
                Findings more = opseq::checkRefusalsSaid(w, stepCalls, boxes, refusedStep, refusing);
                found.insert(found.end(), more.begin(), more.end());
                refusedStep = 0;
            }
            for (auto *check :
                 {opseq::checkPanelsFollowTrees, opseq::checkEditorsOnLiveNodes, opseq::checkW38xxGroups,
                  opseq::checkWidgetIndexes, opseq::checkScriptsAndCells}) {
                Findings more = check(w);
                found.insert(found.end(), more.begin(), more.end());
            }
            Findings values = valuesFollowDevices();
            found.insert(found.end(), values.begin(), values.end());
            Findings menus = opseq::checkMenus(w, groupNames());
            found.insert(found.end(), menus.begin(), menus.end());
            if (found.empty())
                continue;
            bool allKnown = true;
            std::string text;
            std::set<std::string> lines;
            for (const opseq::Finding &f : found) {
                allKnown = allKnown && f.fault != 0 && known.count(f.fault);
                const std::string one = "  after " + line + ": " + f.text +
                                        (f.fault ? " [known fault " + std::to_string(f.fault) + "]" : "") +
                                        "\n";
                if (lines.insert(one).second)
                    text += one;
            }
            if (allKnown) {
                /* Development only: each tolerated fault is named at its
                 * first finding (and each other kind of finding of it once,
                 * "also"), and the walk goes on. */
                for (const opseq::Finding &f : found) {
                    std::string kind = std::to_string(f.fault) + ":";
                    for (char ch : f.text)
                        if (!std::isdigit(static_cast<unsigned char>(ch)))
                            kind += ch;
                    const bool first = tolerated->insert(f.fault).second;
                    if (seenKinds.insert(kind).second)
                        std::fprintf(stderr, "[opseq %u] known fault %d %s at step %d: %s\n", seed, f.fault,
                                     first ? "first found" : "also", stepNo, f.text.c_str());
                }
                std::fflush(stderr);
                continue;
            }
            *report = "seed " + std::to_string(seed) + ", " + std::to_string(stepNo) + " steps:\n" +
                      history() + "findings:\n" + text + "replay: KORU_OPSEQ_SEED=" + std::to_string(seed) +
                      " KORU_OPSEQ_STEPS=" + std::to_string(stepNo);
            return false;
        }
        return true;
    }

    /* The walk's clock moves on by a step: a script whose wait ran out ends
     * now, named in the log. */
    void passTime();

    /* Every field shows its node's value and every node of a connected
     * system the device's. Values may still be on their way (a batch the
     * reader has not handed over yet): what is found is read again until
     * it holds or a wide bound passes, and then it is a finding. */
    Findings valuesFollowDevices()
    {
        const auto both = [this] {
            Findings f = opseq::checkFieldsShowValues(w);
            Findings n = opseq::checkNodesHoldDeviceValues(w);
            f.insert(f.end(), n.begin(), n.end());
            return f;
        };
        Findings found = both();
        if (found.empty())
            return found;
        QElapsedTimer waited;
        waited.start();
        while (!found.empty() && waited.elapsed() < kValuesInFlightMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            found = both();
        }
        return found;
    }
    static constexpr qint64 kValuesInFlightMs = 30000;

    QStringList groupNames() const { return knownGroups; }

    /* The connected systems answer every write of the step with the code
     * (0: they take writes again); the step's refused writes must then be
     * said to the operator. A system whose event stream is lost is left
     * as it is: its writes go through and are no refusal to be said. */
    void refuseWrites(int code)
    {
        refusing.clear();
        for (QSystemInterface *s : systems()) {
            if (s->getIsCustomView() || Walk::lost(s))
                continue;
            if (code)
                refusing.insert(s->getSystemHandle());
            std::map<std::string, int> &codes = fakehv::system(s->getSystemHandle()).codes;
            for (const char *f : {"KORUHV_SetChParam", "KORUHV_SetBdParam", "KORUHV_SetSysProp"})
                if (code)
                    codes[f] = code;
                else
                    codes.erase(f);
            fakehv::system(s->getSystemHandle()).errorText = code == 5 ? "Value out of range" : "Timeout";
        }
        if (code)
            refusedStep = code;
    }
    /* Boxes that do not wait for an answer are read (told) and closed. */
    void readBoxesLeftOpen()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                boxes.push_back((box->text() + QLatin1Char(' ') + box->informativeText()).toStdString());
                box->close();
            }
        QCoreApplication::processEvents();
    }
    /* The value the device holds for what the write named (it may have
     * taken the written one to its step); the written bytes when the item
     * is not the device's. */
    static fakehv::Raw deviceValue(const fakehv::Call &c, int slotOrChannel)
    {
        fakehv::System &d = fakehv::system(c.handle);
        const fakehv::Param *p = nullptr;
        if (c.function == "KORUHV_SetSysProp") {
            if (const fakehv::SysProp *prop = d.findProp(c.name))
                return prop->value;
        } else if (c.function == "KORUHV_SetBdParam" && size_t(slotOrChannel) < d.crate.size()) {
            p = d.crate[size_t(slotOrChannel)].find(c.name);
        } else if (c.function == "KORUHV_SetChParam" && size_t(c.slot) < d.crate.size() &&
                   size_t(slotOrChannel) < d.crate[size_t(c.slot)].channels.size()) {
            p = d.crate[size_t(c.slot)].channels[size_t(slotOrChannel)].find(c.name);
        }
        return p ? p->value : c.value;
    }
    /* As a device does, each value written is sent back as an event (the
     * value the device took), which every view of the node shows. */
    void echoWrites(const std::vector<fakehv::Call> &calls)
    {
        for (const fakehv::Call &c : calls) {
            if (c.function.rfind("KORUHV_Set", 0) != 0 || c.function == "KORUHV_SetChName")
                continue;
            QSystemInterface *s = nullptr;
            for (QSystemInterface *o : systems())
                if (!o->getIsCustomView() && o->getSystemHandle() == c.handle && !lost(o))
                    s = o;
            if (!s)
                continue;
            const auto value = [&c](int slotOrChannel) {
                const fakehv::Raw held = deviceValue(c, slotOrChannel);
                IDValue_t v;
                std::memset(&v, 0, sizeof v);
                std::memcpy(&v, held.bytes.data(), std::min(sizeof v, held.bytes.size()));
                return v;
            };
            const QString item = QString::fromStdString(c.name);
            if (c.function == "KORUHV_SetSysProp")
                w->emitUpdateValueAndWidget(s, -1, -1, item, value(-1), true, true, s->getSerial());
            else if (c.function == "KORUHV_SetBdParam")
                for (unsigned short slot : c.list)
                    w->emitUpdateValueAndWidget(s, slot, -1, item, value(slot), true, true, s->getSerial());
            else if (c.function == "KORUHV_SetChParam")
                for (unsigned short ch : c.list)
                    w->emitUpdateValueAndWidget(s, c.slot, ch, item, value(ch), true, true, s->getSerial());
        }
        settle();
    }
    /* A finding of the step itself (what it saw while it acted). */
    void find(const std::string &text) { stepFindings.push_back({0, "step: " + text}); }

    MainWindow *w;
    ShellTestEnvironment *env;
    unsigned seed;
    std::mt19937 rng;
    /* The devices behind the systems and the strangers; null: no streams. */
    Devices *devices;
    int stepNo = 0;
    std::string line;
    std::vector<std::string> log;
    /* Kinds of tolerated findings already named (development only). */
    std::set<std::string> seenKinds;
    /* Handles the current step's writes may reach. */
    std::set<int> expected;
    /* The texts of the boxes the step showed, in order. */
    std::vector<std::string> boxes;
    Findings stepFindings;
    /* The code the devices answered this step's writes with; 0: none refused. */
    int refusedStep = 0;
    /* The handles that refuse this step's writes. */
    std::set<int> refusing;
    /* The set groups as the operator made and deleted them (names in menu
     * order); groups emptied by disconnections leave it too. */
    QStringList knownGroups;
    int groupCounter = 0;
    int saveCounter = 0;
};

} // namespace opseq

/* The helpers of the steps. */
#include "operator_sequence_helpers.h"

#endif
