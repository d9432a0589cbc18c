/* The operator-sequence walk's steps on what lies behind the systems: a
 * device killed, stopped (it answers nothing, its connection stays open, as
 * a pulled cable looks) or restarted, and stranger connections to the
 * program's event server: silent local peers, malformed and over-long
 * identifications, identifications naming a system, batches and empty
 * batches from a crate's address. What they must leave true is checked
 * after every step (operator_sequence_devices.h). */
#include "operator_sequence_walk.h"

#include "KORUHVWriteGate.h"

#include <cstring>

namespace opseq {

namespace {

/* The devices whose systems are connected, with their systems. */
QVector<QPair<Device *, QSystemInterface *>> devicesOf(Walk &walk)
{
    QVector<QPair<Device *, QSystemInterface *>> out;
    for (QSystemInterface *s : walk.systems())
        if (!s->getIsCustomView())
            if (Device *d = walk.devices->find(s->getSerial()))
                out.append({d, s});
    return out;
}

QVector<QSystemInterface *> ofKind(Walk &walk, bool crates)
{
    QVector<QSystemInterface *> out;
    for (QSystemInterface *s : walk.systems())
        if (!s->getIsCustomView() && s->getSysType() != KORUHV_SYSTYPE_P8080 &&
            crateType(s->getSysType()) == crates)
            out.append(s);
    return out;
}

void deviceStep(Walk &walk)
{
    const auto [d, s] = walk.pickOf(devicesOf(walk));
    const std::string who = "the device of " + describe(s);
    if (d->state == DeviceState::Answering) {
        if (walk.chance(50)) {
            walk.announce(who + " is killed (its end of the event stream closes)");
            walk.devices->kill(*d, walk.stepNo);
        } else {
            walk.announce(who + " stops answering (its connection stays open)");
            walk.devices->stop(*d, walk.stepNo);
        }
        return;
    }
    if (d->state == DeviceState::Restarted || d->state == DeviceState::StreamFailed) {
        walk.announce(who + " answers already: nothing");
        return;
    }
    walk.announce(who + " restarts and sends values on a new stream" +
                  (d->sysType == KORUHV_SYSTYPE_P8080 ? " (the library's: none reaches the program)" : ""));
    walk.devices->restart(*d, s, walk.stepNo);
}

/* An answering device sends new readings on its own stream: each of its
 * channels' VMon changes on the device and in the batch. */
void readingsStep(Walk &walk)
{
    QVector<QPair<Device *, QSystemInterface *>> answering;
    for (const auto &ds : devicesOf(walk))
        if (ds.first->state == DeviceState::Answering)
            answering.append(ds);
    if (answering.isEmpty()) {
        walk.announce("a device sends new readings (none answers: nothing)");
        return;
    }
    const auto [d, s] = walk.pickOf(answering);
    walk.announce("the device of " + describe(s) + " sends new readings");
    fakehv::System &device = fakehv::system(s->getSystemHandle());
    std::vector<EventRecord> batch;
    for (KORUHVNode *b : ownBoards(s)) {
        const size_t slot = b->getBdSlotNr();
        for (size_t ch = 0; slot < device.crate.size() && ch < device.crate[slot].channels.size(); ++ch)
            if (fakehv::Param *p = device.crate[slot].channels[ch].find("VMon")) {
                p->value = fakehv::Raw::f32(float(walk.pick(30000)) / 10.f);
                batch.push_back(fakehv::valueEvent(0, int(slot), int(ch), "VMon", p->value));
            }
    }
    walk.devices->send(*d, batch);
}

void strangerStep(Walk &walk)
{
    Devices &devices = *walk.devices;
    const QVector<QSystemInterface *> crates = ofKind(walk, true);
    const QVector<QSystemInterface *> locals = ofKind(walk, false);
    const int kind = walk.pick(8);
    switch (kind) {
    case 0:
        walk.announce("a local stranger connects to the event server and sends nothing");
        devices.stranger("127.0.0.1", {});
        break;
    case 1:
        walk.announce("a local stranger sends an identification of 100 bytes without its end");
        devices.stranger("127.0.0.1", QByteArray(100, 'x'));
        break;
    case 2:
        walk.announce("a local stranger names no system, then sends bytes of no batch");
        devices.stranger("127.0.0.1", QByteArray("nobody\0\xff\xfe\x01garbage", 17));
        break;
    case 3: {
        /* A crate's stream comes from its own address only. */
        QSystemInterface *s = crates.isEmpty() ? nullptr : walk.pickOf(crates);
        const QByteArray crate = s ? s->getSysInitParam().toLatin1() : QByteArray("127.0.0.21");
        walk.announce("a local stranger names the crate at " + crate.toStdString() + " and sends a batch");
        const std::vector<EventRecord> batch = s ? foreignBatch(s) : std::vector<EventRecord>{};
        devices.stranger("127.0.0.1", crate + QByteArray(1, '\0'), &batch);
        break;
    }
    case 4: {
        if (locals.isEmpty()) {
            walk.announce("a local stranger names a local unit (none connected: nothing)");
            break;
        }
        QSystemInterface *s = walk.pickOf(locals);
        walk.announce("a local stranger names " + describe(s) +
                      ", sends a malformed batch and then a batch of values");
        const std::vector<EventRecord> batch = foreignBatch(s);
        devices.stranger("127.0.0.1",
                         s->getSysInitParam().toLatin1() + QByteArray("\0\x07\x00\x00\x00KORU", 10), &batch,
                         1, s);
        break;
    }
    case 5:
    case 6: {
        /* The rack's stream is the wrapper's own: a peer at its address
         * is no stream of it. */
        QVector<QSystemInterface *> addressed = crates;
        for (QSystemInterface *o : walk.systems())
            if (!o->getIsCustomView() && o->getSysType() == KORUHV_SYSTYPE_P8080)
                addressed.append(o);
        if (addressed.isEmpty()) {
            walk.announce("a stranger at a crate's or the rack's address (none connected: nothing)");
            break;
        }
        QSystemInterface *s = walk.pickOf(addressed);
        const bool empty = kind == 6;
        const bool ends = walk.chance(50);
        walk.announce("a stranger at the address of " + describe(s) + " sends " +
                      (empty ? "empty batches" : "a batch of values") +
                      (ends ? " and closes" : " and stays"));
        const std::vector<EventRecord> batch = empty ? std::vector<EventRecord>{} : foreignBatch(s);
        const int fd =
            devices.stranger(s->getSysInitParam().toLatin1().constData(), {}, &batch, empty ? 3 : 1, s);
        if (ends)
            devices.closeStranger(fd);
        break;
    }
    default:
        walk.announce("the strangers' connections close (" + std::to_string(devices.strangerCount()) + ")");
        devices.closeStrangers();
        break;
    }
}

void escapeCellEditor(QTableWidget *table)
{
    if (KORUHVWidgetItem *open = openCellEditor(table))
        QTest::keyClick(open->getValueFieldWidget() ? open->getValueFieldWidget() : open, Qt::Key_Escape);
    QCoreApplication::processEvents();
}

/* A V0Set cell of a live system's own table, with its editor open and a
 * number typed (not yet confirmed); null when there is none. */
struct OpenCell {
    QCustomTableWidget *table = nullptr;
    QTableWidgetItem *cell = nullptr;
    KORUHVNode *node = nullptr;
    QPointer<KORUHVWidgetItem> editor;
    QAbstractSpinBox *field = nullptr;
    float typed = 0;
};

OpenCell openV0SetCell(Walk &walk, const std::string &what)
{
    OpenCell o;
    QVector<QSubWindow *> views;
    for (QSubWindow *v : tables(walk))
        views.append(v);
    if (views.isEmpty()) {
        walk.announce(what + " (no table: nothing)");
        return o;
    }
    QSubWindow *view = walk.pickOf(views);
    QCustomTableWidget *table = view->getTableWidget();
    QVector<QTableWidgetItem *> cells;
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text().startsWith("V0Set"))
            for (int r = 0; r < table->rowCount(); ++r)
                if (QTableWidgetItem *cell = table->item(r, c); cell && (cell->flags() & Qt::ItemIsEditable))
                    if (KORUHVNode *n = cellNode(cell); n && liveNodes(walk.w).count(n))
                        cells.append(cell);
    if (cells.isEmpty() || table->property("Offset_V").toBool()) {
        walk.announce(what + " (no V0Set cell to type into: nothing)");
        return o;
    }
    o.table = table;
    o.cell = walk.pickOf(cells);
    o.node = cellNode(o.cell);
    o.typed = float(1 + walk.pick(2999));
    walk.announce(what + ": " + o.node->getNodeName().toStdString() + " of " +
                  o.node->getChName().toStdString() + " " + o.node->getSysName().toStdString() +
                  " in the table of " + describeView(walk, view) + ", typed " + std::to_string(int(o.typed)));
    table->clearSelection();
    table->setCurrentItem(o.cell);
    table->editItem(o.cell);
    o.editor = openCellEditor(table);
    if (!o.editor)
        return o;
    o.field = qobject_cast<QAbstractSpinBox *>(o.editor->getValueFieldWidget());
    if (!o.field)
        return o;
    o.field->selectAll();
    QTest::keyClicks(o.field, QString::number(int(o.typed)));
    return o;
}

/* The V0Set item of the device behind a node. */
fakehv::Param *deviceItem(KORUHVNode *n)
{
    fakehv::System &d = fakehv::system(n->getSysHandle());
    if (size_t(n->getBdSlotNr()) >= d.crate.size() ||
        size_t(n->getChIdx()) >= d.crate[n->getBdSlotNr()].channels.size())
        return nullptr;
    return d.crate[n->getBdSlotNr()].channels[n->getChIdx()].find(n->getNodeName().toStdString());
}

/* Another client changes the value of the cell the operator is typing in;
 * the Return that follows writes nothing over it: the device keeps the
 * other client's value until the operator confirms the typed one again. */
void otherClientStep(Walk &walk)
{
    OpenCell o = openV0SetCell(walk, "another client changes a value while its cell is being typed into");
    if (!o.field)
        return;
    fakehv::Param *item = deviceItem(o.node);
    if (!item) {
        escapeCellEditor(o.table);
        return;
    }
    /* A change: neither the value the cell shows (an earlier step of the
     * other client may have left it there) nor the one typed. */
    const float shown = o.node->getNodeValue().KORUHVGetValue().toFloat();
    float theirs = 1234.f;
    while (theirs == o.typed || theirs == shown || theirs == item->value.asF32())
        theirs += 1.f;
    item->value = fakehv::Raw::f32(theirs);
    /* Its event, as the system's stream brings it. */
    for (QSystemInterface *s : walk.systems())
        if (!s->getIsCustomView() && s->getSystemHandle() == o.node->getSysHandle()) {
            IDValue_t v;
            std::memset(&v, 0, sizeof v);
            std::memcpy(&v, item->value.bytes.data(), std::min(sizeof v, item->value.bytes.size()));
            walk.w->emitUpdateValueAndWidget(s, o.node->getBdSlotNr(), o.node->getChIdx(),
                                             o.node->getNodeName(), v, true, true, s->getSerial());
        }
    walk.settle();
    const size_t before = fakehv::callsOf("KORUHV_SetChParam").size();
    if (o.editor)
        QTest::keyClick(o.field, Qt::Key_Return);
    walk.settle();
    if (fakehv::callsOf("KORUHV_SetChParam").size() != before)
        walk.find("the typed value was written over another client's change the cell had not shown");
    if (item->value.asF32() != theirs)
        walk.find("the device lost another client's value: it holds " + std::to_string(item->value.asF32()));
    escapeCellEditor(o.table);
}

/* The device stops answering while a cell is written and resumes after the
 * program's wait, having taken the write: the window never says refused or
 * not written, and once the system answers it shows what the device holds. */
void stopDuringWriteStep(Walk &walk)
{
    OpenCell o = openV0SetCell(walk, "a device stops during a write and resumes after the wait");
    if (!o.field)
        return;
    fakehv::System &device = fakehv::system(o.node->getSysHandle());
    fakehv::Param *item = deviceItem(o.node);
    if (!item || o.typed > o.editor->upperLimit() || o.typed < o.editor->lowerLimit()) {
        escapeCellEditor(o.table);
        return;
    }
    walk.expected.insert(o.node->getSysHandle());
    device.codes["KORUHV_SetChParam"] = 4;
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    const size_t before = fakehv::callsOf("KORUHV_SetChParam").size();
    QTest::keyClick(o.field, Qt::Key_Return);
    /* The device takes the write while it is silent, before anything of it
     * can come: a rack's keep-alives go on and tell the window that it
     * answers again, the next of them read before the step goes on (so
     * that a replay walks alike). */
    const bool sent = fakehv::callsOf("KORUHV_SetChParam").size() > before;
    if (sent) {
        item->value = fakehv::Raw::f32(o.typed);
        QSystemInterface *s = ownerOf(walk.w, o.node);
        const Device *d = s && walk.devices ? walk.devices->find(s->getSerial()) : nullptr;
        if (d && d->sysType == KORUHV_SYSTYPE_P8080 && d->state == DeviceState::Answering)
            waitUntil([&] { return KORUHVWriteGate::readBacksPending(o.node->getSysHandle()) == 0; },
                      int(kDeviceWaitMs));
    }
    walk.settle();
    const QString said = o.editor ? o.editor->refusalReason() : QString();
    device.codes.erase("KORUHV_SetChParam");
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    if (sent) {
        if (said.contains(QLatin1String("refused")) || said.contains(QLatin1String("not written")))
            walk.find("an unanswered write was said refused or not written: " + said.toStdString());
        /* It answers again. */
        const int handle = o.node->getSysHandle();
        KORUHVWriteGate::systemAnswered(handle);
        walk.settle();
        KORUHVWriteGate::readBackNow(handle);
        walk.settle();
        if (KORUHVWriteGate::isShownLost(handle)) {
            /* Its stream ended before the window heard of it (a device
             * killed a step before): the write went out, and the system is
             * shown lost by now. Nothing is read back from a system shown
             * lost (a new connection reads it afresh): the window says that
             * the write may still take effect. */
            bool said = false;
            for (const QString &line : KORUHVWriteGate::unansweredWrites(handle))
                said = said || (line.contains(QLatin1String("V0Set")) &&
                                line.contains(QString::number(int(o.typed))));
            if (!said)
                walk.find(
                    "a write left unanswered by a system shown lost since is not said to may still take "
                    "effect");
        } else if (o.node->getNodeValue().KORUHVGetValue().toFloat() != o.typed)
            walk.find("after the system answered again the cell shows " +
                      o.node->getNodeValue().KORUHVGetValue().toString().toStdString() +
                      ", the device holds " + std::to_string(o.typed));
    }
    escapeCellEditor(o.table);
}

} // namespace

const std::vector<Step> &deviceSteps()
{
    static const std::vector<Step> table = {
        {3, "kill, stop or restart a device",
         [](Walk &walk) { return walk.devices && !devicesOf(walk).isEmpty(); }, deviceStep},
        {4, "a device sends new readings",
         [](Walk &walk) { return walk.devices && !devicesOf(walk).isEmpty(); }, readingsStep},
        {3, "stranger connections to the event server", [](Walk &walk) { return walk.devices != nullptr; },
         strangerStep},
        {2, "another client changes a value under an open cell",
         [](Walk &walk) { return !tables(walk).isEmpty(); }, otherClientStep},
        {2, "a device stops during a write and resumes", [](Walk &walk) { return !tables(walk).isEmpty(); },
         stopDuringWriteStep},
    };
    return table;
}

} // namespace opseq
