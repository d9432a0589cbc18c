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
    } units[] = {
        {"W38XX", KORUCOMM_MODEL_W38XX, 1, 1, 2, 0xEE000000u, 12, kW38XX, kLinkOptlink, "1_2_ee000000",
         10.0f},
        {"BQ71XX", KORUCOMM_MODEL_BQ71XX, 0, 0, 1, 0, 0, kBQ71XX, kLinkUsb, "0_1", 1.27f},
    };
    for (const auto &u : units) {
        SCOPED_TRACE(u.what);
        const int place = stub.attach(u.connType, nullptr, u.link, u.node, u.base, u.model, u.channels);
        ASSERT_GE(place, 0);
        const int h = open(u.type, u.linkType, u.address);
        ASSERT_GE(h, 0);
        stub.failWrites(place, 0xFFFFFFFFu, 1);
        EXPECT_NE(setFloat(h, "VSet", 0, u.value), 0);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_ANSWER);
        EXPECT_EQ(setFloat(h, "VSet", 0, u.value), 0);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE);
        close(h);
    }
}
