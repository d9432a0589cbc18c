// Connecting the full crate (16 slots, 348 channels) and the rack (24
// channels) through the program's own connection path, behind a proxy of
// this bench that holds every reply back 0, 1 and 5 ms (a link that far
// away), against a library client of its own that opens the same simulator
// through the same proxy and reads every value the program reads, one
// request per board and parameter: the time of each, their ratio, and the
// requests the program's connection sent (counted by the simulator, the
// library's order checks included), by keyword.
//
//   connect_bench [runs=3] [delays=0,1,5]
//
// With KORU_BENCH_DUMP=<file> it writes there, for the first connection of
// each system, the tree the program built (every node's kind, name, value,
// quality, types, unit, decimals, tool tip, alarm mark and properties) and
// the subscriptions the simulator holds: two builds compared by a diff.
//
// Aims, as ratios of one run: the full crate at 1 ms within 3 x the
// library's reads and under 1.5 s; the rack within 3 x; under 800
// requests per crate.
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"

#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVWrapper.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "app_test_support.h"
#include "fault_proxy.h"
#include "modal_answer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kAddress = "127.0.0.2";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> cells(const char *block)
{
    std::vector<std::string> names;
    for (const char *c = block; c && c[0]; c += 10)
        names.emplace_back(c, strnlen(c, 10));
    return names;
}

/* The library's own reads of what the program reads: every system
 * property, every board parameter, and per board the channels' names and
 * each channel parameter for all channels in one request. Seconds, or -1. */
double libraryReads(int type)
{
    QElapsedTimer t;
    t.start();
    char address[32];
    std::snprintf(address, sizeof address, "%s", kAddress);
    int h = -1;
    if (KORUHV_InitSystem(type, 0, address, "admin", "admin", &h) != 0)
        return -1;
    unsigned short count = 0;
    char *props = nullptr;
    if (KORUHV_GetSysPropList(h, &count, &props) == 0 && props) {
        const char *p = props;
        std::vector<char> value(8192);
        for (unsigned i = 0; i < count; ++i, p += std::strlen(p) + 1) {
            unsigned mode = 0, ptype = 0;
            if (KORUHV_GetSysPropInfo(h, p, &mode, &ptype) == 0)
                KORUHV_GetSysProp(h, p, value.data());
        }
    }
    KORUHV_Free(props);
    unsigned short slotCount = 0, *chCounts = nullptr;
    char *models = nullptr, *descr = nullptr;
    unsigned *serials = nullptr;
    unsigned char *fwMin = nullptr, *fwMax = nullptr;
    if (KORUHV_GetCrateMap(h, &slotCount, &chCounts, &models, &descr, &serials, &fwMin, &fwMax) != 0) {
        KORUHV_DeinitSystem(h);
        return -1;
    }
    for (unsigned short s = 0; s < slotCount; ++s) {
        const unsigned short n = chCounts[s];
        if (n == 0)
            continue;
        char *bd = nullptr;
        if (KORUHV_GetBdParamInfo(h, s, &bd) == 0)
            for (const std::string &name : cells(bd)) {
                unsigned ptype = 0;
                unsigned char cell[4];
                if (KORUHV_GetBdParamProp(h, s, name.c_str(), "Type", &ptype) == 0 && ptype != 5)
                    KORUHV_GetBdParam(h, 1, &s, name.c_str(), cell);
            }
        KORUHV_Free(bd);
        std::vector<unsigned short> list(n);
        for (unsigned short c = 0; c < n; ++c)
            list[c] = c;
        std::vector<char> names(size_t(n) * KORUHV_CHANNEL_NAME_SIZE);
        KORUHV_GetChName(h, s, n, list.data(),
                         reinterpret_cast<char(*)[KORUHV_CHANNEL_NAME_SIZE]>(names.data()));
        char *ch = nullptr;
        int chCount = 0;
        if (KORUHV_GetChParamInfo(h, s, 0, &ch, &chCount) == 0)
            for (const std::string &name : cells(ch)) {
                unsigned ptype = 0;
                std::vector<unsigned char> values(size_t(n) * 4);
                if (KORUHV_GetChParamProp(h, s, 0, name.c_str(), "Type", &ptype) == 0 && ptype != 5)
                    KORUHV_GetChParam(h, s, name.c_str(), n, list.data(), values.data());
            }
        KORUHV_Free(ch);
    }
    for (void *p :
         {(void *)chCounts, (void *)models, (void *)descr, (void *)serials, (void *)fwMin, (void *)fwMax})
        KORUHV_Free(p);
    const double s = double(t.nsecsElapsed()) / 1e9;
    KORUHV_DeinitSystem(h);
    return s;
}

void dumpNode(QTextStream &out, KORUHVNode *n, const QString &indent)
{
    const KORUHVNodeValue v = n->getNodeValue();
    out << indent << n->getNodeType() << ' ' << n->getNodeName() << " = " << v.KORUHVGetValue().typeName()
        << ' ' << v.KORUHVGetValue().toString() << " q" << v.KORUHVGetQuality() << " d" << n->getDataType()
        << " a" << n->getAccessRights() << " w" << n->getParWrapperType() << " u'" << n->getExpUnitShortForm()
        << "' dec" << n->getNodeDecimals() << " alarm" << n->getIsAlarmed() << " tip'"
        << QString(n->toolTip()).replace(QLatin1Char('\n'), QLatin1Char('|')) << "'\n";
    for (KORUHVNodeProperty *p : n->getProperties())
        out << indent << "  prop " << p->getPropName() << " = " << p->getPropVal().KORUHVGetValue().toString()
            << " q" << p->getPropVal().KORUHVGetQuality() << '\n';
    for (KORUHVNode *p : n->getParameters())
        dumpNode(out, p, indent + QStringLiteral("  "));
    for (KORUHVNode *c : n->getChildren())
        dumpNode(out, c, indent + QStringLiteral("  "));
}

template <class Sim> void dump(const char *what, MainWindow *window, const Sim &sim)
{
    const QString path = qEnvironmentVariable("KORU_BENCH_DUMP");
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&f);
    out << "==== " << what << '\n';
    dumpNode(out, window->getSysInterfaceVector().last()->getSystemNode(), QString());
    std::vector<std::string> subs;
    for (const auto &s : sim.subscriptions())
        subs.push_back(std::to_string(s.kind) + " " + std::to_string(s.board) + " " +
                       std::to_string(s.channel) + " " + s.name);
    std::sort(subs.begin(), subs.end());
    for (const std::string &s : subs)
        out << "sub " << QString::fromStdString(s) << '\n';
}

struct Figures {
    std::vector<double> program, library;
    int requests = 0;
    std::map<std::string, int> byKeyword;
};

template <class Sim> void countRequests(const Sim &sim, Figures *f)
{
    f->requests = 0;
    f->byKeyword.clear();
    for (const auto &r : sim.requests()) {
        ++f->requests;
        ++f->byKeyword[r.keyword];
    }
}

void print(const char *what, int delay, const Figures &f, bool crate)
{
    const double p = median(f.program), l = median(f.library);
    const double ratio = l > 0 ? p / l : 0;
    std::printf("%-10s %d ms/reply: program %7.3f s, library's reads %7.3f s, ratio %5.1f x (aim <= 3: %s)",
                what, delay, p, l, ratio, ratio <= 3 ? "met" : "MISSED");
    if (crate && delay == 1)
        std::printf(", under 1.5 s: %s", p < 1.5 ? "met" : "MISSED");
    std::printf("; requests %d", f.requests);
    if (crate)
        std::printf(" (aim < 800: %s)", f.requests < 800 ? "met" : "MISSED");
    std::printf("\n           by keyword:");
    for (const auto &[k, n] : f.byKeyword)
        std::printf(" %s %d", k.c_str(), n);
    std::printf("\n");
    std::fflush(stdout);
}

/* One connection of the program: seconds, or -1; counted() is called once
 * it stands, then the system is closed again. */
template <class Counted> double programConnect(MainWindow *window, int type, Counted counted)
{
    QElapsedTimer t;
    t.start();
    ModalAnswerer answer(clickButton());
    if (window->connectSystem(type, 0, QLatin1String(kAddress), QStringLiteral("Bench"),
                              QStringLiteral("admin"), QStringLiteral("admin")) != 0)
        return -1;
    const double s = double(t.nsecsElapsed()) / 1e9;
    counted();
    window->disconnectFromSystem(0);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20) : 3;
    std::vector<int> delays{0, 1, 5};
    if (argc > 2) {
        delays.clear();
        std::stringstream in(argv[2]);
        for (std::string d; std::getline(in, d, ',');)
            delays.push_back(std::clamp(std::atoi(d.c_str()), 0, 100));
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ShellTestEnvironment env;
    startTestEventServer();
    auto *window = new MainWindow;

    for (int delay : delays) {
        /* ---- the full crate */
        {
            korusim::CrateSimOptions opts;
            opts.ramp = false;
            korusim::CrateSim sim(korusim::CrateModel::fullCrate(), kAddress, 0, opts);
            if (!sim.start()) {
                std::fprintf(stderr, "crate simulator: %s\n", sim.errorText().c_str());
                return 1;
            }
            koru_test::FaultProxy proxy(koru_test::FaultProxy::framedBigEndian, kAddress, sim.port(),
                                        kAddress);
            proxy.setReplyLatency(delay);
            koruhv::CrateTransport_SetPortForTest(proxy.port());
            Figures f;
            for (int r = 0; r < runs; ++r) {
                f.library.push_back(libraryReads(KORUHV_SYSTYPE_HX4400));
                sim.clearRequests();
                f.program.push_back(programConnect(window, KORUHV_SYSTYPE_HX4400, [&] {
                    countRequests(sim, &f);
                    if (r == 0 && delay == delays.front())
                        dump("full crate", window, sim);
                }));
            }
            print("full crate", delay, f, true);
            koruhv::CrateTransport_SetPortForTest(0);
            sim.stop();
        }
        /* ---- the rack */
        {
            korusim::P8080SimOptions opts;
            opts.ramp = false;
            korusim::P8080Sim sim(korusim::P8080Model::rack(), kAddress, 0, opts);
            if (!sim.start()) {
                std::fprintf(stderr, "rack simulator: %s\n", sim.errorText().c_str());
                return 1;
            }
            const std::string key = sim.publicKeyPem();
            koruhv::P8080_SetPublicKeyForTest(key.c_str());
            koru_test::FaultProxy proxy(koru_test::FaultProxy::framedLittleEndian, kAddress, sim.port(),
                                        kAddress);
            proxy.setReplyLatency(delay);
            koruhv::P8080_SetPortForTest(proxy.port());
            Figures f;
            for (int r = 0; r < runs; ++r) {
                f.library.push_back(libraryReads(KORUHV_SYSTYPE_P8080));
                sim.clearRequests();
                f.program.push_back(programConnect(window, KORUHV_SYSTYPE_P8080, [&] {
                    countRequests(sim, &f);
                    if (r == 0 && delay == delays.front())
                        dump("rack", window, sim);
                }));
            }
            print("rack", delay, f, false);
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
            sim.stop();
        }
    }
    stopEventServer();
    delete window;
    return 0;
}
