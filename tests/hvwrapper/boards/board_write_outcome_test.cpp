// Why a register write failed, told by KORUHV_GetWriteFailure: a write the
// communication library fails (a dead link) may have reached the device, so
// it is told unanswered, never refused; a write that is taken clears it.
#include <gtest/gtest.h>

#include "boards_support.h"

using namespace boardstest;

namespace {

class BoardWriteOutcome : public BoardsTest {};

} // namespace

TEST_F(BoardWriteOutcome, ADeadLinkWriteMayStillTakeEffect)
{
    const struct {
        const char *what;
        int model, connType, link, node;
        uint32_t base;
        int channels, type, linkType;
        const char *address;
        float value;
        int rc; // the family's code for a failed write
    } units[] = {
        {"W38XX", KORUCOMM_MODEL_W38XX, 1, 1, 2, 0xEE000000u, 12, kW38XX, kLinkOptlink, "1_2_ee000000", 10.0f,
         3},
        {"BQ71XX", KORUCOMM_MODEL_BQ71XX, 0, 0, 1, 0, 0, kBQ71XX, kLinkUsb, "0_1", 1.27f, 2},
    };
    for (const auto &u : units) {
        SCOPED_TRACE(u.what);
        const int place = stub.attach(u.connType, nullptr, u.link, u.node, u.base, u.model, u.channels);
        ASSERT_GE(place, 0);
        const int h = open(u.type, u.linkType, u.address);
        ASSERT_GE(h, 0);
        stub.failWrites(place, 0xFFFFFFFFu, 1);
        EXPECT_EQ(setFloat(h, "VSet", 0, u.value), u.rc);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_ANSWER);
        EXPECT_EQ(setFloat(h, "VSet", 0, u.value), 0);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE);
        close(h);
    }
}

// A write the library turns down before anything goes to the link is told
// not sent, whichever call it came by: a register board has no refusal of
// its own, so "refused" would name an answer nobody gave.
TEST_F(BoardWriteOutcome, AWriteTurnedDownBeforeTheLinkIsToldNotSent)
{
    const struct {
        const char *what;
        int model, connType, link, node;
        uint32_t base;
        int channels, type, linkType;
        const char *address;
    } units[] = {
        {"W38XX", KORUCOMM_MODEL_W38XX, 1, 1, 2, 0xEE000000u, 12, kW38XX, kLinkOptlink, "1_2_ee000000"},
        {"BQ71XX", KORUCOMM_MODEL_BQ71XX, 0, 0, 1, 0, 0, kBQ71XX, kLinkUsb, "0_1"},
    };
    const struct {
        const char *what;
        int (*write)(int handle);
    } writes[] = {
        {"a read-only channel parameter", [](int h) { return setFloat(h, "VMon", 0, 1.0f); }},
        {"a value no register holds", [](int h) { return setFloat(h, "VSet", 0, -5.0f); }},
        {"a channel name",
         [](int h) {
             const unsigned short ch = 0;
             return KORUHV_SetChName(h, 0, 1, &ch, "renamed");
         }},
    };
    for (const auto &u : units) {
        const int place = stub.attach(u.connType, nullptr, u.link, u.node, u.base, u.model, u.channels);
        ASSERT_GE(place, 0);
        const int h = open(u.type, u.linkType, u.address);
        ASSERT_GE(h, 0);
        for (const auto &w : writes) {
            SCOPED_TRACE(std::string(u.what) + ": " + w.what);
            EXPECT_NE(w.write(h), 0);
            EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
        }
        close(h);
    }
}
