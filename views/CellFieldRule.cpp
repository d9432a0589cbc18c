#include "CellFieldRule.h"

#include "KORUHVTypes.h"

namespace koruviews {

CellFieldChoice cellFieldFor(int dataType, unsigned wrapperType, int access, int nodeType)
{
    CellFieldChoice c;
    c.editable = access != ACCESS_READ_ONLY;
    c.unitLabel = dataType != DATA_ENUM;
    const bool signedType = dataType <= 2;
    /* Status and register words are kinds of board and channel parameters;
     * a system property's type is numbered apart (its signed 16-bit type
     * shares the register word's number) and is always a plain number. */
    const bool parameter = nodeType == NODE_BOARD_PARAM || nodeType == NODE_CHANNEL_PARAM;
    if (parameter && signedType && wrapperType == WRAPPER_TYPE_BDSTATUS) {
        c.field = CellField::BoardStatusLabel;
    } else if (parameter && signedType && wrapperType == WRAPPER_TYPE_CHSTATUS) {
        c.field = CellField::ChannelStatusLabel;
    } else if (parameter && signedType && wrapperType == WRAPPER_TYPE_BINARY) {
        c.field = CellField::HexEdit;
        c.hexLayout = true;
    } else if (dataType <= 5) {
        c.field = CellField::IntSpin;
        c.signedRange = signedType;
    } else if (dataType == DATA_FLOAT) {
        c.field = CellField::FloatSpin;
    } else if (dataType == DATA_STRING) {
        c.field = CellField::TextEdit;
    } else if (dataType == DATA_ONOFF) {
        if (!c.editable)
            c.field = CellField::OnOffLabel;
        /* A command has no state to show: a switch would show one (Off),
         * a combo can show none. */
        else if (nodeType == NODE_CHANNEL_PARAM || access == ACCESS_WRITE_ONLY)
            c.field = CellField::OnOffCombo;
        else
            c.field = CellField::OnOffSwitch;
    } else if (dataType == DATA_ENUM) {
        c.field = c.editable ? CellField::EnumCombo : CellField::EnumLabel;
    }
    return c;
}

} // namespace koruviews
