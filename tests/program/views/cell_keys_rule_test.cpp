// The one rule of keys over values, as a table: which key may open, fill,
// confirm or cancel an editor on a cell, in a table and in a field.
#include "KORUHVCellKeys.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

using koruviews::CellKey;
using koruviews::KeyPlace;

TEST(CellKeyRule, KeysTable)
{
    const auto T = KeyPlace::Table;
    const auto F = KeyPlace::Field;
    const Qt::KeyboardModifiers none;
    const struct {
        KeyPlace place;
        int key;
        Qt::KeyboardModifiers mods;
        const char *text;
        CellKey want;
    } cases[] = {
        // Plain characters type, in a table and in a field (never a search).
        {T, Qt::Key_1, none, "1", CellKey::Type},
        {T, Qt::Key_A, none, "a", CellKey::Type},
        {F, Qt::Key_Minus, none, "-", CellKey::Type},
        {F, Qt::Key_Exclam, Qt::ShiftModifier, "!", CellKey::Type},
        {T, Qt::Key_Space, none, " ", CellKey::Type},
        {F, Qt::Key_Backspace, none, "\b", CellKey::Type},
        {F, Qt::Key_5, Qt::KeypadModifier, "5", CellKey::Type},
        // A field steps with the arrows; a table moves.
        {F, Qt::Key_Up, none, "", CellKey::Type},
        {T, Qt::Key_Up, none, "", CellKey::Other},
        {T, Qt::Key_Left, none, "", CellKey::Other},
        // Return confirms, Escape cancels (with a modifier too).
        {F, Qt::Key_Return, none, "\r", CellKey::Confirm},
        {F, Qt::Key_Enter, Qt::KeypadModifier, "\r", CellKey::Confirm},
        {T, Qt::Key_Escape, none, "", CellKey::Cancel},
        {F, Qt::Key_Escape, Qt::AltModifier, "", CellKey::Cancel},
        // Ctrl, Alt, Meta: never an edit, in a table or a field.
        {F, Qt::Key_1, Qt::AltModifier, "1", CellKey::Refused},
        {T, Qt::Key_2, Qt::AltModifier, "2", CellKey::Refused},
        {F, Qt::Key_5, Qt::ControlModifier, "", CellKey::Refused},
        {F, Qt::Key_6, Qt::MetaModifier, "6", CellKey::Refused},
        {F, Qt::Key_Ampersand, Qt::AltModifier | Qt::ShiftModifier, "&", CellKey::Refused},
        {T, Qt::Key_V, Qt::ControlModifier, "\x16", CellKey::Refused},
        {F, Qt::Key_V, Qt::ControlModifier, "\x16", CellKey::Type}, // a paste into the field typed in
        {F, Qt::Key_Z, Qt::ControlModifier, "\x1a", CellKey::Refused},
        {F, Qt::Key_Up, Qt::ControlModifier, "", CellKey::Refused},
        {F, Qt::Key_Return, Qt::ControlModifier, "\r", CellKey::Refused},
        {T, Qt::Key_Space, Qt::ControlModifier, " ", CellKey::Refused},
        {T, Qt::Key_Home, Qt::ControlModifier, "", CellKey::Refused},
        {F, Qt::Key_Backspace, Qt::ControlModifier, "", CellKey::Refused},
        // ... but copying, selecting all and word moves in a field change nothing.
        {F, Qt::Key_C, Qt::ControlModifier, "\x03", CellKey::Other},
        {T, Qt::Key_A, Qt::ControlModifier, "\x01", CellKey::Other},
        {F, Qt::Key_Left, Qt::ControlModifier, "", CellKey::Other},
        {F, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, "", CellKey::Other},
        // Lone modifiers, Tab and function keys are no edit.
        {F, Qt::Key_Alt, Qt::AltModifier, "", CellKey::Other},
        {T, Qt::Key_Control, Qt::ControlModifier, "", CellKey::Other},
        {T, Qt::Key_Tab, none, "\t", CellKey::Other},
        {T, Qt::Key_F4, Qt::AltModifier, "", CellKey::Other},
        {T, Qt::Key_F2, none, "", CellKey::Other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.place == T ? "table " : "field ") + std::to_string(c.key) + " mods " +
                     std::to_string(int(c.mods)));
        EXPECT_EQ(int(koruviews::cellKeyFor(c.place, c.key, c.mods, QString::fromLatin1(c.text))),
                  int(c.want));
    }
}

} // namespace
