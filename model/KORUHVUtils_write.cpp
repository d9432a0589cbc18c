/* Writing one board parameter, channel parameter or system property through
 * the wrapper. A value that does not convert to the parameter's type and
 * range is refused before any call (KORUHV_MODEL_BAD_VALUE): nothing is sent
 * in its place. 32-bit words keep all their bits, bit 31 included. */
#include "KORUHVUtils.h"

#include "KORUHVDeviceCall.h"
#include "KORUHVVariantConvert.h"

#include <cstring>

namespace {

thread_local bool reachedWrapper = false;
thread_local int writeFailure = KORUHV_WRITE_NO_CAUSE;
thread_local QString writeError;

/* A wrapper write, made through the owner of the calls that wait on a
 * device (off the GUI thread) and noted as one (see
 * KORUHVLastWriteReachedWrapper); its cause and error text are asked on the
 * thread that made it, right after it, as the library keeps them. */
template <typename Write> int fromWrapper(int handle, Write write)
{
    int code = 0, cause = KORUHV_WRITE_NO_CAUSE;
    QString error;
    KORUHVDeviceCall::run([&] {
        code = write();
        if (code != 0) {
            cause = KORUHV_GetWriteFailure();
            const char *text = KORUHV_GetError(handle);
            error = text ? QString::fromLatin1(text) : QString();
        }
    });
    reachedWrapper = true;
    writeFailure = cause;
    writeError = error;
    return code;
}

/* A 32-bit word may be given signed or unsigned. */
constexpr int64_t wordMin = INT32_MIN;
constexpr int64_t wordMax = UINT32_MAX;
/* The same for a 16-bit word. */
constexpr int64_t halfWordMin = INT16_MIN;
constexpr int64_t halfWordMax = UINT16_MAX;

/* The 4-byte cell of a numeric (float), on/off (unsigned) or word (signed)
 * parameter, or false when the value does not fit. */
bool buildParameterCell(unsigned wrapperType, const QVariant &value, unsigned char (&cell)[4])
{
    if (wrapperType == WRAPPER_TYPE_NUMERIC) {
        float f;
        if (!koruVariantToFloat(value, &f))
            return false;
        std::memcpy(cell, &f, sizeof f);
        return true;
    }
    int64_t n;
    const int64_t lo = wrapperType == WRAPPER_TYPE_ONOFF ? 0 : wordMin;
    if (!koruVariantToInteger(value, lo, wordMax, &n))
        return false;
    const uint32_t word = static_cast<uint32_t>(static_cast<uint64_t>(n) & 0xFFFFFFFFu);
    std::memcpy(cell, &word, sizeof word);
    return true;
}

/* The number a system property's cell holds after the wrapper took it: the
 * wrapper may have put the device's step there. Read as Cell, shown as Shown. */
template <typename Cell, typename Shown> QVariant cellAs(const unsigned char (&cell)[4])
{
    Cell v;
    std::memcpy(&v, cell, sizeof v);
    return QVariant(static_cast<Shown>(v));
}

QVariant handedBack(unsigned propertyType, const unsigned char (&cell)[4])
{
    switch (propertyType) {
    case SYSPROP_TYPE_FLOAT:
        return cellAs<float, float>(cell);
    case SYSPROP_TYPE_UINT16:
        return cellAs<uint16_t, unsigned>(cell);
    case SYSPROP_TYPE_INT16:
        return cellAs<int16_t, int>(cell);
    case SYSPROP_TYPE_UINT32:
        return cellAs<uint32_t, unsigned>(cell);
    case SYSPROP_TYPE_INT32:
        return cellAs<int32_t, int>(cell);
    default:
        return {};
    }
}

bool writesParameterCell(unsigned wrapperType)
{
    return wrapperType <= WRAPPER_TYPE_ENUM && wrapperType != WRAPPER_TYPE_STRING;
}

} // namespace

int KORUHVUtils::KORUHVSetBoardParameterChanged(int handle, unsigned short slot, QString name,
                                                unsigned wrapperType, QVariant value)
{
    reachedWrapper = false;
    const QByteArray parameter = name.toLatin1();
    const unsigned short slotList[1] = {slot};
    if (wrapperType == WRAPPER_TYPE_STRING) {
        QByteArray text;
        if (!koruVariantToLatin1(value, &text))
            return KORUHV_MODEL_BAD_VALUE;
        return fromWrapper(handle, [&] {
            return KORUHV_SetBdParam(handle, 1, slotList, parameter.constData(), text.data());
        });
    }
    if (!writesParameterCell(wrapperType))
        return KORUHV_MODEL_NOT_WRITTEN;
    unsigned char cell[4] = {0, 0, 0, 0};
    if (!buildParameterCell(wrapperType, value, cell))
        return KORUHV_MODEL_BAD_VALUE;
    return fromWrapper(handle,
                       [&] { return KORUHV_SetBdParam(handle, 1, slotList, parameter.constData(), cell); });
}

int KORUHVUtils::KORUHVSetChannelParameterChanged(int handle, unsigned short slot, QString name,
                                                  unsigned short channel, unsigned wrapperType,
                                                  QVariant *value)
{
    reachedWrapper = false;
    if (!value)
        return KORUHV_MODEL_BAD_VALUE;
    const QByteArray parameter = name.toLatin1();
    const unsigned short channels[1] = {channel};

    if (name == QLatin1String("Name")) {
        /* A name longer than the wrapper carries is refused, not cut: the
         * channel would take another name than the one shown. */
        QByteArray text;
        if (!koruVariantToLatin1(*value, &text) || text.size() > KORUHV_CHANNEL_NAME_SIZE - 1)
            return KORUHV_MODEL_BAD_VALUE;
        return fromWrapper(handle,
                           [&] { return KORUHV_SetChName(handle, slot, 1, channels, text.constData()); });
    }
    if (!writesParameterCell(wrapperType))
        return KORUHV_MODEL_NOT_WRITTEN;

    unsigned char cell[4] = {0, 0, 0, 0};
    if (!buildParameterCell(wrapperType, *value, cell))
        return KORUHV_MODEL_BAD_VALUE;
    const int code = fromWrapper(
        handle, [&] { return KORUHV_SetChParam(handle, slot, parameter.constData(), 1, channels, cell); });
    /* The caller keeps the value the wrapper gives back in the cell: the one
     * the device took (its step, its limit), not the editor's text. */
    if (wrapperType == WRAPPER_TYPE_NUMERIC) {
        float taken;
        std::memcpy(&taken, cell, sizeof taken);
        *value = QVariant(taken);
    }
    return code;
}

int KORUHVUtils::KORUHVSetSystemPropertyChanged(int handle, QString name, unsigned propertyType,
                                                QVariant value, QVariant *taken)
{
    reachedWrapper = false;
    const QByteArray property = name.toLatin1();

    if (propertyType == SYSPROP_TYPE_TEXT) {
        /* 79 characters and the NUL: a longer text is refused rather than
         * cut, which would set another value than the one asked for. */
        char buffer[80] = {};
        QByteArray text;
        if (!koruVariantToLatin1(value, &text) || text.size() > 79)
            return KORUHV_MODEL_BAD_VALUE;
        std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()));
        return fromWrapper(handle, [&] { return KORUHV_SetSysProp(handle, property.constData(), buffer); });
    }

    unsigned char cell[4] = {0, 0, 0, 0};
    int64_t n = 0;
    switch (propertyType) {
    case SYSPROP_TYPE_FLOAT: {
        float f;
        if (!koruVariantToFloat(value, &f))
            return KORUHV_MODEL_BAD_VALUE;
        std::memcpy(cell, &f, sizeof f);
        break;
    }
    case SYSPROP_TYPE_UINT16:
    case SYSPROP_TYPE_INT16:
    case SYSPROP_TYPE_ONOFF: {
        const int64_t lo = propertyType == SYSPROP_TYPE_UINT16 ? 0 : halfWordMin;
        const int64_t hi = propertyType == SYSPROP_TYPE_INT16 ? INT16_MAX : halfWordMax;
        if (!koruVariantToInteger(value, lo, hi, &n))
            return KORUHV_MODEL_BAD_VALUE;
        const uint16_t half = static_cast<uint16_t>(static_cast<uint64_t>(n) & 0xFFFFu);
        std::memcpy(cell, &half, sizeof half);
        break;
    }
    case SYSPROP_TYPE_UINT32: {
        if (!koruVariantToInteger(value, 0, UINT32_MAX, &n))
            return KORUHV_MODEL_BAD_VALUE;
        const uint32_t word = static_cast<uint32_t>(n);
        std::memcpy(cell, &word, sizeof word);
        break;
    }
    case SYSPROP_TYPE_INT32: {
        if (!koruVariantToInteger(value, INT32_MIN, INT32_MAX, &n))
            return KORUHV_MODEL_BAD_VALUE;
        const int32_t word = static_cast<int32_t>(n);
        std::memcpy(cell, &word, sizeof word);
        break;
    }
    default:
        return KORUHV_MODEL_NOT_WRITTEN;
    }
    const int code =
        fromWrapper(handle, [&] { return KORUHV_SetSysProp(handle, property.constData(), cell); });
    if (code == 0 && taken)
        *taken = handedBack(propertyType, cell);
    return code;
}

bool KORUHVUtils::KORUHVLastWriteReachedWrapper()
{
    return reachedWrapper;
}

int KORUHVUtils::KORUHVLastWriteFailure()
{
    return reachedWrapper ? writeFailure : KORUHV_WRITE_NO_CAUSE;
}

QString KORUHVUtils::KORUHVLastWriteError()
{
    return reachedWrapper ? writeError : QString();
}

int KORUHVUtils::KORUHVExecCommand(int handle, const QString &command)
{
    reachedWrapper = false;
    const QByteArray name = command.toLatin1();
    return fromWrapper(handle, [&] { return KORUHV_ExecComm(handle, name.constData()); });
}
