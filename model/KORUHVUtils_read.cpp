/* Reading one board parameter, channel parameter or system property through
 * the wrapper, one slot or channel per call, and one channel parameter of
 * many channels of a board in one call. A failed read is a quality mark,
 * never an error message. */
#include "KORUHVUtils.h"

#include "KORUHVDeviceCall.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

/* Room for a system-property text. The wrapper copies the text whole, so the
 * buffer is generous and the text is read only up to its end. */
constexpr size_t sysPropTextSize = 8192;

QVariant readCell(const unsigned char (&cell)[4], unsigned wrapperType)
{
    if (wrapperType == WRAPPER_TYPE_NUMERIC) {
        float f;
        std::memcpy(&f, cell, sizeof f);
        return QVariant(f);
    }
    uint32_t u;
    std::memcpy(&u, cell, sizeof u);
    if (wrapperType == WRAPPER_TYPE_ONOFF)
        return QVariant(uint(u));
    return QVariant(int(static_cast<int32_t>(u))); /* status, binary and enumeration words */
}

bool readsParameterType(unsigned wrapperType)
{
    return wrapperType <= WRAPPER_TYPE_ENUM && wrapperType != WRAPPER_TYPE_STRING;
}

/* The value of a parameter that is not read: a text parameter stays empty,
 * never a number the device did not give. */
QVariant unreadValue(unsigned wrapperType)
{
    return wrapperType == WRAPPER_TYPE_STRING ? QVariant(QString()) : QVariant(int(0));
}

} // namespace

KORUHVNodeValue KORUHVUtils::KORUHVGetBoardParameterChanged(int handle, unsigned short slot, QString name,
                                                            unsigned wrapperType)
{
    KORUHVNodeValue result;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray parameter = name.toLatin1();
    if (!readsParameterType(wrapperType)) {
        result.KORUHVSetValueData(unreadValue(wrapperType), QUALITY_NOT_SUPPORTED, now);
        return result;
    }
    const unsigned short slotList[1] = {slot};
    unsigned char cell[4] = {0, 0, 0, 0};
    const int code = KORUHVDeviceCall::result(
        [&] { return KORUHV_GetBdParam(handle, 1, slotList, parameter.constData(), cell); });
    if (code == 0)
        result.KORUHVSetValueData(readCell(cell, wrapperType), QUALITY_GOOD, now);
    else
        result.KORUHVSetValueData(QVariant(int(0)), QUALITY_READ_FAILED, now);
    return result;
}

KORUHVNodeValue KORUHVUtils::KORUHVGetChannelParameterChanged(int handle, unsigned short slot, QString name,
                                                              unsigned short channel, unsigned wrapperType)
{
    KORUHVNodeValue result;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray parameter = name.toLatin1();
    const unsigned short channels[1] = {channel};

    if (name == QLatin1String("Name")) {
        char names[1][KORUHV_CHANNEL_NAME_SIZE] = {};
        const int code =
            KORUHVDeviceCall::result([&] { return KORUHV_GetChName(handle, slot, 1, channels, names); });
        if (code == 0) {
            const size_t n = strnlen(names[0], KORUHV_CHANNEL_NAME_SIZE);
            result.KORUHVSetValueData(QString::fromLatin1(names[0], static_cast<qsizetype>(n)), QUALITY_GOOD,
                                      now);
        } else {
            result.KORUHVSetValueData(QString(), QUALITY_READ_FAILED, now);
        }
        return result;
    }

    if (!readsParameterType(wrapperType)) {
        result.KORUHVSetValueData(unreadValue(wrapperType), QUALITY_READ_FAILED, now);
        return result;
    }
    unsigned char cell[4] = {0, 0, 0, 0};
    const int code = KORUHVDeviceCall::result(
        [&] { return KORUHV_GetChParam(handle, slot, parameter.constData(), 1, channels, cell); });
    if (code == 0)
        result.KORUHVSetValueData(readCell(cell, wrapperType), QUALITY_GOOD, now);
    else
        result.KORUHVSetValueData(QVariant(int(0)), QUALITY_READ_FAILED, now);
    return result;
}

bool KORUHVUtils::KORUHVReadsChannelLists(int systemType)
{
    /* The crates and the rack carry a channel list in one request; the
     * other families would only loop over the channels themselves. */
    return systemType == KORUHV_SYSTYPE_HX4400 || systemType == KORUHV_SYSTYPE_HX5500 ||
           systemType == KORUHV_SYSTYPE_P8080;
}

QVector<KORUHVNodeValue>
KORUHVUtils::KORUHVGetChannelParameterListChanged(int handle, unsigned short slot, QString name,
                                                  const QVector<unsigned short> &channels,
                                                  const QVector<unsigned> &wrapperTypes)
{
    const int n = int(channels.size());
    QVector<KORUHVNodeValue> result(n);
    const QDateTime now = QDateTime::currentDateTime();
    const bool isName = name == QLatin1String("Name");
    /* Only channels whose type is read go into the list; the others get
     * the mark a single read would give them, without a call. */
    QVector<unsigned short> listed;
    QVector<int> at;
    for (int i = 0; i < n; ++i) {
        const unsigned type = i < wrapperTypes.size() ? wrapperTypes[i] : WRAPPER_TYPE_STRING;
        if (isName || readsParameterType(type)) {
            listed.append(channels[i]);
            at.append(i);
        } else {
            result[i].KORUHVSetValueData(unreadValue(type), QUALITY_READ_FAILED, now);
        }
    }
    if (listed.isEmpty())
        return result;
    const auto count = static_cast<unsigned short>(listed.size());
    if (listed.size() > 1 && listed.size() <= 0xFFFF) {
        const QByteArray parameter = name.toLatin1();
        int code;
        if (isName) {
            using NameCell = char[KORUHV_CHANNEL_NAME_SIZE];
            std::unique_ptr<NameCell[]> names(new NameCell[count]());
            code = KORUHVDeviceCall::result(
                [&] { return KORUHV_GetChName(handle, slot, count, listed.constData(), names.get()); });
            if (code == 0)
                for (int k = 0; k < int(count); ++k) {
                    const char *t = names[k];
                    const size_t len = strnlen(t, KORUHV_CHANNEL_NAME_SIZE);
                    result[at[k]].KORUHVSetValueData(QString::fromLatin1(t, qsizetype(len)), QUALITY_GOOD,
                                                     now);
                }
        } else {
            std::vector<unsigned char> cells(size_t(count) * 4, 0);
            code = KORUHVDeviceCall::result([&] {
                return KORUHV_GetChParam(handle, slot, parameter.constData(), count, listed.constData(),
                                         cells.data());
            });
            if (code == 0)
                for (int k = 0; k < int(count); ++k) {
                    unsigned char cell[4];
                    std::memcpy(cell, cells.data() + size_t(k) * 4, 4);
                    result[at[k]].KORUHVSetValueData(readCell(cell, wrapperTypes[at[k]]), QUALITY_GOOD, now);
                }
        }
        if (code == 0)
            return result;
    }
    /* One list (or a list that failed as a whole): each channel alone, so
     * that a bad channel fails by itself. */
    for (int k = 0; k < int(count); ++k) {
        const int i = at[k];
        result[i] = KORUHVGetChannelParameterChanged(handle, slot, name, channels[i],
                                                     isName ? WRAPPER_TYPE_STRING : wrapperTypes[i]);
    }
    return result;
}

KORUHVNodeValue KORUHVUtils::KORUHVGetSystemPropertyChanged(int handle, QString name, unsigned propertyType)
{
    KORUHVNodeValue result;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray property = name.toLatin1();
    if (propertyType > SYSPROP_TYPE_ONOFF) {
        result.KORUHVSetValueData(QVariant(int(0)), QUALITY_READ_FAILED, now);
        return result;
    }

    if (propertyType == SYSPROP_TYPE_TEXT) {
        QByteArray text(sysPropTextSize, '\0');
        const int code = KORUHVDeviceCall::result(
            [&] { return KORUHV_GetSysProp(handle, property.constData(), text.data()); });
        if (code != 0) {
            result.KORUHVSetValueData(QVariant(int(0)), QUALITY_READ_FAILED, now);
            return result;
        }
        const size_t n = strnlen(text.constData(), sysPropTextSize);
        result.KORUHVSetValueData(QString::fromLatin1(text.constData(), static_cast<qsizetype>(n)),
                                  QUALITY_GOOD, now);
        return result;
    }

    /* A backend may store a wider integer: only the first 32 or 16 bits
     * are taken. */
    unsigned char cell[8] = {};
    const int code =
        KORUHVDeviceCall::result([&] { return KORUHV_GetSysProp(handle, property.constData(), cell); });
    if (code != 0) {
        result.KORUHVSetValueData(QVariant(int(0)), QUALITY_READ_FAILED, now);
        return result;
    }
    float f;
    uint32_t u32;
    int32_t i32;
    uint16_t u16;
    int16_t i16;
    std::memcpy(&f, cell, sizeof f);
    std::memcpy(&u32, cell, sizeof u32);
    std::memcpy(&i32, cell, sizeof i32);
    std::memcpy(&u16, cell, sizeof u16);
    std::memcpy(&i16, cell, sizeof i16);
    QVariant v;
    switch (propertyType) {
    case SYSPROP_TYPE_FLOAT:
        v = QVariant(f);
        break;
    case SYSPROP_TYPE_UINT16:
        v = QVariant::fromValue<unsigned short>(u16);
        break;
    case SYSPROP_TYPE_UINT32:
        v = QVariant(uint(u32));
        break;
    case SYSPROP_TYPE_INT32:
        v = QVariant(int(i32));
        break;
    default: /* signed 16-bit and on/off */
        v = QVariant::fromValue<short>(i16);
        break;
    }
    result.KORUHVSetValueData(v, QUALITY_GOOD, now);
    return result;
}
